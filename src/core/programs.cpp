/*
 * Finds program files by walking ordered folder lists and reports the results as JSON for the
 * status display. program_search_folders joins the lists, first_in takes the first hit, and
 * cli_status combines those hits with checks for credential files and a link handler. The login
 * shell's PATH is the only result kept for the life of the process; the environment, ~/.npmrc and
 * the files are looked at again on each call. Some lookups start a child process and block until
 * it ends.
 */
#include "core/programs.h"

#include <mutex>
#include <sstream>

#include "core/ids.h"
#include "core/proc.h"
#include "platform/launch.h"
#include "platform/platform.h"

namespace tv {
namespace {

namespace fs = std::filesystem;

constexpr unsigned kLoginShellSecs = 3;

// Splits at colons and keeps absolute entries in order: "/usr/bin::bin:/opt" adds /usr/bin and
// /opt. An empty list or a trailing colon yields one empty entry, which is not absolute and is
// dropped.
void add_path_list(std::vector<fs::path>& folders, std::string_view list) {
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t end = list.find(':', start);
    // Without this the last entry would leave end at npos, end + 1 would wrap to 0 and the loop
    // would start over forever.
    if (end == std::string_view::npos) end = list.size();
    fs::path entry(std::string(list.substr(start, end - start)));
    if (entry.is_absolute()) folders.push_back(std::move(entry));
    start = end + 1;
  }
}

// The PATH a login shell sets up (profile files often add the user's program folders there,
// while a desktop session's environment lacks them). Asked once: a shell start per lookup
// would make every lookup slow.
const std::string& login_shell_path() {
  static std::once_flag once;
  static std::string path;
  std::call_once(once, [] {
    auto shell = platform::env("SHELL");
    // Returning here still counts as the one call, so a missing shell or a failed run leaves the
    // path empty until the process ends.
    if (!shell || !fs::path(*shell).is_absolute()) return;
    fs::path cwd = platform::home_dir().value_or(fs::path("/"));
    // The login option makes the shell read its profile files. printf adds no newline, which would
    // otherwise become part of the last folder's name.
    auto out = run_hidden(*shell, {"-lc", "printf %s \"$PATH\""}, cwd, kLoginShellSecs);
    if (out) path = *out;
  });
  return path;
}

// `prefix=<absolute path or ~/path>` in ~/.npmrc names npm's global folder.
std::optional<fs::path> npmrc_prefix(const fs::path& home) {
  auto text = platform::read_file(home / ".npmrc");
  if (!text) return std::nullopt;
  std::istringstream lines(*text);
  std::string line;
  while (std::getline(lines, line)) {
    std::string_view l = trim_white_space(line);
    if (!l.starts_with("prefix")) continue;
    std::string_view rest = trim_white_space(l.substr(6));
    // Rejects longer keys that merely begin with the same letters: "prefix-x=/a" leaves "-x=/a"
    // here, while "prefix = ~/npm" goes on and gives npm under the home folder.
    if (!rest.starts_with('=')) continue;
    std::string value(trim_white_space(rest.substr(1)));
    if (value.starts_with("~/")) return home / value.substr(2);
    if (fs::path(value).is_absolute()) return fs::path(value);
    // The first prefix line decides; a relative value ends the search without a look at later
    // lines.
    return std::nullopt;
  }
  return std::nullopt;
}

// These folders bypass the filter in add_path_list, so the home folder is checked for being
// absolute here. Without a usable home only /usr/local/bin is added.
void add_user_folders(std::vector<fs::path>& folders) {
  if (auto home = platform::home_dir(); home && home->is_absolute()) {
    folders.push_back(*home / ".local" / "bin");
    folders.push_back(*home / ".codex" / "bin");
    folders.push_back(*home / ".npm-global" / "bin");
    if (auto prefix = npmrc_prefix(*home)) folders.push_back(*prefix / "bin");
    folders.push_back(*home / ".bun" / "bin");
    folders.push_back(*home / ".volta" / "bin");
  }
  folders.push_back("/usr/local/bin");
}

std::vector<fs::path> process_path_folders() {
  std::vector<fs::path> folders;
  if (auto path = platform::env("PATH")) add_path_list(folders, *path);
  return folders;
}

std::optional<fs::path> first_in(const std::vector<fs::path>& folders, std::string_view name) {
  for (const auto& folder : folders) {
    fs::path candidate = folder / std::string(name);
    if (platform::is_executable_file(candidate)) return candidate;
  }
  return std::nullopt;
}

nlohmann::ordered_json path_or_null(const std::optional<fs::path>& path) {
  if (!path) return nullptr;
  // The JSON library throws by default when it writes out a string that is not UTF-8, and a Linux
  // path may hold other bytes.
  return valid_utf8(path->string());
}

nlohmann::ordered_json exists_or_null(const std::optional<fs::path>& file) {
  if (!file) return nullptr;
  return platform::path_exists(*file);
}

// A value that valid_utf8 would alter is passed over in favour of ~/.claude. Unlike in
// codex_home_dir, a folder that does not exist is still returned, and the login check then gives
// false.
std::optional<fs::path> claude_dir(const std::optional<fs::path>& home) {
  // Empty counts as unset, as the accounts read it.
  if (auto dir = platform::env("CLAUDE_CONFIG_DIR"); dir && !dir->empty() && valid_utf8(*dir) == *dir) {
    return fs::path(*dir);
  }
  if (home) return *home / ".claude";
  return std::nullopt;
}

}  // namespace

