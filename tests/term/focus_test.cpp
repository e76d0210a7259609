/*
 * Checks the rules behind the watcher with plain values, then runs its two steps, idle_step and
 * console_step, against a test app without a display. Idle time and clock are passed in as
 * numbers, so ten minutes away take no real time. In idle_step the separate rules meet: an absence
 * that has ended and was long enough leads to a count of what waits, its text, an event and
 * perhaps a notification. The away state has to live across calls, since one call begins the
 * absence and a later one ends it.
 */
#include "term/focus.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "gate/notify_fixture.h"
#include "platform/desktop.h"
#include "platform/platform.h"

namespace tv::test {
namespace {

// Hours are a start and an end in minutes of the day, start included and end not: with {540,
// 1080}, 540 is quiet and 1080 is not. A start after the end wraps over midnight, so {1320, 420}
// covers 1439 and 0 but not 420. Equal values cover nothing, and neither does a list without
// exactly two.
TEST(QuietHours, CoverTheirRangeAlsoAcrossMidnight) {
  struct Case {
    std::vector<std::uint16_t> hours;
    unsigned minute;
    bool quiet;
  };
  const std::vector<Case> cases = {
      {{540, 1080}, 539, false}, {{540, 1080}, 540, true},  {{540, 1080}, 1079, true},
      {{540, 1080}, 1080, false}, {{1320, 420}, 1319, false}, {{1320, 420}, 1320, true},
      {{1320, 420}, 1439, true},  {{1320, 420}, 0, true},      {{1320, 420}, 419, true},
      {{1320, 420}, 420, false},  {{1320, 420}, 600, false},   {{600, 600}, 600, false},
      {{600, 600}, 0, false},     {{}, 600, false},            {{600}, 600, false},
      {{0, 1440, 600}, 600, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(term::quiet_hours_cover(c.hours, c.minute), c.quiet)
        << c.hours.size() << " values, minute " << c.minute;
  }
}

// Characters are dropped from the front until a letter, number or opening bracket, and spaces from
// the end. Letters go beyond ASCII, so "é" and Hangul stay; bytes that are not valid UTF-8 go like
// symbols. A title of symbols alone becomes empty.
TEST(TrimTitlePrefix, DropsLeadingSymbolsKeepsLettersNumbersAndBrackets) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"✳ Claude Code", "Claude Code"},
      {"⠂ [proj] fixing tests ", "[proj] fixing tests"},
      {"* (a) b", "(a) b"},
      {"  가나다  ", "가나다"},
      {"★ 3 files", "3 files"},
      {"é-clair", "é-clair"},
      {"\xff\xfe abc", "abc"},
      {"✳✳✳", ""},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(term::trim_title_prefix(in), out) << in;
}

// The kind decides how far a window can be trusted to show one console: a single terminal has one,
// a tabbed one hides which tab is meant. Other programs and an empty class are none.
TEST(TerminalKind, KnownEmulatorsByClassIgnoringCase) {
  EXPECT_EQ(term::terminal_kind("XTerm"), term::TerminalKind::single);
  EXPECT_EQ(term::terminal_kind("Alacritty"), term::TerminalKind::single);
  EXPECT_EQ(term::terminal_kind("Gnome-terminal"), term::TerminalKind::tabbed);
  EXPECT_EQ(term::terminal_kind("kitty"), term::TerminalKind::tabbed);
  EXPECT_EQ(term::terminal_kind("Code"), term::TerminalKind::none);
  EXPECT_EQ(term::terminal_kind(""), term::TerminalKind::none);
}

// The arguments are idle seconds, whether it is quiet time, and now in milliseconds. A value comes
// back on return alone, and then it is the length of the absence in milliseconds.
TEST(AwayTransition, AwayAfterFiveIdleMinutesOrQuietHoursBackAfterFiveMinutes) {
  term::AwayState state;
  EXPECT_FALSE(term::away_transition(state, 299, false, 1'000'000));
  EXPECT_FALSE(state.away);
  EXPECT_FALSE(term::away_transition(state, 300, false, 1'000'000));
  EXPECT_TRUE(state.away);
  // 1,000,000 less 300 idle seconds, or 300,000 ms, gives 700,000.
  EXPECT_EQ(state.since, 700'000u) << "an idle absence begins at the last input";
  EXPECT_FALSE(term::away_transition(state, 900, false, 1'600'000)) << "still away";
  // Measured from the start that was kept: 1,300,000 - 700,000 = 600,000. The call in between did
  // not move it.
  auto back = term::away_transition(state, 0, false, 1'300'000);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, 600'000u);
  EXPECT_FALSE(state.away);

  // Quiet hours begin the absence now; a return under five minutes later says nothing.
  EXPECT_FALSE(term::away_transition(state, 0, true, 2'000'000));
  EXPECT_TRUE(state.away);
  EXPECT_EQ(state.since, 2'000'000u);
  EXPECT_FALSE(term::away_transition(state, 0, true, 2'500'000)) << "quiet counts as absent";
  // 299,999 ms after the start, one short of five minutes: nothing is reported, but the away state
  // still ends.
  EXPECT_FALSE(term::away_transition(state, 0, false, 2'299'999));
  EXPECT_FALSE(state.away);

  term::AwayState early;
  // 400 idle seconds are 400,000 ms, more than the clock's 100,000. An unsigned subtraction would
  // wrap to a huge value, so the start stops at 0.
  EXPECT_FALSE(term::away_transition(early, 400, false, 100'000));
  EXPECT_EQ(early.since, 0u) << "never before 1970";
}

TEST(WelcomeBack, CountsAndText) {
  // Approvals come to 3: two pending requests in the first session and the terminal wait of the
  // second. The third session also waits in the terminal, but its question card makes it count as
  // a question instead.
  std::vector<Adventurer> sessions(4);
  sessions[0].pending.resize(2);
  sessions[1].terminalWait = true;  // waits in the terminal without a question: one approval
  sessions[2].terminalWait = true;
  sessions[2].question = QuestionCard{};
  sessions[3].unseen = true;
  auto counts = term::waiting_counts(sessions);
  EXPECT_EQ(counts.approvals, 3u);
  EXPECT_EQ(counts.questions, 1u);
  EXPECT_EQ(counts.finished, 1u);

  // The braces hold approvals, questions and finished, in that order. A zero count is left out of
  // the text, and three zeros give an empty one. The flag swaps the word used for approvals.
  EXPECT_EQ(term::welcome_back_text({2, 0, 1}, false), "결재 2 · 끝남 1");
  EXPECT_EQ(term::welcome_back_text({3, 1, 1}, true), "헴라 3 · 질문 1 · 끝남 1");
  EXPECT_EQ(term::welcome_back_text({0, 1, 0}, false), "질문 1");
  EXPECT_EQ(term::welcome_back_text({0, 0, 0}, false), "");
}

TEST(ParentPid, FromProc) {
  EXPECT_EQ(platform::parent_pid(static_cast<std::uint32_t>(::getpid())),
            static_cast<std::uint32_t>(::getppid()));
  EXPECT_FALSE(platform::parent_pid(0xFFFFFFF0u));
}

// Runs the watcher's steps by hand on one away state, with DISPLAY removed before the base fixture
// is set up.
class WatcherTest : public ShellAppTest {
 protected:
  void SetUp() override {
    tv::platform::unset_env("DISPLAY");
    ShellAppTest::SetUp();
  }

  // Ten minutes away, then back with two requests of one session and one finished session.
  void come_back_after_ten_minutes() {
    {
      auto list = core().sessions.lock();
      Adventurer& s1 = session_in(*list, "s1");
      for (std::uint64_t id : {1, 2}) {
        PendingAsk ask;
        ask.reqId = id;
        s1.pending.push_back(std::move(ask));
      }
      // A finished session, as the session monitor leaves it: returned and unseen.
      Adventurer& s2 = session_in(*list, "s2");
      s2.status = SessionStatus::returned;
      s2.updated = platform::now_ms();
      s2.unseen = true;
    }
    // 600 idle seconds at 1,600,000 put the start at 1,000,000. The return at 1,605,000 makes
    // 605,000 ms, reported as 10 whole minutes. The lock on the sessions is released before this
    // point, as the step has to count them.
    term::idle_step(app(), away_, 600, 1'600'000);
    term::idle_step(app(), away_, 0, 1'605'000);
  }

  std::vector<shell::Emitted> welcome_events() { return events_named("quarn://welcome-back"); }

  Locked<term::AwayState> away_;
};

TEST_F(WatcherTest, WelcomeBackEventAndNotification) {
  come_back_after_ten_minutes();
  auto events = welcome_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload, R"({"mins":10,"text":"결재 2 · 끝남 1"})");
  auto shown = notices();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].title, "10분 동안 기다린 일");
  EXPECT_EQ(shown[0].body, "결재 2 · 끝남 1");
  EXPECT_EQ(attention_requests(), 1u);
}

// The event goes out either way; focus or the notify setting holds back the notification alone.
// Each is tried while the other would allow it.
TEST_F(WatcherTest, WelcomeBackEventOnlyWhenFocusedOrNotifyOff) {
  set_focused(true);
  configure([](Config& c) { c.themeId = "joseon-court"; });
  come_back_after_ten_minutes();
  auto events = welcome_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload, R"({"mins":10,"text":"헴라 2 · 끝남 1"})");
  EXPECT_TRUE(notices().empty());

