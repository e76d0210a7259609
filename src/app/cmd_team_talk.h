#pragma once
// Commands of talking to another PC's sessions: sending a message, watching a session and
// reading its feed with the delivery states. All are synchronous.
#include "app/dispatch.h"

namespace tv::app {

Answer cmd_team_send(App& app, const CommandCall& call);
Answer cmd_team_watch(App& app, const CommandCall& call);
Answer cmd_team_feed(App& app, const CommandCall& call);

}  // namespace tv::app
