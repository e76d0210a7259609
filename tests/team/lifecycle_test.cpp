/*
 * Tests the commands that create, join, leave, change and rotate a team, run against a core whose
 * settings, live state, events and queued relay leaves the fixture exposes. A test usually writes
 * a team straight into the settings, runs one command and then compares up to three places: the
 * settings in memory, the state the command answers, and config.json. Commands that abandon a room
 * must also queue a leave built from the old settings, so tests copy those before the call. The
 * last two tests cover a save that fails and a thread that writes pins while commands run.
 */
#include "team/lifecycle.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/ids.h"
#include "remote/seal.h"
#include "team/codes.h"
#include "team/command_fixture.h"
#include "team/grants.h"

namespace tv::team {
namespace {

using test::ojson;

const std::string kBadRelay = "중계 서버 주소는 https:// 로 시작해야 해요";
const std::string kNoCode =
    "초대 코드를 찾지 못했어요 — 팀원에게 받은 초대 안내문(또는 코드)을 그대로 붙여 넣어 주세요";
const std::string kCodeLength = "초대 코드 길이가 맞지 않아요";

class TeamLifecycle : public test::TeamCommandTest {
 protected:
  // The leave that deleting this PC's entry of that team needs.
  static RelayLeave expected_leave(const TeamCfg& team, const std::string& member) {
    // The room id and token are worked out from the stored code again, so the comparison does not
    // depend on what the command computed. The member id is passed in because it is not always the
    // one stored in the team entry.
    auto room = decode_team_code(team.code);
    // ASSERT_* can return from void functions only, so this helper, which returns a value, records
    // failures with EXPECT_*.
    EXPECT_TRUE(room.ok());
    auto token = remote::room_token(room->secret);
    EXPECT_TRUE(token.ok()) << (token.ok() ? "" : token.error());
    return {team.relay, room->roomId, token.ok() ? *token : "", member};
  }

