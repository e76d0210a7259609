/*
 * Tests set_grant, which adds a member's public key to the approvers or talkers of this PC's team,
 * or withdraws it. Granting looks the key up in the current member views, while withdrawing does
 * not. A successful call saves the settings, emits a team event, wakes the sync and empties the
 * stored member list, so a test that grants repeatedly must put the members back in between. A
 * refused call does none of this.
 */
#include "team/grants.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "team/command_fixture.h"
#include "team/lifecycle.h"

namespace tv::team {
namespace {

using Keys = std::vector<std::string>;

const std::string kPkA = "QUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUE=";
const std::string kPkB = "QkJCQkJCQkJCQkJCQkJCQkJCQkJCQkJCQkJCQkJCQkI=";
const std::string kMine = "TU1NTU1NTU1NTU1NTU1NTU1NTU1NTU1NTU1NTU1NTU0=";

class TeamGrants : public test::TeamCommandTest {
 protected:
  void SetUp() override {
    TeamCommandTest::SetUp();
    // Sets the team in memory without saving, emitting or waking, so expect_untouched() still
    // holds at the start of a test.
    join_directly();
    // Only "a" and "b" can be granted. The others are this PC itself, members with a verdict other
    // than "ok", and one without a snapshot.
    members_ = {
        test::FakeMember("me", kMine).mine(),
        test::FakeMember("a", kPkA).offline(),
        test::FakeMember("b", kPkB),
        test::FakeMember("forged", "Rk9SR0VE").trusted("forged"),
        test::FakeMember("changed", "Q0hBTkdFRA==").trusted("changed"),
        test::FakeMember("stale", "U1RBTEU=").trusted("stale"),
        test::FakeMember("unsigned", "VU5TSUdORUQ=").trusted("unsigned"),
        test::FakeMember("unreadable", "VU5SRUFE").unread(),
    };
    set_members(members_);
  }

  // A grant, then the members back as the sync's next round stores them.
  bool grant(GrantList list, const std::string& pk, bool on) {
    bool done = set_grant(handle(), core(), list, pk, on).ok();
    // Without this, the next grant would find no member with the key and be refused.
    set_members(members_);
    return done;
  }

  // Both getters read through the optional team, so they must not be called once a test has reset
  // it.
  Keys approvers() { return core().config.lock()->team->approvers; }
  Keys talkers() { return core().config.lock()->team->talkers; }

  std::vector<test::FakeMember> members_;
};

TEST_F(TeamGrants, OnlyAVerifiedOtherMembersExactKeyCanBeGranted) {
  // Near misses of a valid key: one letter in the other case, and further down the key without its
  // last character. Both must be refused, as keys are compared exactly.
  std::string a_lower = kPkA;
  a_lower[0] = 'q';
  for (const std::string& pk : {kMine, std::string("Rk9SR0VE"), std::string("Q0hBTkdFRA=="), std::string("U1RBTEU="),
                                std::string("VU5TSUdORUQ="), std::string("VU5SRUFE"), a_lower,
                                kPkA.substr(0, kPkA.size() - 1), std::string("nobody")}) {
    auto refused = set_grant(handle(), core(), GrantList::approvers, pk, true);
    ASSERT_FALSE(refused.ok()) << pk;
    EXPECT_EQ(refused.error(), std::string(kApproverRefusal)) << pk;
    auto talk = set_grant(handle(), core(), GrantList::talkers, pk, true);
    ASSERT_FALSE(talk.ok()) << pk;
    EXPECT_EQ(talk.error(), std::string(kTalkerRefusal)) << pk;
  }
  EXPECT_TRUE(approvers().empty());
  EXPECT_TRUE(talkers().empty());
  // Has to come before the successful grant below, which saves a file, emits and wakes.
  expect_untouched();

  // Offline does not matter.
  EXPECT_TRUE(set_grant(handle(), core(), GrantList::approvers, kPkA, true).ok());
  EXPECT_EQ(approvers(), Keys{kPkA});
}

// Granting A, B and A again gives [B, A]: the key is moved, not doubled. B can be in both lists,
// and withdrawing it as approver leaves it a talker.
TEST_F(TeamGrants, GrantingAgainMovesTheKeyToTheEndAndTheListsStayApart) {
  ASSERT_TRUE(grant(GrantList::approvers, kPkA, true));
  ASSERT_TRUE(grant(GrantList::approvers, kPkB, true));
  ASSERT_TRUE(grant(GrantList::approvers, kPkA, true));
  EXPECT_EQ(approvers(), (Keys{kPkB, kPkA}));
  EXPECT_TRUE(talkers().empty());

  ASSERT_TRUE(grant(GrantList::talkers, kPkB, true));
  EXPECT_EQ(talkers(), Keys{kPkB});
  EXPECT_EQ(approvers(), (Keys{kPkB, kPkA}));
  ASSERT_TRUE(grant(GrantList::approvers, kPkB, false));
  EXPECT_EQ(approvers(), Keys{kPkA});
  EXPECT_EQ(talkers(), Keys{kPkB});
  EXPECT_EQ(saved_file()["team"]["approvers"], test::ojson::array({kPkA}));
}

// The key belongs to no member, and withdrawing it succeeds all the same. This way a grant can be
// taken back after its PC has left the team.
TEST_F(TeamGrants, WithdrawingAnUnknownKeyStillSavesEmitsAndWakes) {
  auto withdrawn = set_grant(handle(), core(), GrantList::talkers, "gone-pc", false);
  ASSERT_TRUE(withdrawn.ok()) << withdrawn.error();
  EXPECT_TRUE(talkers().empty());
  EXPECT_EQ(team_events().size(), 1u);
  EXPECT_EQ(wakes(), 1u);
  EXPECT_FALSE(saved_file().is_null());
}

TEST_F(TeamGrants, TheReplyKeepsTheKnownMembersWhileTheEventCarriesNone) {
  auto granted = set_grant(handle(), core(), GrantList::approvers, kPkB, true);
  ASSERT_TRUE(granted.ok()) << granted.error();
  // The reply has all eight views from before the call, while the stored list and the event are
  // already empty.
  EXPECT_EQ(granted->members.size(), 8u);
  EXPECT_EQ(granted->approvers, Keys{kPkB});
  EXPECT_TRUE(core().team.lock()->members.empty());
  ASSERT_EQ(team_events().size(), 1u);
  EXPECT_TRUE(team_events()[0]["members"].empty());
  EXPECT_EQ(team_events()[0]["approvers"], test::ojson::array({kPkB}));
}

TEST_F(TeamGrants, WithoutATeamTheGrantRefusalComesBeforeTheTeamOne) {
  // Clears just the saved team; the member views in core().team stay, so a grant for B gets past
  // the member check and fails on the missing team. An unknown key is refused before that point,
  // and a withdrawal has no member check to fail.
  core().config.lock()->team.reset();
  auto grant = set_grant(handle(), core(), GrantList::talkers, "nobody", true);
  ASSERT_FALSE(grant.ok());
  EXPECT_EQ(grant.error(), std::string(kTalkerRefusal));
  // A stale member list still names B, yet there is no team to grant in.
  auto stale = set_grant(handle(), core(), GrantList::approvers, kPkB, true);
  ASSERT_FALSE(stale.ok());
  EXPECT_EQ(stale.error(), std::string(kNotInTeam));
  auto withdraw = set_grant(handle(), core(), GrantList::approvers, kPkB, false);
  ASSERT_FALSE(withdraw.ok());
  EXPECT_EQ(withdraw.error(), std::string(kNotInTeam));
  expect_untouched();
}

}  // namespace
}  // namespace tv::team
