// Real terminals: the child's environment, the output events and the kept output, sizes, the
// commands on open and finished terminals, and that no child outlives its terminal or the app.
#include "term/pty_fixture.h"

#include "app/cmd_term.h"
#include "app/quit.h"

namespace tv::test {
namespace {

TEST_F(PtyTest, ShellTerminalGetsTheTerminalVariablesAndNoAgentOnes) {
  // CLAUDECODE makes the app look as if it was itself started under an agent. The next test leaves
  // it unset and sees the last two of these variables pass through.
  set_env("CLAUDECODE", "1");
  set_env("CLAUDE_CODE_X", "1");
  set_env("ANTHROPIC_BASE_URL", "http://127.0.0.1:1");
  set_env("MCP_SERVER_X", "1");
  // The title's "sh" comes from the last part of this path.
  set_env("SHELL", "/bin/sh");
  auto opened = call("term_open", open_args("shell"));
  ASSERT_TRUE(opened.ok) << opened.text;
  Json info = Json::parse(opened.text);
  EXPECT_EQ(info["id"], 1);
  EXPECT_EQ(info["kind"], "shell");
  EXPECT_EQ(info["title"], "sh · " + dir_.filename().string());
  EXPECT_TRUE(info["pid"].is_number());
  EXPECT_TRUE(info["exited"].is_null());
  EXPECT_TRUE(shell().wait_for_event(std::string(kTermListEvent), "\"id\":1"));

  auto wrote = call("term_write", Json{{"id", 1},
                                       {"data", "echo \"[$HEMLAR_TERM $TERM $COLORTERM]\"; "
                                                "env | grep -c -e ^CLAUDECODE= -e ^CLAUDE_CODE_ -e ^MCP_ -e ^ANTHROPIC_BASE_URL= | sed 's/^/count=/'\r"}});
  ASSERT_TRUE(wrote.ok) << wrote.text;
  // The shell may echo the typed command, but that echo holds "$HEMLAR_TERM" and "count=/", not
  // the expanded values. These texts can therefore only come from the command having run.
  EXPECT_TRUE(output_has(1, "[1 xterm-256color truecolor]"));
  EXPECT_TRUE(output_has(1, "count=0"));
}

TEST_F(PtyTest, AgentVariablesOtherThanTheAgentsOwnPassWhenNotUnderAnAgent) {
  set_env("ANTHROPIC_BASE_URL", "http://127.0.0.1:1");
  set_env("MCP_SERVER_X", "1");
  std::uint32_t id = open_running("echo \"[$ANTHROPIC_BASE_URL|$MCP_SERVER_X]\"");
  EXPECT_TRUE(output_has(id, "[http://127.0.0.1:1|1]"));
}

TEST_F(PtyTest, ThreeMebibytesArriveWholeAndTheSnapshotKeepsTheLastMebibyte) {
  // 3145728 bytes divide evenly by three, so base64 makes exactly 4194304 characters without
  // padding, and -w0 keeps line breaks out. END adds the last three.
  std::uint32_t id = open_running("head -c 3145728 /dev/urandom | base64 -w0; printf END");
  ASSERT_TRUE(exited(id));
  ASSERT_TRUE(output_has(id, "END"));
  std::string all = output(id);
  EXPECT_EQ(all.size(), 4194304u + 3u);
  auto snapshot = call("term_snapshot", Json{{"id", id}});
  ASSERT_TRUE(snapshot.ok);
  std::string kept = decode_base64(Json::parse(snapshot.text).get<std::string>());
  ASSERT_EQ(kept.size(), term::kOutputCap);
  // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of this size.
  EXPECT_TRUE(kept == all.substr(all.size() - term::kOutputCap));
}

TEST_F(PtyTest, OutputRingKeepsExactlyTheLastBytesAcrossWraps) {
  term::OutputRing ring;
  std::string written;
  // The second step brings the total to the cap plus 990, so the first 990 bytes must drop out.
  // The fifth is larger than the whole ring in one append, and the last adds a single byte to a
  // full ring.
  for (std::size_t step : {std::size_t{1000}, term::kOutputCap - 10, std::size_t{7}, std::size_t{5000},
                           term::kOutputCap + 3, std::size_t{1}}) {
    std::string chunk(step, '\0');
    // The letters run on across chunks, so kept bytes that are shifted or joined in the wrong
    // place no longer match.
    for (std::size_t i = 0; i < step; ++i) chunk[i] = static_cast<char>('a' + (written.size() + i) % 26);
    ring.append(chunk);
    written += chunk;
    std::size_t keep = std::min(written.size(), term::kOutputCap);
    ASSERT_TRUE(ring.bytes() == written.substr(written.size() - keep)) << "after " << step;
  }
}

TEST_F(PtyTest, SizesAreClampedAtOpeningAndResize) {
  auto args = open_args("shell");
  args["cols"] = 10;
  args["rows"] = 1000;
  // Each `read x` holds the script until the test presses Enter, so the next `stty size` runs
  // after the resize.
  set_env("PTY_TEST_RUN", "stty size; read x; stty size; read x; stty size");
  auto opened = call("term_open", args);
  unset_env("PTY_TEST_RUN");
  ASSERT_TRUE(opened.ok) << opened.text;
  std::uint32_t id = Json::parse(opened.text)["id"];
  // stty prints rows before columns: 1000 rows are cut to 300 and 10 columns are raised to 20.
  EXPECT_TRUE(output_has(id, "300 20"));
  ASSERT_TRUE(call("term_resize", Json{{"id", id}, {"cols", 0}, {"rows", 0}}).ok);
  ASSERT_TRUE(call("term_write", Json{{"id", id}, {"data", "\r"}}).ok);
  // Zero is accepted and raised to the smallest size, 5 rows by 20 columns.
  EXPECT_TRUE(output_has(id, "5 20"));
  ASSERT_TRUE(call("term_resize", Json{{"id", id}, {"cols", 900}, {"rows", 40}}).ok);
  ASSERT_TRUE(call("term_write", Json{{"id", id}, {"data", "\r"}}).ok);
  // Each side is clamped by itself: 900 columns become 500 while 40 rows stay.
  EXPECT_TRUE(output_has(id, "40 500"));
}

TEST_F(PtyTest, FinishedTerminalRefusesWritesAndIgnoresResizeAndKill) {
  std::uint32_t id = open_running("printf bye; exit 3");
  ASSERT_TRUE(exited(id));
  auto e = entry(id);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->code, 3u);
  // The master side is given up once the child has ended, yet the entry and its kept output
  // remain, as the snapshot below shows.
  EXPECT_FALSE(e->master);
  auto wrote = call("term_write", Json{{"id", id}, {"data", "x"}});
  EXPECT_FALSE(wrote.ok);
  EXPECT_EQ(wrote.text, "이미 끝난 터미널이에요");
  EXPECT_EQ(call("term_resize", Json{{"id", id}, {"cols", 80}, {"rows", 24}}).text, "null");
  EXPECT_EQ(call("term_kill", Json{{"id", id}}).text, "null");
  EXPECT_TRUE(output_has(id, "bye"));
  auto snapshot = call("term_snapshot", Json{{"id", id}});
  EXPECT_EQ(decode_base64(Json::parse(snapshot.text).get<std::string>()), "bye");
}

TEST_F(PtyTest, KilledChildIsListedFinishedWithTheSignalCode) {
  std::uint32_t id = open_running("read x");
  ASSERT_TRUE(call("term_kill", Json{{"id", id}}).ok);
  ASSERT_TRUE(exited(id));
  // A child ended by a signal is given 128 plus the signal's number, here 9 for SIGKILL, which the
  // list shows as 137.
  EXPECT_EQ(entry(id)->code, 128u + 9u);
  Json list = Json::parse(call("term_list", Json::object()).text);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["code"], 137);
  EXPECT_TRUE(list[0]["exited"].is_number());
}