  static void expect_leave(const RelayLeave& got, const RelayLeave& want) {
    EXPECT_EQ(got.relay, want.relay);
    EXPECT_EQ(got.roomId, want.roomId);
    EXPECT_EQ(got.roomToken, want.roomToken);
    EXPECT_EQ(got.memberId, want.memberId);
  }
};

TEST_F(TeamLifecycle, CreateRefusesABadRelayBeforeAnythingChanges) {
  auto made = team_create(handle(), core(), "http://relay.example.com", "민지");
  ASSERT_FALSE(made.ok());
  EXPECT_EQ(made.error(), kBadRelay);
  EXPECT_FALSE(core().config.lock()->team.has_value());
  EXPECT_FALSE(core().team.lock()->enabled);
  expect_untouched();
}

TEST_F(TeamLifecycle, CreateInATeamLeavesTheOldEntryAndStartsAFreshIdentity) {
  TeamCfg old = join_directly();
  // Filled after `old` was copied, so that the empty lists below show clearing and not merely
  // lists that never had an entry.
  core().config.lock()->team->approvers = {"a"};
  core().config.lock()->team->pins = {{"m", "k"}};

  auto made = team_create(handle(), core(), "  https://relay.example.com/x//  ", "  Mina  ");
  ASSERT_TRUE(made.ok()) << made.error();

  ASSERT_EQ(leaves().size(), 1u);
  expect_leave(leaves()[0], expected_leave(old, old.memberId));
  TeamCfg now = *core().config.lock()->team;
  EXPECT_EQ(now.relay, "https://relay.example.com/x");
  EXPECT_EQ(now.displayName, "Mina");
  EXPECT_NE(now.code, old.code);
  EXPECT_TRUE(decode_team_code(now.code).ok());
  EXPECT_NE(now.memberId, old.memberId);
  EXPECT_NE(now.signSeed, old.signSeed);
  EXPECT_TRUE(now.approvers.empty() && now.talkers.empty() && now.pins.empty());
  EXPECT_FALSE(now.shareFolders);

  EXPECT_TRUE(made->enabled);
  EXPECT_EQ(made->code, now.code);
  EXPECT_TRUE(made->members.empty());
  EXPECT_EQ(made->lastOk, 0u);
  EXPECT_FALSE(made->myPk.empty());
  EXPECT_EQ(core().team.lock()->code, now.code);
  ASSERT_EQ(team_events().size(), 1u);
  EXPECT_EQ(team_events()[0]["code"], now.code);
  EXPECT_EQ(wakes(), 1u);
  EXPECT_EQ(saved_file()["team"]["code"], now.code);
  EXPECT_EQ(saved_file()["team"]["memberId"], now.memberId);
}

TEST_F(TeamLifecycle, DisplayNamesAreTrimmedAndCutToThirtyCharacters) {
  // Each of these syllables takes three bytes in UTF-8, so the limit has to count characters:
  // forty are 120 bytes, and the thirty kept are 90.
  std::string forty;
  for (int i = 0; i < 40; ++i) forty += "가";
  std::string thirty;
  for (int i = 0; i < 30; ++i) thirty += "가";
  struct Case {
    std::string given;
    // A name of blanks only, the ideographic space U+3000 included, is stored empty; the machine
    // name is filled in for the answer and not written to the settings.
    std::string stored;
    std::string shown;
  } cases[] = {
      {forty, thirty, thirty},
      {" \t\u3000 ", "", test::kMachine},
      {"  서연 노트북  ", "서연 노트북", "서연 노트북"},
  };
  for (const Case& c : cases) {
    auto made = team_create(handle(), core(), test::kRelay, c.given);
    ASSERT_TRUE(made.ok()) << made.error();
    EXPECT_EQ(core().config.lock()->team->displayName, c.stored) << c.given;
    EXPECT_EQ(made->displayName, c.shown) << c.given;
  }
}

TEST_F(TeamLifecycle, JoinChecksTheCodeFirstThenTheRelay) {
  std::string good = new_team_code();
  // 47 bytes encode to 63 valid characters, so this code fails on its decoded length and not on
  // its alphabet.
  std::string short_code = "HM1." + base64_url_nopad(std::vector<unsigned char>(47, 7));
  // The fourth case has a bad code and a bad relay and must report the code; only the last one
  // gets as far as the relay, where a scheme with no host is refused. `HM1.A` is broken because a
  // single base64 character cannot hold a byte.
  struct Case {
    std::string code;
    std::string relay;
    std::string error;
  } cases[] = {
      {"안녕하세요, 코드가 없어요", test::kRelay, kNoCode},
      {short_code, test::kRelay, kCodeLength},
      {"HM1.A", test::kRelay, "초대 코드가 깨졌어요"},
      {"nonsense", "ftp://x", kNoCode},
      {good, "https://", kBadRelay},
  };
  for (const Case& c : cases) {
    auto joined = team_join(handle(), core(), c.code, c.relay, "PC");
    ASSERT_FALSE(joined.ok()) << c.code;
    EXPECT_EQ(joined.error(), c.error) << c.code;
  }
  EXPECT_FALSE(core().config.lock()->team.has_value());
  expect_untouched();
}

TEST_F(TeamLifecycle, JoinKeepsTheWholePastedInvitationTrimmed) {
  std::string code = new_team_code();
  std::string pasted = "톨바네 팀 방 초대예요.\n\n" + code + "\n\n※ 이 코드는 방 열쇠예요.";
  auto joined = team_join(handle(), core(), "\n  " + pasted + "  \n", test::kRelay, "PC");
  ASSERT_TRUE(joined.ok()) << joined.error();
  // The stored value is the whole invitation, not the bare code, so anything reading it has to
  // find the code inside the text.
  EXPECT_EQ(core().config.lock()->team->code, pasted);
  EXPECT_EQ(joined->code, pasted);
  EXPECT_TRUE(leaves().empty());  // no team before: nothing to leave
  EXPECT_EQ(wakes(), 1u);
}

TEST_F(TeamLifecycle, JoiningTheSameRoomAgainReappearsAsANewMember) {
  TeamCfg old = join_directly();
  auto joined = team_join(handle(), core(), old.code, test::kRelay, "민지");
  ASSERT_TRUE(joined.ok()) << joined.error();
  // Old and new entry share the room, so the leave must name the old member id; with the new one
  // it would delete the entry of the member just made.
  ASSERT_EQ(leaves().size(), 1u);
  expect_leave(leaves()[0], expected_leave(old, old.memberId));
  EXPECT_EQ(core().config.lock()->team->code, old.code);
  EXPECT_NE(core().config.lock()->team->memberId, old.memberId);
}

TEST_F(TeamLifecycle, LeaveDropsTheTeamAndQueuesItsEntry) {
  // Leaving without a team succeeds: it queues no leave but still saves the settings, emits the
  // state and gives a wake.
  auto alone = team_leave(handle(), core());
  ASSERT_TRUE(alone.ok()) << alone.error();
  EXPECT_FALSE(alone->enabled);
  EXPECT_TRUE(leaves().empty());
  EXPECT_EQ(team_events().size(), 1u);
  EXPECT_EQ(wakes(), 1u);
  EXPECT_TRUE(saved_file().contains("port"));

  TeamCfg old = join_directly();
  auto left = team_leave(handle(), core());
  ASSERT_TRUE(left.ok()) << left.error();
  EXPECT_FALSE(left->enabled);
  EXPECT_EQ(left->code, "");
  ASSERT_EQ(leaves().size(), 1u);
  expect_leave(leaves()[0], expected_leave(old, old.memberId));
  EXPECT_FALSE(core().config.lock()->team.has_value());
  EXPECT_TRUE(saved_file()["team"].is_null());
}

TEST_F(TeamLifecycle, LeaveNamesTheTopLevelMemberIdForOlderSettings) {
  TeamCfg old = join_directly();
  // The settings also hold a member id at the top level, and a team entry without its own falls
  // back to it for the leave.
  core().config.lock()->team->memberId.clear();
  std::string top = core().config.lock()->memberId;
  ASSERT_FALSE(top.empty());
  ASSERT_TRUE(team_leave(handle(), core()).ok());
  ASSERT_EQ(leaves().size(), 1u);
  expect_leave(leaves()[0], expected_leave(old, top));
}

TEST_F(TeamLifecycle, AStoredCodeThatNoLongerDecodesQueuesNoLeave) {
  // No room id or token can be taken from this code, so there is nothing to put into a leave;
  // rotating and leaving succeed all the same.
  join_directly("HM1.hand-edited");
  ASSERT_TRUE(team_rotate(handle(), core()).ok());
  EXPECT_TRUE(leaves().empty());
  join_directly("HM1.hand-edited");
  ASSERT_TRUE(team_leave(handle(), core()).ok());
  EXPECT_TRUE(leaves().empty());
}

TEST_F(TeamLifecycle, SetChangesOnlyWhatIsGivenAndNeverRefuses) {
  auto alone = team_set(handle(), core(), std::string("무시돼요"), true);
  ASSERT_TRUE(alone.ok()) << alone.error();
  EXPECT_FALSE(alone->enabled);
  EXPECT_FALSE(alone->error.has_value());
  EXPECT_FALSE(core().config.lock()->team.has_value());
  EXPECT_EQ(wakes(), 1u);

  TeamCfg old = join_directly();
  core().config.lock()->team->approvers = {"pk-a"};
  auto shared = team_set(handle(), core(), std::nullopt, true);
  ASSERT_TRUE(shared.ok()) << shared.error();
  TeamCfg now = *core().config.lock()->team;
  EXPECT_TRUE(now.shareFolders);
  EXPECT_EQ(now.displayName, old.displayName);
  EXPECT_EQ(now.code, old.code);
  EXPECT_EQ(now.memberId, old.memberId);
  EXPECT_EQ(now.signSeed, old.signSeed);
  EXPECT_EQ(now.approvers, std::vector<std::string>{"pk-a"});

  std::size_t events = team_events().size();
  auto same = team_set(handle(), core(), std::nullopt, std::nullopt);
  ASSERT_TRUE(same.ok());
  EXPECT_EQ(*core().config.lock()->team, now);
  EXPECT_EQ(team_events().size(), events + 1);
  EXPECT_EQ(wakes(), 2u);

  // A blank name is a value, unlike nullopt: it clears the stored name, and the state then shows
  // the machine name.
  ASSERT_TRUE(team_set(handle(), core(), std::string("   "), std::nullopt).ok());
  EXPECT_EQ(core().config.lock()->team->displayName, "");
  EXPECT_EQ(core().team.lock()->displayName, test::kMachine);
  EXPECT_TRUE(leaves().empty());
}

TEST_F(TeamLifecycle, RotateMovesToANewRoomKeepingNameRelayAndSharing) {
  auto refused = team_rotate(handle(), core());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), std::string(kNotInTeam));
  expect_untouched();

