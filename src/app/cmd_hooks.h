#pragma once
// Commands of the settings screen: hook and status-line status, install and removal, and the
// accounts added or removed by hand. All are synchronous.
#include "app/dispatch.h"

namespace tv::app {

Answer cmd_hook_status(App& app, const CommandCall& call);
Answer cmd_install_hooks(App& app, const CommandCall& call);
Answer cmd_remove_hooks(App& app, const CommandCall& call);
Answer cmd_install_statusline(App& app, const CommandCall& call);
Answer cmd_remove_statusline(App& app, const CommandCall& call);
Answer cmd_add_account(App& app, const CommandCall& call);
Answer cmd_remove_account(App& app, const CommandCall& call);

}  // namespace tv::app
