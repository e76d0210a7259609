#pragma once
// recent_sessions: the agents' recent sessions for resuming, newest first.
#include "app/dispatch.h"

namespace tv::app {

Answer cmd_recent_sessions(App& app, const CommandCall& call);

}  // namespace tv::app
