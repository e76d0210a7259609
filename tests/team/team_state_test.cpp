/*
 * Checks the team state the page receives: how it is built from the settings, written as JSON,
 * compared, counted for the tray and sent. The plain functions are tested against exact texts,
 * with json_of() turning a state into its text. The app tests put members straight into the Core's
 * team state under its lock and then look at the count, or at the tooltips and events a fake shell
 * recorded.
 */
#include "team/team_state.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/tray.h"
#include "app/window.h"
#include "core/core_fixture.h"
#include "shell/fake.h"
#include "team/snapshot.h"

namespace tv::team {
namespace {

using Json = nlohmann::json;

// RFC 8032's first test key.
const std::string kSeed = "nWGxne/9WmC6hEr0kuwsxERJxWl7MmkZcDusAxyuf2A=";
// Public half of kSeed; the settings hold only the seed, so myPk has to be derived from it.
const std::string kPublic = "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=";

Config with_team(std::string display_name, std::string seed) {
  Config config;
  config.machineName = "DESK-7";
  TeamCfg team;
  team.relay = "https://relay.example";
  team.code = "HM1.abc";
  team.displayName = std::move(display_name);
  team.shareFolders = true;
  team.memberId = "m-self";
  team.signSeed = std::move(seed);
  team.approvers = {"A="};
  team.talkers = {"T="};
  config.team = team;
  return config;
}

Snapshot snapshot_of(std::string member, std::size_t asks) {
  Snapshot s;
  s.member = std::move(member);
  s.name = "옆자리";
  s.at = 5;
  for (std::size_t i = 0; i < asks; ++i) s.asks.push_back(RemoteAsk{"r" + std::to_string(i), "세션 1", "Bash", "ls", {}, 1, {}});
  return s;
}

// Meets each condition for its asks to be counted as waiting; the count test switches them off one
// at a time.
MemberView approvable(std::string member, std::size_t asks) {
  MemberView v;
  // The id is copied here and moved only on the next line; the other way round, the snapshot would
  // get a moved-from string.
  v.snapshot = snapshot_of(member, asks);
  v.member = std::move(member);
  v.online = true;
  v.trust = "ok";
  v.canApprove = true;
  return v;
}

std::string json_of(const TeamState& state) {
  auto text = team_state_json(state);
  EXPECT_TRUE(text.ok());
  return text.ok() ? *text : std::string();
}

TEST(TeamState, WithoutATeamEverythingIsEmpty) {
  // The machine name is set, yet displayName stays empty: it is used as a fallback only when there
  // is a team.
  Config config;
  config.machineName = "DESK-7";
  EXPECT_EQ(json_of(team_state_from_cfg(config)),
            R"({"enabled":false,"relay":"","code":"","displayName":"","shareFolders":false,"members":[],"skipped":[],)"
            R"("lastOk":0,"error":null,"myPk":"","approvers":[],"talkers":[]})");
}

TEST(TeamState, BuiltFromTheSettings) {
  // Surrounding spaces stay when the name has other characters; a name of only white space, U+3000
  // included, gives way to the machine name.
  TeamState state = team_state_from_cfg(with_team(" 책상 ", kSeed));
  EXPECT_EQ(json_of(state),
            R"({"enabled":true,"relay":"https://relay.example","code":"HM1.abc","displayName":" 책상 ",)"
            R"("shareFolders":true,"members":[],"skipped":[],"lastOk":0,"error":null,)"
            R"("myPk":"11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=","approvers":["A="],"talkers":["T="]})");
  EXPECT_EQ(team_state_from_cfg(with_team(" \t\u3000", kSeed)).displayName, "DESK-7");
  EXPECT_EQ(team_state_from_cfg(with_team("", kSeed)).displayName, "DESK-7");
  EXPECT_EQ(team_state_from_cfg(with_team("x", "")).myPk, "");
  // Sixteen base64 characters with two pads hold ten bytes, too few for a 32-byte seed, so there
  // is no key to show.
  EXPECT_EQ(team_state_from_cfg(with_team("x", "bm90IGEgc2VlZA==")).myPk, "");
}

TEST(TeamState, MembersWriteTheSnapshotFirstThenTheViewKeys) {
  TeamState state;
  state.enabled = true;
  state.lastOk = 1'700'000'000'123;
  state.error = "중계 서버에 닿지 않아요";
  // Without a snapshot only the view's own keys are written.
  MemberView lost;
  lost.member = "m-lost";
  lost.unreadable = true;
  MemberView forged = approvable("m-entry", 0);
  // The snapshot claims one id and is stored under another, so "member" appears twice in the
  // written object, the entry's id last.
  forged.snapshot->member = "m-claimed";
  forged.snapshot->pk = kPublic;
  forged.trust = "forged";
  forged.canApprove = false;
  state.members = {lost, forged};
  state.skipped = {{"0123abcd", 1'048'600}, {"", 990'000}};
  std::string text = json_of(state);
  std::string snap = *snapshot_json(*forged.snapshot);
  // The view keys continue the snapshot's own object, so its closing brace is cut off before they
  // follow.
  std::string expected =
      R"({"enabled":true,"relay":"","code":"","displayName":"","shareFolders":false,"members":[)"
      R"({"member":"m-lost","me":false,"online":false,"unreadable":true,"trust":"","canApprove":false,"canTalk":false},)" +
      snap.substr(0, snap.size() - 1) +
      R"(,"member":"m-entry","me":false,"online":true,"unreadable":false,"trust":"forged","canApprove":false,)"
      R"("canTalk":false}],"skipped":[{"member":"0123abcd","bytes":1048600},{"member":"","bytes":990000}],)"
      R"("lastOk":1700000000123,"error":"중계 서버에 닿지 않아요","myPk":"","approvers":[],"talkers":[]})";
  EXPECT_EQ(text, expected);
  // A reader that keeps the last of a repeated key sees the entry's id.
  Json page = Json::parse(text);
  EXPECT_EQ(page["members"][1]["member"], "m-entry");
  EXPECT_EQ(page["members"][1]["pk"], kPublic);
}

TEST(TeamState, MembersEqualComparesEveryFieldAndNaNNeverMatches) {
  std::vector<MemberView> a{approvable("m1", 2)};
  std::vector<MemberView> b = a;
  EXPECT_TRUE(members_equal(a, b));
  b[0].snapshot->stamina["x"] = StaminaSnap{1.0, {}};
  EXPECT_FALSE(members_equal(a, b));
  b = a;
  b[0].trust = "stale";
  EXPECT_FALSE(members_equal(a, b));
  b = a;
  b[0].snapshot->asks[1].summary = "rm";
  EXPECT_FALSE(members_equal(a, b));
  b = a;
  b.pop_back();
  EXPECT_FALSE(members_equal(a, b));
  // NaN differs even from itself, so a list holding one is taken as changed each time it is
  // compared.
  a[0].snapshot->todayKrw = std::nan("");
  EXPECT_FALSE(members_equal(a, a));
}

class TeamStateAppTest : public test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    shell_ = std::make_unique<shell::FakeShell>(host_);
    runtime_ = std::make_unique<app::Runtime>(1, 2);
    core_ = std::make_unique<Core>(dir_, config_defaults(), Journal{});
    AppHandle handle;
    handle.emit = [s = shell_.get()](const std::string& event, const std::string& payload) { s->emit(event, payload); };
    app_ = std::make_unique<app::App>(app::App{*core_, handle, *runtime_, shell_.get()});
  }

  // Reverse of SetUp: app_ goes before the core_ and runtime_ it was built on, and the base comes
  // last because core_ was given dir_.
  void TearDown() override {
    app_.reset();
    core_.reset();
    runtime_.reset();
    TempDirTest::TearDown();
  }

  void set_members(std::vector<MemberView> members) { core_->team.lock()->members = std::move(members); }

  app::WindowShell ws_{[](shell::Shell&, std::function<void()>) {}};
  // Declared before shell_, which is built on it, so it is destroyed after it.
  shell::ShellHost host_;
  std::unique_ptr<shell::FakeShell> shell_;
  std::unique_ptr<app::Runtime> runtime_;
  std::unique_ptr<Core> core_;
  std::unique_ptr<app::App> app_;
};

TEST_F(TeamStateAppTest, RemoteWaitingCountsOnlyOnlineMembersThisPcMayDecide) {
  MemberView offline = approvable("off", 5);
  offline.online = false;
  MemberView me = approvable("me", 7);
  me.me = true;
  MemberView not_granted = approvable("ng", 11);
  not_granted.canApprove = false;
  MemberView lost;
  lost.member = "lost";
  lost.canApprove = true;
  lost.online = true;
  // The counted members add up to 2 + 1 = 3. The excluded ones hold 5, 7 and 11 asks, so a wrong
  // total tells which was let in; lost has no snapshot and so nothing to count.
  set_members({approvable("a", 2), offline, me, not_granted, lost, approvable("b", 1)});
  EXPECT_EQ(remote_waiting_count(*core_), 3u);
  set_members({});
  EXPECT_EQ(remote_waiting_count(*core_), 0u);
}

TEST_F(TeamStateAppTest, TrayTooltipCountsOtherPcsRequests) {
  ws_.tray.lock()->icons = app::make_tray_icons(app::plain_tray_picture());
  ASSERT_TRUE(app::build_tray(*app_, ws_, false, false).ok());
  // The 3 remote asks appear in the waiting total and again in brackets; with none, the brackets
  // disappear instead of showing 0.
  set_members({approvable("a", 3)});
  app::refresh_tray_tooltip(*app_, ws_, {}, 1);
  EXPECT_EQ(shell_->record().tray_tooltips.back(), "톨바네 — 작업 중 0 · 결재 대기 3(다른 PC 3) · 새로 끝남 0");
  set_members({});
  app::refresh_tray_tooltip(*app_, ws_, {}, 2);
  EXPECT_EQ(shell_->record().tray_tooltips.back(), "톨바네 — 작업 중 0 · 결재 대기 0 · 새로 끝남 0");
}

TEST_F(TeamStateAppTest, EmitTeamSendsTheStatesJson) {
  TeamState state = team_state_from_cfg(with_team("책상", kSeed));
  state.members = {approvable("a", 1)};
  std::string expected = json_of(state);
  ASSERT_TRUE(emit_team(app_->handle, state).ok());
  auto events = shell_->record().events;
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event, "quarn://team");
  EXPECT_EQ(events[0].payload, expected);
}

}  // namespace
}  // namespace tv::team
