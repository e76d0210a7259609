/*
 * Finds the git checkouts that belong to a folder and the main repository behind a checkout. The
 * search climbs from the folder to the root first and looks one level down only when nothing
 * encloses it. File system errors end in fewer results or the folder itself.
 */
#include "views/discovery.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>

namespace tv::views {
namespace fs = std::filesystem;
namespace {

// Bounds the entries examined, plain files included, not the repositories found.
constexpr std::size_t kEntryLimit = 400;
constexpr std::size_t kResultLimit = 12;
constexpr std::string_view kMarker = "gitdir:";
constexpr std::string_view kWorktrees = "/.git/worktrees/";

bool holds_git(const fs::path& folder) {
  std::error_code ec;
  // Existence is enough, since .git is a folder in a main checkout but a file in a linked
  // worktree.
  return fs::exists(fs::status(folder / ".git", ec));
}

bool is_folder(const fs::directory_entry& entry) {
  std::error_code ec;
  return entry.is_directory(ec);  // follows links
}

std::string_view trim(std::string_view text) {
  constexpr std::string_view kWhite = " \t\r\n\f\v";
  std::size_t first = text.find_first_not_of(kWhite);
  if (first == std::string_view::npos) return {};
  std::size_t last = text.find_last_not_of(kWhite);
  return text.substr(first, last - first + 1);
}

bool component_less(const FoundRepo& a, const FoundRepo& b) {
  if (a.path != b.path) return a.path < b.path;  // component by component, bytes within
  return !a.encloses && b.encloses;
}

std::vector<FoundRepo> repositories_below(const fs::path& folder) {
  std::vector<FoundRepo> found;
  std::error_code ec;
  fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  if (ec) return found;
  std::size_t examined = 0;
  for (fs::directory_iterator end; it != end && examined < kEntryLimit; it.increment(ec)) {
    if (ec) break;
    ++examined;
    if (is_folder(*it) && holds_git(it->path())) found.push_back({it->path(), false});
  }
  // Directory order is unspecified, so sorting comes before the cut: of 15 finds, the first 12 by
  // path stay.
  std::sort(found.begin(), found.end(), component_less);
  if (found.size() > kResultLimit) found.resize(kResultLimit);
  return found;
}

}  // namespace

std::vector<FoundRepo> find_repositories(const fs::path& folder) {
  for (fs::path at = folder; !at.empty();) {
    if (holds_git(at)) return {FoundRepo{at, true}};
    fs::path up = at.parent_path();
    // The root is its own parent, which ends the climb; a relative path ends it by running empty.
    if (up == at) break;
    at = std::move(up);
  }
  return repositories_below(folder);
}

fs::path main_repository_of(const fs::path& folder) {
  std::error_code ec;
  if (!fs::is_regular_file(fs::status(folder / ".git", ec))) return folder;
  std::ifstream in(folder / ".git", std::ios::binary);
  if (!in) return folder;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return folder;
  std::string_view body = trim(text);
  if (!body.starts_with(kMarker)) return folder;
  std::string target(trim(body.substr(kMarker.size())));
  std::replace(target.begin(), target.end(), '\\', '/');
  std::size_t cut = target.find(kWorktrees);
  // A .git file reading "gitdir: /src/app/.git/worktrees/fix" leads to /src/app. Submodules also
  // have such a file but point elsewhere, so they count as repositories of their own.
  if (cut == std::string::npos) return folder;
  return fs::path(target.substr(0, cut));
}

}  // namespace tv::views
