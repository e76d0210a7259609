/*
 * Sends the hook, status line and account commands through dispatch_command and checks the JSON
 * answer, the saved config and the settings files in a scratch home. CmdHooksTest holds the shared
 * state: one Core, one App and a fake that records emitted events. Tests set config values
 * directly in Core, then call a command or gate::ensure_hooks, and read results back from disk. A
 * recurring rule is that a command stores the user's wish even if writing to some accounts fails.
 * The last part checks the written hooks against a small validator of Claude Code's format, which
 * has its own test.
 */
#include "app/cmd_hooks.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>

#include "app/dispatch.h"
#include "appctx/app.h"
#include "core/accounts.h"
#include "core/config.h"
#include "core/core.h"
#include "core/journal.h"
#include "core/scratch_home.h"
#include "core/sign.h"
#include "gate/hook_fixture.h"
#include "gate/hook_status.h"
#include "gate/hooks.h"
#include "gate/settings_files.h"

namespace tv::app {
namespace {

namespace fs = std::filesystem;

// Reason given for an account whose status line is the user's own; the failure test expects it
// after each account's label.
const std::string kHint =
    "이미 직접 만든 상태줄이 있어서 바꾸지 않았어요. 한도 표시는 그 상태줄에서 `tollvane --statusline` 을 함께 "
    "부르면 돼요.";
// Reported as "ours" and open to removal, while kUserLine below is reported as "foreign" and must
// survive installs and removals unchanged.
const std::string kOwnLine = R"({"type":"command","command":"\"/opt/Tollvane/tollvane\" --statusline","padding":0})";
const std::string kUserLine = R"({"type":"command","command":"~/bin/line.sh"})";

class CmdHooksTest : public test::ScratchHomeTest {
 protected:
  // App is built from Core, the fake's handle and the runtime, so it comes last. The test identity
  // is set before a command can build a hook text. Core starts from the defaults, which leaves
  // both wishes off unless a test sets them.
  void SetUp() override {
    ScratchHomeTest::SetUp();
    test::use_test_identity();
    runtime_ = std::make_unique<Runtime>(1, 2);
    core_ = std::make_unique<Core>(dir_ / "data", config_defaults(), Journal{});
    app_ = std::make_unique<App>(App{*core_, fake_.handle(), *runtime_});
  }

  // Takes things down in reverse, so App is gone before the Core and runtime it was built from,
  // and the scratch home goes last.
  void TearDown() override {
    app_.reset();
    core_.reset();
    runtime_.reset();
    ScratchHomeTest::TearDown();
  }

  // Makes a command that answers through a callback look like a plain call. The callback refers to
  // the local promise, which stays valid because get() blocks until the answer arrives; a second
  // answer would make set_value throw.
  Answer call(std::string name, json args = json::object()) {
    std::promise<Answer> answered;
    auto result = answered.get_future();
    CommandCall c{std::move(name), std::move(args), false, [&](Answer a) { answered.set_value(std::move(a)); }};
    EXPECT_TRUE(dispatch_command(*app_, std::move(c)));
    return result.get();
  }

  // For commands that must succeed. After a failure it returns null instead of parsing the error
  // text, so the report shows the command's own message.
  json call_json(std::string name, json args = json::object()) {
    Answer a = call(std::move(name), std::move(args));
    EXPECT_TRUE(a.ok) << a.text;
    return a.ok ? json::parse(a.text) : json();
  }

  // A folder beside the default one that the profile scan lists; optionally with a settings file.
  fs::path scanned_account(const std::string& name, std::optional<std::string> settings = std::nullopt) {
    fs::path dir = home() / name;
    fs::create_directories(dir / "projects");
    if (settings) write(dir / "settings.json", *settings);
    return dir;
  }

  void default_settings(const std::string& text) {
    fs::create_directories(default_claude());
    write(default_claude() / "settings.json", text);
  }

  // Built from the live config, so a test that changes the port gets the new address from here.
  std::string url(std::string_view account_id) {
    auto config = core_->config.lock();
    return gate::hook_url(config->port, account_id, config->token);
  }

  // The expected hook text comes from the same gate functions the commands rely on, so these tests
  // check which account got which command rather than its spelling.
  std::string command(std::string_view account_id) { return gate::hook_command(*gate::hook_identity(), url(account_id)); }

