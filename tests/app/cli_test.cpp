/*
 * Checks the command-line modes in two ways: the RunCli tests call functions inside the test
 * process, while the CliTest ones start the real executable and compare exit code, output,
 * settings files and cli.log. A test's state lives in its scratch folder, so a later run() sees
 * what an earlier one wrote, and several tests depend on that order, such as install before
 * status. The fixture's config.json starts with port, token and signKey alone; the tests then read
 * the fuller file the executable leaves. Where the port matters, a LoopbackStub plays the running
 * app or a stranger.
 */
#include "app/cli.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/cli_fixture.h"
#include "app/console.h"
#include "app/loopback_stub.h"
#include "team/codes.h"

namespace tv::app {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using test::LoopbackStub;
using test::StubReply;
using test::StubRequest;

// Kept without a line break because it is compared both with standard error, which adds one, and
// with a split log line, which has none.
const std::string kRefusal =
    "톨바네가 켜져 있어요 — 앱에서 하거나, 앱을 끈 뒤 다시 해 주세요(켜진 앱이 옛 설정으로 덮어써요)";

// The pointers in argv lead into args, which is taken by value so that the text is writable and
// lives until run_cli returns. An empty result means the arguments named no mode.
std::optional<int> cli(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  return run_cli(static_cast<int>(argv.size()), argv.data());
}

// Option names match exactly: another case, a longer word or missing dashes give no mode, just as
// no argument does.
TEST(RunCli, OnlyTheTablesOptionsAreModes) {
  EXPECT_FALSE(cli({"tollvane"}));
  EXPECT_FALSE(cli({"tollvane", "--HOOK"}));
  EXPECT_FALSE(cli({"tollvane", "--hooks"}));
  EXPECT_FALSE(cli({"tollvane", "hook"}));
}

TEST(RunCli, LogLineHoldsTimeOptionArrowAndResult) {
  EXPECT_EQ(cli_log_line("2025-01-02 03:04:05", "--remove-hooks", "removed from 0 account(s)"),
            "2025-01-02 03:04:05 --remove-hooks → removed from 0 account(s)\n");
}

class CliTest : public test::CliRunTest {
 protected:
  // Splits at line breaks and drops a last piece that has none, so an entry counts only once it is
  // fully written. Callers that use back() or an index need at least one entry in the log.
  std::vector<std::string> log_lines() {
    std::vector<std::string> lines;
    std::string text = read(data() / "cli.log");
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      lines.push_back(text.substr(start, end - start));
    }
    return lines;
  }

  json config() { return json::parse(read(data() / "config.json")); }

  static StubReply health(const std::string& body) { return {200, body, {}}; }
};

