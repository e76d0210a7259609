/*
 * Keeps the application's entries in each account's settings.json and reports on them. Installing
 * and removing both walk the account list, gather the failures, save the wanted flag and then read
 * the files again, so the status they return shows what is on disk and not what was attempted. The
 * repair pass, ensure_hooks, works from one copy of the settings and decides per account what is
 * missing or stale. The port, token, wanted flags, last backup path and server error live in Core,
 * behind locks of their own that are not held during the account file work.
 */
#include "gate/hook_status.h"

#include <algorithm>

#include "core/accounts.h"
#include "core/config.h"
#include "core/core.h"
#include "core/log.h"
#include "core/optional_json.h"
#include "core/sign.h"
#include "gate/codex.h"
#include "gate/hooks.h"
#include "platform/platform.h"
#include "platform/text_format.h"

namespace tv::gate {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kInstallPartly = "일부 계정은 연결하지 못했어요 — {}";
constexpr std::string_view kRemovePartly = "일부 계정은 해제하지 못했어요 — {}";

// What one pass of ensure_hooks works from, copied under the config lock.
struct HookSettings {
  std::uint16_t port = 0;
  std::string token;
  bool hooksWanted = false;
  bool statuslineWanted = false;
};

// All four values are copied under one lock, so they belong together, and the file work that
// follows runs without it.
HookSettings copy_hook_settings(Core& core) {
  auto config = core.config.lock();
  return {config->port, config->token, config->hooksWanted, config->statuslineWanted};
}

// Both answers come from a single read of settings.json, so they describe the same state of the
// file.
struct OwnContent {
  bool installed = false;
  StatuslineOwner statusline = StatuslineOwner::none;
};

// A file that cannot be read shows nothing of the application's.
OwnContent own_content(const fs::path& folder) {
  auto settings = read_settings_json(settings_file(folder));
  if (!settings) return {};
  return {count_own_entries(*settings) > 0, is_own_statusline(*settings)};
}

// One of the three is enough. An install may create the folder and its settings.json, so neither
// of those counts as use.
bool claude_used(const fs::path& folder) {
  return platform::is_dir(folder / "projects") || platform::is_dir(folder / "sessions") ||
         platform::path_exists(folder / ".credentials.json");
}

json account_json(const AccountHookStatus& a) {
  json out = json::object();
  out["label"] = a.label;
  out["dir"] = a.dir;
  out["auto"] = a.isAuto;
  out["installed"] = a.installed;
  out["statusline"] = statusline_owner_text(a.statusline);
  out["used"] = a.used;
  out["current"] = a.current;
  out["display"] = a.display;
  return out;
}

// An own status line that runs another executable is rewritten with this one; it is never
// added here unless wanted, and a user's own status line is never touched.
void keep_statusline(const fs::path& folder, StatuslineOwner owner, bool wanted, const fs::path& exe) {
  // A foreign owner takes neither path: it is not `none` here, and the check for `ours` below
  // turns it away.
  if (wanted && owner == StatuslineOwner::none) {
    log_if_failed("status line", install_statusline_in(folder, exe));
    return;
  }
  // The file is read again because the caller may have rewritten its hooks since `owner` was
  // determined; writing back an older copy would undo that.
  fs::path file = settings_file(folder);
  auto settings = read_settings_json(file);
  // From here on `wanted` plays no part: an own status line is refreshed even when the flag is
  // off.
  if (!settings || is_own_statusline(*settings) != StatuslineOwner::ours) return;
  std::string command = statusline_command(exe);
  // get_ref needs the command to be a string, which this line takes from the `ours` answer above.
  // An equal command ends the pass without a backup or a write.
  if ((*settings)["statusLine"]["command"].get_ref<const std::string&>() == command) return;
  // The line points at an executable that is gone; it is refreshed even without a copy.
  log_if_failed("status line", backup_settings(file));
  // With the old object gone, the merge builds type, command and padding anew instead of patching
  // the command.
  remove_key(*settings, "statusLine");
  log_if_failed("status line", merge_statusline(*settings, command));
  log_if_failed("status line", write_json_atomic(file, *settings));
}

void ensure_account(Core& core, const ClaudeAccount& account, const HookSettings& wanted,
                    const std::optional<fs::path>& exe) {
  // Taken before anything is written. Its status line owner is still right after the install
  // below, which changes nothing in the settings but the "hooks" key.
  AccountHookStatus now = inspect_claude_dir(account);
  fs::path folder(account.dir);
  std::string url = hook_url(wanted.port, account.id, wanted.token);
  // Two separate reasons to write: hooks that are wanted but missing, and installed hooks that are
  // stale. The second ignores hooksWanted, so with the flag off an account that still has hooks
  // gets them refreshed, while one without hooks is left alone.
  bool install = (wanted.hooksWanted && !now.installed) || (now.installed && !hooks_current(folder, url));
  if (install) {
    auto installed = install_claude_hooks(folder, url);
    if (installed) store_backup_path(core, *installed);
  }
  // The status line command is built from the executable's path, so without one there is nothing
  // to compare or write.
  if (exe) keep_statusline(folder, now.statusline, wanted.statuslineWanted, *exe);
}

// Codex's entries follow the executable while they are wanted; a rewritten existing file must be
// trusted in Codex again.
void ensure_codex(Core& core, const fs::path& exe) {
  if (!core.config.lock()->codexWanted) return;
  auto home = codex_home();
  // Nothing is written for Codex unless both its home folder and its CLI are found.
  if (!home || !find_codex_cli(*home)) return;
  auto installed = install_codex_hooks(*home, exe);
  if (installed && *installed) note_codex_rewrite(core.dataDir, *home);
}

}  // namespace