TEST_F(PtyTest, UnknownIdsAndBadArgumentsAnswerTheirTexts) {
  struct Case {
    const char* command;
    Json args;
    bool ok;
    std::string text;
  };
  const std::string not_found = "터미널을 찾지 못했어요";
  // On an unknown id, snapshot and close succeed with null while resize, kill and write fail. No
  // terminal is open yet, so the cases with bad values also show that arguments are checked before
  // the lookup: `cols` of 70000 is reported although id 1 does not exist. The overlong text for
  // session "s" is likewise refused for its length, one byte over the limit.
  const std::vector<Case> cases = {
      {"term_snapshot", Json{{"id", 99}}, true, "null"},
      {"term_close", Json{{"id", 99}}, true, "null"},
      {"term_resize", Json{{"id", 99}, {"cols", 80}, {"rows", 24}}, false, not_found},
      {"term_kill", Json{{"id", 99}}, false, not_found},
      {"term_write", Json{{"id", 99}, {"data", "x"}}, false, not_found},
      {"term_write", Json{{"id", "1"}, {"data", "x"}}, false,
       "`term_write` 명령의 `id` 값이 잘못됐어요: 받은 값은 문자열 \"1\", 받을 수 있는 값은 0 이상의 정수"},
      {"term_kill", Json{{"id", 4294967296}}, false,
       "`term_kill` 명령의 `id` 값이 잘못됐어요: 받은 값은 정수 4294967296, 받을 수 있는 값은 0 이상 4294967295 이하의 정수"},
      {"term_resize", Json{{"id", 1}, {"cols", 70000}, {"rows", 24}}, false,
       "`term_resize` 명령의 `cols` 값이 잘못됐어요: 받은 값은 정수 70000, 받을 수 있는 값은 0 이상 65535 이하의 정수"},
      {"term_write", Json{{"id", 1}}, false,
       "`term_write` 명령에 꼭 있어야 할 `data` 값이 없어요"},
      {"term_open", Json{{"cwd", 5}}, false,
       "`term_open` 명령의 `cwd` 값이 잘못됐어요: 받은 값은 정수 5, 받을 수 있는 값은 문자열"},
      {"session_send", Json{{"sessionId", "s"}, {"text", std::string((1 << 20) + 1, 'a')}}, false,
       "한 번에 보낼 수 있는 글은 1MiB 까지예요"},
      {"session_interrupt", Json{{"sessionId", nullptr}}, false,
       "`session_interrupt` 명령의 `sessionId` 값이 잘못됐어요: 받은 값은 null, 받을 수 있는 값은 문자열"},
  };
  for (const auto& c : cases) {
    auto got = call(c.command, c.args);
    // The arguments are cut to 80 characters because one case carries more than a mebibyte.
    EXPECT_EQ(got.ok, c.ok) << c.command << " " << c.args.dump().substr(0, 80);
    EXPECT_EQ(got.text, c.text) << c.command;
  }
  std::uint32_t id = open_running("read x");
  auto big = call("term_write", Json{{"id", id}, {"data", std::string((1 << 20) + 1, 'a')}});
  EXPECT_EQ(big.text, "한 번에 보낼 수 있는 글은 1MiB 까지예요");
  // An oversized write to a live terminal must not count as input either.
  EXPECT_EQ(entry(id)->lastInput, entry(id)->started);
}

