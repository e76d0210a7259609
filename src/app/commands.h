/*
 * Declares command handlers under one shared signature, so the command table can point at them
 * while their bodies stay in separate source files.
 */
#pragma once
// The handlers of the command table, one per command, each defined next to its work.
#include "app/dispatch.h"

namespace tv::app {

Answer cmd_decide(App& app, const CommandCall& call);
Answer cmd_answer_question(App& app, const CommandCall& call);
Answer cmd_get_ledger(App& app, const CommandCall& call);
Answer cmd_codex_status(App& app, const CommandCall& call);
Answer cmd_codex_connect(App& app, const CommandCall& call);
Answer cmd_codex_disconnect(App& app, const CommandCall& call);
Answer cmd_get_prefs(App& app, const CommandCall& call);
Answer cmd_set_prefs(App& app, const CommandCall& call);
Answer cmd_quit_app(App& app, const CommandCall& call);
Answer cmd_pick_folder(App& app, const CommandCall& call);
Answer cmd_open_folder(App& app, const CommandCall& call);
Answer cmd_start_session(App& app, const CommandCall& call);
Answer cmd_open_themes_folder(App& app, const CommandCall& call);
// Reads the present status without running a check.
Answer cmd_update_status(App& app, const CommandCall& call);
Answer cmd_update_check(App& app, const CommandCall& call);
// Answers null on success and not a status, so a caller that shows the state has to ask for it
// again.
Answer cmd_update_install(App& app, const CommandCall& call);
// Needs a boolean `on`; switching it on also starts a check in the background.
Answer cmd_update_auto(App& app, const CommandCall& call);
Answer cmd_test_request(App& app, const CommandCall& call);

}  // namespace tv::app