  // Reads the file rather than Core's memory, which proves that a command saved its change. A file
  // that cannot be parsed fails the test and yields the defaults.
  Config saved_config() {
    auto parsed = parse_config(read(dir_ / "data" / "config.json"));
    EXPECT_TRUE(parsed.ok()) << parsed.error();
    return parsed ? parsed->config : Config{};
  }

  static json settings_of(const fs::path& folder) { return json::parse(read(folder / "settings.json")); }

  test::FakeApp fake_;
  std::unique_ptr<Runtime> runtime_;
  std::unique_ptr<Core> core_;
  std::unique_ptr<App> app_;
};

// Compared as text because parsing would hide the key order. The default folder is listed though
// it does not exist yet, and with nothing installed there is nothing out of date, so "current" is
// true.
TEST_F(CmdHooksTest, HookStatusOfAFreshProfileListsTheDefaultFolderInKeyOrder) {
  Answer a = call("hook_status");
  ASSERT_TRUE(a.ok) << a.text;
  const std::string dir = default_claude().string();
  EXPECT_EQ(a.text, R"({"installed":false,"settingsPath":")" + dir +
                        R"(/settings.json","backupPath":null,"port":47821,"error":null,"statusline":"none",)"
                        R"("accounts":[{"label":"기본","dir":")" +
                        dir + R"(","auto":true,"installed":false,"statusline":"none","used":false,"current":true,)"
                        R"("display":"기본"}]})");
}

// Without HOME there is no default folder, hence the empty list and path. The command still
// succeeds, and the server's error appears in the answer since no account error takes its place.
TEST_F(CmdHooksTest, WithoutAnyAccountInstallWritesNothingButSetsTheWish) {
  unset_env("HOME");
  *core_->serverError.lock() = "Address already in use";
  json status = call_json("install_hooks");
  EXPECT_EQ(status["installed"], false);
  EXPECT_EQ(status["settingsPath"], "");
  EXPECT_EQ(status["accounts"], json::array());
  EXPECT_EQ(status["error"], "Address already in use");
  EXPECT_TRUE(saved_config().hooksWanted);
  EXPECT_FALSE(fs::exists(default_claude()));
}

// One connected account is enough for success; the other's reason goes into "error". The backup
// lies in the default folder, whose "{}" was rewritten, while the array in the work folder is left
// as it was.
TEST_F(CmdHooksTest, InstallHooksNamesTheAccountItCouldNotConnect) {
  default_settings("{}");
  fs::path work = scanned_account(".claude-work", "[]");
  json status = call_json("install_hooks");
  EXPECT_EQ(status["installed"], true);
  EXPECT_EQ(status["error"], "일부 계정은 연결하지 못했어요 — work: settings.json 이 객체가 아니라 건드리지 않았어요");
  ASSERT_TRUE(status["backupPath"].is_string());
  EXPECT_EQ(fs::path(status["backupPath"].get<std::string>()).parent_path(), default_claude());
  EXPECT_EQ(read(work / "settings.json"), "[]");
  EXPECT_EQ(settings_of(default_claude())["hooks"]["Stop"][0]["hooks"][0]["command"], command("기본"));
  ASSERT_EQ(status["accounts"].size(), 2u);
  EXPECT_EQ(status["accounts"][0]["installed"], true);
  EXPECT_EQ(status["accounts"][1]["installed"], false);
  EXPECT_TRUE(saved_config().hooksWanted);
}

// With no account connected the command fails. Only the start of the text is compared because the
// parser's own message follows it. " / " separates the reasons of several accounts, so it must not
// appear for one.
TEST_F(CmdHooksTest, InstallHooksFailsWithTheOnlyAccountsReasonAndStillSetsTheWish) {
  default_settings("{\"broken\": ");
  Answer a = call("install_hooks");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.text.rfind("기본: settings.json 을 읽을 수 없어 건드리지 않았어요: ", 0), 0u) << a.text;
  EXPECT_EQ(a.text.find(" / "), std::string::npos);
  EXPECT_EQ(read(default_claude() / "settings.json"), "{\"broken\": ");
  EXPECT_TRUE(saved_config().hooksWanted);
}

// The word after ".claude-" becomes the account's part of the address, here ".claude-work" to
// "claude@work".
TEST_F(CmdHooksTest, AccountHooksUseTheAccountWordInTheirUrl) {
  fs::path work = scanned_account(".claude-work");
  ASSERT_TRUE(call("install_hooks").ok);
  EXPECT_EQ(settings_of(work)["hooks"]["Stop"][0]["hooks"][0]["command"], command("work"));
  EXPECT_NE(url("work").find("/brisquarn/claude@work/"), std::string::npos);
}

