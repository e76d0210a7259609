// The command table: every command of the web UI with its kind and handler.
#include <algorithm>
#include <array>

#include "app/app.h"
#include "app/cmd_hooks.h"
#include "app/commands.h"

namespace tv::app {

namespace {

Answer cmd_get_state(App& app, const CommandCall&) { return {true, get_state(app.core)}; }

Answer cmd_mark_seen(App& app, const CommandCall& call) {
  auto sid = arg_string(call, "sessionId");
  if (!sid) return answer_error(sid.error());
  mark_seen(app.core, app.handle, *sid);
  return answer_null();
}

Answer cmd_refresh_vault(App& app, const CommandCall&) {
  wake_usage_watcher(app.core);
  return answer_null();
}

constexpr auto kCommands = [] {
  std::array table{
      Command{"decide", CommandKind::sync, cmd_decide},
      Command{"get_state", CommandKind::sync, cmd_get_state},
      Command{"answer_question", CommandKind::sync, cmd_answer_question},
      Command{"mark_seen", CommandKind::sync, cmd_mark_seen},
      Command{"get_ledger", CommandKind::sync, cmd_get_ledger},
      Command{"refresh_vault", CommandKind::sync, cmd_refresh_vault},
      Command{"hook_status", CommandKind::sync, cmd_hook_status},
      Command{"install_hooks", CommandKind::sync, cmd_install_hooks},
      Command{"remove_hooks", CommandKind::sync, cmd_remove_hooks},
      Command{"install_statusline", CommandKind::sync, cmd_install_statusline},
      Command{"remove_statusline", CommandKind::sync, cmd_remove_statusline},
      Command{"add_account", CommandKind::sync, cmd_add_account},
      Command{"remove_account", CommandKind::sync, cmd_remove_account},
      Command{"codex_status", CommandKind::sync, cmd_codex_status},
      Command{"codex_connect", CommandKind::sync, cmd_codex_connect},
      Command{"codex_disconnect", CommandKind::sync, cmd_codex_disconnect},
      Command{"get_prefs", CommandKind::sync, cmd_get_prefs},
      Command{"set_prefs", CommandKind::sync, cmd_set_prefs},
      Command{"quit_app", CommandKind::sync, cmd_quit_app},
      Command{"pick_folder", CommandKind::async, cmd_pick_folder},
  };
  std::sort(table.begin(), table.end(), [](const Command& a, const Command& b) {
    return a.name.size() != b.name.size() ? a.name.size() < b.name.size() : a.name < b.name;
  });
  return table;
}();

}  // namespace

std::span<const Command> command_table() { return kCommands; }

}  // namespace tv::app