// The names cross over here: the status's `label` takes the account's id, and the account's own
// label goes to `display`.
AccountHookStatus inspect_claude_dir(const ClaudeAccount& account) {
  AccountHookStatus status;
  status.label = account.id;
  status.dir = account.dir;
  status.isAuto = account.isAuto;
  status.display = account.label;
  fs::path folder(account.dir);
  OwnContent own = own_content(folder);
  status.installed = own.installed;
  status.statusline = own.statusline;
  status.used = claude_used(folder);
  return status;
}

HookStatus count_own_hooks(std::uint16_t port, std::optional<std::string> backup_path) {
  HookStatus status;
  status.port = port;
  status.backupPath = std::move(backup_path);
  auto home = claude_home_dir();
  // Without a home folder the port and backup path are still reported, and the rest keeps its
  // defaults.
  if (!home) return status;
  status.settingsPath = settings_file(*home).string();
  OwnContent own = own_content(*home);
  status.installed = own.installed;
  status.statusline = own.statusline;
  return status;
}

bool hooks_current(const fs::path& folder, std::string_view url) {
  auto settings = read_settings_json(settings_file(folder));
  // An unreadable file or one without own entries counts as current: there is nothing stale to
  // refresh, and whether hooks are missing is decided from `installed`.
  if (!settings || count_own_entries(*settings) == 0) return true;
  // Rebuilds the section as an install would and compares only "hooks". The settings are passed by
  // value, so the copy that was read stays unchanged for the comparison.
  json built = build_hooks_section(*settings, url, hook_identity());
  return json_equal((*settings)["hooks"], built["hooks"]);
}

HookStatus collect_hook_status(Core& core) {
  std::uint16_t port = core.config.lock()->port;
  std::optional<std::string> backup = *core.lastBackupPath.lock();
  // Supplies the default folder's path and status line owner; `installed` is replaced below by the
  // answer over the accounts.
  HookStatus status = count_own_hooks(port, std::move(backup));
  status.error = *core.serverError.lock();
  std::string token = core.config.lock()->token;
  for (const ClaudeAccount& account : claude_accounts(core)) {
    AccountHookStatus one = inspect_claude_dir(account);
    // Compared only for installed hooks; otherwise `current` keeps its default, true.
    if (one.installed) one.current = hooks_current(account.dir, hook_url(port, account.id, token));
    status.accounts.push_back(std::move(one));
  }
  const auto& accounts = status.accounts;
  status.installed = std::any_of(accounts.begin(), accounts.end(), [](const auto& a) { return a.installed; });
  bool ours = std::any_of(accounts.begin(), accounts.end(),
                          [](const auto& a) { return a.statusline == StatuslineOwner::ours; });
  // One account with the application's line is enough for `ours`. Otherwise the default folder's
  // owner stands: foreign there and none elsewhere is reported as foreign.
  if (ours) status.statusline = StatuslineOwner::ours;
  return status;
}