// Hooks and status line are separate features in one file: taking out the first must leave the
// second with the same value and key order.
TEST_F(CmdHooksTest, RemoveHooksKeepsTheStatusLineAndClearsTheWish) {
  default_settings(R"({"statusLine":)" + kOwnLine + "}");
  ASSERT_TRUE(call("install_hooks").ok);
  json status = call_json("remove_hooks");
  EXPECT_EQ(status["installed"], false);
  EXPECT_EQ(status["statusline"], "ours");
  EXPECT_EQ(status["error"], nullptr);
  json settings = settings_of(default_claude());
  EXPECT_FALSE(settings.contains("hooks"));
  EXPECT_EQ(settings["statusLine"].dump(), json::parse(kOwnLine).dump());
  EXPECT_FALSE(saved_config().hooksWanted);
}

TEST_F(CmdHooksTest, EarlierSignedCommandHooksAreStaleUntilTheRepairButAPortChangeIsNot) {
  ASSERT_TRUE(call("install_hooks").ok);
  core_->config.lock()->port = 50000;
  EXPECT_EQ(call_json("hook_status")["accounts"][0]["current"], true);  // the command names no port

  // Changes the command of one event only, which is enough to make the whole account out of date.
  // It still counts as installed, because the earlier form is recognised as own.
  json settings = settings_of(default_claude());
  settings["hooks"]["PermissionRequest"][0]["hooks"][0]["command"] =
      "\"/opt/Tollvane/tollvane\" --hook-sig " + core_->config.lock()->signKey + " --hook-url " + url("기본");
  write(default_claude() / "settings.json", settings.dump());
  json stale = call_json("hook_status");
  EXPECT_EQ(stale["accounts"][0]["installed"], true);
  EXPECT_EQ(stale["accounts"][0]["current"], false);

  gate::ensure_hooks(*core_);
  json repaired = call_json("hook_status");
  EXPECT_EQ(repaired["accounts"][0]["current"], true);
  json hooks = settings_of(default_claude())["hooks"];
  // One group, not two: the repair replaces the old entry instead of adding beside it. The signing
  // key the old command carried must be gone from the whole section.
  ASSERT_EQ(hooks["PermissionRequest"].size(), 1u);
  EXPECT_EQ(hooks["PermissionRequest"][0]["hooks"][0]["command"], command("기본"));
  EXPECT_EQ(hooks.dump().find(core_->config.lock()->signKey), std::string::npos);
}

TEST_F(CmdHooksTest, UsedMeansClaudeCodeLeftSomethingInTheFolder) {
  fs::create_directories(default_claude());
  write(default_claude() / ".credentials.json", "{}");
  fs::create_directories(dir_ / "empty");
  // The config is changed behind the commands' back, so the account list has to be refreshed by
  // hand before the status can show the new folder.
  core_->config.lock()->extraClaudeDirs = {(dir_ / "empty").string()};
  refresh_claude_accounts(*core_);
  json status = call_json("hook_status");
  ASSERT_EQ(status["accounts"].size(), 2u);
  EXPECT_EQ(status["accounts"][0]["used"], true);
  // An added folder is listed even when empty, but does not count as used; the credentials file is
  // what makes the first one used. Its label is the plain folder name because that has no
  // ".claude-" start to strip.
  EXPECT_EQ(status["accounts"][1]["used"], false);
  EXPECT_EQ(status["accounts"][1]["auto"], false);
  EXPECT_EQ(status["accounts"][1]["label"], "empty");
}

// A plain file gets the same answer as a missing folder. A "sessions" folder alone is too little
// here, though the profile scan accepts it for a ".claude-" folder in the home directory.
TEST_F(CmdHooksTest, AddAccountRefusesWhatIsNotAClaudeCodeFolder) {
  fs::create_directories(dir_ / "only-sessions" / "sessions");
  fs::create_directories(dir_ / "bare");
  write(dir_ / "a-file", "x");
  struct Case {
    fs::path dir;
    std::string error;
  };
  const std::string not_claude = "Claude Code 설정 폴더가 아닌 것 같아요(settings.json·projects 가 없음)";
  for (const Case& c : std::vector<Case>{{dir_ / "missing", "폴더를 찾을 수 없어요"},
                                         {dir_ / "a-file", "폴더를 찾을 수 없어요"},
                                         {dir_ / "only-sessions", not_claude},
                                         {dir_ / "bare", not_claude}}) {
    Answer a = call("add_account", json{{"dir", c.dir.string()}});
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.text, c.error) << c.dir;
  }
  // A refusal must leave no trace: no stored folder and no event to the window.
  EXPECT_TRUE(core_->config.lock()->extraClaudeDirs.empty());
  EXPECT_EQ(fake_.emit_count(), 0u);
  EXPECT_FALSE(call("add_account").ok);  // the dir argument is required
}

