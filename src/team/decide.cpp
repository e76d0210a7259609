/*
 * Checks a decision on another PC's request against the team state, queues it and wakes the sync
 * that publishes it. The team lock is released before the queue's lock is taken, so the two are
 * never held together here.
 */
#include "team/decide.h"

#include <algorithm>
#include <string>

#include "team/sync.h"

namespace tv::team {
namespace {

bool entrusted(Core& core, std::string_view member, std::string_view rid) {
  auto team = core.team.lock();
  return std::any_of(team->members.begin(), team->members.end(), [&](const MemberView& m) {
    // The request must be in this member's own snapshot; the same rid under another member does
    // not count.
    return m.member == member && m.canApprove && m.snapshot &&
           std::any_of(m.snapshot->asks.begin(), m.snapshot->asks.end(),
                       [&](const RemoteAsk& ask) { return ask.rid == rid; });
  });
}

}  // namespace

Status team_decide(Core& core, std::string_view member, std::string_view rid, std::string_view decision,
                   std::uint64_t now_ms) {
  if (decision != "allow" && decision != "deny") return fail(std::string(kDecisionWords));
  if (!entrusted(core, member, rid)) return fail(std::string(kNotEntrusted));
  {
    // Entries past their life stay for the round the wake starts: it drops them and tells of
    // each through quarn://remote-ack.
    auto decisions = core.teamQueues.decisions.lock();
    // Changing "allow" to "deny" before publishing leaves only the deny, with a fresh time.
    std::erase_if(*decisions, [&](const RemoteDecision& d) { return d.rid == rid; });
    decisions->push_back({std::string(member), std::string(rid), std::string(decision), now_ms});
  }
  // Called after the block has released the queue, which the woken round locks itself.
  wake_team_sync(core);
  return ok_status();
}

}  // namespace tv::team
