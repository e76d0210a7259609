/*
 * Tests how an allow or deny for another member's request enters the decision queue and how old
 * entries leave it. The fixture stores a fixed set of member views. The tests then call
 * team_decide with an explicit clock and read back the queue and the wake count. The last test
 * also runs publishable_decisions over a queue it seeded itself, since the age limit is applied
 * there and not when a decision is queued.
 */
#include "team/decide.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "appctx/app.h"
#include "appctx/runtime.h"
#include "core/events.h"
#include "team/approvals.h"
#include "team/command_fixture.h"

namespace tv::team {
namespace {

constexpr std::uint64_t kNow = 1'800'000'000'000;

// Of these views only "lent" has canApprove together with a held snapshot, so its listed requests
// r1 and r2 can be decided. "gone" has canApprove but no snapshot to find a request in, and the
// others lack canApprove.
class TeamDecide : public test::TeamCommandTest {
 protected:
  void SetUp() override {
    TeamCommandTest::SetUp();
    set_members({
        test::FakeMember("me", "bWU=").mine().asking({"own-rid"}),
        test::FakeMember("lent", "bGVudA==").offline().lent().asking({"r1", "r2"}),
        test::FakeMember("kept", "a2VwdA==").asking({"r3"}),
        test::FakeMember("forged", "Zm9yZ2Vk").trusted("forged").asking({"r4"}),
        test::FakeMember("gone").lent().unread(),
    });
  }

  // Returns a copy, so the queue's lock is released before a test asserts on it or calls
  // team_decide again.
  std::vector<RemoteDecision> decisions() { return *core().teamQueues.decisions.lock(); }
};

// The decision word is checked before the member: "nobody" with "Allow" gets kDecisionWords, not
// kNotEntrusted. Words and member ids must match exactly, so " allow" is not trimmed and "LENT" is
// not "lent".
TEST_F(TeamDecide, RefusesWithTheTextsAndChangesNothing) {
  struct Case {
    std::string member;
    std::string rid;
    std::string decision;
    std::string_view error;
  } cases[] = {
      {"nobody", "r1", "Allow", kDecisionWords},
      {"lent", "r1", " allow", kDecisionWords},
      {"lent", "r1", "always", kDecisionWords},
      {"lent", "finished", "allow", kNotEntrusted},
      {"kept", "r3", "allow", kNotEntrusted},
      {"me", "own-rid", "deny", kNotEntrusted},
      {"forged", "r4", "deny", kNotEntrusted},
      {"gone", "r1", "deny", kNotEntrusted},
      {"LENT", "r1", "allow", kNotEntrusted},
  };
  for (const Case& c : cases) {
    Status got = team_decide(core(), c.member, c.rid, c.decision, kNow);
    ASSERT_FALSE(got.ok()) << c.member << " " << c.decision;
    EXPECT_EQ(got.error(), std::string(c.error)) << c.member << " " << c.decision;
  }
  EXPECT_TRUE(decisions().empty());
  EXPECT_EQ(wakes(), 0u);
}

TEST_F(TeamDecide, QueuesOneEntryPerRequestTheNewestLastAndWakes) {
  // Offline does not matter: the held snapshot still lists the request.
  ASSERT_TRUE(team_decide(core(), "lent", "r1", "allow", kNow).ok());
  ASSERT_TRUE(team_decide(core(), "lent", "r2", "allow", kNow + 1).ok());
  // The second decision on r1 removes the first and goes to the end: [r1 allow, r2] becomes [r2,
  // r1 deny].
  ASSERT_TRUE(team_decide(core(), "lent", "r1", "deny", kNow + 2).ok());
  auto queued = decisions();
  ASSERT_EQ(queued.size(), 2u);
  EXPECT_EQ(queued[0].rid, "r2");
  EXPECT_EQ(queued[1].to, "lent");
  EXPECT_EQ(queued[1].rid, "r1");
  EXPECT_EQ(queued[1].d, "deny");
  EXPECT_EQ(queued[1].at, kNow + 2);
  // Three calls give three wakes although two entries remain, because replacing an entry wakes the
  // round too.
  EXPECT_EQ(wakes(), 3u);
}

// An entry past its five minutes is never dropped without a word: the round that the decision
// wakes drops it and raises quarn://remote-ack with ok false.
TEST_F(TeamDecide, EntriesOlderThanFiveMinutesAreToldOfByTheRound) {
  *core().teamQueues.decisions.lock() = {
      {"lent", "exactly-five", "allow", kNow - 300'000},
      {"lent", "one-ms-more", "allow", kNow - 300'001},
      {"lent", "from-the-future", "deny", kNow + 60'000},
  };
  // Queueing does not prune: the three seeded entries plus r1 make four, the expired one included.
  ASSERT_TRUE(team_decide(core(), "lent", "r1", "allow", kNow).ok());
  EXPECT_EQ(decisions().size(), 4u);
  EXPECT_EQ(wakes(), 1u);

  app::Runtime runtime(1, 1);
  app::App app{core(), handle(), runtime};
  std::vector<std::string> kept;
  // The limit is inclusive: an age of 300,000 ms is kept and 300,001 ms is dropped, while an entry
  // 60,000 ms ahead of the clock stays. The lock on the team state is held for the whole call,
  // because the members are passed straight out of it.
  for (const auto& d : publishable_decisions(app, kNow, core().team.lock()->members)) kept.push_back(d.rid);
  runtime.stop();
  EXPECT_EQ(kept, (std::vector<std::string>{"exactly-five", "from-the-future", "r1"}));
  std::vector<test::ojson> acks;
  {
    std::lock_guard lock(fake_.mutex);
    for (const auto& e : fake_.emitted) {
      if (e.event == kRemoteAckEvent) acks.push_back(test::ojson::parse(e.payload));
    }
  }
  ASSERT_EQ(acks.size(), 1u);
  EXPECT_EQ(acks[0]["rid"], "one-ms-more");
  EXPECT_EQ(acks[0]["ok"], false);
  EXPECT_EQ(acks[0]["decision"], "allow");
}

}  // namespace
}  // namespace tv::team