  set_focused(false);
  configure([](Config& c) { c.notify = false; });
  come_back_after_ten_minutes();
  // Two in total: the event from the first return is still in the record.
  EXPECT_EQ(welcome_events().size(), 2u);
  EXPECT_TRUE(notices().empty());
}

// The absence is long enough to report, so it is the empty count that keeps both event and
// notification away.
TEST_F(WatcherTest, NothingWaitingNoWelcome) {
  term::idle_step(app(), away_, 600, 1'600'000);
  term::idle_step(app(), away_, 0, 1'605'000);
  EXPECT_TRUE(welcome_events().empty());
  EXPECT_TRUE(notices().empty());
}

TEST_F(WatcherTest, WithoutADisplayNothingIsAvailableAndNoMarkIsCleared) {
  EXPECT_EQ(platform::foreground_window().error(), "no display");
  EXPECT_FALSE(platform::idle_ms());
  EXPECT_FALSE(platform::client_windows());
  auto self = static_cast<std::uint32_t>(::getpid());
  EXPECT_TRUE(term::console_windows({self}).empty());
  // The handle is not zero, so the refusal comes from the lacking display and not from the rule
  // for handle 0.
  EXPECT_FALSE(term::console_in_front(term::ConsoleWindow{12345, "x"}));
  EXPECT_FALSE(term::terminal_in_front_of_active_user());
  EXPECT_EQ(term::window_title(12345), "");

  {
    auto list = core().sessions.lock();
    Adventurer& s = session_in(*list, "cli-1");
    s.entry = "cli";
    s.pid = self;
    s.status = SessionStatus::returned;  // as the session monitor keeps a marked session
    s.updated = platform::now_ms();      // a fresh one, which the monitor does not retire
    s.unseen = true;
  }
  // Taken after the session is set up, so that events sent before the step do not count against
  // it.
  std::size_t states_before = events_named("quarn://state").size();
  term::console_step(app());
  EXPECT_TRUE(session("cli-1").unseen);
  EXPECT_EQ(events_named("quarn://state").size(), states_before);
}

// Handle 0 is what console_windows gives when it cannot tell which window holds the console.
TEST(ConsoleInFront, NoHandleIsNeverInFront) { EXPECT_FALSE(term::console_in_front(term::ConsoleWindow{0, "t"})); }

}  // namespace
}  // namespace tv::test
