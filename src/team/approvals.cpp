/*
 * Carries approvals both ways between this PC and its team. Incoming decisions are read from
 * member snapshots, passed once through the handled ring, matched to a local request by its share
 * id, applied, and answered with a queued acknowledgement. Outgoing decisions wait in a locked
 * queue and are handed out for publishing on each call until an acknowledgement removes them or
 * their time runs out. ApprovalMemory carries the notice and duplicate state between rounds, so
 * the same object must be passed each time.
 */
#include "team/approvals.h"

#include <algorithm>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/adventurer.h"
#include "core/events.h"
#include "platform/text_format.h"
#include "gate/answers.h"
#include "team/filters.h"

namespace tv::team {
namespace {

constexpr std::uint64_t kNoticeWindowMs = 60'000;

// The times are unsigned, so a stamp ahead of the clock must give 0: now 100 and at 160 would
// otherwise wrap to a huge age.
std::uint64_t age(std::uint64_t now, std::uint64_t at) { return now > at ? now - at : 0; }

bool decides_for_me(const MemberView& view) {
  return view.canApprove && view.online && view.snapshot && !view.me;
}

// Drops the times older than a minute; true when another notice still fits.
bool notice_fits(std::deque<std::uint64_t>& times, std::uint64_t now) {
  while (!times.empty() && age(now, times.front()) > kNoticeWindowMs) times.pop_front();
  // A time exactly 60,000 ms old still counts; with five left in the window, the next notice is
  // refused.
  return times.size() < kNoticesPerMinute;
}

// Takes the rid into the handled ring; false when it was handled already.
bool first_handling(ApprovalMemory& memory, const std::string& rid) {
  // The rid is recorded before the decision is applied, so one that fails is not tried again while
  // it stays in the ring.
  auto& handled = memory.handledDecisions;
  if (std::find(handled.begin(), handled.end(), rid) != handled.end()) return false;
  handled.push_back(rid);
  while (handled.size() > kHandledDecisions) handled.pop_front();
  return true;
}

// The local request a published rid names, in session and then request order.
std::optional<std::uint64_t> request_of_rid(Core& core, std::string_view rid) {
  // The lock ends with this function and only the id leaves it, so decide_request runs without the
  // session list held.
  auto list = core.sessions.lock();
  for (const Adventurer& session : list->items) {
    for (const PendingAsk& ask : session.pending) {
      // An empty shareId must not match an empty rid.
      if (!ask.shareId.empty() && ask.shareId == rid) return ask.reqId;
    }
  }
  return std::nullopt;
}

std::string decided_payload(std::string_view from, std::string_view decision) {
  nlohmann::ordered_json payload;
  payload["from"] = from;
  payload["decision"] = decision;
  return compact_json(payload);
}

// The outcome of one decision: none when applied, else the reason.
std::optional<std::string> apply_one(app::App& app, const TakenDecision& item) {
  auto req_id = request_of_rid(app.core, item.rid);
  if (!req_id) return std::string(kAskGone);
  // Any word other than "allow" denies, so an unexpected value cannot grant a request.
  DecisionKind kind = item.d == "allow" ? DecisionKind::allow : DecisionKind::deny;
  Status decided = decide_request(app.handle, app.core, *req_id, kind, "team");
  if (!decided) return decided.error();
  emit_event(app.handle, kRemoteDecidedEvent, decided_payload(item.name, item.d));
  return std::nullopt;
}

void queue_ack(Core& core, RemoteAck ack) { core.teamQueues.acks.lock()->push_back(std::move(ack)); }

std::string machine_of(const std::vector<MemberView>& members, std::string_view member) {
  for (const MemberView& view : members) {
    if (view.member == member && view.snapshot) return view.snapshot->machine;
  }
  return {};
}

// Takes the decision out of the outgoing list; none when it is not there.
std::optional<RemoteDecision> take_decision(Core& core, std::string_view rid, std::string_view to) {
  auto decisions = core.teamQueues.decisions.lock();
  // Both rid and member must match, so an acknowledgement from another member leaves the entry in
  // place.
  auto found = std::find_if(decisions->begin(), decisions->end(),
                            [&](const RemoteDecision& d) { return d.rid == rid && d.to == to; });
  if (found == decisions->end()) return std::nullopt;
  RemoteDecision taken = std::move(*found);
  decisions->erase(found);
  return taken;
}

}  // namespace

std::string remote_ack_payload(const RemoteAck& ack, std::string_view pc, std::string_view decision) {
  nlohmann::ordered_json payload;
  payload["rid"] = ack.rid;
  payload["ok"] = ack.ok;
  payload["err"] = ack.err ? nlohmann::ordered_json(*ack.err) : nlohmann::ordered_json(nullptr);
  payload["pc"] = pc;
  payload["decision"] = decision;
  return compact_json(payload);
}

void notify_remote_asks(ApprovalMemory& memory, const std::vector<MemberView>& members, const Clock& clock,
                        const AskNotice& notice) {
  for (const MemberView& view : members) {
    if (!decides_for_me(view)) continue;
    for (const RemoteAsk& ask : view.snapshot->asks) {
      // The rid is noted even when no notice follows. Requests seen in the quiet first round or
      // refused by the minute limit therefore stay silent in later rounds too.
      bool fresh = memory.notifiedAsks.insert(ask.rid).second;
      if (!fresh || !memory.notifyAsks) continue;
      std::uint64_t now = clock();
      auto& times = memory.askNotices[view.member];
      if (!notice_fits(times, now)) continue;
      times.push_back(now);
      if (notice) notice(fill("{} · {}", view.snapshot->name, ask.session), ask.tool, ask.summary);
    }
  }
  if (memory.notifiedAsks.size() <= kNotifiedAsks) {
    memory.notifyAsks = true;
  } else {
    // At 501 rids the set is emptied, and the next round refills it quietly; otherwise every
    // request still waiting would be announced again.
    memory.notifiedAsks.clear();
    memory.notifyAsks = false;
  }
}

bool apply_remote_decisions(app::App& app, ApprovalMemory& memory, const std::vector<MemberView>& members,
                            const TeamCfg& team, std::string_view member_id, const Clock& clock) {
  bool looked_up = false;
  for (const TakenDecision& item : decisions_to_me(members, member_id, team.approvers)) {
    if (!first_handling(memory, item.rid)) continue;
    // Set before the outcome is known, because a failed decision also has an acknowledgement to
    // publish.
    looked_up = true;
    std::optional<std::string> failure = apply_one(app, item);
    queue_ack(app.core, RemoteAck{item.member, item.rid, !failure, failure, clock()});
  }
  return looked_up;
}

void take_decision_acks(app::App& app, const std::vector<MemberView>& members, std::string_view member_id) {
  for (const MemberView& view : members) {
    if (view.me || view.trust != "ok" || !view.snapshot) continue;
    for (const RemoteAck& ack : view.snapshot->acks) {
      if (ack.to != member_id) continue;
      auto decision = take_decision(app.core, ack.rid, view.member);
      // A snapshot can show the same acknowledgement again; its decision is gone by then, so the
      // event is raised once.
      if (!decision) continue;
      emit_event(app.handle, kRemoteAckEvent, remote_ack_payload(ack, view.snapshot->machine, decision->d));
    }
  }
}

std::vector<RemoteDecision> publishable_decisions(app::App& app, std::uint64_t now,
                                                  const std::vector<MemberView>& known) {
  std::vector<RemoteDecision> lost;
  std::vector<RemoteDecision> kept;
  {
    auto decisions = app.core.teamQueues.decisions.lock();
    // An age of exactly 300,000 ms is kept. Kept entries are both written back and returned, so
    // they are published again until acknowledged.
    for (RemoteDecision& d : *decisions) {
      (age(now, d.at) > kOutgoingLifeMs ? lost : kept).push_back(d);
    }
    *decisions = kept;
  }
  // The events go out after the queue's lock is released. Each carries a locally built failed
  // acknowledgement naming the member that did not answer.
  for (const RemoteDecision& d : lost) {
    RemoteAck ack{d.to, d.rid, false, std::string(kNotReceived), now};
    emit_event(app.handle, kRemoteAckEvent, remote_ack_payload(ack, machine_of(known, d.to), d.d));
  }
  return kept;
}

}  // namespace tv::team
