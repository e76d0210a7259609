// Remote approvals between two PCs on the local relay: A grants B, B decides A's request, the
// answer reaches A's waiting call once, and B hears back; and the notices of new requests.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "gate/answers.h"
#include "team/approvals.h"
#include "team/team_state.h"
#include "team/two_pcs.h"

namespace tv::team {
namespace {

using test::TeamPc;
using test::TwoPcsTest;

// Thirty-two characters, the length the other two-PC tests also give their made-up rids.
const std::string kRid(32, 'a');

// Waits zero milliseconds, so the rounds that bring the answer must have run before this is
// called. Any end other than sent gives nullopt, so an empty result does not tell why there was no
// answer.
std::optional<WaiterDecision> received(OneShotReceiver<WaiterReply>& receiver) {
  auto got = receiver.wait_for(std::chrono::milliseconds(0));
  if (got.end != OneShotEnd::sent) return std::nullopt;
  return read_waiter_reply(*got.value);
}

// Tests step both PCs by hand. A's round and then B's bring A's request to B; B's round and then
// A's bring the decision back.
class ApprovalsTest : public TwoPcsTest {
 protected:
  // A grants B as approver; both see each other.
  void SetUp() override {
    TwoPcsTest::SetUp();
    rounds();
    // Replaces the whole approver list. The tests run A's round and then B's before they look at
    // canApprove on B.
    a().edit_team([&](TeamCfg& team) { team.approvers = {b().pk()}; });
  }

  // What team_decide queues on B.
  void b_decides(const std::string& rid, const std::string& d, std::uint64_t at) {
    // Takes the time from the caller, so a test can queue a decision whose time is off from B's
    // clock.
    b().core().teamQueues.decisions.lock()->push_back({a().member(), rid, d, at});
  }

  std::vector<RemoteAck> a_acks() { return *a().core().teamQueues.acks.lock(); }

