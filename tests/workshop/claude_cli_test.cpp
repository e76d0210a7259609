// One run of claude's command line against the scripted claude: argv, folder, environment,
// input, output texts, exit codes and the time limit.
#include "workshop/claude_cli.h"

#include <signal.h>

#include "chat/agent_env.h"
#include "support/eventually.h"
#include "workshop/workshop_fixture.h"

namespace tv::test {
namespace {

using namespace workshop;

// Runs run_claude_cli against the fake claude found through PATH and checks what the child
// received and what the caller gets back. run() fills in arguments, folder, optional input and a
// limit in seconds, and hands over the test that picks the variables to withhold.
// FAKE_CLAUDE_MCP_MODE has to be set before run(), because the child reads it from its
// environment. Where the fake leaves a grandchild behind, its pid comes from a file and
// process_gone() is polled until it has ended.
class ClaudeCliTest : public WorkshopTest {
 protected:
  Result<std::string> run(std::vector<std::string> args, std::string cwd = {}, std::optional<std::string> input = {},
                          unsigned limit = 40) {
    return run_claude_cli({std::move(args), std::move(cwd), std::move(input), limit},
                          [](std::string_view name) { return chat::is_agent_env_var(name); });
  }

  // Gone, or a zombie waiting for whoever reaps orphans here.
  static bool process_gone(pid_t pid) {
    // Signal 0 delivers nothing and only asks whether the process can be signalled.
    if (::kill(pid, 0) != 0) return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The command name stands in parentheses and may itself contain ")", so the last one counts.
    // In "12 (a) b) Z 1" the state letter Z is two places after it.
    std::size_t close = line.rfind(')');
    // If the process vanishes before its stat file is read, the line is empty and the answer is
    // false; the polling caller then asks again.
    return close != std::string::npos && line.size() > close + 2 && line[close + 2] == 'Z';
  }

