#pragma once
// The team state the window shows: built from the settings, written as the payload of
// quarn://team and get_team, compared by the round, and the count of other PCs' requests this
// PC may decide.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "appctx/app.h"
#include "core/config.h"
#include "core/events.h"
#include "core/team_types.h"
#include "platform/result.h"

namespace tv::team {

// Without a team: everything empty. With one: the settings copied, the display name falling
// back to the machine name when blank, myPk from the seed (empty when unusable); no members.
TeamState team_state_from_cfg(const Config& config);
// The compact JSON: a member with a snapshot writes the snapshot's keys first, so `member`
// appears twice (the snapshot's, then the entry's).
Result<std::string> team_state_json(const TeamState& state);
// Sends quarn://team with the state's JSON; fails only when the JSON cannot be written.
Status emit_team(const AppHandle& handle, TeamState state);
// The equality the round uses to decide whether the stored state changed.
bool members_equal(const std::vector<MemberView>& a, const std::vector<MemberView>& b);
// The asks of online members (not this PC) that this PC may decide; takes the team-state lock
// alone.
std::uint64_t remote_waiting_count(Core& core);

}  // namespace tv::team