  // Goes by the journal, so a decision applied twice would show up here as two entries.
  std::vector<Entry> team_decisions(TeamPc& pc) {
    std::vector<Entry> found;
    for (const Entry& e : pc.core().journal.lock()->entries) {
      if (e.kind == "decision" && e.via == "team") found.push_back(e);
    }
    return found;
  }
};


TEST_F(ApprovalsTest, AnApproversAllowReachesTheWaitingCallOnceAndComesBackAsAnAck) {
  // The request has to be added before A's round, so that the snapshot B reads next already holds
  // it.
  auto waiting = a().add_request("s1", 7, kRid, "npm test");
  a().round();
  b().round();
  MemberView seen_a = b().view_of(a().member());
  ASSERT_TRUE(seen_a.canApprove);
  ASSERT_EQ(seen_a.snapshot->asks.size(), 1u);
  EXPECT_EQ(seen_a.snapshot->asks[0].rid, kRid);
  EXPECT_EQ(remote_waiting_count(b().core()), 1u);

  b_decides(kRid, "allow", b().now);
  b().round();
  a().round();
  auto decision = received(waiting);
  ASSERT_TRUE(decision);
  EXPECT_EQ(decision->kind, DecisionKind::allow);
  ASSERT_EQ(team_decisions(a()).size(), 1u);
  auto decided = a().events(kRemoteDecidedEvent);
  ASSERT_EQ(decided.size(), 1u);
  // Compares the whole dumped text, so the order of the keys is pinned along with their values.
  EXPECT_EQ(decided[0].dump(), R"({"from":"비","decision":"allow"})");
  ASSERT_EQ(a_acks().size(), 1u);
  EXPECT_TRUE(a_acks()[0].ok);
  EXPECT_EQ(a_acks()[0].to, b().member());
  EXPECT_GE(a().wakes(), 1) << "the ack is published at once";

  // B keeps publishing its decision until it sees the ack: A applies it once.
  a().round();
  a().now += 1'000;
  a().round();
  // B has run no round since it published, so its decision was still there in both of A's extra
  // rounds. Counts that stay at one show that the repeat was neither journalled, acknowledged nor
  // announced again.
  EXPECT_EQ(team_decisions(a()).size(), 1u);
  EXPECT_EQ(a_acks().size(), 1u);
  EXPECT_EQ(a().events(kRemoteDecidedEvent).size(), 1u);

  b().round();
  EXPECT_TRUE(b().core().teamQueues.decisions.lock()->empty());
  auto acked = b().events(kRemoteAckEvent);
  ASSERT_EQ(acked.size(), 1u);
  // On success err is present as null, not left out.
  EXPECT_EQ(acked[0].dump(), R"({"rid":")" + kRid + R"(","ok":true,"err":null,"pc":"","decision":"allow"})");
  // The request left A's snapshot once answered.
  EXPECT_TRUE(b().view_of(a().member()).snapshot->asks.empty());
}

TEST_F(ApprovalsTest, ARoomFilledPastTheReadCapStillCarriesTheKnownMembersApprovals) {
  // Eleven made-up members of 1 MB each: more than any one answer used to be allowed to hold.
  std::vector<std::string> fillers;
  for (int i = 0; i < 11; ++i) {
    // The literal has exactly as many characters as the loop has steps, so a higher count needs a
    // longer literal. Digits sort before letters, which leaves fillers in ascending order, from
    // fifteen f's and 0 up to fifteen f's and a; the sorted comparison below relies on that.
    fillers.push_back(std::string(15, 'f') + "0123456789a"[i]);
    relay().put_entry(room(), test::RelayEntry{fillers.back(), "AAAAAAAAAAAAAAAA", std::string(1'000'000, 'A'), 1});
  }
  auto waiting = a().add_request("s1", 7, kRid, "npm test");
  a().round();
  b().round();
  MemberView seen_a = b().view_of(a().member());
  ASSERT_TRUE(seen_a.canApprove);
  ASSERT_EQ(seen_a.snapshot->asks.size(), 1u);

  b_decides(kRid, "allow", b().now);
  b().round();
  a().round();
  auto decision = received(waiting);
  ASSERT_TRUE(decision);
  EXPECT_EQ(decision->kind, DecisionKind::allow);

  for (TeamPc* pc : {&a(), &b()}) {
    TeamState state = pc->state();
    EXPECT_FALSE(state.error) << state.error.value_or("");
    // Only A and B count as members; the oversized entries are listed under skipped and set no
    // error.
    EXPECT_EQ(state.members.size(), 2u);
    std::vector<std::string> named;
    for (const SkippedEntry& entry : state.skipped) {
      named.push_back(entry.member);
      // The body alone is 1,000,000 characters, so a strictly larger number means the rest of the
      // entry is counted too.
      EXPECT_GT(entry.bytes, 1'000'000u);
    }
    std::sort(named.begin(), named.end());
    EXPECT_EQ(named, fillers);
  }
  auto text = team_state_json(a().state());
  ASSERT_TRUE(text.ok());
  // Stops before the number, so the exact size is not pinned, but fillers[0] must be the first
  // skipped entry.
  EXPECT_NE(text->find(R"("skipped":[{"member":")" + fillers[0] + R"(","bytes":)"), std::string::npos);

  // The fillers gone, the panel names nothing.
  for (const std::string& member : fillers) relay().remove_entry(room(), member);
  a().round();
  EXPECT_TRUE(a().state().skipped.empty());
}

TEST_F(ApprovalsTest, ADecisionForARequestNoLongerWaitingIsAnsweredWithItsReason) {
  b().round();
  // No request with this rid was ever added on A, so A has no waiting call to hand the answer to.
  b_decides(std::string(32, 'c'), "deny", b().now);
  b().round();
  a().round();
  ASSERT_EQ(a_acks().size(), 1u);
  EXPECT_FALSE(a_acks()[0].ok);
  EXPECT_EQ(a_acks()[0].err, std::string(kAskGone));
  EXPECT_TRUE(a().events(kRemoteDecidedEvent).empty());
  // A queued the ack while handling the decision in its last round, so it runs once more before B
  // looks for it.
  a().round();
  b().round();
  auto acked = b().events(kRemoteAckEvent);
  ASSERT_EQ(acked.size(), 1u);
  EXPECT_EQ(acked[0]["ok"], false);
  EXPECT_EQ(acked[0]["err"], std::string(kAskGone));
  EXPECT_EQ(acked[0]["decision"], "deny");
}

TEST_F(ApprovalsTest, DecisionsOutsideTheRulesAreIgnoredWithoutAnAck) {
  struct Case {
    const char* name;
    std::function<void(ApprovalsTest&)> set;
    std::int64_t at_offset;  // from B's clock
    const char* d;
  };
  const std::vector<Case> cases = {
      {"made 61 s after the approver's snapshot", [](ApprovalsTest&) {}, 61'000, "allow"},
      {"not an allow or deny", [](ApprovalsTest&) {}, 0, "always"},
      {"from a PC that is not an approver",
       [](ApprovalsTest& t) { t.a().edit_team([](TeamCfg& team) { team.approvers = {}; }); }, 0, "allow"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One rid per case, because requests of earlier cases were never answered. The length stays 32
    // while n has one digit.
    std::string rid = std::string(31, 'b') + std::to_string(n);
    auto waiting = a().add_request("s" + std::to_string(n), static_cast<std::uint64_t>(100 + n), rid, "ls");
    ++n;
    c.set(*this);
    a().round();
    b().round();
    // Adds in signed numbers, so a case may also use a negative offset.
    b_decides(rid, c.d, static_cast<std::uint64_t>(static_cast<std::int64_t>(b().now.load()) + c.at_offset));
    b().round();
    a().round();
    EXPECT_FALSE(received(waiting));
    // Unlike a decision for a request that is gone, which gets an ack with ok false, these get no
    // ack at all.
    EXPECT_TRUE(a_acks().empty());
    // B keeps publishing an unacknowledged decision, so without this the next case would carry the
    // old one as well.
    b().core().teamQueues.decisions.lock()->clear();
    // Undoes the case that empties the approvers, so the order of the cases does not matter.
    a().edit_team([&](TeamCfg& team) { team.approvers = {b().pk()}; });
  }
}

TEST_F(ApprovalsTest, ADecisionNobodyAcknowledgedIsReportedAsNotReceived) {
  a().edit_team([](TeamCfg& team) { team.approvers = {}; });
  b_decides(kRid, "allow", b().now);
  b().round();
  a().round();
  // The decision is now 301 seconds old, just over five minutes. B gives up by itself: kRid is not
  // waiting on A either, yet the error is kNotReceived and not kAskGone, since A ignored the
  // sender.
  b().now += 301'000;
  b().round();
  EXPECT_TRUE(b().core().teamQueues.decisions.lock()->empty());
  auto acked = b().events(kRemoteAckEvent);
  ASSERT_EQ(acked.size(), 1u);
  EXPECT_EQ(acked[0]["ok"], false);
  EXPECT_EQ(acked[0]["err"], std::string(kNotReceived));
  EXPECT_EQ(acked[0]["decision"], "allow");
}

// ---- notices, on member views made by hand ----

MemberView asking_member(const std::string& member, std::vector<std::string> rids) {
  // Online and canApprove are both set, so a test can switch off one of them and see its effect
  // alone.
  MemberView view;
  view.member = member;
  view.online = true;
  view.trust = "ok";
  view.canApprove = true;
  Snapshot s;
  s.member = member;
  s.name = "비";
  for (const std::string& rid : rids) s.asks.push_back(RemoteAsk{rid, "세션 1", "Bash", "rm -rf build", {}, 0, {}});
  view.snapshot = s;
  return view;
}

// The callback holds a pointer to this log, so the log must outlive it and stay in place. Only the
// label is kept.
struct NoticeLog {
  std::vector<std::string> labels;
  AskNotice notice() {
    return [this](const std::string& label, const std::string&, const std::string&) { labels.push_back(label); };
  }
};

TEST(RemoteAskNotices, NoneInTheFirstRoundThenAtMostFivePerMemberAMinute) {
  ApprovalMemory memory;
  NoticeLog log;
  std::uint64_t now = 1'000'000;
  Clock clock = [&] { return now; };
  notify_remote_asks(memory, {asking_member("m1", {"r0"})}, clock, log.notice());
  EXPECT_TRUE(log.labels.empty()) << "requests waiting at start stay quiet";
  // r0 was recorded in the quiet round, so six requests are new: r1 to r5 use up the limit of five
  // and r6 is held back.
  notify_remote_asks(memory, {asking_member("m1", {"r0", "r1", "r2", "r3", "r4", "r5", "r6"})}, clock, log.notice());
  ASSERT_EQ(log.labels.size(), 5u);
  EXPECT_EQ(log.labels[0], "비 · 세션 1");
  // 61 seconds later the five notices no longer count against the limit, so r7 makes the total
  // six.
  now += 61'000;
  notify_remote_asks(memory, {asking_member("m1", {"r0", "r7"})}, clock, log.notice());
  EXPECT_EQ(log.labels.size(), 6u) << "the held-back sixth is not made up for; a new one a minute later is shown";
}

TEST(RemoteAskNotices, OnlyMembersThisPcMayDecideForAndOnlineCount) {
  ApprovalMemory memory;
  // Skips the quiet first round, which would otherwise explain the silence on its own.
  memory.notifyAsks = true;
  NoticeLog log;
  Clock clock = [] { return std::uint64_t{1}; };
  MemberView offline = asking_member("m1", {"r1"});
  offline.online = false;
  MemberView not_granted = asking_member("m2", {"r2"});
  not_granted.canApprove = false;
  notify_remote_asks(memory, {offline, not_granted}, clock, log.notice());
  EXPECT_TRUE(log.labels.empty());
}

TEST(RemoteAskNotices, MoreThanFiveHundredSeenEmptiesTheSetWithAQuietRound) {
  ApprovalMemory memory;
  memory.notifyAsks = true;
  NoticeLog log;
  std::uint64_t now = 0;
  // Each reading moves the clock by 61 seconds. How many notices the big round shows is therefore
  // not pinned; the test only remembers the number.
  Clock clock = [&] { return now += 61'000; };
  std::vector<std::string> rids;
  // 501 rids, one more than the set may hold.
  for (int i = 0; i < 501; ++i) rids.push_back("r" + std::to_string(i));
  notify_remote_asks(memory, {asking_member("m1", rids)}, clock, log.notice());
  EXPECT_TRUE(memory.notifiedAsks.empty());
  EXPECT_FALSE(memory.notifyAsks);
  std::size_t shown = log.labels.size();
  // r1 is unknown to the emptied set, yet stays silent because notifyAsks is off again and this
  // call counts as a first round.
  notify_remote_asks(memory, {asking_member("m1", {"r1"})}, clock, log.notice());
  EXPECT_EQ(log.labels.size(), shown) << "seen again after the reset: no notice";
}

}  // namespace
}  // namespace tv::team
