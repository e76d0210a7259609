#pragma once
// Remote approvals between PCs, as steps of the team sync round: notices of other PCs' new
// requests, decisions of granted approvers applied once through the approval queue (via
// "team") and answered with an acknowledgement, and the acknowledgements of this PC's own
// decisions. A decision of this PC that no PC acknowledged within five minutes is reported as
// not received, so the user's answer is never lost silently.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "appctx/app.h"
#include "core/config.h"
#include "core/events.h"
#include "core/team_types.h"

namespace tv::team {

inline constexpr std::string_view kAskGone = "그 요청은 이미 끝났어요(터미널에서 먼저 답했거나 세션이 닫힘)";
inline constexpr std::string_view kNotReceived =
    "그 PC 가 5분 동안 받지 않았어요 — 그 PC 와 톨바네가 켜져 있는지 확인해 주세요";
inline constexpr std::uint64_t kOutgoingLifeMs = 300'000;
inline constexpr std::size_t kHandledDecisions = 200;
inline constexpr std::size_t kNotifiedAsks = 500;
inline constexpr std::size_t kNoticesPerMinute = 5;

// What the round keeps for approvals from one round to the next.
struct ApprovalMemory {
  std::set<std::string> notifiedAsks;
  bool notifyAsks = false;  // false in the first round: requests already waiting stay quiet
  std::map<std::string, std::deque<std::uint64_t>> askNotices;  // member id -> notice times
  std::deque<std::string> handledDecisions;                      // oldest first
};

using Clock = std::function<std::uint64_t()>;
// label ("{name} · {session}"), tool, summary
using AskNotice = std::function<void(const std::string&, const std::string&, const std::string&)>;

// Notices for asks new to this PC from members it may decide for (online, with a snapshot),
// at most five per member a minute.
void notify_remote_asks(ApprovalMemory& memory, const std::vector<MemberView>& members, const Clock& clock,
                        const AskNotice& notice);

// Applies the decisions addressed to this PC by its approvers (trust "ok", online, pk among
// `approvers`), each rid once, and queues the acknowledgement of each. True when at least one
// was looked up, so the round publishes the acks at once.
bool apply_remote_decisions(app::App& app, ApprovalMemory& memory, const std::vector<MemberView>& members,
                            const TeamCfg& team, std::string_view member_id, const Clock& clock);

// The acknowledgements addressed to this PC of its own decisions: each removes its decision
// from the outgoing list and raises quarn://remote-ack.
void take_decision_acks(app::App& app, const std::vector<MemberView>& members, std::string_view member_id);

// The outgoing decisions to publish this round: those older than five minutes leave the list
// and are reported through quarn://remote-ack as not received (`known` gives the machine name).
std::vector<RemoteDecision> publishable_decisions(app::App& app, std::uint64_t now,
                                                  const std::vector<MemberView>& known);

// The payload of quarn://remote-ack for one decision.
std::string remote_ack_payload(const RemoteAck& ack, std::string_view pc, std::string_view decision);

}  // namespace tv::team
