// Typing into terminals: typedPending and lastInput, whole messages with bracketed paste and
// the delayed Enter, the interrupt key, the sleep, and the pruning of finished terminals.
#include "term/pty_fixture.h"

#include "core/core.h"

namespace tv::test {
namespace {

// Every test that types into a session builds on these helpers. open_agent() answers 0 when
// opening fails, after recording the failure, so a test goes on with an id that will not match its
// terminal.
class PtySendTest : public PtyTest {
 protected:
  // A fake agent resumed as the session, logging its input raw; answers its id once ready.
  std::uint32_t open_agent(const std::string& session, const std::string& kind = "claude") {
    auto opened = call("term_open", open_args(kind, session));
    EXPECT_TRUE(opened.ok) << opened.text;
    if (!opened.ok) return 0;
    std::uint32_t id = Json::parse(opened.text)["id"];
    // Only the other kinds are expected to print READY. Waiting for it here lets a test write at
    // once and compare input_log() byte for byte.
    if (kind != "shell") {
      EXPECT_TRUE(output_has(id, "READY"));
    }
    return id;
  }

  bool logged(const std::string& text) {
    // Polls, because a write can return before the bytes have gone through the pty and into the
    // agent's log.
    return eventually([&] { return input_log().find(text) != std::string::npos; });
  }

