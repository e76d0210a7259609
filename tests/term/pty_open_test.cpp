// Opening terminals: the kinds' programs and arguments, session id rules, folders, accounts,
// the limit of live terminals and the ids.
#include "term/pty_fixture.h"

#include "core/accounts.h"
#include "term/term_open.h"

namespace tv::test {
namespace {

// Opens terminals through the term_open command, as a caller of the app would, on top of the fake
// shell and agents of PtyTest.
class PtyOpenTest : public PtyTest {
 protected:
  shell::CommandResult open(const std::string& kind, std::optional<std::string> resume = std::nullopt,
                            std::optional<std::string> account = std::nullopt) {
    // The account stays null in the arguments unless one is given.
    auto args = open_args(kind, std::move(resume));
    if (account) args["account"] = *account;
    return call("term_open", args);
  }

  // Use only on a successful opening; a refusal's text is a message, not JSON.
  std::uint32_t id_of(const shell::CommandResult& opened) { return Json::parse(opened.text)["id"]; }

  // The folder has to exist before the refresh, which then makes "work" known as an account.
  void add_work_account() {
    fs::create_directories(home() / ".claude-work" / "projects");
    refresh_claude_accounts(core());
  }
};

TEST_F(PtyOpenTest, AgentKindsRunTheirProgramsWithTheirArguments) {
  struct Case {
    const char* kind;
    std::optional<std::string> resume;
    const char* argv;
    std::string title;
  };
  const std::string folder = dir_.filename().string();
  // The bar ends the printed arguments, so "ARGV:|" proves that there were none. login-claude does
  // not pass the resume value to the program, yet still reports it as the session id.
  const std::vector<Case> cases = {
      {"claude", "abc-123", "ARGV:--resume abc-123|", "Claude · " + folder},
      {"claude", std::nullopt, "ARGV:|", "Claude · " + folder},
      {"codex", "0199-abc", "ARGV:resume 0199-abc|", "Codex · " + folder},
      {"login-claude", "ignored", "ARGV:/login|", "Claude Code 로그인"},
      {"login-codex", std::nullopt, "ARGV:login|", "Codex 로그인"},
  };
  for (const auto& c : cases) {
    auto opened = open(c.kind, c.resume);
    ASSERT_TRUE(opened.ok) << c.kind << ": " << opened.text;
    Json info = Json::parse(opened.text);
    EXPECT_EQ(info["title"], c.title);
    EXPECT_EQ(info["sid"], c.resume ? Json(*c.resume) : Json(nullptr));
    EXPECT_TRUE(output_has(info["id"], c.argv)) << c.kind;
  }
}

TEST_F(PtyOpenTest, SessionIdsMustBeLettersDigitsAndDashesStartingWithALetterOrDigit) {
  struct Case {
    std::string resume;
    bool claude_ok;
    bool codex_ok;
  };
  // An id of 80 characters passes for both and one of 81 only for codex. A leading dash is refused
  // because the program would read the id as an option.
  const std::vector<Case> cases = {
      {"abc-123", true, true},
      {std::string(80, 'a'), true, true},
      {std::string(81, 'a'), false, true},
      {"a_b", false, false},
      {"", false, false},
      {"--dangerously-skip-permissions", false, false},
      {"-x", false, false},
      {"a b", false, false},
  };
  for (const auto& c : cases) {
    auto claude = open("claude", c.resume);
    EXPECT_EQ(claude.ok, c.claude_ok) << c.resume;
    if (!c.claude_ok) {
      EXPECT_EQ(claude.text, "세션 id 가 올바르지 않아요");
    }
    auto codex = open("codex", c.resume);
    EXPECT_EQ(codex.ok, c.codex_ok) << c.resume;
    if (!c.codex_ok) {
      EXPECT_EQ(codex.text, "세션 번호가 이상해요");
    }
    // Accepted openings leave an agent that goes on reading its input, so each is closed before
    // the next row.
    for (const auto* opened : {&claude, &codex}) {
      if (opened->ok) call("term_close", Json{{"id", id_of(*opened)}});
    }
  }
}

// The same "a_b" that both agents refuse is accepted here, since a shell never gets it as an
// argument.
TEST_F(PtyOpenTest, ResumeOfAShellOnlyBecomesItsSessionId) {
  auto opened = open("shell", "a_b");
  ASSERT_TRUE(opened.ok) << opened.text;
  EXPECT_EQ(Json::parse(opened.text)["sid"], "a_b");
}

TEST_F(PtyOpenTest, MissingProgramsFolderAndKindAnswerTheirTexts) {
  fs::remove(bin_ / "claude");
  fs::remove(bin_ / "codex");
  // Removing the fakes from bin is not enough if programs are also looked for below the home
  // folder, so HOME points elsewhere until these checks are done.
  set_env("HOME", (dir_ / "empty-home").string());
  EXPECT_EQ(open("claude").text, "claude 를 찾지 못했어요 — Claude Code 가 설치돼 있나요?(npm i -g @anthropic-ai/claude-code)");
  EXPECT_EQ(open("login-claude").text, "claude 를 찾지 못했어요 — Claude Code 가 설치돼 있나요?");
  EXPECT_EQ(open("codex").text, "codex 를 찾지 못했어요 — 시작 도우미에서 'Codex 설치'를 먼저 눌러 주세요");
  EXPECT_EQ(open("login-codex").text, "codex 를 찾지 못했어요 — 시작 도우미에서 'Codex 설치'를 먼저 눌러 주세요");
  EXPECT_EQ(open("powershell").text, "알 수 없는 터미널 종류예요");
  set_env("HOME", home().string());

  auto args = open_args("shell");
  // A missing folder and an empty string give one and the same answer, and so does the path of an
  // existing file below.
  for (const std::string& cwd : {(dir_ / "nowhere").string(), (bin_ / "claude-missing").string(), std::string()}) {
    args["cwd"] = cwd;
    EXPECT_EQ(call("term_open", args).text, "폴더를 찾을 수 없어요") << cwd;
  }
  args["cwd"] = (bin_ / "login-sh").string();
  EXPECT_EQ(call("term_open", args).text, "폴더를 찾을 수 없어요");
}

TEST_F(PtyOpenTest, FailedOpeningsStillUseUpAnId) {
  auto first = open("shell");
  ASSERT_TRUE(first.ok);
  EXPECT_EQ(id_of(first), 1u);
  // The unknown kind fails but has already taken id 2, so the next terminal gets 3. Ids are never
  // handed out twice this way.
  EXPECT_FALSE(open("nonsense").ok);
  auto next = open("shell");
  ASSERT_TRUE(next.ok);
  EXPECT_EQ(id_of(next), 3u);
}

TEST_F(PtyOpenTest, TitleUsesTheFolderNameWithoutTrailingSeparators) {
  fs::create_directories(dir_ / "proj");
  auto args = open_args("shell");
  // The slash at the end must not leave the title without a name: it still says proj, while cwd is
  // answered exactly as it was given. The first half of the title is the file name of SHELL.
  args["cwd"] = (dir_ / "proj").string() + "/";
  auto opened = call("term_open", args);
  ASSERT_TRUE(opened.ok) << opened.text;
  Json info = Json::parse(opened.text);
  EXPECT_EQ(info["title"], "login-sh · proj");
  EXPECT_EQ(info["cwd"], (dir_ / "proj").string() + "/");
}

TEST_F(PtyOpenTest, AccountsSetTheClaudeFolderOnlyForKnownOnes) {
  add_work_account();
  struct Case {
    std::optional<std::string> account;
    std::string kind;
    std::string cfg;
  };
  // The fake agent prints "unset" when CLAUDE_CONFIG_DIR is absent. The default account, an
  // unknown one and none at all leave it so, and codex does not get it even with a known account.
  const std::vector<Case> cases = {
      {"기본", "claude", "CFG:unset|"},
      {"work", "claude", "CFG:" + (home() / ".claude-work").string() + "|"},
      {"work", "login-claude", "CFG:" + (home() / ".claude-work").string() + "|"},
      {"work", "codex", "CFG:unset|"},
      {"nobody", "claude", "CFG:unset|"},
      {std::nullopt, "claude", "CFG:unset|"},
  };
  for (const auto& c : cases) {
    auto opened = open(c.kind, std::nullopt, c.account);
    ASSERT_TRUE(opened.ok) << opened.text;
    EXPECT_TRUE(output_has(id_of(opened), c.cfg)) << c.kind << " " << c.account.value_or("-");
    call("term_close", Json{{"id", id_of(opened)}});
  }
}

TEST_F(PtyOpenTest, UnderAnAgentTheEndpointAndMcpVariablesGoButTheAccountFolderStays) {
  add_work_account();
  // This variable marks the app as started under an agent, which is when the endpoint and MCP
  // variables are taken out of the new terminal's environment.
  set_env("CLAUDE_CODE_ENTRYPOINT", "cli");
  set_env("ANTHROPIC_BASE_URL", "http://127.0.0.1:1");
  set_env("MCP_SERVER_X", "1");
  // ${NAME-none} prints none only for a variable that is not set, so one passed on with an empty
  // value would fail the match.
  set_env("PTY_TEST_RUN",
          "printf '[%s|%s|%s|%s]\\n' \"${ANTHROPIC_BASE_URL-none}\" \"${MCP_SERVER_X-none}\" "
          "\"${CLAUDE_CODE_ENTRYPOINT-none}\" \"$CLAUDE_CONFIG_DIR\"");
  auto opened = open("claude", std::nullopt, "work");
  ASSERT_TRUE(opened.ok) << opened.text;
  EXPECT_TRUE(output_has(id_of(opened), "[none|none|none|" + (home() / ".claude-work").string() + "]"));
}

TEST_F(PtyOpenTest, TwentyFifthLiveTerminalIsRefusedUntilOneEnds) {
  // Each shell waits for a line that never comes and so stays live. The variable applies to every
  // opening in this test and is put back in TearDown.
  set_env("PTY_TEST_RUN", "read x");
  std::vector<std::uint32_t> ids;
  for (std::size_t i = 0; i < term::kMaxLive; ++i) {
    auto opened = open("shell");
    ASSERT_TRUE(opened.ok) << i << ": " << opened.text;
    ids.push_back(id_of(opened));
  }
  auto refused = open("shell");
  EXPECT_EQ(refused.text, "터미널이 이미 24개 돌고 있어요 — 안 쓰는 것을 닫고 다시 열어 주세요");
  ASSERT_TRUE(call("term_kill", Json{{"id", ids.front()}}).ok);
  // The end is waited for because the process may outlast the answer to term_kill. Nothing calls
  // term_close here: the ended process alone frees the place.
  ASSERT_TRUE(exited(ids.front()));
  EXPECT_TRUE(open("shell").ok);
}

TEST_F(PtyOpenTest, InstallersRunNpmWithTheFixedPackageInTheLoginShell) {
  write_program("npm", "#!/bin/sh\nprintf 'NPM:%s|\\n' \"$*\"\n");
  auto opened = open("install-claude");
  ASSERT_TRUE(opened.ok) << opened.text;
  std::uint32_t id = id_of(opened);
  EXPECT_EQ(Json::parse(opened.text)["title"], "Claude Code 설치");
  EXPECT_TRUE(output_has(id, "NPM:install -g --prefix " + home().string() + "/.local @anthropic-ai/claude-code|"));
  EXPECT_TRUE(output_has(id, "PATH 에 이 폴더를 더해 주세요: " + home().string() + "/.local/bin"));
  EXPECT_TRUE(output_has(id, "끝났어요. 톨바네의 시작 도우미에서 Claude Code 로그인을 눌러 주세요."));

  // Replaces npm with one that fails. The terminal still opens, and the failure shows only in its
  // output.
  write_program("npm", "#!/bin/sh\nexit 1\n");
  auto failed = open("install-codex");
  ASSERT_TRUE(failed.ok) << failed.text;
  EXPECT_TRUE(output_has(id_of(failed), "설치하지 못했어요 — 위의 npm 메시지를 봐 주세요"));
  // Looked at after the failure text has arrived, so that the closing message would not be missed
  // just for being late.
  EXPECT_EQ(output(id_of(failed)).find("끝났어요"), std::string::npos);
}

TEST(PtyEnv, AgentVariableNames) {
  // Names match in either case. CLAUDECODE counts as a whole name, while CLAUDE_CODE_ counts as a
  // beginning, even with nothing after it.
  for (const char* name : {"CLAUDECODE", "claudecode", "CLAUDE_PID", "CLAUDE_CODE_", "CLAUDE_CODE_ENTRYPOINT",
                           "claude_agent_sdk_x", "CLAUDE_PREVIEW_Y"}) {
    EXPECT_TRUE(term::is_agent_env_var(name)) << name;
  }
  // CLAUDE_CONFIG_DIR must not match, or the chosen account would be lost. MCP and endpoint names
  // are not covered by this function, although an opening under an agent removes such variables
  // too.
  for (const char* name : {"", "CLAUDE", "CLAUDE_CONFIG_DIR", "CLAUDECODEX", "MCP_X", "ANTHROPIC_BASE_URL", "XCLAUDECODE"}) {
    EXPECT_FALSE(term::is_agent_env_var(name)) << name;
  }
}

}  // namespace
}  // namespace tv::test
