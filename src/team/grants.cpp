/*
 * Adds or removes a public key in one of the two grant lists of the team settings. set_grant
 * checks a key to be added against the members known now, then has save_team_and_notify apply the
 * edit to the current settings.
 */
#include "team/grants.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "team/lifecycle.h"

namespace tv::team {
namespace {

std::string_view refusal_of(GrantList list) {
  return list == GrantList::approvers ? kApproverRefusal : kTalkerRefusal;
}

std::vector<std::string>& list_of(TeamCfg& team, GrantList list) {
  return list == GrantList::approvers ? team.approvers : team.talkers;
}

}  // namespace

bool grantable_key(const TeamState& state, std::string_view pk) {
  return std::any_of(state.members.begin(), state.members.end(), [&](const MemberView& m) {
    return !m.me && m.trust == "ok" && m.snapshot && m.snapshot->pk && *m.snapshot->pk == pk;
  });
}

Result<TeamState> set_grant(const AppHandle& app, Core& core, GrantList list, std::string_view pk, bool on) {
  TeamState before = *core.team.lock();
  if (on && !grantable_key(before, pk)) return fail(std::string(refusal_of(list)));
  auto stored = save_team_and_notify(app, core, [&](const Config& current) -> Result<TeamChange> {
    if (!current.team) return fail(std::string(kNotInTeam));
    TeamCfg team = *current.team;
    auto& keys = list_of(team, list);
    // Erasing first leaves a single copy when a key is granted again, and is all that a withdrawal
    // needs.
    keys.erase(std::remove(keys.begin(), keys.end(), pk), keys.end());
    if (on) keys.emplace_back(pk);
    return TeamChange{std::move(team), false};
  });
  if (!stored) return stored;
  // The rebuilt state has no members, so the reply gets those copied before the edit.
  stored->members = std::move(before.members);
  return stored;
}

}  // namespace tv::team