TEST_F(PtyTest, ClosingEndsTheChildAndItsDescendantsAndListsAgain) {
  // One descendant in the child's group, one that job control put into a group of its own.
  std::uint32_t id = open_running("sleep 1000 & echo \"kid=$!\"; set -m; sleep 1000 & echo \"job=$!\"; wait");
  // "job=" is printed last, so once it has arrived "kid=" is there too.
  ASSERT_TRUE(output_has(id, "job="));
  std::string out = output(id);
  // The 4 skips "kid=", and stoul stops at the first character that is not a digit.
  auto kid = static_cast<std::uint32_t>(std::stoul(out.substr(out.find("kid=") + 4)));
  auto job = static_cast<std::uint32_t>(std::stoul(out.substr(out.find("job=") + 4)));
  // Read before closing, since the entry is gone right afterwards.
  std::uint32_t pid = *entry(id)->pid;
  // Opening already sent list events, so only a higher count proves that closing sent another.
  std::size_t lists = 0;
  for (const auto& e : shell().record().events) lists += e.event == kTermListEvent;
  EXPECT_EQ(call("term_close", Json{{"id", id}}).text, "null");
  EXPECT_FALSE(entry(id));
  EXPECT_TRUE(eventually([&] { return process_ended(pid) && process_ended(kid) && process_ended(job); }));
  std::size_t after = 0;
  for (const auto& e : shell().record().events) after += e.event == kTermListEvent;
  EXPECT_GT(after, lists);
  EXPECT_EQ(call("term_list", Json::object()).text, "[]");
}

