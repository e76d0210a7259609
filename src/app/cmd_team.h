#pragma once
// Commands of the team panel: the team's lifecycle, the grants and decisions on other PCs'
// requests. All are synchronous; none talks to the relay.
#include "app/dispatch.h"

namespace tv::app {

Answer cmd_get_team(App& app, const CommandCall& call);
Answer cmd_team_create(App& app, const CommandCall& call);
Answer cmd_team_join(App& app, const CommandCall& call);
Answer cmd_team_leave(App& app, const CommandCall& call);
Answer cmd_team_set(App& app, const CommandCall& call);
Answer cmd_team_rotate(App& app, const CommandCall& call);
Answer cmd_team_approver(App& app, const CommandCall& call);
Answer cmd_team_talker(App& app, const CommandCall& call);
Answer cmd_team_decide(App& app, const CommandCall& call);

}  // namespace tv::app
