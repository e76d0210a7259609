/*
 * Builds the team state from the settings and writes it as the JSON text sent with the team event.
 * A round starts from team_state_from_cfg, fills in members, and passes the result to emit_team.
 * Member texts are joined by hand from two serialised objects, so the outer object is assembled as
 * text too. The waiting count works on the state stored in Core instead.
 */
#include "team/team_state.h"

#include <nlohmann/json.hpp>

#include "core/adventurer.h"
#include "core/ids.h"
#include "team/snapshot.h"

namespace tv::team {
namespace {

using Json = nlohmann::ordered_json;

Json view_keys(const MemberView& view) {
  Json j = Json::object();
  j["member"] = view.member;
  j["me"] = view.me;
  j["online"] = view.online;
  j["unreadable"] = view.unreadable;
  j["trust"] = view.trust;
  j["canApprove"] = view.canApprove;
  j["canTalk"] = view.canTalk;
  return j;
}

// The snapshot's own keys, then the view's; a JSON object cannot hold the second `member`, so
// the two texts are joined.
Result<std::string> member_json(const MemberView& view) {
  std::string keys = compact_json(view_keys(view));
  if (!view.snapshot) return keys;
  auto snap = snapshot_json(*view.snapshot);
  if (!snap) return fail(snap.error());
  std::string text = std::move(*snap);
  // Drops the closing brace, then appends the view's keys from index 1, past their opening brace:
  // {"v":1} and {"me":false} become {"v":1,"me":false}.
  text.pop_back();
  text += ',';
  text.append(keys, 1);
  return text;
}

// Plain values and lists convert to Json at the call, which also takes care of quoting and
// escaping.
std::string value_text(const Json& value) { return compact_json(value); }

Json skipped_json(const std::vector<SkippedEntry>& skipped) {
  Json list = Json::array();
  for (const SkippedEntry& entry : skipped) list.push_back(Json{{"member", entry.member}, {"bytes", entry.bytes}});
  return list;
}

}  // namespace

TeamState team_state_from_cfg(const Config& config) {
  TeamState state;
  if (!config.team) return state;
  const TeamCfg& team = *config.team;
  state.enabled = true;
  state.relay = team.relay;
  state.code = team.code;
  // A name of nothing but white space falls back to the machine name.
  state.displayName = trim_white_space(team.displayName).empty() ? config.machineName : team.displayName;
  state.shareFolders = team.shareFolders;
  // Empty when the seed gives no key; the round then grants this PC nothing.
  state.myPk = public_key_of_seed(team.signSeed).value_or("");
  state.approvers = team.approvers;
  state.talkers = team.talkers;
  return state;
}

// One member that cannot be written fails the whole text.
Result<std::string> team_state_json(const TeamState& state) {
  std::string members = "[";
  for (const MemberView& view : state.members) {
    auto text = member_json(view);
    if (!text) return fail(text.error());
    // The opening bracket is already there, so a size above 1 means that a member precedes.
    if (members.size() > 1) members += ',';
    members += *text;
  }
  members += ']';
  std::string out = "{\"enabled\":" + value_text(state.enabled);
  out += ",\"relay\":" + value_text(state.relay);
  out += ",\"code\":" + value_text(state.code);
  out += ",\"displayName\":" + value_text(state.displayName);
  out += ",\"shareFolders\":" + value_text(state.shareFolders);
  out += ",\"members\":" + members;
  out += ",\"skipped\":" + value_text(skipped_json(state.skipped));
  out += ",\"lastOk\":" + value_text(state.lastOk);
  out += ",\"error\":" + value_text(state.error ? Json(*state.error) : Json(nullptr));
  out += ",\"myPk\":" + value_text(state.myPk);
  out += ",\"approvers\":" + value_text(state.approvers);
  out += ",\"talkers\":" + value_text(state.talkers);
  out += '}';
  return out;
}

// No event goes out when the text cannot be built.
Status emit_team(const AppHandle& handle, TeamState state) {
  auto text = team_state_json(state);
  if (!text) return fail(text.error());
  emit_event(handle, kTeamEvent, *text);
  return ok_status();
}

bool members_equal(const std::vector<MemberView>& a, const std::vector<MemberView>& b) { return a == b; }

// Takes the lock on core.team itself, so the caller must not hold it. Requests count only from
// other members that are online and let this PC approve.
std::uint64_t remote_waiting_count(Core& core) {
  auto team = core.team.lock();
  std::uint64_t count = 0;
  for (const MemberView& view : team->members) {
    if (view.snapshot && view.canApprove && view.online && !view.me) count += view.snapshot->asks.size();
  }
  return count;
}

}  // namespace tv::team
