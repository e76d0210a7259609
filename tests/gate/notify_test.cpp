/*
 * Checks when the notice jobs post a desktop notification, when they stay silent and which words
 * they show. Request and reminder jobs run on the test's own thread with a Notices object whose
 * clock and timer belong to the fixture, so a minute passes by setting now_ and a delayed summary
 * runs when a test calls its stored function. The results are read back from the fake shell once
 * its main loop has been drained. Two tests take a longer route, through the hook server and
 * through a starter that uses another thread, and those wait for the notification before they
 * count.
 */
#include "gate/notify.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "gate/notify_fixture.h"
#include "platform/loopback.h"
#include "platform/text_format.h"
#include "term/focus.h"
#include "platform/platform.h"

namespace tv::test {
namespace {

using std::chrono::seconds;

class NotifyTest : public ShellAppTest {
 protected:
  // A callback that was to run later. Nothing runs it by itself: a test checks the delay and calls
  // fn when the time should have come.
  struct Scheduled {
    std::chrono::milliseconds delay;
    std::function<void()> fn;
  };

  // DISPLAY goes before the app starts, so that no console counts as being in front on a machine
  // with a desktop; the watching test below relies on that.
  void SetUp() override {
    tv::platform::unset_env("DISPLAY");
    ShellAppTest::SetUp();
    notices_ = std::make_unique<Notices>(NoticeClock{
        [this] { return now_; },
        [this](std::chrono::milliseconds delay, std::function<void()> fn) {
          scheduled_.push_back({delay, std::move(fn)});
        }});
  }

  // The clock is set first because the job takes its time from now_.
  void request(std::uint64_t at, std::string_view kind = "Bash", std::string_view detail = "ls") {
    now_ = at;
    request_notice_job(app(), *notices_, "", "proj", kind, detail);
  }

  void remind(std::uint64_t at, std::string_view name) {
    now_ = at;
    reminder_job(app(), *notices_, "", name, "Bash · npm test", 5);
  }

  std::vector<std::string> titles() {
    std::vector<std::string> out;
    for (const auto& n : notices()) out.push_back(n.title);
    return out;
  }

