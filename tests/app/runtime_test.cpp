// The runtime's timers: delayed work runs on the pool, repeats never overlap, stop drops what
// is still pending, and a throwing job goes to the app's log.
#include "appctx/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

#include "core/core_fixture.h"
#include "core/log.h"
#include "support/eventually.h"

namespace tv::test {
namespace {

using namespace std::chrono_literals;

TEST(RuntimeTimers, DelayedWorkRunsOnThePoolAndRepeatsRunOneAtATime) {
  app::Runtime runtime(1, 2);
  std::promise<std::thread::id> ran;
  auto ran_on = ran.get_future();
  runtime.post_after(0ms, [&] { ran.set_value(std::this_thread::get_id()); });
  ASSERT_EQ(ran_on.wait_for(test::kHangLimit), std::future_status::ready);
  // A different thread id shows that the job did not run inside post_after on the caller's thread.
  EXPECT_NE(ran_on.get(), std::this_thread::get_id());

  std::atomic<int> turns{0};
  std::atomic<bool> inside{false};
  std::atomic<bool> overlapped{false};
  std::promise<void> third;
  runtime.repeat(0ms, 0ms, [&] {
    // exchange returns the previous value, so a turn that starts while another is still inside
    // reads true and records the overlap.
    if (inside.exchange(true)) overlapped = true;
    // Tests for exactly 3 because the repeat may go on afterwards, and a second set_value on the
    // same promise would throw.
    if (++turns == 3) third.set_value();
    inside = false;
  });
  ASSERT_EQ(third.get_future().wait_for(test::kHangLimit), std::future_status::ready);
  // The job refers to locals that are destroyed before `runtime`, so the repeat has to end here,
  // before the result is read.
  runtime.stop();
  EXPECT_FALSE(overlapped);
}

TEST(RuntimeTimers, StopDropsPendingWorkUnrunAndRefusesLaterWork) {
  auto held = std::make_shared<int>(0);  // counts the copies the pending jobs keep
  std::atomic<bool> ran{false};
  app::Runtime runtime(2, 2);
  runtime.post_after(1h, [held, &ran] { ran = true; });
  runtime.repeat(1h, 1h, [held, &ran] { ran = true; });
  EXPECT_GT(held.use_count(), 1);
  runtime.stop();
  // Back to one owner: the pending jobs were destroyed by stop, not just left unrun.
  EXPECT_EQ(held.use_count(), 1);
  runtime.post_after(0ms, [held, &ran] { ran = true; });
  runtime.spawn_blocking([held, &ran] { ran = true; });
  runtime.post([held, &ran] { ran = true; });
  // The three refused jobs were let go as well, so no copy of `held` stays behind.
  EXPECT_EQ(held.use_count(), 1);
  EXPECT_FALSE(ran);
}

class RuntimeLogTest : public TempDirTest {
 protected:
  void TearDown() override {
    // Resets the log directory before the base fixture tears down, so that the setting does not
    // outlast this test.
    set_app_log_dir({});
    TempDirTest::TearDown();
  }
};

TEST_F(RuntimeLogTest, AThrowingTimerJobIsLoggedAndTheRepeatGoesOn) {
  set_app_log_dir(dir_);
  app::Runtime runtime(1, 1);
  std::atomic<int> turns{0};
  std::promise<void> second;
  runtime.repeat(0ms, 0ms, [&] {
    if (++turns == 2) second.set_value();
    // Turns 1 and 2 throw, later ones return normally. Reaching turn 2 proves that the throw of
    // turn 1 did not end the repeat; the promise is set before the throw, or the test would wait
    // in vain.
    if (turns <= 2) throw std::runtime_error("disk gone");
  });
  ASSERT_EQ(second.get_future().wait_for(test::kHangLimit), std::future_status::ready);
  runtime.stop();
  std::string log = read(dir_ / "app.log");
  EXPECT_NE(log.find("background job: disk gone"), std::string::npos) << log;
}

}  // namespace
}  // namespace tv::test
