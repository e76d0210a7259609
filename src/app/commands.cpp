// The command table: every command of the web UI with its kind and handler.
#include <algorithm>
#include <array>
#include <exception>

#include "app/cmd_board.h"
#include "app/cmd_chat.h"
#include "app/cmd_diary.h"
#include "app/cmd_front.h"
#include "app/cmd_graph.h"
#include "app/cmd_history.h"
#include "app/cmd_hooks.h"
#include "app/cmd_limits.h"
#include "app/cmd_market.h"
#include "app/cmd_phone.h"
#include "app/cmd_review.h"
#include "app/cmd_team.h"
#include "app/cmd_team_talk.h"
#include "app/cmd_term.h"
#include "app/cmd_timeline.h"
#include "app/cmd_transcript.h"
#include "app/cmd_workshop.h"
#include "app/cmd_usage.h"
#include "app/cmd_webpush.h"
#include "app/commands.h"
#include "appctx/app.h"
#include "core/events.h"
#include "core/programs.h"
#include "core/themes.h"
#include "gate/server.h"

namespace tv::app {

namespace {

// The state goes into the answer as get_state gives it, without passing through answer_json;
// cmd_list_themes does the same with its list.
Answer cmd_get_state(App& app, const CommandCall&) { return {true, get_state(app.core)}; }

Answer cmd_mark_seen(App& app, const CommandCall& call) {
  auto sid = arg_string(call, "sessionId");
  if (!sid) return answer_error(sid.error());
  // Nothing is reported back from the marking, so the caller gets null once the session id could
  // be read.
  mark_seen(app.core, app.handle, *sid);
  return answer_null();
}

// Only wakes the watcher and returns at once, so null does not mean that new figures are ready.
// The summary itself is read with get_vault, which may still give the earlier one right after this
// command.
Answer cmd_refresh_vault(App& app, const CommandCall&) {
  wake_usage_watcher(app.core);
  return answer_null();
}

// An exception is answered as the unknown status and not as an error, so the caller gets a status
// either way and needs no separate path for a failed lookup.
Answer cmd_cli_status(App&, const CommandCall&) {
  try {
    return answer_json(cli_status());
  } catch (const std::exception&) {
    return answer_json(cli_status_unknown());
  }
}

Answer cmd_list_themes(App& app, const CommandCall&) { return {true, list_themes(app.core.dataDir)}; }

Answer cmd_save_theme(App& app, const CommandCall& call) {
  auto raw = arg_string(call, "raw");
  if (!raw) return answer_error(raw.error());
  auto id = store_theme(app.core.dataDir, *raw);
  if (!id) return answer_error(id.error());
  // Sent only after the theme was stored, so a refused theme disturbs no listener. The payload is
  // null: listeners learn that the themes changed, not which one, and have to ask for the list
  // again.
  emit_event(app.handle, kThemesEvent, "null");
  return answer_json(*id);
}

Answer cmd_delete_theme(App& app, const CommandCall& call) {
  auto id = arg_string(call, "id");
  if (!id) return answer_error(id.error());
  // The handle is passed along here and no event is sent by this handler, unlike saving, where
  // store_theme gets only the data folder and the handler sends the event itself.
  Status deleted = delete_theme(app.core, app.handle, *id);
  return deleted ? answer_null() : answer_error(deleted.error());
}

// Only after a failed start; whether the new server listens is reported by its own events.
Answer cmd_retry_server(App& app, const CommandCall&) {
  // Without a recorded error the server is left alone and the answer is null, the same as after a
  // retry, so the answer does not tell the two apart.
  if (!app.core.serverError.lock()->has_value()) return answer_null();
  // The lock lasts only for this statement and the port is a copy. The lock on serverError ended
  // with the condition above, so the server is started with neither of them held by this handler.
  std::uint16_t port = app.core.config.lock()->port;
  gate::start_hook_server(app, port);
  return answer_null();
}

// The lambda runs at compile time, so the table is built and sorted before the program starts and
// cannot change afterwards. Rows may be written in whatever order reads best, because the sort
// puts them in place, and the array takes its size from the list. Names have to be distinct: the
// sort would only put two equal names side by side, and a search by name could then reach either
// handler.
constexpr auto kCommands = [] {
  // A row joins a name, a kind and a handler. Both kinds use the same handler signature, so the
  // compiler cannot notice a wrong kind; it has to be chosen by what the handler does. Work that
  // may take long belongs to async: update_check is async because it waits for the check, while
  // update_auto is sync because it hands its check to spawn_blocking and answers without waiting.
  std::array table{
      Command{"decide", CommandKind::sync, cmd_decide},
      Command{"get_state", CommandKind::sync, cmd_get_state},
      Command{"answer_question", CommandKind::sync, cmd_answer_question},
      Command{"mark_seen", CommandKind::sync, cmd_mark_seen},
      Command{"get_ledger", CommandKind::sync, cmd_get_ledger},
      Command{"refresh_vault", CommandKind::sync, cmd_refresh_vault},
      Command{"get_vault", CommandKind::sync, cmd_get_vault},
      Command{"retry_server", CommandKind::sync, cmd_retry_server},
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
      Command{"cli_status", CommandKind::async, cmd_cli_status},
      Command{"list_themes", CommandKind::sync, cmd_list_themes},
      Command{"save_theme", CommandKind::sync, cmd_save_theme},
      Command{"delete_theme", CommandKind::sync, cmd_delete_theme},
      Command{"open_themes_folder", CommandKind::sync, cmd_open_themes_folder},
      Command{"open_folder", CommandKind::sync, cmd_open_folder},
      Command{"start_session", CommandKind::sync, cmd_start_session},
      Command{"update_status", CommandKind::sync, cmd_update_status},
      Command{"update_check", CommandKind::async, cmd_update_check},
      Command{"update_install", CommandKind::sync, cmd_update_install},
      Command{"update_auto", CommandKind::sync, cmd_update_auto},
      Command{"test_request", CommandKind::async, cmd_test_request},
      Command{"term_open", CommandKind::async, cmd_term_open},
      Command{"term_list", CommandKind::sync, cmd_term_list},
      Command{"term_snapshot", CommandKind::sync, cmd_term_snapshot},
      Command{"term_resize", CommandKind::sync, cmd_term_resize},
      Command{"term_kill", CommandKind::sync, cmd_term_kill},
      Command{"term_close", CommandKind::sync, cmd_term_close},
      Command{"term_write", CommandKind::async, cmd_term_write},
      Command{"session_send", CommandKind::async, cmd_session_send},
      Command{"session_interrupt", CommandKind::sync, cmd_session_interrupt},
      Command{"session_sleep", CommandKind::async, cmd_session_sleep},
      Command{"get_transcript", CommandKind::async, cmd_get_transcript},
      Command{"recent_sessions", CommandKind::async, cmd_recent_sessions},
      Command{"focus_session", CommandKind::async, cmd_focus_session},
      Command{"session_type", CommandKind::async, cmd_session_type},
      Command{"open_url", CommandKind::async, cmd_open_url},
      Command{"chat_open", CommandKind::async, cmd_chat_open},
      Command{"chat_send", CommandKind::async, cmd_chat_send},
      Command{"chat_interrupt", CommandKind::sync, cmd_chat_interrupt},
      Command{"chat_close", CommandKind::sync, cmd_chat_close},
      Command{"chat_list", CommandKind::sync, cmd_chat_list},
      Command{"attach_save", CommandKind::async, cmd_attach_save},
      Command{"pick_files", CommandKind::async, cmd_pick_files},
      Command{"get_limits", CommandKind::sync, cmd_get_limits},
      Command{"get_workshop", CommandKind::async, cmd_get_workshop},
      Command{"save_agent", CommandKind::sync, cmd_save_agent},
      Command{"delete_agent", CommandKind::sync, cmd_delete_agent},
      Command{"mcp_check", CommandKind::async, cmd_mcp_check},
      Command{"mcp_remove", CommandKind::async, cmd_mcp_remove},
      Command{"mcp_save", CommandKind::async, cmd_mcp_save},
      Command{"market_list", CommandKind::async, cmd_market_list},
      Command{"market_install", CommandKind::async, cmd_market_install},
      Command{"get_timeline", CommandKind::async, cmd_get_timeline},
      Command{"get_diary", CommandKind::async, cmd_get_diary},
      Command{"get_board", CommandKind::async, cmd_get_board},
      Command{"get_graph", CommandKind::async, cmd_get_graph},
      Command{"get_changes", CommandKind::async, cmd_get_changes},
      Command{"phone_status", CommandKind::sync, cmd_phone_status},
      Command{"phone_pair", CommandKind::sync, cmd_phone_pair},
      Command{"phone_unpair", CommandKind::sync, cmd_phone_unpair},
      Command{"phone_set", CommandKind::sync, cmd_phone_set},
      Command{"phone_test_push", CommandKind::async, cmd_phone_test_push},
      Command{"team_send", CommandKind::sync, cmd_team_send},
      Command{"team_watch", CommandKind::sync, cmd_team_watch},
      Command{"team_feed", CommandKind::sync, cmd_team_feed},
      Command{"get_team", CommandKind::sync, cmd_get_team},
      Command{"team_create", CommandKind::sync, cmd_team_create},
      Command{"team_join", CommandKind::sync, cmd_team_join},
      Command{"team_leave", CommandKind::sync, cmd_team_leave},
      Command{"team_set", CommandKind::sync, cmd_team_set},
      Command{"team_rotate", CommandKind::sync, cmd_team_rotate},
      Command{"team_approver", CommandKind::sync, cmd_team_approver},
      Command{"team_talker", CommandKind::sync, cmd_team_talker},
      Command{"team_decide", CommandKind::sync, cmd_team_decide},
  };
  // Shorter names come first, and names of equal length go in alphabetical order. So "decide" with
  // 6 characters leads the table, "get_board" stands before "get_graph" at 9 each, and
  // "add_account" with 11 comes after both although it is first by alphabet. A binary search over
  // the table has to compare in this same way, length before text; a purely alphabetical one would
  // miss commands that are present.
  std::sort(table.begin(), table.end(), [](const Command& a, const Command& b) {
    return a.name.size() != b.name.size() ? a.name.size() < b.name.size() : a.name < b.name;
  });
  return table;
}();

}  // namespace

// The span points into the constant table, which lives as long as the program, so callers may keep
// it and have nothing to free. They see the rows in sorted order, not in the order written above.
std::span<const Command> command_table() { return kCommands; }

}  // namespace tv::app
