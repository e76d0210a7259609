#pragma once
// Commands of the workshop screen: the overview, sub-agents and MCP servers. save_agent and
// delete_agent are synchronous; the others run on the blocking pool.
#include "app/dispatch.h"
#include "workshop/folders.h"

namespace tv::app {

// The workshop's view of the running app: its core, the transcript index's folders and the
// environment names kept from claude.
workshop::WorkshopEnv workshop_env(App& app);

Answer cmd_get_workshop(App& app, const CommandCall& call);
Answer cmd_save_agent(App& app, const CommandCall& call);
Answer cmd_delete_agent(App& app, const CommandCall& call);
Answer cmd_mcp_check(App& app, const CommandCall& call);
Answer cmd_mcp_remove(App& app, const CommandCall& call);
Answer cmd_mcp_save(App& app, const CommandCall& call);

}  // namespace tv::app
