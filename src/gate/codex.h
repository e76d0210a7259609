#pragma once
// The application's entries in Codex's hooks.json, and how far the connection to Codex stands
// (installed, current, trusted in Codex's config.toml).
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gate/settings_files.h"

namespace tv::gate {

struct CodexHookRow {
  const char* event;
  std::uint64_t timeout;  // seconds
  bool matcher;           // the group carries "matcher": "*"
  bool async;             // the entry carries "async": true
};

inline constexpr std::array<CodexHookRow, 9> kCodexHookTable{{
    {"PermissionRequest", 86400, true, false},
    {"SessionStart", 10, false, true},
    {"UserPromptSubmit", 10, false, true},
    {"PreToolUse", 10, true, true},
    {"PostToolUse", 10, true, true},
    {"Stop", 10, false, true},
    {"SubagentStart", 10, false, true},
    {"SubagentStop", 10, false, true},
    {"SessionEnd", 3, false, false},
}};

// CODEX_HOME when it names an existing folder, else ~/.codex (existing or not).
std::optional<std::filesystem::path> codex_home();
// The home folder exists, or a file codex (codex.exe, codex.cmd) lies in a folder of PATH.
bool find_codex_cli(const std::filesystem::path& home);
std::filesystem::path hooks_json_path(const std::filesystem::path& home);

// "{exe} --hook codex", the path quoted for the shell
std::string codex_hook_command(const std::filesystem::path& exe);
// A command that, lower-cased, holds "--hook codex" and one of the product words.
bool is_own_codex_entry(const json& entry);

// The object; a missing or blank file reads as {}. Unreadable files are never written.
Result<json> read_hooks_json(const std::filesystem::path& path);
// A dated copy "hooks.json.tollvane-backup-%Y%m%d-%H%M%S" (a counter added when taken); the
// newest 10 stay.
BackupResult backup_hooks_json(const std::filesystem::path& path);
std::optional<std::string> hooks_backup_name(std::string_view file_name);
Status write_hooks_json(const std::filesystem::path& path, const json& value);

// The backup's path when an existing file changed; none when nothing had to change or the
// file is new.
BackupResult install_codex_hooks(const std::filesystem::path& home, const std::filesystem::path& exe);
// The backup's path when the file changed; none when there was nothing to remove.
BackupResult remove_codex_hooks(const std::filesystem::path& home);

struct CodexStatus {
  bool found = false;
  bool installed = false;
  bool current = false;
  bool trustRecorded = false;
  std::uint64_t trusted = 0;
  std::uint64_t total = 0;
  std::string hooksPath;
  std::optional<std::string> error;
};

// "permission_request" for "PermissionRequest".
std::string snake_case_event(std::string_view event);
// The keys, at any depth, of config.toml's tables that hold a "trusted_hash"; none for a text
// that is no TOML.
std::vector<std::string> trusted_hook_keys(std::string_view config_toml);
// Whether one of those keys ends with "hooks.json:{snake event}:{group}:{entry}".
bool has_trust_record(const std::vector<std::string>& trusted_keys, std::string_view event, std::size_t group,
                      std::size_t entry);
// Never fails; a hooks.json that cannot be read shows in `error`.
CodexStatus codex_hook_state(const std::filesystem::path& home, const std::optional<std::filesystem::path>& exe);
// The status without a Codex home: "홈 폴더를 찾을 수 없어요".
CodexStatus codex_status_without_home();
json codex_status_json(const CodexStatus& status);

// Kept in codex-trust.json (0600) of the data folder, so it outlives the process: set when the
// application rewrote an existing hooks.json, so that the user trusts the changed hooks in Codex
// again; cleared once Codex's records vouch for every entry as it is now. Called after the
// rewrite: the trusted_hash values standing then belong to the earlier text.
void note_codex_rewrite(const std::filesystem::path& data_dir, const std::filesystem::path& home);
bool codex_trust_notice(const std::filesystem::path& data_dir);
// The status the web UI is shown. `trusted` counts the entries whose trusted_hash in config.toml
// was recorded for their present text; trust counts as missing, with the notice as the error,
// while the notice is set or while a record stands for an entry's earlier text. codex-trust.json
// keeps which hash was seen for which text.
CodexStatus review_codex_trust(const std::filesystem::path& data_dir, const std::filesystem::path& home,
                               CodexStatus status);

}  // namespace tv::gate
