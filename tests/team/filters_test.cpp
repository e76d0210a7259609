/*
 * Tests the functions that read stored member views: counting what waits, sorting the members, and
 * picking out the decisions, messages and watch requests meant for this PC. The views are built by
 * hand and passed in directly, with no Core or clock. The tests change one property of a valid
 * view at a time, such as trust, online or key, and check what is still let through. Results
 * follow the order of the members passed in, which matters where a limit cuts the list.
 */
#include "team/filters.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tv::team {
namespace {

// The time of the test snapshots. The time windows are measured from it, as the functions under
// test are given no current time.
constexpr std::uint64_t kAt = 1'700'000'000'000;
const std::string kMe = "me0000000000000000000000";

SessionSnap waiting(std::uint32_t n, bool question) {
  SessionSnap s;
  s.waiting = n;
  s.question = question;
  return s;
}

// Builds a view that passes the filters by default: online, trust "ok" and a key. The key is "pk-"
// plus the id, so a grant list in a test shows at once which members it names.
MemberView member(std::string id, std::string name, std::vector<SessionSnap> sessions = {}, std::string trust = "ok") {
  MemberView v;
  v.member = std::move(id);
  v.online = true;
  v.trust = std::move(trust);
  Snapshot snap;
  snap.member = v.member;
  snap.name = std::move(name);
  snap.at = kAt;
  snap.pk = "pk-" + v.member;
  snap.sessions = std::move(sessions);
  v.snapshot = std::move(snap);
  return v;
}

// The view of a member whose snapshot could not be read: it has no name, key or sessions.
MemberView no_snapshot(std::string id) {
  MemberView v;
  v.member = std::move(id);
  v.unreadable = true;
  return v;
}

std::vector<std::string> ids(const std::vector<MemberView>& members) {
  std::vector<std::string> out;
  for (const MemberView& m : members) out.push_back(m.member);
  return out;
}

// An open question counts as one more waiting item: 3 + 1 for the first session and 0 for the
// second give 4. An unsigned snapshot counts like a trusted one, while the other verdicts, the
// empty one included, count as 0.
TEST(TeamFilters, WaitingCountsOnlyTrustedOrUnsignedSnapshots) {
  std::vector<SessionSnap> sessions{waiting(3, true), waiting(0, false)};
  EXPECT_EQ(member_waiting_count(member("a", "A", sessions)), 4u);
  EXPECT_EQ(member_waiting_count(member("a", "A", sessions, "unsigned")), 4u);
  for (const char* trust : {"forged", "changed", "stale", ""}) {
    EXPECT_EQ(member_waiting_count(member("a", "A", sessions, trust)), 0u) << trust;
  }
  EXPECT_EQ(member_waiting_count(no_snapshot("a")), 0u);
}

// This PC comes first despite its name "zz" and nothing waiting. Then come "four" with 3 + 1 = 4
// and "two" with 2. The forged view's items count as 0, so it is placed by its name "A". A member
// without a snapshot sorts as if its name were empty: by its id "lost" it would come after "bb".
TEST(TeamFilters, OrderPutsThisPcFirstThenWaitingThenNames) {
  MemberView me = member(kMe, "zz");
  me.me = true;
  std::vector<MemberView> members{
      member("two", "B", {waiting(2, false)}),
      member("forged", "A", {waiting(9, true)}, "forged"),
      member("hangul", "가"),
      member("ascii", "b"),
      member("prefix", "bb"),
      no_snapshot("lost"),
      member("four", "Z", {waiting(3, true)}),
      me,
      member("ascii-again", "b"),
  };
  sort_members(members);
  EXPECT_EQ(ids(members), (std::vector<std::string>{kMe, "four", "two", "lost", "forged", "ascii", "ascii-again",
                                                    "prefix", "hangul"}));
  // Two views alike in all three keep the order they came in.
  std::vector<MemberView> twins{no_snapshot("x"), no_snapshot("y")};
  sort_members(twins);
  EXPECT_EQ(ids(twins), (std::vector<std::string>{"x", "y"}));
  // Tried in both input orders, because a hidden tie-break on the id would pass one of them by
  // chance.
  std::swap(twins[0], twins[1]);
  sort_members(twins);
  EXPECT_EQ(ids(twins), (std::vector<std::string>{"y", "x"}));
}

// The window runs from 300,000 ms before the snapshot's time to 60,000 ms after it, both ends
// included. The word must be exactly "allow" or "deny", and the entry must be addressed to this
// PC.
TEST(TeamFilters, DecisionsInsideTheSendersWindowOnly) {
  struct Case {
    std::int64_t offset;
    std::string d;
    std::string to;
    bool taken;
  };
  std::vector<Case> cases{
      {-300'000, "allow", kMe, true},  {-300'001, "allow", kMe, false}, {60'000, "deny", kMe, true},
      {60'001, "deny", kMe, false},    {0, "Allow", kMe, false},        {0, "DENY", kMe, false},
      {0, "answer", kMe, false},       {0, "allow", "someone-else", false},
  };
  for (const Case& c : cases) {
    MemberView approver = member("ap", "결재자");
    // A negative offset wraps when it is added to the unsigned time, and the sum still comes out
    // right, for example kAt - 300,000.
    approver.snapshot->decisions = {RemoteDecision{c.to, "rid", c.d, static_cast<std::uint64_t>(kAt + c.offset)}};
    auto taken = decisions_to_me({approver}, kMe, {"pk-ap"});
    EXPECT_EQ(taken.size(), c.taken ? 1u : 0u) << c.offset << " " << c.d << " " << c.to;
    // EXPECT does not stop the test, so the emptiness check keeps taken[0] from being read when
    // the size was wrong.
    if (c.taken && !taken.empty()) {
      EXPECT_EQ(taken[0].rid, "rid");
      EXPECT_EQ(taken[0].d, c.d);
      EXPECT_EQ(taken[0].name, "결재자");
      EXPECT_EQ(taken[0].member, "ap");
    }
  }
}

// Unlike the waiting count, this filter refuses unsigned snapshots. The view of this PC itself is
// skipped even though its key is listed.
TEST(TeamFilters, DecisionsOnlyFromOnlineGrantedTrustedOthers) {
  auto with_decision = [](MemberView v) {
    v.snapshot->decisions = {RemoteDecision{kMe, "r-" + v.member, "allow", kAt}};
    return v;
  };
  MemberView granted = with_decision(member("granted", "G"));
  MemberView not_listed = with_decision(member("other", "O"));
  MemberView offline = with_decision(member("offline", "F"));
  offline.online = false;
  MemberView unsigned_view = with_decision(member("unsigned", "U", {}, "unsigned"));
  MemberView no_pk = with_decision(member("nopk", "N"));
  // "pk-nopk" stays in the approvers list, so it is the key missing from the snapshot that rules
  // this member out.
  no_pk.snapshot->pk.reset();
  MemberView me = with_decision(member("me", "M"));
  me.me = true;
  MemberView second = with_decision(member("second", "S"));
  second.snapshot->decisions.push_back(RemoteDecision{kMe, "r-second-2", "deny", kAt});
  std::vector<std::string> approvers{"pk-granted", "pk-offline", "pk-unsigned", "pk-me", "pk-second", "pk-nopk"};
  auto taken = decisions_to_me({granted, not_listed, offline, unsigned_view, no_pk, me, second}, kMe, approvers);
  std::vector<std::string> rids;
  for (const TakenDecision& t : taken) rids.push_back(t.rid);
  EXPECT_EQ(rids, (std::vector<std::string>{"r-granted", "r-second", "r-second-2"}));
  // The per-member step looks at the items alone.
  EXPECT_EQ(decision_items(offline, kMe).size(), 1u);
  EXPECT_TRUE(decision_items(no_snapshot("x"), kMe).empty());
}

// The talker carries three messages with the same rid: one exactly at the 300,000 ms limit, one a
// millisecond older and one for somebody else. Just the first is taken, and the checks on its time
// and receiver show which one it was.
TEST(TeamFilters, MessagesFromOnlineTrustedTalkersInTheWindow) {
  auto with_msg = [](MemberView v, std::uint64_t at, std::string to = kMe) {
    v.snapshot->msgs.push_back(RemoteMsg{std::move(to), "m-" + v.member, "k1", at, "iv", "blob"});
    return v;
  };
  MemberView talker = with_msg(member("talker", "T"), kAt - 300'000);
  talker = with_msg(talker, kAt - 300'001);
  talker = with_msg(talker, kAt + 1, "someone-else");
  MemberView offline = with_msg(member("offline", "F"), kAt);
  offline.online = false;
  MemberView changed = with_msg(member("changed", "C", {}, "changed"), kAt);
  std::vector<MemberView> members{talker, offline, changed};
  std::vector<std::string> talkers{"pk-talker", "pk-offline", "pk-changed"};
  auto taken = messages_to_me(members, kMe, talkers);
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].member, "talker");
  EXPECT_EQ(taken[0].name, "T");
  EXPECT_EQ(taken[0].pk, "pk-talker");
  EXPECT_EQ(taken[0].to, kMe);
  EXPECT_EQ(taken[0].rid, "m-talker");
  EXPECT_EQ(taken[0].session, "k1");
  EXPECT_EQ(taken[0].iv, "iv");
  EXPECT_EQ(taken[0].blob, "blob");
  EXPECT_EQ(taken[0].at, kAt - 300'000);
  // Nothing is remembered: the next pass offers the same message again.
  EXPECT_EQ(messages_to_me(members, kMe, talkers).size(), 1u);
  EXPECT_TRUE(messages_to_me(members, kMe, {"pk-elsewhere"}).empty());
}

// At most three requests are taken from one member and six in all. Nine requests from three
// members therefore end at b2, and c gets nothing.
TEST(TeamFilters, WatchRequestsAreCappedPerMemberAndInAll) {
  auto watcher = [](std::string id, int n) {
    MemberView v = member(id, id);
    // A request for another PC comes first in the list, to show that it is skipped without using
    // up one of the three places.
    v.snapshot->watch.push_back(RemoteWatch{"someone-else", "skip"});
    for (int i = 0; i < n; ++i) v.snapshot->watch.push_back(RemoteWatch{kMe, id + std::to_string(i)});
    return v;
  };
  auto one = watch_requests_to_me({watcher("a", 7)}, kMe, {"pk-a"});
  ASSERT_EQ(one.size(), 3u);
  EXPECT_EQ(one[0].session, "a0");
  EXPECT_EQ(one[0].pk, "pk-a");
  EXPECT_EQ(one[2].session, "a2");
  auto three = watch_requests_to_me({watcher("a", 3), watcher("b", 3), watcher("c", 3)}, kMe, {"pk-a", "pk-b", "pk-c"});
  ASSERT_EQ(three.size(), 6u);
  EXPECT_EQ(three[5].session, "b2");
  MemberView changed = watcher("d", 2);
  changed.trust = "changed";
  EXPECT_TRUE(watch_requests_to_me({changed}, kMe, {"pk-d"}).empty());
}

}  // namespace
}  // namespace tv::team