std::size_t open_descriptors() {
  std::size_t count = 0;
  // The iterator's own descriptor is counted too, but in every call alike, so two counts can still
  // be compared.
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

TEST_F(PtyTest, ClosedAndFinishedTerminalsLeaveNoDescriptorOpen) {
  std::uint32_t warm = open_running("exit 0");  // the first opening sets up what stays for the app's life
  ASSERT_TRUE(exited(warm));
  call("term_close", Json{{"id", warm}});
  const std::size_t before = open_descriptors();
  std::uint32_t running = open_running("read x");
  std::uint32_t finishing = open_running("exit 0");
  ASSERT_TRUE(exited(finishing));
  EXPECT_EQ(call("term_close", Json{{"id", running}}).text, "null");
  // One terminal was closed while running; the other finished and is still listed, so its entry
  // must not hold a descriptor either. Polled, as the release may come after the answer to
  // term_close.
  EXPECT_TRUE(eventually([&] { return open_descriptors() <= before; })) << open_descriptors() << " > " << before;
}

TEST_F(PtyTest, StoppingEndsEveryChildAndRefusesNewTerminals) {
  std::uint32_t first = open_running("read x");
  std::uint32_t second = open_running("sleep 1000");
  std::uint32_t a = *entry(first)->pid;
  std::uint32_t b = *entry(second)->pid;
  app::stop_terminals(app());
  // No polling here: stop_terminals() must not return before the children have ended.
  EXPECT_TRUE(process_ended(a));
  EXPECT_TRUE(process_ended(b));
  auto refused = call("term_open", open_args("shell"));
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.text, "앱이 끝나는 중이라 터미널을 열 수 없어요");
}

TEST_F(PtyTest, QuitCountsLiveTerminals) {
  std::uint32_t id = open_running("read x");
  EXPECT_EQ(app::quit_check(app()).open, 1u);
  ASSERT_TRUE(call("term_kill", Json{{"id", id}}).ok);
  ASSERT_TRUE(exited(id));
  // The finished terminal is no longer counted, though nothing has closed it.
  EXPECT_EQ(app::quit_check(app()).open, 0u);
}

TEST_F(PtyTest, SplitCharacterArrivesOverTwoEvents) {
  // The three bytes of "가" with a pause between the first and the rest.
  std::uint32_t id = open_running("stty -echo; printf '\\352'; read x; printf '\\260\\200'");
  // The first byte, octal 352 or 0xEA, must arrive by itself and not be held back until the
  // character is complete.
  ASSERT_TRUE(output_has(id, "\xea"));
  // Releases `read x`. Echo is off, so the Enter does not put bytes of its own between the two
  // parts.
  ASSERT_TRUE(call("term_write", Json{{"id", id}, {"data", "\r"}}).ok);
  EXPECT_TRUE(output_has(id, "가"));
}

}  // namespace
}  // namespace tv::test