  TeamCfg old = join_directly();
  {
    auto config = core().config.lock();
    config->team->shareFolders = true;
    config->team->approvers = {"a"};
    config->team->talkers = {"t"};
    config->team->pins = {{"m", "k"}};
  }
  auto rotated = team_rotate(handle(), core());
  ASSERT_TRUE(rotated.ok()) << rotated.error();
  TeamCfg now = *core().config.lock()->team;
  EXPECT_NE(now.code, old.code);
  EXPECT_NE(now.memberId, old.memberId);
  EXPECT_NE(now.signSeed, old.signSeed);
  EXPECT_EQ(now.relay, old.relay);
  EXPECT_EQ(now.displayName, old.displayName);
  // Sharing survives a rotation, whereas team_create starts with it off; the lists are emptied in
  // both cases.
  EXPECT_TRUE(now.shareFolders);
  EXPECT_TRUE(now.approvers.empty() && now.talkers.empty() && now.pins.empty());
  ASSERT_EQ(leaves().size(), 1u);
  expect_leave(leaves()[0], expected_leave(old, old.memberId));
  EXPECT_EQ(rotated->code, now.code);
}

TEST_F(TeamLifecycle, GetTeamAnswersTheStoredStateWithoutReadingTheSettings) {
  // join_directly leaves the live state alone. That follows when a command rebuilds it, which even
  // a team_set with nothing to set does.
  join_directly();
  EXPECT_FALSE(get_team(core()).enabled);  // the settings alone change nothing
  ASSERT_TRUE(team_set(handle(), core(), std::nullopt, std::nullopt).ok());
  TeamState got = get_team(core());
  EXPECT_TRUE(got.enabled);
  EXPECT_TRUE(got.members.empty());
}

