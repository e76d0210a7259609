// The workshop's folders and the tests that keep its writes inside them.
#include "workshop/folders.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "core/accounts.h"
#include "core/core.h"
#include "core/ids.h"

namespace tv::workshop {

namespace fs = std::filesystem;

namespace {

// Works out which folders the workshop may write agents to and tests paths against them.
// workshop_project_dirs lists the sessions' folders, then recent ones from the index;
// allowed_roots chooses between that list and the primary Claude folder. A save goes through
// check_save_root, agents_dir and old_agent_path, a delete through in_agents_folder. These path
// tests compare text without asking the file system, so a folder reached through a link counts as
// a different one.
bool is_folder(const std::string& text) {
  std::error_code ec;
  return fs::is_directory(fs::path(text), ec);
}

std::uint64_t now_of(const WorkshopEnv& env) {
  if (env.now_ms) return env.now_ms();
  auto since = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

}  // namespace

std::string path_text(const fs::path& path) { return valid_utf8(path.native()); }

// The first account listed is the primary one; no account at all is a failure.
Result<fs::path> primary_claude_dir(Core& core) {
  std::vector<ClaudeAccount> accounts = claude_accounts(core);
  if (accounts.empty()) return fail(std::string(kNoClaudeDirText));
  return fs::path(accounts.front().dir);
}

// Empty, missing and repeated folders are skipped. Once kMaxProjects is reached later ones are
// dropped, so the order of calls decides which folders get a place.
void push_project_dir(std::vector<std::string>& list, const std::string& dir) {
  if (dir.empty() || !is_folder(dir)) return;
  if (std::find(list.begin(), list.end(), dir) != list.end()) return;
  if (list.size() >= kMaxProjects) return;
  list.push_back(dir);
}

std::vector<std::string> workshop_project_dirs(const WorkshopEnv& env) {
  std::vector<std::string> cwds;
  {
    // Only the strings are copied under the lock; the disk lookups in push_project_dir run after
    // it is released.
    auto sessions = env.core.sessions.lock();
    for (const Adventurer& session : sessions->items) cwds.push_back(session.cwd);
  }
  std::vector<std::string> list;
  for (const std::string& cwd : cwds) push_project_dir(list, cwd);

  std::optional<std::vector<IndexFolder>> index = env.recent ? env.recent() : std::nullopt;
  if (!index) return list;
  std::uint64_t now = now_of(env);
  // Unsigned: a clock reading below the window gives cutoff 0, which keeps every folder, where a
  // plain subtraction would wrap to a huge cutoff.
  std::uint64_t cutoff = now > kRecentProjectMs ? now - kRecentProjectMs : 0;
  std::vector<IndexFolder> recent;
  for (IndexFolder& folder : *index) {
    if (folder.last >= cutoff) recent.push_back(std::move(folder));
  }
  // Newest first, because the project limit cuts off the tail; folders with equal times keep the
  // index's order.
  std::stable_sort(recent.begin(), recent.end(),
                   [](const IndexFolder& a, const IndexFolder& b) { return a.last > b.last; });
  for (const IndexFolder& folder : recent) push_project_dir(list, folder.cwd);
  return list;
}

// For "user" the root is the Claude folder itself; for other scopes it is a project that holds a
// `.claude` folder.
fs::path agents_dir(std::string_view scope, const fs::path& root) {
  if (scope == "user") return root / "agents";
  return root / ".claude" / "agents";
}

// Makes a key for comparing, not a path to open: "/work/app/" and "/work/app" both become
// "\work\app".
std::string normalize_dir_path(std::string_view text) {
  std::string out(text);
  while (!out.empty() && (out.back() == '\\' || out.back() == '/')) out.pop_back();
  std::replace(out.begin(), out.end(), '/', '\\');
  return out;
}

// A path that is not an .md file directly in `dir` gives none rather than an error, and the caller
// falls back to its target.
std::optional<fs::path> old_agent_path(const std::optional<std::string>& old, const fs::path& dir) {
  if (!old) return std::nullopt;
  fs::path path(*old);
  std::string name = path_text(path.filename());
  std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || name.substr(dot + 1) != "md") return std::nullopt;
  if (!path.has_parent_path()) return std::nullopt;
  if (normalize_seps(path_text(path.parent_path())) != normalize_seps(path_text(dir))) return std::nullopt;
  return path;
}

// The roots come without a scope, so both layouts are tried for each. The parent itself has to
// match; a file in a subfolder of an agents folder does not.
bool in_agents_folder(const fs::path& path, const std::vector<std::string>& roots) {
  std::string parent = path.has_parent_path() ? normalize_seps(path_text(path.parent_path())) : "";
  for (const std::string& root : roots) {
    if (parent == normalize_seps(path_text(fs::path(root) / "agents"))) return true;
    if (parent == normalize_seps(path_text(fs::path(root) / ".claude" / "agents"))) return true;
  }
  return false;
}

Result<std::vector<std::string>> allowed_roots(const WorkshopEnv& env, std::string_view scope) {
  if (scope != "user") return workshop_project_dirs(env);
  auto user = primary_claude_dir(env.core);
  if (!user) return fail(user.error());
  return std::vector<std::string>{path_text(*user)};
}

// An empty list refuses every root.
Status check_save_root(const std::vector<std::string>& allowed, std::string_view root) {
  std::string wanted = normalize_dir_path(root);
  for (const std::string& dir : allowed) {
    if (normalize_dir_path(dir) == wanted) return ok_status();
  }
  return fail(std::string(kRootNotListedText));
}

}  // namespace tv::workshop
