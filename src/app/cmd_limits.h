#pragma once
// get_limits: the rate-limit windows of every account, as the web UI's stamina strip reads them.
#include "app/dispatch.h"

namespace tv::app {

Answer cmd_get_limits(App& app, const CommandCall& call);

}  // namespace tv::app