std::vector<fs::path> program_search_folders() {
  std::vector<fs::path> folders = process_path_folders();
  add_path_list(folders, login_shell_path());
  add_user_folders(folders);
  return folders;
}

std::optional<fs::path> refreshed_path(std::string_view name) {
  // An absolute name would replace the folder it is joined to and "../x" would lead out of it, so
  // names with a slash are refused.
  if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  return first_in(program_search_folders(), name);
}

std::optional<fs::path> find_claude_exe() {
  if (auto found = first_in(process_path_folders(), "claude")) return found;
  auto home = platform::home_dir();
  if (!home) return std::nullopt;
  for (fs::path candidate : {*home / ".local" / "bin" / "claude", *home / ".claude" / "local" / "claude"}) {
    if (platform::is_executable_file(candidate)) return candidate;
  }
  return std::nullopt;
}

std::optional<fs::path> codex_home_dir() {
  if (auto dir = platform::env("CODEX_HOME"); dir && !dir->empty() && platform::is_dir(*dir)) return fs::path(*dir);
  if (auto home = platform::home_dir()) return *home / ".codex";
  return std::nullopt;
}

bool claude_links_handled() {
  fs::path cwd = platform::home_dir().value_or(fs::path("/"));
  auto handler = run_hidden("xdg-mime", {"query", "default", "x-scheme-handler/claude"}, cwd, kLoginShellSecs);
  // A run that succeeds but prints only white space means that no handler is set.
  return handler && handler->find_first_not_of(" \t\r\n") != std::string::npos;
}

// Two child runs of up to three seconds each can happen on the first call, the login shell and
// xdg-mime; later calls repeat only the second.
nlohmann::ordered_json cli_status() {
  auto home = platform::home_dir();
  auto claude_folder = claude_dir(home);
  auto codex_folder = codex_home_dir();
  auto claude = find_claude_exe();
  // The first search leaves out the login shell's PATH and npm's prefix folder, so a program found
  // only there needs this wider one.
  if (!claude) claude = refreshed_path("claude");
  nlohmann::ordered_json status = nlohmann::ordered_json::object();
  status["claude"] = path_or_null(claude);
  status["codex"] = path_or_null(refreshed_path("codex"));
  status["home"] = home ? valid_utf8(home->string()) : std::string();
  status["claudeLogin"] = exists_or_null(claude_folder ? std::optional(*claude_folder / ".credentials.json") : std::nullopt);
  status["codexLogin"] = exists_or_null(codex_folder ? std::optional(*codex_folder / "auth.json") : std::nullopt);
  status["claudeApp"] = claude_links_handled();
  return status;
}

// Holds the same keys in the same order as cli_status; a key added to one belongs in the other
// too.
nlohmann::ordered_json cli_status_unknown() {
  nlohmann::ordered_json status = nlohmann::ordered_json::object();
  status["claude"] = nullptr;
  status["codex"] = nullptr;
  status["home"] = "";
  status["claudeLogin"] = nullptr;
  status["codexLogin"] = nullptr;
  status["claudeApp"] = false;
  return status;
}

}  // namespace tv