TEST_F(CmdHooksTest, AddAccountStoresTheTrimmedFolderOnceAndInstallsWhatIsWanted) {
  fs::path added = dir_ / "other" / ".claude-extra";
  fs::create_directories(added);
  write(added / "settings.json", "{}");
  // With the wish already set, adding an account also installs its hooks, so the answer shows it
  // connected without a separate install_hooks.
  core_->config.lock()->hooksWanted = true;

  json status = call_json("add_account", json{{"dir", "  " + added.string() + "\t"}});
  // Adding the same folder again succeeds but stores nothing new. It still sends its event, which
  // is why two are expected below.
  ASSERT_TRUE(call("add_account", json{{"dir", added.string()}}).ok);

  EXPECT_EQ(saved_config().extraClaudeDirs, std::vector<std::string>{added.string()});
  ASSERT_EQ(status["accounts"].size(), 2u);
  EXPECT_EQ(status["accounts"][1]["dir"], added.string());
  EXPECT_EQ(status["accounts"][1]["auto"], false);
  EXPECT_EQ(status["accounts"][1]["installed"], true);
  EXPECT_EQ(settings_of(added)["hooks"]["Stop"][0]["hooks"][0]["command"], command("extra"));
  // The recorded events are read under the fake's mutex because commands may emit from another
  // thread.
  std::lock_guard lock(fake_.mutex);
  ASSERT_EQ(fake_.emitted.size(), 2u);
  EXPECT_EQ(fake_.emitted[0].event, "quarn://prefs");
  EXPECT_EQ(fake_.emitted[0].payload, "null");
}

TEST_F(CmdHooksTest, RemovedScannedFolderStaysHiddenAndComesBackOnlyAsAnAddedOne) {
  fs::path work = scanned_account(".claude-work");
  ASSERT_TRUE(call("install_hooks").ok);

  json status = call_json("remove_account", json{{"dir", work.string()}});
  // A scanned folder is in no list it could be deleted from, so it is remembered as hidden;
  // otherwise the next scan would bring it back. Its hooks are taken out too.
  EXPECT_EQ(saved_config().hiddenClaudeDirs, std::vector<std::string>{work.string()});
  EXPECT_EQ(status["accounts"].size(), 1u);
  EXPECT_EQ(gate::count_own_entries(settings_of(work)), 0u);
  EXPECT_EQ(fake_.emit_count(), 0u);

  // Adding it again puts it among the extra folders, and "auto" becomes false. The hidden entry
  // stays, so the folder is not listed a second time by the scan.
  json again = call_json("add_account", json{{"dir", work.string()}});
  ASSERT_EQ(again["accounts"].size(), 2u);
  EXPECT_EQ(again["accounts"][1]["auto"], false);
  EXPECT_EQ(saved_config().hiddenClaudeDirs, std::vector<std::string>{work.string()});

  // The second removal only has to take it off the extra list, and the hidden list must not gain a
  // duplicate.
  call_json("remove_account", json{{"dir", work.string()}});
  EXPECT_TRUE(saved_config().extraClaudeDirs.empty());
  EXPECT_EQ(saved_config().hiddenClaudeDirs, std::vector<std::string>{work.string()});
}

// The default folder cannot be hidden: after each removal it is still the one account listed. Only
// its hooks go.
TEST_F(CmdHooksTest, RemovingTheDefaultFolderChangesNoListButTakesItsHooksOut) {
  ASSERT_TRUE(call("install_hooks").ok);
  std::string upper = default_claude().string();
  // The cast to unsigned char is needed because toupper is undefined for negative values, which
  // bytes of a non-ASCII path can be.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  json status = call_json("remove_account", json{{"dir", upper}});
  EXPECT_TRUE(saved_config().hiddenClaudeDirs.empty());
  EXPECT_EQ(status["accounts"].size(), 1u);

  status = call_json("remove_account", json{{"dir", default_claude().string()}});
  EXPECT_TRUE(saved_config().hiddenClaudeDirs.empty());
  EXPECT_EQ(status["installed"], false);
  EXPECT_FALSE(settings_of(default_claude()).contains("hooks"));
}

