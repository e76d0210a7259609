#pragma once
// get_vault: the cost summary the usage watcher kept last.
#include "app/dispatch.h"

namespace tv::app {

Answer cmd_get_vault(App& app, const CommandCall& call);

}  // namespace tv::app