  pid_t grandchild() {
    std::ifstream in(dir_ / "grandchild.pid");
    // Stays 0 or becomes 0 when no number can be read. The tests stop on that, since kill() takes
    // 0 to mean the caller's own process group.
    pid_t pid = 0;
    in >> pid;
    return pid;
  }
};

TEST_F(ClaudeCliTest, PassesArgvFolderInputAndEnvironmentWithoutAgentVariables) {
  set_env("CLAUDECODE", "1");
  set_env("claude_pid", "7");
  set_env("CLAUDE_CODE_ENTRYPOINT", "cli");
  set_env("TV_KEPT", "yes");
  fs::path work = dir_ / "work dir";
  fs::create_directories(work);
  // The semicolon and space in the name and the $(x) in the input would be split or expanded by a
  // shell; they must arrive unchanged.
  auto out = run({"mcp", "add-json", "srv;rm -rf", "-", "--scope", "project"}, work.string(),
                 R"j({"command":"node","args":["$(x)"]})j");
  // Done before the first ASSERT, because a failed one leaves the test at once and would leave the
  // variables set.
  for (const char* name : {"CLAUDECODE", "claude_pid", "CLAUDE_CODE_ENTRYPOINT", "TV_KEPT"}) unset_env(name);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(*out, "Added stdio MCP server srv;rm -rf to project config");
  std::vector<Json> log = runs();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["argv"], Json::array({"mcp", "add-json", "srv;rm -rf", "-", "--scope", "project"}));
  EXPECT_EQ(log[0]["cwd"], work.string());
  EXPECT_EQ(log[0]["stdin"], R"j({"command":"node","args":["$(x)"]})j");
  const Json& env = log[0]["env"];
  EXPECT_FALSE(env.contains("CLAUDECODE"));
  EXPECT_FALSE(env.contains("claude_pid"));
  EXPECT_FALSE(env.contains("CLAUDE_CODE_ENTRYPOINT"));
  EXPECT_EQ(env.value("TV_KEPT", ""), "yes");
  EXPECT_EQ(env.value("PATH", ""), std::string(TOLLVANE_FAKE_CLAUDE_MCP_DIR) + ":/usr/bin:/bin");
  EXPECT_TRUE(fs::exists(work / ".mcp.json"));
}

TEST_F(ClaudeCliTest, OutputTextsAndExitCodes) {
  struct Case {
    const char* mode;
    bool ok;
    std::string text;
  };
  std::string korean;
  // The fake prints 1000 syllables of three bytes each and 600 are expected back, so the cut must
  // fall between whole characters.
  for (int i = 0; i < 600; ++i) korean += "가";
  // Text from standard error follows a line break even when standard output is empty, and its
  // outer blanks are trimmed. Output that is not UTF-8 becomes empty text but stays a success, as
  // the exit code is 0.
  const Case cases[] = {
      {"stderr", true, "\nonly on stderr"},
      {"silent-1", false, ""},
      {"korean-2", false, korean},
      {"garbage", true, ""},
  };
  for (const Case& c : cases) {
    set_env("FAKE_CLAUDE_MCP_MODE", c.mode);
    auto out = run({"mcp", "get", "x"});
    EXPECT_EQ(out.ok(), c.ok) << c.mode;
    EXPECT_EQ(out ? *out : out.error(), c.text) << c.mode;
  }
  unset_env("FAKE_CLAUDE_MCP_MODE");
  auto missing = run({"mcp", "get", "nothing"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "\nNo MCP server found with name: nothing");  // standard error only
}

TEST_F(ClaudeCliTest, RunawayOutputIsReadToTheEndButNotAllKept) {
  set_env("FAKE_CLAUDE_MCP_MODE", "flood");
  auto out = run({"mcp", "get", "x"});
  ASSERT_TRUE(out) << out.error();
  // Of 20 MiB written, 8 MiB (8,388,608 bytes) are kept. Reading has to go on after that, or the
  // child would block on a full pipe and not reach its exit.
  EXPECT_EQ(out->size(), std::size_t{8} << 20);
}

TEST_F(ClaudeCliTest, NoProgramOrNoFolderStartsNothing) {
  fs::create_directories(dir_ / "empty-bin");
  set_env("PATH", (dir_ / "empty-bin").string());
  auto none = run({"mcp", "get", "x"});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), kNoClaudeText);
  // With the program found again, the next failure can only come from the missing folder.
  set_env("PATH", std::string(TOLLVANE_FAKE_CLAUDE_MCP_DIR) + ":/usr/bin:/bin");
  auto no_dir = run({"mcp", "get", "x"}, (dir_ / "missing").string());
  ASSERT_FALSE(no_dir);
  EXPECT_FALSE(no_dir.error().empty());
  EXPECT_NE(no_dir.error(), kNoClaudeText);
  EXPECT_TRUE(runs().empty());
}

TEST_F(ClaudeCliTest, TimeLimitEndsTheWholeGroup) {
  set_env("FAKE_CLAUDE_MCP_MODE", "hang");
  set_env("FAKE_CLAUDE_MCP_PIDFILE", (dir_ / "grandchild.pid").string());
  auto out = run({"mcp", "get", "x"}, {}, std::nullopt, 1);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "1초 안에 끝나지 않았어요");
  pid_t pid = grandchild();
  ASSERT_GT(pid, 0);
  // Ending just the started child would leave this grandchild running. It dies a moment after the
  // call returns, hence the polling.
  EXPECT_TRUE(eventually([&] { return process_gone(pid); }));
}

TEST_F(ClaudeCliTest, AnswerOfAChildWhoseGrandchildHoldsItsPipes) {
  set_env("FAKE_CLAUDE_MCP_MODE", "linger");
  set_env("FAKE_CLAUDE_MCP_PIDFILE", (dir_ / "grandchild.pid").string());
  // With an hour as the limit, the answer has to come from the child's own exit; waiting for the
  // pipes to close would hang on the grandchild that holds them.
  auto out = run({"mcp", "get", "x"}, {}, std::nullopt, 3600);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(*out, "ok");
  pid_t pid = grandchild();
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(eventually([&] { return process_gone(pid); }));
}

}  // namespace
}  // namespace tv::test