  void make_waiting(const std::string& session) {
    Adventurer waiting;
    waiting.id = session;
    waiting.terminalWait = true;
    app().core.sessions.lock()->items.push_back(waiting);
  }
};

TEST_F(PtySendTest, TypedPendingFollowsTheLastMeaningfulByteWritten) {
  std::uint32_t id = open_agent("abc-123");
  struct Step {
    const char* bytes;
    bool pending;
  };
  // The steps share one terminal, so each also rests on the state the last one left. "\r" clears
  // the flag, but the "\n" ending "abc\n" does not. "\x15" and "\x08" clear it, and the tab and
  // the empty write after that leave it false.
  const std::vector<Step> steps = {
      {"abc", true},   {"\r", false},     {"abc\n", true}, {"\x1b[A", true}, {"\x15", false},
      {"x", true},     {"\x7f", true},    {"\x08", false}, {"\t", false},    {"", false},
  };
  for (const auto& step : steps) {
    ASSERT_TRUE(term::term_write_bytes(terms(), id, step.bytes).ok());
    EXPECT_EQ(entry(id)->typedPending, step.pending) << "after writing " << Json(step.bytes).dump();
  }
}

TEST_F(PtySendTest, FailedWriteKeepsLastInputAndAnEmptyWriteSetsIt) {
  std::uint32_t id = open_agent("abc-123");
  auto before = entry(id)->lastInput;
  // lastInput counts milliseconds. Without this wait the write could be stamped with the same
  // value as `before`, and the EXPECT_GT below would fail.
  ASSERT_TRUE(eventually([&] { return platform::now_ms() > before; }));
  ASSERT_TRUE(term::term_write_bytes(terms(), id, "").ok());
  auto written = entry(id)->lastInput;
  EXPECT_GT(written, before);
  ASSERT_TRUE(call("term_kill", Json{{"id", id}}).ok);
  ASSERT_TRUE(exited(id));
  EXPECT_EQ(term::term_write_bytes(terms(), id, "x").error(), "이미 끝난 터미널이에요");
  EXPECT_EQ(entry(id)->lastInput, written);
}

TEST_F(PtySendTest, MultiLineTextIsOnePasteAndEnterComesAfterThePause) {
  std::uint32_t id = open_agent("abc-123");
  // Starts as true so that the test also fails if the pause is never called.
  bool enter_before_pause = true;
  auto pause = [&] {
    // Wait for the end marker of the paste first. Looking for "\r" while the log is still behind
    // would prove little.
    EXPECT_TRUE(logged("\x1b[201~"));
    enter_before_pause = input_log().find('\r') != std::string::npos;
  };
  ASSERT_TRUE(term::term_send_text(terms(), "abc-123", "a\r\nb\r\n", pause).ok());
  EXPECT_FALSE(enter_before_pause);
  ASSERT_TRUE(logged("\r"));
  // "a\r\nb\r\n" becomes "a\nb": the line break inside stays as "\n" and the trailing one is
  // dropped. The single "\r" at the end is the Enter sent after the pause.
  EXPECT_EQ(input_log(), "\x1b[200~a\nb\x1b[201~\r");
  EXPECT_FALSE(entry(id)->typedPending);
}

TEST_F(PtySendTest, SentTextLosesControlsThatCouldEndThePasteOrPressEnter) {
  open_agent("abc-123");
  // The escape byte, the "\r" and the "\x03" are removed, the tab stays, and the last line break
  // is dropped. What is left is one line, so it goes out without paste markers.
  ASSERT_TRUE(call("session_send", Json{{"sessionId", "abc-123"}, {"text", "x\x1b[201~\rrm -rf\x03\ty\n"}}).ok);
  ASSERT_TRUE(logged("y\r"));
  EXPECT_EQ(input_log(), "x[201~rm -rf\ty\r");
}

TEST_F(PtySendTest, SendTextRules) {
  // Trailing line breaks go, however many there are, while spaces count as text. A lone "\r"
  // vanishes and joins its neighbours, "a\rb" to "ab". The escape byte is dropped but "\x7f"
  // passes.
  EXPECT_EQ(term::sendable_text("a\r\nb\r\n\n"), "a\nb");
  EXPECT_EQ(term::sendable_text("\r\n\n\r\n"), "");
  EXPECT_EQ(term::sendable_text("  "), "  ");
  EXPECT_EQ(term::sendable_text("a\rb"), "ab");
  EXPECT_EQ(term::sendable_text("\x1b[200~가\x7f"), "[200~가\x7f");
}

TEST_F(PtySendTest, EmptyTextIsRefusedAndNothingIsWritten) {
  std::uint32_t id = open_agent("abc-123");
  auto refused = call("session_send", Json{{"sessionId", "abc-123"}, {"text", "\n\r\n"}});
  EXPECT_EQ(refused.text, "보낼 말이 비어 있어요");
  // Even an empty write moves lastInput, so its still being equal to the start time shows that no
  // write happened.
  EXPECT_EQ(entry(id)->lastInput, entry(id)->started);
}

TEST_F(PtySendTest, SessionsWithoutAnAgentTerminalAreRefused) {
  open_agent("in-shell", "shell");  // a shell carries the id but is never typed into
  for (const char* sid : {"nobody", "in-shell"}) {
    EXPECT_EQ(call("session_send", Json{{"sessionId", sid}, {"text", "hi"}}).text,
              "앱 안 터미널에서 연 세션에만 보낼 수 있어요");
    EXPECT_EQ(call("session_interrupt", Json{{"sessionId", sid}}).text, "앱 안 터미널에서 연 세션만 멈출 수 있어요");
    EXPECT_EQ(call("session_sleep", Json{{"sessionId", sid}}).text, "앱 안 터미널에서 연 세션만 잠재울 수 있어요");
  }
}

TEST_F(PtySendTest, WaitingSessionRefusesSendAndSleepButNotInterrupt) {
  open_agent("abc-123");
  make_waiting("abc-123");
  const std::string waits = "지금 이 세션에 권한 창·질문이 떠 있어요 — 먼저 결재하거나 답한 뒤에 보내 주세요";
  EXPECT_EQ(call("session_send", Json{{"sessionId", "abc-123"}, {"text", "hi"}}).text, waits);
  EXPECT_EQ(call("session_sleep", Json{{"sessionId", "abc-123"}}).text, waits);
  // "null" is the answer of a command that succeeded with nothing to return.
  EXPECT_EQ(call("session_interrupt", Json{{"sessionId", "abc-123"}}).text, "null");
  ASSERT_TRUE(logged("\x1b"));
  // The whole log is compared, so this also shows that the refused send and sleep wrote nothing.
  EXPECT_EQ(input_log(), "\x1b");
}

TEST_F(PtySendTest, TheHigherOfTwoTerminalsOfASessionIsTheTarget) {
  std::uint32_t low = open_agent("abc-123");
  std::uint32_t high = open_agent("abc-123");
  EXPECT_EQ(term::term_find_by_session(terms(), "abc-123"), high);
  ASSERT_TRUE(call("term_kill", Json{{"id", high}}).ok);
  ASSERT_TRUE(exited(high));
  // A finished terminal stays in the list but is passed over, so the session falls back to the
  // older one that still runs.
  EXPECT_EQ(term::term_find_by_session(terms(), "abc-123"), low);
  EXPECT_EQ(term::term_find_by_pid(terms(), *entry(low)->pid), low);
  ASSERT_TRUE(call("term_kill", Json{{"id", low}}).ok);
  ASSERT_TRUE(exited(low));
  EXPECT_EQ(call("session_send", Json{{"sessionId", "abc-123"}, {"text", "hi"}}).text,
            "앱 안 터미널에서 연 세션에만 보낼 수 있어요");
}

TEST_F(PtySendTest, SleepIsRefusedWhileTextIsTypedAndOtherwiseEndsTheAgent) {
  // The script's last command is the comparison, so the agent exits with 0 only if the line it
  // read was exactly "/exit".
  set_env("PTY_TEST_RUN", "printf 'READY\\n'; read line; printf 'GOT:%s|\\n' \"$line\"; [ \"$line\" = /exit ]");
  std::uint32_t id = open_agent("abc-123");
  unset_env("PTY_TEST_RUN");
  ASSERT_TRUE(call("term_write", Json{{"id", id}, {"data", "half"}}).ok);
  EXPECT_EQ(call("session_sleep", Json{{"sessionId", "abc-123"}}).text,
            "입력 칸에 쓰다 만 글이 있어요 — 보내거나 지운 뒤에 잠재워 주세요");
  // Ctrl-U clears typedPending and also erases "half" from the terminal's line. Otherwise the
  // agent would read "half/exit" and exit with 1.
  ASSERT_TRUE(call("term_write", Json{{"id", id}, {"data", "\x15"}}).ok);
  // Called directly rather than through session_sleep so that an empty pause can be passed in.
  ASSERT_TRUE(term::term_sleep(terms(), app().handle, "abc-123", [] {}).ok());
  EXPECT_TRUE(output_has(id, "GOT:/exit|"));
  ASSERT_TRUE(exited(id));
  auto slept = entry(id);
  EXPECT_TRUE(slept->slept);
  EXPECT_EQ(slept->code, 0u);
  EXPECT_TRUE(shell().wait_for_event(std::string(kTermListEvent), "\"slept\":true"));

  // Nine more finished terminals: the slept one stays, the first of the nine goes.
  std::vector<std::uint32_t> finished;
  for (int i = 0; i < 9; ++i) {
    finished.push_back(open_running("exit 0"));
    // Waiting for each exit before the next opening keeps the exit times in the order of the ids,
    // which decides who is pruned.
    ASSERT_TRUE(exited(finished.back()));
  }
  EXPECT_TRUE(entry(id));
  EXPECT_FALSE(entry(finished.front()));
  for (std::size_t i = 1; i < finished.size(); ++i) EXPECT_TRUE(entry(finished[i])) << i;
}

TEST(PtyPrune, KeepsTheLastEightFinishedAndTheLastSixteenSleptByExitTimeThenId) {
  std::map<std::uint32_t, term::Term> map;
  auto add = [&](std::uint32_t id, std::optional<std::uint64_t> exited, bool slept) {
    term::Term t;
    t.id = id;
    t.exited = exited;
    t.slept = slept;
    map.emplace(id, std::move(t));
  };
  // Ids 1..9 finished; 4 and 2 ended in the same millisecond, the earliest of all.
  for (std::uint32_t id : {1u, 3u, 5u, 6u, 7u, 8u, 9u}) add(id, 100 + id, false);
  add(4, 50, false);
  add(2, 50, false);
  add(10, std::nullopt, false);
  add(11, 10, true);
  // Nine finished terminals that were not slept compete for eight places. Ids 2 and 4 tie at 50,
  // so the lower id goes. Id 10 still runs and is not counted, and id 11 has the earliest exit but
  // falls under the limit for slept ones.
  term::prune_finished(map);
  EXPECT_FALSE(map.contains(2));
  for (std::uint32_t id : {1u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 11u}) EXPECT_TRUE(map.contains(id)) << id;

  std::map<std::uint32_t, term::Term> with_slept;
  // Leaves `map` empty for the next case; add() holds a reference to it, so it must stay the same
  // object.
  map.swap(with_slept);
  for (std::uint32_t id = 1; id <= 10; ++id) add(id, id, id <= 3);
  // Three slept and seven others are each within their own limit. With one shared limit of eight,
  // two would be gone.
  term::prune_finished(map);
  EXPECT_EQ(map.size(), 10u);

  // Slept ones are kept too, but only the last sixteen: the monitor sleeps terminals on its own.
  map.clear();
  for (std::uint32_t id = 1; id <= 20; ++id) add(id, 100 + id, true);
  add(21, std::nullopt, true);
  term::prune_finished(map);
  // Of twenty slept and finished terminals the four earliest go, and id 21, which still runs,
  // comes on top: 16 + 1.
  EXPECT_EQ(map.size(), 17u);
  for (std::uint32_t id = 1; id <= 4; ++id) EXPECT_FALSE(map.contains(id)) << id;
  for (std::uint32_t id = 5; id <= 21; ++id) EXPECT_TRUE(map.contains(id)) << id;
}

}  // namespace
}  // namespace tv::test
