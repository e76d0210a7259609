#pragma once
// Commands of the in-app terminals and of sending into agent terminals by session id.
#include "app/dispatch.h"

namespace tv::app {

Answer cmd_term_open(App& app, const CommandCall& call);
Answer cmd_term_list(App& app, const CommandCall& call);
Answer cmd_term_snapshot(App& app, const CommandCall& call);
Answer cmd_term_resize(App& app, const CommandCall& call);
Answer cmd_term_kill(App& app, const CommandCall& call);
Answer cmd_term_close(App& app, const CommandCall& call);
Answer cmd_term_write(App& app, const CommandCall& call);
Answer cmd_session_send(App& app, const CommandCall& call);
Answer cmd_session_interrupt(App& app, const CommandCall& call);
Answer cmd_session_sleep(App& app, const CommandCall& call);

// Ends every terminal's child and joins the terminals' threads; part of the app's stop.
void stop_terminals(App& app);

}  // namespace tv::app