// The line break and two spaces in the search text demand that a mode starts its own indented
// line, not merely that it is mentioned. The space after "--hook " keeps "--hook-sig" from
// satisfying it.
TEST_F(CliTest, HelpListsTheModesInKoreanAndStartsNoWindow) {
  auto help = run({"--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_EQ(help.err, "");
  for (const char* mode : {"--hook ", "--hook-sig", "--statusline", "--hook-status", "--install-hooks", "--install-statusline",
                           "--remove-hooks", "--team-create", "--team-join", "--type-console", "--console-info", "--help"}) {
    EXPECT_NE(help.out.find(std::string("\n  ") + mode), std::string::npos) << mode;
  }
  EXPECT_NE(help.out.find("앱 창이 열려요"), std::string::npos);
  // Asking for help leaves no log entry, unlike the settings modes.
  EXPECT_FALSE(fs::exists(data() / "cli.log"));
}

TEST_F(CliTest, InstallHooksWritesThirteenEventsOnceAndLogsIt) {
  // A port nobody listens on, so a running app elsewhere never makes the mode refuse.
  const std::uint16_t port = closed_port();
  write_config(port);
  // The dash stands for no backup: the first run finds no settings file to copy, and the second
  // has nothing to change.
  const std::string done = "installed port=" + std::to_string(port) + " backup=-";
  auto first = run({"--install-hooks"});
  EXPECT_EQ(first.code, 0);
  EXPECT_EQ(first.out, done + "\n");
  json settings = json::parse(read(claude_settings()));
  EXPECT_EQ(settings["hooks"].size(), 13u);
  std::string command = settings["hooks"]["PermissionRequest"][0]["hooks"][0]["command"];
  EXPECT_EQ(command, std::string("\"") + TOLLVANE_EXE + "\" --hook claude");
  EXPECT_TRUE(config()["hooksWanted"].get<bool>());

  // Compared as raw text, so even a change of key order or spacing by the second run would fail.
  std::string before = read(claude_settings());
  auto second = run({"--install-hooks"});
  EXPECT_EQ(second.out, done + "\n");
  EXPECT_EQ(read(claude_settings()), before);

  auto lines = log_lines();
  ASSERT_EQ(lines.size(), 2u);
  // The result text goes into the pattern unescaped, which works because it holds only letters,
  // digits, spaces, "=" and "-".
  std::regex line(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d --install-hooks → )" + done);
  EXPECT_TRUE(std::regex_match(lines[0], line)) << lines[0];
  // The signing key never reaches the log.
  EXPECT_EQ(read(data() / "cli.log").find(config()["signKey"].get<std::string>()), std::string::npos);
}

// Valid JSON of the wrong kind is refused as well: the array stays as it was and, with the only
// account failing, hooksWanted stays false.
TEST_F(CliTest, InstallHooksLeavesAFileThatIsNoObject) {
  fs::create_directories(claude_settings().parent_path());
  write(claude_settings(), "[]");
  auto refused = run({"--install-hooks"});
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.out, "install failed: settings.json 이 객체가 아니라 건드리지 않았어요\n");
  EXPECT_EQ(read(claude_settings()), "[]");
  EXPECT_FALSE(config()["hooksWanted"].get<bool>());
}

// The exit code carries the answer for scripts, 2 for absent and 0 for present. Status runs are
// logged too, which makes three entries here: status, install, status.
TEST_F(CliTest, HookStatusTellsWhetherOwnHooksAreThere) {
  std::string path = claude_settings().string();
  auto before = run({"--hook-status"});
  EXPECT_EQ(before.code, 2);
  EXPECT_EQ(before.out, "installed=false settings=" + path + "\n");
  ASSERT_EQ(run({"--install-hooks"}).code, 0);
  auto after = run({"--hook-status"});
  EXPECT_EQ(after.code, 0);
  EXPECT_EQ(after.out, "installed=true settings=" + path + "\n");
  EXPECT_EQ(log_lines().size(), 3u);
}

// The refused modes would write settings that a running app could overwrite, so they end with code
// 3, nothing on standard output and the reason on standard error. --hook-status only reports, so
// it still answers while the stub is up.
TEST_F(CliTest, SettingsModesRefuseWhileTheAppRuns) {
  LoopbackStub app([](const StubRequest& r) { return health(r.path == "/health" ? "tollvane ok 1.0" : ""); });
  write_config(app.port());
  std::string config_before = read(data() / "config.json");
  for (const char* mode : {"--install-hooks", "--install-statusline", "--remove-hooks", "--team-create"}) {
    auto refused = run({mode});
    EXPECT_EQ(refused.code, 3) << mode;
    EXPECT_EQ(refused.out, "") << mode;
    EXPECT_EQ(refused.err, kRefusal + "\n") << mode;
    EXPECT_TRUE(log_lines().back().ends_with(std::string(" ") + mode + " → " + kRefusal)) << mode;
  }
  EXPECT_FALSE(fs::exists(claude_settings()));
  // The fixture wrote neither key, and get<bool>() on a missing one would throw, so this also
  // shows that a refused run may fill in defaults. It must not store the wish or a team.
  json after = config();
  EXPECT_FALSE(after["hooksWanted"].get<bool>());
  EXPECT_TRUE(after["team"].is_null());
  auto status = run({"--hook-status"});
  EXPECT_EQ(status.code, 2);
  EXPECT_EQ(status.err, "");
  EXPECT_EQ(app.requests().front().method, "GET");
}

// An answer on the port is not enough: the greeting "hello" with status 200 lets the install go
// on, whereas the "tollvane ok" body in the test above stops it.
TEST_F(CliTest, AnotherProgramOnThePortDoesNotCountAsTheApp) {
  LoopbackStub other([](const StubRequest&) { return health("hello"); });
  write_config(other.port());
  auto installed = run({"--install-hooks"});
  EXPECT_EQ(installed.code, 0);
  EXPECT_EQ(installed.out, "installed port=" + std::to_string(other.port()) + " backup=-\n");
}

TEST_F(CliTest, RemoveHooksOnACleanPcRemovesNothing) {
  auto removed = run({"--remove-hooks"});
  EXPECT_EQ(removed.code, 0);
  EXPECT_EQ(removed.out, "removed from 0 account(s)\n");
}

// Both files lose their entries, yet the count is 1, so the Codex file is not counted as an
// account. The wish stays set here, whereas the remove_hooks command inside the app clears it.
TEST_F(CliTest, RemoveHooksTakesCodexAndClaudeEntries) {
  ASSERT_EQ(run({"--install-hooks"}).code, 0);
  fs::create_directories(home() / ".codex");
  write(home() / ".codex" / "hooks.json",
        R"({"hooks":{"Stop":[{"hooks":[{"type":"command","command":"\")" TOLLVANE_EXE R"(\" --hook codex"}]}]}})");
  auto removed = run({"--remove-hooks"});
  EXPECT_EQ(removed.out, "removed from 1 account(s)\n");
  EXPECT_EQ(read(home() / ".codex" / "hooks.json"), "{}\n");
  EXPECT_FALSE(json::parse(read(claude_settings())).contains("hooks"));
  EXPECT_TRUE(config()["hooksWanted"].get<bool>());
}

