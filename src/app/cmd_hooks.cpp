/*
 * Carries out the settings screen's commands on hooks, the status line and account folders. The
 * status-line and account handlers make their changes first and collect the status afterwards, so
 * the answer shows the state after the change. For accounts the order is fixed: the saved folder
 * lists change, the account list is refreshed, and then the status is collected. The helpers that
 * edit those lists take the config lock themselves and release it on return, before the refresh.
 */
#include "app/cmd_hooks.h"

#include <algorithm>
#include <filesystem>

#include "app/commands.h"
#include "appctx/app.h"
#include "core/accounts.h"
#include "core/config.h"
#include "core/core.h"
#include "core/events.h"
#include "core/ids.h"
#include "core/log.h"
#include "core/sign.h"
#include "gate/conntest.h"
#include "gate/hook_status.h"
#include "gate/hooks.h"
#include "gate/settings_files.h"
#include "platform/platform.h"
#include "platform/text_format.h"

namespace tv::app {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNoFolder = "폴더를 찾을 수 없어요";
constexpr std::string_view kNotClaudeFolder =
    "Claude Code 설정 폴더가 아닌 것 같아요(settings.json·projects 가 없음)";

Answer status_answer(const gate::HookStatus& status) { return answer_json(gate::hook_status_json(status)); }

bool holds(const std::vector<std::string>& list, std::string_view text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

// Looks at the collected status rather than at install results, so a status line that was already
// in place counts too.
bool any_own_statusline(const gate::HookStatus& status) {
  return std::any_of(status.accounts.begin(), status.accounts.end(),
                     [](const auto& a) { return a.statusline == gate::StatuslineOwner::ours; });
}

// Takes the application's status line out of one folder's settings.json; a file that cannot
// be read, backed up or written is left as it is.
void remove_own_statusline(Core& core, const fs::path& folder) {
  fs::path file = gate::settings_file(folder);
  auto settings = gate::read_settings_json(file);
  // A status line that is not the app's own ends the work here, so a user's own one survives the
  // removal.
  if (!settings || gate::is_own_statusline(*settings) != gate::StatuslineOwner::ours) return;
  auto backup = gate::backup_settings(file);
  if (!backup) return;
  // This changes the parsed copy in memory; the file itself changes at the write below, once a
  // backup exists.
  gate::remove_key(*settings, "statusLine");
  if (!gate::write_json_atomic(file, *settings)) return;
  gate::store_backup_path(core, *backup);
}

// Adds the folder text to the hand-added folders (once) and saves the settings.
void remember_added_folder(Core& core, const std::string& dir) {
  // The lock is held through the save, so the file gets the very lists edited here.
  auto config = core.config.lock();
  if (!holds(config->extraClaudeDirs, dir)) config->extraClaudeDirs.push_back(dir);
  // A failed save is logged and not returned, so the folder still counts for this run.
  log_if_failed("config.json", save_config(core.dataDir, *config));
}

// A hand-added folder leaves that list; any other folder but the default one is hidden.
void forget_folder(Core& core, const std::string& dir, std::string_view default_dir) {
  auto config = core.config.lock();
  auto& extra = config->extraClaudeDirs;
  // The match is on exact text: the same folder written with a trailing slash is not found in the
  // list.
  if (holds(extra, dir)) {
    extra.erase(std::remove(extra.begin(), extra.end(), dir), extra.end());
  } else if (ascii_lower(dir) != ascii_lower(default_dir) && !holds(config->hiddenClaudeDirs, dir)) {
    config->hiddenClaudeDirs.push_back(dir);
  }
  log_if_failed("config.json", save_config(core.dataDir, *config));
}

}  // namespace

Answer cmd_hook_status(App& app, const CommandCall&) { return status_answer(gate::collect_hook_status(app.core)); }

Answer cmd_install_hooks(App& app, const CommandCall&) {
  auto status = gate::install_hooks(app.core);
  if (!status) return answer_error(status.error());
  return status_answer(*status);
}

Answer cmd_remove_hooks(App& app, const CommandCall&) { return status_answer(gate::remove_hooks(app.core)); }

Answer cmd_install_statusline(App& app, const CommandCall&) {
  auto exe = app_exe_path();
  if (!exe) return answer_error(exe.error());
  std::vector<std::string> failures;
  for (const ClaudeAccount& account : claude_accounts(app.core)) {
    // A failure in one folder does not stop the loop; its reason is kept with the account id and
    // the next folder is tried.
    auto done = gate::install_statusline_in(account.dir, *exe);
    if (!done) {
      failures.push_back(fill("{}: {}", account.id, done.error()));
    } else {
      gate::store_backup_path(app.core, *done);
    }
  }
  // The flag is set even when some folders failed.
  gate::set_wanted_flags(app.core, std::nullopt, true);
  gate::HookStatus status = gate::collect_hook_status(app.core);
  if (failures.empty()) return status_answer(status);
  // With two accounts of which one refuses, the answer is a status whose error holds that one
  // reason. When no account ends up with the app's status line, the whole call fails instead.
  if (!any_own_statusline(status)) return answer_error(gate::join_failures(failures));
  // Some folders have the status line: the others' reasons (a status line of the user's own)
  // are still shown rather than dropped.
  status.error = gate::join_failures(failures);
  return status_answer(status);
}

Answer cmd_remove_statusline(App& app, const CommandCall&) {
  for (const ClaudeAccount& account : claude_accounts(app.core)) remove_own_statusline(app.core, account.dir);
  gate::set_wanted_flags(app.core, std::nullopt, false);
  return status_answer(gate::collect_hook_status(app.core));
}

Answer cmd_add_account(App& app, const CommandCall& call) {
  auto dir = arg_string(call, "dir");
  if (!dir) return answer_error(dir.error());
  // The trimmed text is both checked and stored, so blanks pasted around a path do not make a
  // second entry.
  std::string trimmed(trim_white_space(*dir));
  fs::path folder(trimmed);
  if (!platform::is_dir(folder)) return answer_error(std::string(kNoFolder));
  // Either sign is enough: a folder with a settings.json but no projects folder passes, and so
  // does the reverse.
  if (!platform::path_exists(folder / "settings.json") && !platform::is_dir(folder / "projects")) {
    return answer_error(std::string(kNotClaudeFolder));
  }
  remember_added_folder(app.core, trimmed);
  // Keep this order: the refresh follows the saved list, and the hooks and the usage watcher
  // follow the refresh, so that they can work from a list with the new folder in it.
  refresh_claude_accounts(app.core);
  gate::ensure_hooks(app.core);
  wake_usage_watcher(app.core);
  emit_event(app.handle, kPrefsEvent, "null");
  return status_answer(gate::collect_hook_status(app.core));
}

Answer cmd_remove_account(App& app, const CommandCall& call) {
  auto dir = arg_string(call, "dir");
  if (!dir) return answer_error(dir.error());
  auto home = claude_home_dir();
  // The text is used untrimmed, so it has to equal the stored entry. When the home folder is
  // unknown the default is passed as empty text, and then no named folder is spared from hiding.
  forget_folder(app.core, *dir, home ? home->string() : std::string());
  // An empty text would name the working folder's settings.json, which is no account.
  if (!dir->empty()) log_if_failed("hooks", gate::remove_own_hooks(*dir, true));
  refresh_claude_accounts(app.core);
  return status_answer(gate::collect_hook_status(app.core));
}

Answer cmd_test_request(App& app, const CommandCall&) {
  auto result = gate::run_connection_test(app);
  return result ? answer_json(*result) : answer_error(result.error());
}

}  // namespace tv::app
