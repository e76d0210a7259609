/*
 * Serves the team panel: handlers read their arguments, call one team operation and turn its
 * result into an answer. Arguments are read one by one, and the first failure ends the call before
 * the operation runs. Operations that yield a team state share reply_team_state, so the panel gets
 * the whole state back after a change, while a decision gives just null or an error.
 */
#include "app/cmd_team.h"

#include "appctx/app.h"
#include "core/core.h"
#include "platform/platform.h"
#include "team/decide.h"
#include "team/grants.h"
#include "team/lifecycle.h"
#include "team/team_state.h"

namespace tv::app {
namespace {

// The team state's JSON, or the writer's message when it cannot be written.
Answer reply_team_state(const Result<TeamState>& state) {
  if (!state) return answer_error(state.error());
  // The writer can fail after the operation itself went through, so an error answer does not prove
  // that nothing changed.
  auto text = team::team_state_json(*state);
  if (!text) return answer_error(text.error());
  return {true, *text};
}

// The approver and talker commands share this path and differ just in the list they name. Both
// arguments are read before set_grant runs.
Answer grant(App& app, const CommandCall& call, team::GrantList list) {
  auto pk = arg_string(call, "pk");
  if (!pk) return answer_error(pk.error());
  auto on = arg_bool(call, "on");
  if (!on) return answer_error(on.error());
  return reply_team_state(team::set_grant(app.handle, app.core, list, *pk, *on));
}

}  // namespace

Answer cmd_get_team(App& app, const CommandCall&) { return reply_team_state(team::get_team(app.core)); }

Answer cmd_team_create(App& app, const CommandCall& call) {
  auto relay = arg_string(call, "relay");
  if (!relay) return answer_error(relay.error());
  auto name = arg_string(call, "displayName");
  if (!name) return answer_error(name.error());
  return reply_team_state(team::team_create(app.handle, app.core, *relay, *name));
}

Answer cmd_team_join(App& app, const CommandCall& call) {
  auto code = arg_string(call, "code");
  if (!code) return answer_error(code.error());
  auto relay = arg_string(call, "relay");
  if (!relay) return answer_error(relay.error());
  auto name = arg_string(call, "displayName");
  if (!name) return answer_error(name.error());
  // The texts share one type and go by position, so a swapped pair would still compile; keep the
  // order code, relay, name.
  return reply_team_state(team::team_join(app.handle, app.core, *code, *relay, *name));
}

Answer cmd_team_leave(App& app, const CommandCall&) { return reply_team_state(team::team_leave(app.handle, app.core)); }

Answer cmd_team_set(App& app, const CommandCall& call) {
  // Both settings are optional; an absent one reaches team_set as an empty optional, so it can be
  // told from an empty name or a false.
  auto name = opt_arg_string(call, "displayName");
  if (!name) return answer_error(name.error());
  auto share = opt_arg_bool(call, "shareFolders");
  if (!share) return answer_error(share.error());
  return reply_team_state(team::team_set(app.handle, app.core, *name, *share));
}

Answer cmd_team_rotate(App& app, const CommandCall&) { return reply_team_state(team::team_rotate(app.handle, app.core)); }

Answer cmd_team_approver(App& app, const CommandCall& call) { return grant(app, call, team::GrantList::approvers); }

Answer cmd_team_talker(App& app, const CommandCall& call) { return grant(app, call, team::GrantList::talkers); }

Answer cmd_team_decide(App& app, const CommandCall& call) {
  auto member = arg_string(call, "member");
  if (!member) return answer_error(member.error());
  auto rid = arg_string(call, "rid");
  if (!rid) return answer_error(rid.error());
  auto decision = arg_string(call, "decision");
  if (!decision) return answer_error(decision.error());
  // The null answer means that team_decide accepted the decision, not that the other PC has acted
  // on it.
  Status queued = team::team_decide(app.core, *member, *rid, *decision, platform::now_ms());
  return queued ? answer_null() : answer_error(queued.error());
}

}  // namespace tv::app