// One unreadable account makes the exit code 1 although the default one got its status line, and
// the output names both results. The wish is stored despite the failure.
TEST_F(CliTest, InstallStatuslineNamesEachAccount) {
  fs::create_directories(home() / ".claude-work" / "projects");
  write(home() / ".claude-work" / "settings.json", "{oops");
  auto result = run({"--install-statusline"});
  EXPECT_EQ(result.code, 1);
  EXPECT_TRUE(result.out.starts_with("statusline 기본=Ours failed: work: settings.json 을 읽을 수 없어")) << result.out;
  EXPECT_TRUE(config()["statuslineWanted"].get<bool>());
}

TEST_F(CliTest, TeamCreateStoresTheTeamAndLogsNoCode) {
  auto bad = run({"--team-create", "http://relay.example.com"});
  EXPECT_EQ(bad.code, 1);
  EXPECT_EQ(bad.out, "team failed: 중계 서버 주소는 https:// 로 시작해야 해요\n");

  // The relay address loses its outer spaces and final slash, while the display name is stored
  // with its spaces.
  auto made = run({"--team-create", " https://relay.example.com/ ", "  Mina  "});
  EXPECT_EQ(made.code, 0);
  ASSERT_TRUE(made.out.starts_with("team ok code=HM1."));
  // "team ok code=" has 13 characters and the output ends in a line break, so the code is the
  // total length minus 14.
  std::string code = made.out.substr(13, made.out.size() - 14);
  EXPECT_EQ(code.size(), 68u);
  json team = config()["team"];
  std::vector<std::string> keys;
  // The ordered JSON type keeps the file's key order, so the comparison below checks order as well
  // as names.
  for (const auto& item : team.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"relay", "code", "displayName", "shareFolders", "memberId", "signSeed",
                                            "pins", "approvers", "talkers"}));
  EXPECT_EQ(team["code"], code);
  EXPECT_EQ(team["relay"], "https://relay.example.com");
  EXPECT_EQ(team["displayName"], "  Mina  ");
  EXPECT_TRUE(log_lines().back().ends_with("--team-create → team ok code=HM1.…(hidden)"));
  EXPECT_EQ(read(data() / "cli.log").find(code), std::string::npos);

  // An existing team is not overwritten.
  auto again = run({"--team-join", code, "https://other.example.com"});
  EXPECT_EQ(again.code, 1);
  EXPECT_TRUE(again.out.starts_with("team failed: 이미 팀에 들어가 있어요")) << again.out;
  EXPECT_EQ(config()["team"], team);
}