// Both folders have a status line of the user's own, so nothing can be written and the command
// fails with the reasons joined in account order. The wish is still saved.
TEST_F(CmdHooksTest, InstallStatuslineFailsWithEveryAccountsReasonWhenNoneHasIt) {
  default_settings(R"({"statusLine":)" + kUserLine + "}");
  scanned_account(".claude-work", R"({"statusLine":)" + kUserLine + "}");
  Answer a = call("install_statusline");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.text, "기본: " + kHint + " / work: " + kHint);
  EXPECT_TRUE(saved_config().statuslineWanted);
}

TEST_F(CmdHooksTest, InstallStatuslineWritesTheRunningProgramIntoFreeFolders) {
  default_settings(R"({"statusLine":)" + kUserLine + "}");
  fs::path work = scanned_account(".claude-work");
  call("install_statusline");
  // The status line names the program that is really running, here the test binary, whereas the
  // hooks use the identity set in SetUp.
  auto exe = app_exe_path();
  ASSERT_TRUE(exe.ok());
  EXPECT_EQ(settings_of(work)["statusLine"]["command"], gate::statusline_command(*exe));
  EXPECT_EQ(settings_of(default_claude())["statusLine"].dump(), json::parse(kUserLine).dump());
  EXPECT_TRUE(saved_config().statuslineWanted);
}

TEST_F(CmdHooksTest, RemoveStatuslineTakesOnlyTheApplicationsOwn) {
  default_settings(R"({"statusLine":)" + kOwnLine + R"(,"a":1})");
  const std::string foreign = R"({"statusLine":)" + kUserLine + "}";
  fs::path work = scanned_account(".claude-work", foreign);
  core_->config.lock()->statuslineWanted = true;

  json status = call_json("remove_statusline");
  EXPECT_EQ(status["statusline"], "none");  // nobody's is ours: the default folder's owner
  EXPECT_EQ(status["accounts"][1]["statusline"], "foreign");
  // With the status line gone the other key stays, and the file is written with two-space
  // indentation and a final line break.
  EXPECT_EQ(read(default_claude() / "settings.json"), "{\n  \"a\": 1\n}\n");
  ASSERT_TRUE(status["backupPath"].is_string());
  EXPECT_EQ(fs::path(status["backupPath"].get<std::string>()).parent_path(), default_claude());
  EXPECT_EQ(read(work / "settings.json"), foreign);
  // Two entries mean that no backup was made in a folder where nothing was changed.
  EXPECT_EQ(std::distance(fs::directory_iterator(work), fs::directory_iterator()), 2);  // projects, settings.json
  EXPECT_FALSE(saved_config().statuslineWanted);
}

