/*
 * Builds the list of Claude account folders and caches it in Core. discover_claude_accounts starts
 * with the home folder, adds those scanned from the profile and then those added by hand, and
 * add_folder drops repeats and gives each a unique id. The order matters: the first entry for a
 * folder wins, and earlier folders get the ids without a number. claude_accounts serves the cached
 * copy, while refresh_claude_accounts rebuilds it.
 */
#include "core/accounts.h"

#include <algorithm>

#include "core/core.h"
#include "core/ids.h"
#include "platform/platform.h"

namespace tv {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNamePrefix = ".claude";
constexpr std::string_view kScanPrefix = ".claude-";
constexpr std::size_t kMaxNameChars = 24;
constexpr std::string_view kFallbackId = "acct";

// An empty value counts as unset: it would name the current working folder.
std::optional<std::string> env_value(const char* name) {
  auto value = platform::env(name);
  if (!value || value->empty()) return std::nullopt;
  return value;
}

// The folder name after every leading ".claude" and the "-", "." and "_" that follow; the
// whole name when nothing is left.
std::string_view name_rest(std::string_view name) {
  // ".claude-work" gives "work"; plain ".claude" leaves nothing, so the whole name comes back and
  // the label is never empty for a named folder.
  std::string_view rest = name;
  while (rest.starts_with(kNamePrefix)) rest.remove_prefix(kNamePrefix.size());
  std::size_t start = rest.find_first_not_of("-._");
  rest = start == std::string_view::npos ? std::string_view() : rest.substr(start);
  return rest.empty() ? name : rest;
}

// The first n characters of the text, invalid UTF-8 replaced.
std::string first_chars(std::string_view text, std::size_t n) {
  std::string valid = valid_utf8(text);
  std::size_t chars = 0;
  for (std::size_t i = 0; i < valid.size(); ++i) {
    // UTF-8 continuation bytes have the form 10xxxxxx; any other byte begins a character.
    bool starts_char = (static_cast<unsigned char>(valid[i]) & 0xC0) != 0x80;
    // Cuts at the first byte of character n + 1, so no character is split. With n = 2 and three
    // 3-byte characters, the third begins at i = 6 when chars is 2, and 6 bytes are returned.
    if (starts_char && chars++ == n) return valid.substr(0, i);
  }
  return valid;
}

std::string folder_label(std::string_view dir) {
  return first_chars(name_rest(last_path_component(dir)), kMaxNameChars);
}

bool id_taken(const std::vector<ClaudeAccount>& list, std::string_view id) {
  return std::any_of(list.begin(), list.end(), [&](const ClaudeAccount& a) { return a.id == id; });
}

// A second "work" becomes "work2", a third "work3". The number is added after the length cut, so
// an id can be longer than kMaxNameChars.
std::string unique_id(const std::vector<ClaudeAccount>& list, const std::string& base) {
  if (!id_taken(list, base)) return base;
  for (unsigned n = 2;; ++n) {
    std::string candidate = base + std::to_string(n);
    if (!id_taken(list, candidate)) return candidate;
  }
}

bool listed_in(const std::vector<std::string>& dirs, std::string_view dir) {
  return std::any_of(dirs.begin(), dirs.end(), [&](const std::string& d) { return same_folder(d, dir); });
}

// A hidden folder that is also added by hand is skipped by the scan and listed by the later call
// with is_auto false. One the scan already listed keeps is_auto true.
void add_folder(std::vector<ClaudeAccount>& list, const std::string& dir, bool is_auto,
                const std::vector<std::string>& hidden_dirs, std::string_view default_dir) {
  bool listed = std::any_of(list.begin(), list.end(), [&](const ClaudeAccount& a) { return same_folder(a.dir, dir); });
  if (listed) return;
  // Only folders found on disk can be hidden; a folder added by hand is always listed.
  if (is_auto && listed_in(hidden_dirs, dir)) return;
  std::string id = unique_id(list, account_id_from_dir(dir, default_dir));
  list.push_back(ClaudeAccount{std::move(id), dir, folder_label(dir), is_auto});
}

// One of the three entries is enough; the name alone is not, so an unrelated ".claude-" folder
// stays out.
bool looks_like_claude_folder(const fs::path& dir) {
  return platform::is_dir(dir) && (platform::path_exists(dir / "settings.json") ||
                                   platform::is_dir(dir / "projects") || platform::is_dir(dir / "sessions"));
}

// The profile's ".claude-" folders (exact letter case), sorted by path.
std::vector<std::string> scan_profile() {
  auto profile = platform::home_dir();
  if (!profile) return {};
  auto names = platform::list_dir(*profile);
  if (!names) return {};
  std::vector<fs::path> found;
  for (const std::string& name : *names) {
    fs::path dir = *profile / name;
    if (name.starts_with(kScanPrefix) && looks_like_claude_folder(dir)) found.push_back(std::move(dir));
  }
  // Folders whose names give the same id are numbered in list order, so sorting keeps their ids
  // independent of the order the directory listing returns.
  std::sort(found.begin(), found.end());
  std::vector<std::string> texts;
  texts.reserve(found.size());
  for (const fs::path& dir : found) texts.push_back(dir.string());
  return texts;
}

}  // namespace

