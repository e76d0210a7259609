/*
 * Builds the application's hooks and status line as JSON and puts them into, or takes them out of,
 * one folder's settings.json. Each installer reads the file, makes the new value in memory,
 * compares the two and, only if they differ, backs the file up and writes it. An empty optional as
 * a result means that nothing had to change, while an error means the operation did not complete.
 * A process-wide identity, guarded by a mutex, decides whether the hooks are commands or HTTP
 * calls, so it has to be set before the first install.
 */
#include "gate/hooks.h"

#include <array>
#include <mutex>
#include <utility>

#include "core/accounts.h"
#include "core/core.h"
#include "core/ids.h"
#include "core/json_fields.h"
#include "platform/loopback.h"
#include "platform/platform.h"
#include "platform/text_format.h"

namespace tv::gate {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNoHome = "홈 폴더를 찾을 수 없어요";
constexpr std::string_view kForeignStatusline =
    "이미 직접 만든 상태줄이 있어서 바꾸지 않았어요. 한도 표시는 그 상태줄에서 `tollvane --statusline` "
    "을 함께 부르면 돼요.";

// `matcher` says whether the event's group gets a "matcher" key, and `timeout` is copied into the
// entry as it is. PermissionRequest stands out with 86400, against 5 or 2 for the other events.
struct ClaudeHookRow {
  const char* event;
  bool matcher;
  std::uint64_t timeout;
};

// The events hooked, in the order their keys are appended.
constexpr std::array<ClaudeHookRow, 13> kClaudeHookTable{{
    {"SessionStart", false, 5},
    {"UserPromptSubmit", false, 5},
    {"PreToolUse", true, 5},
    {"PostToolUse", true, 5},
    {"PostToolUseFailure", true, 5},
    {"PermissionRequest", true, 86400},
    {"PermissionDenied", true, 5},
    {"Notification", false, 5},
    {"Stop", false, 5},
    {"StopFailure", false, 5},
    {"SubagentStart", false, 5},
    {"SubagentStop", false, 5},
    {"SessionEnd", false, 2},
}};

// `value` is read and changed only with `mutex` held, and is empty until an identity is set.
struct IdentityCell {
  std::mutex mutex;
  std::optional<HookIdentity> value;
};

IdentityCell& identity_cell() {
  // A local static is built on first use, and C++ makes that safe between threads, so the cell
  // does not depend on the order in which globals are initialised.
  static IdentityCell cell;
  return cell;
}

// Claude Code skips HTTP hooks for some events, reports every refused connection while the app
// is closed and would post the route token to whatever listens on the port; the forwarder
// does none of that. HTTP hooks stay only for a process that does not know its executable.
json hook_entry(const ClaudeHookRow& row, std::string_view url, const std::optional<HookIdentity>& identity) {
  json entry = json::object();
  if (identity) {
    entry["type"] = "command";
    entry["command"] = hook_command(*identity, url);
  } else {
    entry["type"] = "http";
    entry["url"] = url;
  }
  entry["timeout"] = row.timeout;
  return entry;
}

// Gives {"matcher": "*", "hooks": [entry]}, or the same without "matcher" for events whose row has
// it false.
json matcher_group(const ClaudeHookRow& row, json entry) {
  json group = json::object();
  if (row.matcher) group["matcher"] = "*";
  group["hooks"] = json::array();
  group["hooks"].push_back(std::move(entry));
  return group;
}

// Existing groups of the event stay in front of the new one; a value that is not an array is
// replaced. It does not look for an earlier group of the application's, so those must be dropped
// first or they would double.
void add_group(json& hooks, const ClaudeHookRow& row, json group) {
  auto event = hooks.find(row.event);
  if (event == hooks.end()) {
    hooks[row.event] = json::array();
    hooks[row.event].push_back(std::move(group));
  } else if (event->is_array()) {
    event->push_back(std::move(group));
  } else {
    *event = json::array();
    event->push_back(std::move(group));
  }
}

// Makes the folder, backs the old file up and writes the new value.
BackupResult write_with_backup(const fs::path& folder, const fs::path& file, const json& value) {
  if (auto made = platform::make_dirs(folder); !made) return fail(made.error());
  auto backup = backup_settings(file);
  // A failed backup ends the operation before the write, so the old file stays as it was.
  if (!backup) return fail(backup.error());
  if (auto written = write_json_atomic(file, value); !written) return fail(written.error());
  return *backup;
}

}  // namespace

bool set_hook_identity(HookIdentity identity) {
  auto& cell = identity_cell();
  std::lock_guard lock(cell.mutex);
  // The first identity wins, and later calls change nothing, so the installed command cannot
  // switch within a process by this route.
  if (cell.value) return false;
  cell.value = std::move(identity);
  return true;
}