// A settings file that cannot be written must not be answered as a team made.
TEST_F(TeamLifecycle, AFailedSaveIsReportedWhileTheChangeStaysInMemory) {
  // A regular file in the place of a parent directory makes the data directory impossible to
  // create, so the save fails.
  write(dir_ / "file", "");
  start_core(dir_ / "file" / "data");
  auto made = team_create(handle(), core(), test::kRelay, "민지");
  ASSERT_FALSE(made.ok());
  EXPECT_TRUE(made.error().starts_with("팀 설정을 저장하지 못했어요")) << made.error();
  // The error does not mean a rollback: the team is in memory, and its event and wake have gone
  // out.
  EXPECT_TRUE(core().config.lock()->team.has_value());
  EXPECT_TRUE(core().team.lock()->enabled);
  EXPECT_EQ(team_events().size(), 1u);
  EXPECT_EQ(wakes(), 1u);
}

// The team sync pins keys while the commands run; no command may put back an older copy of the
// pins, in memory or in config.json.
TEST_F(TeamLifecycle, PinsWrittenByTheSyncSurviveConcurrentCommands) {
  TeamCfg team = join_directly();
  constexpr int kPins = 200;
  std::thread sync([&] {
    for (int i = 0; i < kPins; ++i) {
      {
        // One guard covers the check, the new pin and the save, so no command can change the
        // settings between them.
        auto config = core().config.lock();
        if (config->team && config->team->code == team.code) {
          config->team->pins["member-" + std::to_string(i)] = "key-" + std::to_string(i);
          EXPECT_TRUE(save_config(core().dataDir, *config).ok());
        }
      }
      TeamState state = *core().team.lock();
      state.lastOk = static_cast<std::uint64_t>(i);
      *core().team.lock() = std::move(state);
    }
  });
  for (int round = 0; round < kPins; ++round) {
    // An ASSERT_* failing here would return with the thread still joinable, and its destructor
    // would end the process.
    EXPECT_TRUE(team_set(handle(), core(), "이름 " + std::to_string(round), round % 2 == 0).ok());
    EXPECT_TRUE(set_grant(handle(), core(), GrantList::talkers, "pk", false).ok());
  }
  sync.join();
  ASSERT_TRUE(team_set(handle(), core(), std::nullopt, std::nullopt).ok());

  auto pins = core().config.lock()->team->pins;
  EXPECT_EQ(pins.size(), static_cast<std::size_t>(kPins));
  ojson file_pins = saved_file()["team"]["pins"];
  EXPECT_EQ(file_pins.size(), static_cast<std::size_t>(kPins));
  EXPECT_EQ(file_pins["member-199"], "key-199");
}

}  // namespace
}  // namespace tv::team