std::optional<fs::path> claude_home_dir() {
  if (auto dir = env_value("BRISQUARN_CLAUDE_DIR")) return fs::path(*dir);
  if (auto dir = env_value("CLAUDE_CONFIG_DIR")) return fs::path(*dir);
  if (auto profile = platform::home_dir()) return *profile / ".claude";
  return std::nullopt;
}

std::string folder_key(std::string_view dir) { return normalize_seps(valid_utf8(dir)); }

bool same_folder(std::string_view a, std::string_view b) { return folder_key(a) == folder_key(b); }

// Unsuitable characters are dropped, not replaced, so different folders can give the same id;
// unique_id settles that. The limit counts only the characters kept.
std::string account_id_from_dir(std::string_view dir, std::string_view default_dir) {
  if (same_folder(dir, default_dir)) return std::string(kDefaultAccount);
  std::string id;
  for (char c : name_rest(last_path_component(dir))) {
    if (!is_id_char(static_cast<unsigned char>(c))) continue;
    id += c;
    if (id.size() == kMaxNameChars) break;
  }
  return id.empty() ? std::string(kFallbackId) : id;
}

std::vector<ClaudeAccount> discover_claude_accounts(const std::vector<std::string>& extra_dirs,
                                                    const std::vector<std::string>& hidden_dirs) {
  auto home = claude_home_dir();
  if (!home) return {};
  const std::string default_dir = home->string();
  // The home folder is listed without a check that it exists or is hidden. Being first, it keeps
  // the default id, and add_folder skips it when it turns up again.
  std::vector<ClaudeAccount> list{
      ClaudeAccount{std::string(kDefaultAccount), default_dir, std::string(kDefaultAccount), true}};
  // A folder named by BRISQUARN_CLAUDE_DIR stands alone: the profile is not scanned then.
  if (!env_value("BRISQUARN_CLAUDE_DIR")) {
    for (const std::string& dir : scan_profile()) add_folder(list, dir, true, hidden_dirs, default_dir);
  }
  for (const std::string& dir : extra_dirs) {
    // A folder added by hand that is not on disk now is left out of this list only; the next
    // refresh checks it again.
    if (platform::is_dir(dir)) add_folder(list, dir, false, hidden_dirs, default_dir);
  }
  return list;
}

std::vector<ClaudeAccount> refresh_claude_accounts(Core& core) {
  std::vector<std::string> extra_dirs;
  std::vector<std::string> hidden_dirs;
  {
    // The settings are copied in their own block so that the lock is released before the slower
    // disk scan.
    auto config = core.config.lock();
    extra_dirs = config->extraClaudeDirs;
    hidden_dirs = config->hiddenClaudeDirs;
  }
  auto list = discover_claude_accounts(extra_dirs, hidden_dirs);
  *core.accounts.lock() = list;
  return list;
}

std::vector<ClaudeAccount> claude_accounts(Core& core) {
  // The lock lasts only for this statement. It must be gone before refresh_claude_accounts locks
  // the same list.
  std::vector<ClaudeAccount> cached = *core.accounts.lock();
  // Empty stands for not discovered yet. Without a home folder the result stays empty, and each
  // call tries again.
  if (!cached.empty()) return cached;
  return refresh_claude_accounts(core);
}

}  // namespace tv