// Runs ensure_hooks three times. With both wishes off it may only repair what is already there;
// with hooks wanted it also fills accounts that have none; the last pass must find nothing to do.
// Five folders cover the cases: old hooks, a non-object file, a foreign status line, an own status
// line with an old path, and nothing of ours.
TEST_F(CmdHooksTest, EnsureHooksRepairsWhatIsInstalledAndAddsOnlyWhatIsWanted) {
  auto exe = app_exe_path();
  ASSERT_TRUE(exe.ok());
  const std::string old_line = R"({"type":"command","command":"\"/old/tollvane\" --statusline","padding":0})";
  // HTTP hooks of an earlier install for an old port, not wanted: turned into the forwarder's.
  default_settings(gate::build_hooks_section(json::object(), "http://127.0.0.1:1/brisquarn/claude/old", std::nullopt)
                       .dump());
  fs::path refused = scanned_account(".claude-array", "[]");
  fs::path foreign = scanned_account(".claude-foreign", R"({"statusLine":)" + kUserLine + "}");
  fs::path moved = scanned_account(".claude-moved", R"({"statusLine":)" + old_line + R"(,"a":1,"b":2})");
  fs::path untouched = scanned_account(".claude-none", R"({"a":1})");
  core_->config.lock()->statuslineWanted = false;
  core_->config.lock()->hooksWanted = false;

  gate::ensure_hooks(*core_);
  EXPECT_EQ(settings_of(default_claude())["hooks"]["Stop"][0]["hooks"][0]["command"], command("기본"));
  EXPECT_EQ(read(refused / "settings.json"), "[]");
  EXPECT_EQ(read(foreign / "settings.json"), R"({"statusLine":)" + kUserLine + "}");
  EXPECT_EQ(read(untouched / "settings.json"), R"({"a":1})");
  json rewritten = settings_of(moved);
  // The key order shows how the entry was replaced: from statusLine, a, b the old key is taken
  // out, the last key b moves into its place, and the new statusLine goes to the end.
  EXPECT_EQ(rewritten.dump(), R"({"b":2,"a":1,"statusLine":{"type":"command","command":)" +
                                  json(gate::statusline_command(*exe)).dump() + R"(,"padding":0}})");

  // Wanted now: an account without a settings file gets the file, without a backup.
  fs::path fresh = home() / ".claude-fresh";
  // For the scan a "sessions" folder is enough to make this an account, even without a settings
  // file.
  fs::create_directories(fresh / "sessions");
  core_->config.lock()->hooksWanted = true;
  *core_->lastBackupPath.lock() = std::nullopt;
  // The folder was made after the last scan, so the refresh has to come before ensure_hooks for it
  // to be seen.
  refresh_claude_accounts(*core_);
  gate::ensure_hooks(*core_);
  EXPECT_EQ(gate::count_own_entries(settings_of(fresh)), 13u);
  EXPECT_EQ(read(refused / "settings.json"), "[]");
  // A foreign status line does not stop the hooks: the folder gets its 13 entries, and its own
  // line stays unchanged.
  EXPECT_EQ(gate::count_own_entries(settings_of(foreign)), 13u);
  EXPECT_EQ(settings_of(foreign)["statusLine"].dump(), json::parse(kUserLine).dump());

  // A pass with nothing left to do writes nothing.
  std::map<fs::path, std::string> before;
  // Takes the path and content of the files under the home folder, so a changed file, a new one or
  // an extra backup would make the two maps differ.
  for (const auto& entry : fs::recursive_directory_iterator(home())) {
    if (entry.is_regular_file()) before[entry.path()] = read(entry.path());
  }
  gate::ensure_hooks(*core_);
  std::map<fs::path, std::string> after;
  for (const auto& entry : fs::recursive_directory_iterator(home())) {
    if (entry.is_regular_file()) after[entry.path()] = read(entry.path());
  }
  EXPECT_EQ(before, after);
}

}  // namespace
}  // namespace tv::app