json hook_status_json(const HookStatus& status) {
  json out = json::object();
  out["installed"] = status.installed;
  out["settingsPath"] = status.settingsPath;
  out["backupPath"] = optional_json(status.backupPath);
  out["port"] = status.port;
  out["error"] = optional_json(status.error);
  out["statusline"] = statusline_owner_text(status.statusline);
  // Created before the loop, so an empty account list gives [] and not a missing key.
  out["accounts"] = json::array();
  for (const AccountHookStatus& a : status.accounts) out["accounts"].push_back(account_json(a));
  return out;
}

// The save happens under the same lock as the change, so the values written are the ones just set.
// A flag passed as nullopt keeps its value.
void set_wanted_flags(Core& core, std::optional<bool> hooks, std::optional<bool> statusline) {
  auto config = core.config.lock();
  if (hooks) config->hooksWanted = *hooks;
  if (statusline) config->statuslineWanted = *statusline;
  log_if_failed("config.json", save_config(core.dataDir, *config));
}

void store_backup_path(Core& core, const std::optional<std::string>& backup) {
  // An install that wrote nothing hands over nullopt, and the path of the earlier backup stays.
  if (backup) *core.lastBackupPath.lock() = *backup;
}

bool is_vanishing_location(const fs::path& exe) {
  const std::string& text = exe.native();
  // macOS mounts disk images under /Volumes, so that must be the start of the path, while the
  // translocation folder may appear anywhere in it.
  return text.starts_with("/Volumes/") || text.find("/AppTranslocation/") != std::string::npos;
}

std::string join_failures(const std::vector<std::string>& failures) {
  std::string joined;
  for (const std::string& line : failures) {
    if (!joined.empty()) joined += " / ";
    joined += line;
  }
  return joined;
}

Result<HookStatus> install_hooks(Core& core) {
  auto exe = app_exe_path();
  // Checked before any file is touched, since hooks naming such a path would stop working once it
  // is gone. An executable path that cannot be found does not stop the install.
  if (exe && is_vanishing_location(*exe)) return fail(std::string(kVanishingExeRefusal));
  HookSettings settings = copy_hook_settings(core);
  std::vector<std::string> failures;
  // A failing account is noted and the loop goes on, so one unreadable settings file does not keep
  // the others from being connected.
  for (const ClaudeAccount& account : claude_accounts(core)) {
    auto done = install_claude_hooks(account.dir, hook_url(settings.port, account.id, settings.token));
    if (!done) {
      failures.push_back(fill("{}: {}", account.id, done.error()));
    } else {
      store_backup_path(core, *done);
    }
  }
  // Set even after failures, so that ensure_hooks tries the accounts that are still missing the
  // hooks.
  set_wanted_flags(core, true, std::nullopt);
  HookStatus status = collect_hook_status(core);
  if (failures.empty()) return status;
  // Judged by what the files now hold: if one of three accounts fails, the result is a status with
  // `error` set; if all fail but one still has hooks from before, it is that too. The error text
  // replaces the server error collected above.
  if (!status.installed) return fail(join_failures(failures));
  status.error = fill(kInstallPartly, join_failures(failures));
  return status;
}

HookStatus remove_hooks(Core& core) {
  std::vector<std::string> failures;
  for (const ClaudeAccount& account : claude_accounts(core)) {
    // False leaves the status line in place; only the hook entries go.
    auto done = remove_own_hooks(account.dir, false);
    if (!done) {
      failures.push_back(fill("{}: {}", account.id, done.error()));
    } else {
      store_backup_path(core, *done);
    }
  }
  // If the flag stayed set, the next ensure_hooks would install the hooks again.
  set_wanted_flags(core, false, std::nullopt);
  HookStatus status = collect_hook_status(core);
  if (!failures.empty()) status.error = fill(kRemovePartly, join_failures(failures));
  return status;
}

void ensure_hooks(Core& core) {
  HookSettings wanted = copy_hook_settings(core);
  std::optional<fs::path> exe;
  if (auto found = app_exe_path()) {
    // Leaves the whole pass, Codex included, so no entry is rewritten to a path that will
    // disappear.
    if (is_vanishing_location(*found)) return;
    exe = *found;
  }
  if (exe) ensure_codex(core, *exe);
  // Runs without a known executable too; then only the hooks are handled and the status line is
  // skipped.
  for (const ClaudeAccount& account : claude_accounts(core)) ensure_account(core, account, wanted, exe);
}

}  // namespace tv::gate