  // The throttle's time in milliseconds. It is separate from platform::now_ms(), on which the
  // quietUntil settings in these tests are based.
  std::uint64_t now_ = 1'000'000;
  std::vector<Scheduled> scheduled_;
  std::unique_ptr<Notices> notices_;
};

TEST_F(NotifyTest, ThreeRequestsAMinuteThenOneSummaryOfTheHeldBack) {
  request(0);
  request(1);
  request(2);
  EXPECT_EQ(notices().size(), 3u);
  EXPECT_TRUE(scheduled_.empty());

  request(59'999);  // the first is 59,999 ms old: still within the minute
  request(59'999);
  EXPECT_EQ(notices().size(), 3u);
  ASSERT_EQ(scheduled_.size(), 1u) << "only the first held-back request starts a summary";
  EXPECT_EQ(scheduled_[0].delay, std::chrono::milliseconds(kSummaryDelay));

  // The summary is shown although three notices already stand within the minute, and it takes its
  // number from the two requests held back at 59,999.
  scheduled_[0].fn();
  auto shown = notices();
  ASSERT_EQ(shown.size(), 4u);
  EXPECT_EQ(shown[3].title, "결재 2건이 더 기다려요");
  EXPECT_EQ(shown[3].body, "톨바네를 열어 한꺼번에 볼 수 있어요");
  EXPECT_EQ(notices_->heldBack.load(), 0u);

  // The summary did not count either: with 1 and 2 still inside the minute it would have been the
  // third, and this request would have been held back.
  request(60'000);  // the first shown one has left the minute; held-back ones never counted
  EXPECT_EQ(notices().size(), 5u);
  request(60'000);  // times 1, 2 and 60,000 are within the minute
  ASSERT_EQ(scheduled_.size(), 2u) << "a held-back request after the summary starts a new one";
}

// Focus and quiet time are judged when the summary runs, not when it is scheduled, so each is
// switched on between the two.
TEST_F(NotifyTest, SummaryDroppedWhenItFallsIntoAFocusedWindowOrQuietTime) {
  for (std::uint64_t t = 0; t < 5; ++t) request(t);
  ASSERT_EQ(scheduled_.size(), 1u);
  set_focused(true);
  scheduled_[0].fn();
  EXPECT_EQ(notices().size(), 3u);
  EXPECT_EQ(notices_->heldBack.load(), 0u) << "the dropped count is not carried over";

  set_focused(false);
  // Times 0, 1 and 2 are still within the minute, so this request is held back. As the drop
  // cleared the count, it is again the first and schedules a summary of its own.
  request(10);
  ASSERT_EQ(scheduled_.size(), 2u);
  configure([](Config& c) { c.quietUntil = platform::now_ms() + 60'000; });
  scheduled_[1].fn();
  EXPECT_EQ(notices().size(), 3u);
}

TEST_F(NotifyTest, TitlesAndBodiesFollowTheKindAndTheTheme) {
  struct Case {
    std::string theme;
    std::string kind;
    std::string title;
    std::string body;
  };
  // The title depends on the theme and on whether the kind is 질문; the body does not depend on the
  // theme. The last id is only the beginning of a known one and gets the default words, so a theme
  // has to match in full.
  const std::vector<Case> cases = {
      {"fantasy-quarn", "Bash", "proj — 결재 부탁드려요", "Bash · ls"},
      {"fantasy-quarn", "질문", "proj — 질문이 있어요", "질문 · ls"},
      {"joseon-court", "Bash", "proj — 헴라를 청하옵니다", "Bash · ls"},
      {"joseon-court", "질문", "proj — 여쭙니다", "질문 · ls"},
      {"joseo", "Bash", "proj — 결재 부탁드려요", "Bash · ls"},
  };
  std::uint64_t at = 0;
  for (const auto& c : cases) {
    configure([&](Config& cfg) { cfg.themeId = c.theme; });
    at += 60'000;  // outside the throttle
    request(at, c.kind);
    auto shown = notices();
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back().title, c.title) << c.theme << " " << c.kind;
    EXPECT_EQ(shown.back().body, c.body) << c.theme << " " << c.kind;
  }
  EXPECT_EQ(attention_requests(), cases.size());

  configure([](Config& cfg) { cfg.themeId = "joseon-court"; });
  // After five cases `at` is 300,000, so these start at 360,000, when the last notice is exactly a
  // minute old and gone. Three are shown and two are left for the summary.
  for (std::uint64_t t = 0; t < 5; ++t) request(at + 60'000 + t);
  scheduled_.back().fn();
  EXPECT_EQ(titles().back(), "상소 2건이 더 기다려요");
}

TEST_F(NotifyTest, RequestBodyMasksSecrets) {
  request(0, "Bash", "mysql --password hunter2 db");
  auto shown = notices();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].body.find("hunter2"), std::string::npos) << shown[0].body;
}

// Kind, detail and the reminder's text all have to be escaped. The bodies are compared whole, so
// escaping twice fails just like not escaping.
TEST_F(NotifyTest, MarkupFromOutsideReachesTheDaemonEscaped) {
  // Another PC's request or any command with "&" or "<": the daemon reads bodies as markup.
  request(0, "Bash", R"(<a href="https://evil.example/x">x</a> && cat <img src='file:///etc/passwd'/>)");
  request(1, "<b>Tool</b>", "a > b");
  reminder_job(app(), *notices_, "", "proj", "Bash · echo \"<i>\" & done", 5);
  auto shown = notices();
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0].body, "Bash · &lt;a href=&quot;https://evil.example/x&quot;&gt;x&lt;/a&gt; &amp;&amp; cat "
                           "&lt;img src=&apos;file:///etc/passwd&apos;/&gt;");
  EXPECT_EQ(shown[1].body, "&lt;b&gt;Tool&lt;/b&gt; · a &gt; b");
  EXPECT_EQ(shown[2].body, "Bash · echo &quot;&lt;i&gt;&quot; &amp; done");
}

TEST_F(NotifyTest, QuietTimesFocusAndTheSwitchSilenceRequestsAndReminders) {
  struct Case {
    std::string what;
    std::function<void(Config&)> change;
    bool focused;
  };
  // The quiet hours span the whole day, so the result does not depend on when the test runs. The
  // last case leaves the config alone, so that focus is the only cause.
  const std::vector<Case> cases = {
      {"notify off", [](Config& c) { c.notify = false; }, false},
      {"quiet until", [](Config& c) { c.quietUntil = platform::now_ms() + 60'000; }, false},
      {"quiet hours all day", [](Config& c) { c.quietHours = {0, 1440}; }, false},
      {"main window focused", [](Config&) {}, true},
  };
  for (const auto& c : cases) {
    // Back to the defaults, or the setting of one case would silence the next and hide a failure
    // there.
    configure([](Config& cfg) { cfg = config_defaults(); });
    configure(c.change);
    set_focused(c.focused);
    request(0);
    request(1, "질문");
    remind(2, "proj");
    EXPECT_TRUE(notices().empty()) << c.what;
    // A silenced notice must not use up one of the three places in the minute.
    EXPECT_TRUE(notices_->recent.lock()->empty()) << c.what;
  }
  EXPECT_EQ(attention_requests(), 0u);
}

// The minute is kept for each name and runs from the last reminder shown: the one dropped at
// 59,999 does not restart it, so 60,000 is shown again.
TEST_F(NotifyTest, RemindersAtMostOncePerNameAMinuteAndNotWhileAway) {
  remind(0, "proj");
  remind(59'999, "proj");
  remind(10, "other");
  remind(60'000, "proj");
  EXPECT_EQ(titles(), (std::vector<std::string>{"proj — 5분째 답을 기다려요", "other — 5분째 답을 기다려요",
                                                "proj — 5분째 답을 기다려요"}));
  EXPECT_EQ(notices().front().body, "Bash · npm test");
  EXPECT_EQ(attention_requests(), 3u);

  term::away_state(app()).lock()->away = true;
  // Long after the last reminder for this name, so only the away flag can hold it back.
  remind(500'000, "proj");
  term::away_state(app()).lock()->away = false;
  EXPECT_EQ(notices().size(), 3u);
}

TEST_F(NotifyTest, TurnDoneFollowsNotifyDoneNotNotify) {
  configure([](Config& c) {
    c.notify = false;
    c.notifyDone = true;
  });
  {
    // The block releases the list before the jobs run, as they look up the session's name in it.
    auto list = core().sessions.lock();
    session_in(*list, "s1").name = "알파";
  }
  turn_done_job(app(), Json{{"session_id", "s1"}});
  // An unknown id, or one that is no string, still announces the turn, under a general name.
  turn_done_job(app(), Json{{"session_id", "gone"}});
  turn_done_job(app(), Json{{"session_id", 7}});
  auto shown = notices();
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0].title, "알파 — 끝났어요");
  EXPECT_EQ(shown[0].body, "이번 턴 작업을 마쳤어요");
  EXPECT_EQ(shown[1].title, "에이전트 — 끝났어요");
  EXPECT_EQ(shown[2].title, "에이전트 — 끝났어요");
  EXPECT_EQ(attention_requests(), 0u);

  configure([](Config& c) { c.notifyDone = false; });
  turn_done_job(app(), Json{{"session_id", "s1"}});
  EXPECT_EQ(notices().size(), 3u);
}

TEST_F(NotifyTest, StopThroughTheHookServerAnnouncesTheTurn) {
  configure([](Config& c) { c.notifyDone = true; });
  ASSERT_TRUE(shell().wait_for_event("quarn://server-ok"));
  Config config = *core().config.lock();
  auto reply = platform::loopback_call(
      {fill("http://127.0.0.1:{}/brisquarn/claude/{}", config.port, config.token),
       R"({"hook_event_name":"Stop","session_id":"s9","cwd":"/w/베타"})", 10000, true, ""});
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(reply->status, 200);
  // The HTTP reply does not prove that the notification is out, so the test waits for it before
  // counting. The name in the title is the last folder of cwd.
  ASSERT_TRUE(shell().wait_for_notification());
  auto shown = notices();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].title, "베타 — 끝났어요");
}

TEST_F(NotifyTest, UserWatchingOnlyInQuietHoursOrWithTheConsoleInFront) {
  {
    auto list = core().sessions.lock();
    Adventurer& s = session_in(*list, "cli-1");
    s.entry = "cli";
    // The test's own pid belongs to a living process, so a dead one cannot be the reason for the
    // answer below.
    s.pid = static_cast<std::uint32_t>(::getpid());
  }
  EXPECT_FALSE(user_watching(app(), ""));
  EXPECT_FALSE(user_watching(app(), "cli-1")) << "no display: no console can be in front";
  now_ = 0;
  request_notice_job(app(), *notices_, "cli-1", "proj", "Bash", "ls");
  EXPECT_EQ(notices().size(), 1u);

  configure([](Config& c) { c.quietHours = {0, 1440}; });
  EXPECT_TRUE(user_watching(app(), ""));
}

TEST_F(NotifyTest, StartersRunTheirJobOffTheCallersThread) {
  notify_chat_request(app(), "proj", "Bash", "ls");
  // Draining the main loop would not be enough here, since the job may not have posted anything to
  // it yet.
  ASSERT_TRUE(shell().wait_for_notification());
  auto shown = notices();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].title, "proj — 결재 부탁드려요");
}

TEST(ReminderOffsets, OnlyThoseBeforeTheLimit) {
  struct Case {
    long limit;
    std::vector<seconds> offsets;
  };
  // An offset has to lie strictly below the limit: 300 gives none, 301 gives the first, and even
  // 86,340 gives no more than the two.
  const std::vector<Case> cases = {
      {300, {}}, {301, {seconds(300)}}, {600, {seconds(300)}}, {601, {seconds(300), seconds(600)}},
      {86'340, {seconds(300), seconds(600)}},
  };
  for (const auto& c : cases) EXPECT_EQ(reminder_offsets(seconds(c.limit)), c.offsets) << c.limit;
}

}  // namespace
}  // namespace tv::test