namespace tv::app {
namespace {

// The order counts as well: the test below compares this list with the keys in the written file,
// so a new event has to be added at the place where it is written.
const std::vector<std::string> kClaudeEvents = {
    "SessionStart", "UserPromptSubmit", "PreToolUse",   "PostToolUse",   "PostToolUseFailure", "PermissionRequest",
    "PermissionDenied", "Notification", "Stop",        "StopFailure",   "SubagentStart",      "SubagentStop",
    "SessionEnd"};

// What Claude Code refuses in a hooks section: unknown events, groups without a hooks array,
// entries without a known type and its field, timeouts that are not positive whole numbers.
std::vector<std::string> hooks_section_problems(const json& hooks) {
  // Collects its findings instead of stopping at the first, so one failing test shows them
  // together. An empty result means the section is acceptable.
  std::vector<std::string> problems;
  if (!hooks.is_object()) return {"hooks is not an object"};
  for (const auto& [event, groups] : hooks.items()) {
    // An unknown event does not end the check; its groups are examined too and can add further
    // problems.
    if (std::find(kClaudeEvents.begin(), kClaudeEvents.end(), event) == kClaudeEvents.end()) problems.push_back(event + ": unknown event");
    if (!groups.is_array() || groups.empty()) {
      problems.push_back(event + ": not a list of matcher groups");
      continue;
    }
    for (const json& group : groups) {
      // The tests for presence and type come before the loop over "hooks", because indexing a
      // constant JSON object with a missing key is not allowed. An empty array is refused as well.
      if (!group.is_object() || !group.contains("hooks") || !group["hooks"].is_array() || group["hooks"].empty()) {
        problems.push_back(event + ": a group without a hooks array");
        continue;
      }
      if (group.contains("matcher") && !group["matcher"].is_string()) problems.push_back(event + ": matcher is not text");
      for (const json& entry : group["hooks"]) {
        const std::string type = entry.value("type", "");
        // The type decides which field must hold text: "command" for a command, "url" for http. A
        // null pointer marks an unknown type, for which no field is looked up.
        const char* field = type == "command" ? "command" : type == "http" ? "url" : nullptr;
        if (field == nullptr) problems.push_back(event + ": entry type '" + type + "'");
        else if (!entry.contains(field) || !entry[field].is_string() || entry[field].get<std::string>().empty()) problems.push_back(event + ": no " + field);
        // Parsed JSON marks whole numbers from 0 up as unsigned, so 5.5 (a fraction) and -1
        // (signed) fail the first test and 0 fails the second. Numbers built in code from a signed
        // int would fail too, so pass in parsed text.
        if (entry.contains("timeout") && !(entry["timeout"].is_number_unsigned() && entry["timeout"].get<std::uint64_t>() > 0)) {
          problems.push_back(event + ": timeout " + entry["timeout"].dump());
        }
      }
    }
  }
  return problems;
}

// Relies on the ordered JSON type; the default one would return the keys sorted by name.
std::vector<std::string> keys_in_order(const json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

// The setup guide's one press on a fresh profile: the hooks, then the status line, both through
// the commands the page calls.
TEST_F(CmdHooksTest, GuideConnectOnAFreshProfileWritesHooksClaudeCodeAccepts) {
  // Makes sure the wishes checked at the end come from the commands and not from the defaults.
  ASSERT_FALSE(core_->config.lock()->hooksWanted);
  fs::create_directories(default_claude());
  Answer hooks = call("install_hooks");
  ASSERT_TRUE(hooks.ok) << hooks.text;
  EXPECT_EQ(json::parse(hooks.text)["installed"], true);
  EXPECT_TRUE(json::parse(hooks.text)["error"].is_null());
  Answer line = call("install_statusline");
  ASSERT_TRUE(line.ok) << line.text;
  auto exe = app_exe_path();
  ASSERT_TRUE(exe.ok());

  json settings = settings_of(default_claude());
  // hooks stands first because it was installed first and the status line was appended to the
  // existing file.
  EXPECT_EQ(keys_in_order(settings), (std::vector<std::string>{"hooks", "statusLine"}));
  EXPECT_EQ(keys_in_order(settings["hooks"]), kClaudeEvents);
  EXPECT_EQ(hooks_section_problems(settings["hooks"]), std::vector<std::string>{});
  // Every event runs through the forwarder, which names only its mode.
  for (const std::string& event : kClaudeEvents) {
    EXPECT_EQ(settings["hooks"][event][0]["hooks"][0]["type"], "command") << event;
  }
  // The expected text ends after the mode, so an address, port or signing key in the command would
  // fail the comparison.
  EXPECT_EQ(settings["hooks"]["PreToolUse"][0]["hooks"][0]["command"], gate::exe_command_text(test::kTestExe) + " --hook claude");
  EXPECT_EQ(settings["statusLine"]["command"], gate::statusline_command(*exe));

  Config config = saved_config();
  EXPECT_TRUE(config.hooksWanted);
  EXPECT_TRUE(config.statuslineWanted);
}

// Proves that the validator can fail, without which its empty result above would mean little.
// Problems come in document order, and one entry can give two: the PreToolUse hook has no url and
// also a timeout of -1, while Notification has a matcher that is no text and an unknown type.
TEST(HooksSectionProblems, NamesWhatClaudeCodeWouldRefuse) {
  const json bad = json::parse(R"({
    "Stop": [{"hooks": [{"type": "http", "url": "http://x", "timeout": 5.5}]}],
    "OnLunch": [{"hooks": [{"type": "command", "command": "x"}]}],
    "Notification": [{"matcher": 1, "hooks": [{"type": "shell", "command": "x"}]}],
    "SessionEnd": [{"hooks": []}],
    "PreToolUse": [{"hooks": [{"type": "http", "timeout": -1}]}]
  })");
  EXPECT_EQ(hooks_section_problems(bad), (std::vector<std::string>{
                                             "Stop: timeout 5.5", "OnLunch: unknown event", "Notification: matcher is not text",
                                             "Notification: entry type 'shell'", "SessionEnd: a group without a hooks array",
                                             "PreToolUse: no url", "PreToolUse: timeout -1"}));
}

}  // namespace
}  // namespace tv::app