// With "-" the code comes from standard input and is picked out of the surrounding invitation
// text; only the code itself is stored. Without arguments and with empty input there is no code to
// find, and no team is stored.
TEST_F(CliTest, TeamJoinReadsTheCodeFromStandardInputAndStoresItAlone) {
  std::string code = team::new_team_code();
  auto missing = run({"--team-join"});
  EXPECT_EQ(missing.code, 1);
  EXPECT_TRUE(missing.out.starts_with("team failed: 초대 코드를 찾지 못했어요")) << missing.out;
  EXPECT_TRUE(config()["team"].is_null());

  auto joined = run({"--team-join", "-", "https://relay.example.com", "PC"}, "초대 안내: " + code + " 입니다\n");
  EXPECT_EQ(joined.code, 0);
  EXPECT_EQ(joined.out, "team ok code=" + code + "\n");
  EXPECT_EQ(config()["team"]["code"], code);
  EXPECT_EQ(config()["team"]["displayName"], "PC");
}

TEST_F(CliTest, TeamJoinRefusalsLeaveTheSettingsFileAsItWas) {
  std::string good = team::new_team_code();
  // The first run completes the fixture's short file as every start does; refusals change it no more.
  run({"--hook-status"});
  std::string before = read(data() / "config.json");
  // The third case has both a bad code and a bad address and expects the code's message, which
  // fixes the order of the checks. The second cuts a good code to 60 characters to reach the
  // length message.
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"--team-join", "nonsense", "https://relay.test", "x"},
       "team failed: 초대 코드를 찾지 못했어요 — 팀원에게 받은 초대 안내문(또는 코드)을 그대로 붙여 넣어 주세요\n"},
      {{"--team-join", good.substr(0, 60), "https://relay.test", "x"}, "team failed: 초대 코드 길이가 맞지 않아요\n"},
      {{"--team-join", "nonsense", "ftp://relay.test", "x"},
       "team failed: 초대 코드를 찾지 못했어요 — 팀원에게 받은 초대 안내문(또는 코드)을 그대로 붙여 넣어 주세요\n"},
      {{"--team-join", good, "http://192.168.0.2", "x"}, "team failed: 중계 서버 주소는 https:// 로 시작해야 해요\n"},
  };
  for (const Case& c : cases) {
    auto refused = run(c.args);
    EXPECT_EQ(refused.code, 1) << c.args[1];
    EXPECT_EQ(refused.out, c.out) << c.args[1];
    EXPECT_EQ(read(data() / "config.json"), before) << c.args[1];
  }
}

TEST_F(CliTest, ConsoleModesCheckTheirArguments) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err;
  };
  const std::string attach =
      "그 세션의 터미널에 붙지 못했어요(PID 42) — 앱 밖에서 연 터미널에는 글을 넣을 수 없어요. 앱 안 터미널에서 이어 열어 주세요\n";
  // Unusable process numbers give code 2 without a message; 4294967296 is 2^32, one more than 32
  // bits can hold, while "+42" is read as 42. Key names are case-sensitive, and an unknown one is
  // reported before attaching is tried. --console-info gives 0 even when it finds nothing to
  // print.
  std::vector<Case> cases{
      {{"--type-console"}, 2, ""},
      {{"--type-console", "abc"}, 2, ""},
      {{"--type-console", "4294967296"}, 2, ""},
      {{"--type-console", "-1"}, 2, ""},
      {{"--type-console", "+42"}, 1, attach},
      {{"--type-console", "42", "--key", "esc"}, 1, attach},
      {{"--type-console", "42", "--key", "ESC"}, 1, "모르는 키예요\n"},
      {{"--type-console", "42", "--key", "enter"}, 1, "모르는 키예요\n"},
      {{"--console-info", "12", "x", "34"}, 0, ""},
  };
  for (const Case& c : cases) {
    auto done = run(c.args, "hello\n");
    EXPECT_EQ(done.code, c.code) << c.args.size();
    EXPECT_EQ(done.err, c.err);
    EXPECT_EQ(done.out, "");
  }
  EXPECT_FALSE(fs::exists(data() / "cli.log"));
}

}  // namespace
}  // namespace tv::app
