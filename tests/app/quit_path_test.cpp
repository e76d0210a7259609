// Quitting ends every worker of the app: no thread of ours is left, nothing it used is kept.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "app/dispatch.h"
#include "core/journal.h"
#include "platform/loopback.h"
#include "platform/platform.h"
#include "platform/text_format.h"
#include "gate/notify.h"
#include "support/app_fixture.h"
#include "term/focus.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace tv::test {
namespace {

using namespace std::chrono_literals;

std::size_t thread_count() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// Tells when the app's states have gone.
struct Sentinel {
  explicit Sentinel(std::shared_ptr<bool> gone) : gone_(std::move(gone)) {}
  ~Sentinel() { *gone_ = true; }
  std::shared_ptr<bool> gone_;
};

class RunningAppQuitTest : public RunningAppTest {
 protected:
  void SetUp() override {
    threads_before_ = thread_count();
    RunningAppTest::SetUp();
  }
  void prepare(Config& config) override {
    config.notify = true;
    config.notifyDone = true;
  }
  shell::FakeAnswers answers() override {
    shell::FakeAnswers a;
    a.state.focused = false;
    return a;
  }

  std::size_t threads_before_ = 0;
};

TEST_F(RunningAppQuitTest, QuittingWithWorkPendingLeavesNoThreadAndNothingKept) {
  EXPECT_GT(thread_count(), threads_before_ + 1);  // more than the loop's own
  ASSERT_TRUE(shell().wait_for_event("quarn://server-ok"));
  auto gone = std::make_shared<bool>(false);
  app().states->get<Sentinel>([&] { return std::make_unique<Sentinel>(gone); });

  // More requests than the throttle shows: the summary waits on a timer. Every job asks the
  // main window on the loop.
  for (int i = 0; i < 5; ++i) notify_permission(app(), "s1", "proj", "Bash", "npm test");
  notify_turn_done(app(), nlohmann::ordered_json{{"session_id", "s1"}});
  on_main([&] {
    shell::WindowEvent moved;
    moved.kind = shell::WindowEventKind::Moved;
    shell().host().on_window_event(moved);  // the geometry save waits on its timer
    return true;
  });
  // The start-up notice, the update check and the focus watcher wait on their timers too.

  quit();

  EXPECT_EQ(exit_code_, 0);
  EXPECT_TRUE(*gone);
  EXPECT_EQ(thread_count(), threads_before_) << "every thread of the app is joined by the quit";
#if defined(__SANITIZE_ADDRESS__)
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
}

using AppQuitTest = AppTest;

TEST_F(AppQuitTest, StopDoesNotWaitOnPoolJobsThatAskTheEndedMainLoop) {
  shell().quit(0);
  shell().run({});  // the loop has ended: nothing answers what is posted now
  std::promise<bool> focused;
  std::promise<std::string> picked;
  auto focused_answer = focused.get_future();
  auto picked_answer = picked.get_future();
  app().runtime.spawn_blocking([&] { focused.set_value(term::main_window_focused(app())); });
  app::dispatch_text_call(app(), "pick_folder", "{}", [&](app::Answer a) { picked.set_value(a.text); });
  app::stop_started(started_);  // returns once both have ended
  EXPECT_FALSE(focused_answer.get());
  EXPECT_EQ(picked_answer.get(), "null");
}

// The connection test asks the app's own server from the pool, as this call does.
TEST_F(AppQuitTest, ARequestStillWaitingEndsUnrecordedAtQuitAlsoWhenAPoolJobWaitsOnIt) {
  std::optional<std::string> port = shell().wait_for_event("quarn://server-ok");
  ASSERT_TRUE(port);
  platform::LoopbackRequest call;
  call.url = fill("http://127.0.0.1:{}/brisquarn/claude/{}", *port, core().config.lock()->token);
  call.postBody = R"({"hook_event_name":"PermissionRequest","session_id":"s1","cwd":"/w/proj",)"
                  R"("tool_name":"Bash","tool_input":{"command":"make"}})";
  call.timeoutMs = 60'000;
  app().runtime.spawn_blocking([call] { (void)platform::loopback_call(call); });
  // The intake registers the waiter before it sends the list that shows the request.
  ASSERT_TRUE(shell().wait_for_event("quarn://state", R"("pending":[{)"));
  ASSERT_EQ(core().waiters.lock()->size(), 1u);

  quit();  // returns: the connection went with the server

  Journal journal = load_journal(data_dir(), platform::now_ms());
  EXPECT_TRUE(journal.entries.empty()) << journal.entries.size() << " entries";
}

}  // namespace
}  // namespace tv::test