std::optional<HookIdentity> replace_hook_identity(std::optional<HookIdentity> identity) {
  auto& cell = identity_cell();
  std::lock_guard lock(cell.mutex);
  // Reading the old value and placing the new one happen under one lock, so what the caller later
  // restores is exactly what was replaced.
  return std::exchange(cell.value, std::move(identity));
}

std::optional<HookIdentity> hook_identity() {
  auto& cell = identity_cell();
  std::lock_guard lock(cell.mutex);
  return cell.value;
}

// The default account gets no "@id" part. hook_command takes the agent back out of this URL, so
// the two must keep the same form.
std::string hook_url(std::uint16_t port, std::string_view account_id, std::string_view token) {
  if (account_id == kDefaultAccount) return fill("http://127.0.0.1:{}{}claude/{}", port, kRouteSegment, token);
  return fill("http://127.0.0.1:{}{}claude@{}/{}", port, kRouteSegment, account_id, token);
}

std::string hook_command(const HookIdentity& identity, std::string_view url) {
  // For an account "work" the command ends in "--hook claude@work". A URL from which no agent can
  // be read falls back to "claude", the default account's agent.
  return fill("{} --hook {}", exe_command_text(identity.exe), platform::hook_url_agent(url).value_or("claude"));
}

// keep_statusline compares this text with the command in the file, so a change of its form makes
// existing own status lines be rewritten.
std::string statusline_command(const fs::path& exe) { return fill("{} --statusline", exe_command_text(exe)); }

// Works on its own copy, so callers can compare the result with what they read. A "hooks" value
// that is not an object is replaced by an empty one.
json build_hooks_section(json settings, std::string_view url, const std::optional<HookIdentity>& identity) {
  auto found = settings.find("hooks");
  if (found == settings.end()) {
    settings["hooks"] = json::object();
  } else if (!found->is_object()) {
    *found = json::object();
  }
  json& hooks = settings["hooks"];
  // Dropping before appending makes the build repeatable: a second install leaves one own group
  // per event, not two, and an old URL or command goes with the old entry.
  drop_own_entries(hooks);
  for (const ClaudeHookRow& row : kClaudeHookTable) add_group(hooks, row, matcher_group(row, hook_entry(row, url, identity)));
  return settings;
}

BackupResult install_claude_hooks(const fs::path& folder, std::string_view url) {
  fs::path file = settings_file(folder);
  auto settings = read_settings_json(file);
  if (!settings) return fail(settings.error());
  json built = build_hooks_section(*settings, url, hook_identity());
  // Returns before the backup as well, so repeated installs neither touch the file nor pile up
  // copies.
  if (built == *settings) return std::optional<std::string>{};
  return write_with_backup(folder, file, built);
}

BackupResult cli_install_hooks(std::uint16_t port, std::string_view token) {
  auto home = claude_home_dir();
  if (!home) return fail(std::string(kNoHome));
  return install_claude_hooks(*home, hook_url(port, kDefaultAccount, token));
}

Status merge_statusline(json& settings, std::string_view command) {
  // Refused before anything is changed, so `settings` is intact on failure. A missing line and an
  // own one are both set as a whole object below.
  if (is_own_statusline(settings) == StatuslineOwner::foreign) return fail(std::string(kForeignStatusline));
  json line = json::object();
  line["type"] = "command";
  line["command"] = command;
  line["padding"] = 0;
  settings["statusLine"] = std::move(line);
  return ok_status();
}

BackupResult install_statusline_in(const fs::path& folder, const fs::path& exe) {
  fs::path file = settings_file(folder);
  auto settings = read_settings_json(file);
  if (!settings) return fail(settings.error());
  // The value that was read is kept beside the merged one to tell whether a write is needed.
  json merged = *settings;
  if (auto m = merge_statusline(merged, statusline_command(exe)); !m) return fail(m.error());
  if (merged == *settings) return std::optional<std::string>{};
  return write_with_backup(folder, file, merged);
}

BackupResult remove_own_hooks(const fs::path& folder, bool with_statusline) {
  fs::path file = settings_file(folder);
  auto read = read_settings_json(file);
  if (!read) return fail(read.error());
  json& settings = *read;
  // A status line of the user's own stays even when the caller asks for its removal.
  bool line_goes = with_statusline && is_own_statusline(settings) == StatuslineOwner::ours;
  if (count_own_entries(settings) == 0 && !line_goes) return std::optional<std::string>{};
  // The copy is made while the file still has the old content; the edits below are in memory until
  // the write at the end.
  auto backup = backup_settings(file);
  if (!backup) return fail(backup.error());
  auto hooks = settings.find("hooks");
  if (hooks != settings.end() && hooks->is_object()) {
    drop_own_entries(*hooks);
    // An emptied "hooks" object is removed with its key; if groups of the user's remain, the key
    // stays.
    if (hooks->empty()) remove_key(settings, "hooks");
  }
  if (line_goes) remove_key(settings, "statusLine");
  if (auto written = write_json_atomic(file, settings); !written) return fail(written.error());
  return *backup;
}

}  // namespace tv::gate
