/*
 * Checks the behaviour other tests rely on when they use FakeShell in place of a window. Commands
 * go through the host's handler, posted steps wait in a queue until the main loop serves them, and
 * window calls both change the stored answers and are logged in a record. The test's own thread
 * plays the main thread, so calls made from a std::thread show what is allowed elsewhere.
 */
#include "shell/fake.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace tv::shell {
namespace {

TEST(FakeShell, CommandRepliesSoonerOrLater) {
  ShellHost host;
  FakeShell shell(host);
  std::atomic<bool> posted_ran{false};
  // Set after the shell was built and still used, so the shell reads the handler from the host at
  // call time.
  host.handle_command = [&](const std::string& name, const std::string& args, Reply reply) {
    if (name == "now") return reply(CommandResult{true, args});
    if (name == "twice") {
      // The first reply wins; the second must be ignored.
      reply(CommandResult{true, "1"});
      return reply(CommandResult{true, "2"});
    }
    if (name == "later") {
      // Work that ends on another thread and hands its last step to the main loop.
      std::thread([&shell, &posted_ran, reply] {
        // The reply is copied into the closures because the handler has already returned when they
        // run. The step runs only if invoke serves posted work while it waits.
        shell.post([&posted_ran, reply] {
          posted_ran = true;
          reply(CommandResult{false, "이미 끝난 요청이에요"});
        });
      }).detach();
      return;
    }
  };

  CommandResult now = shell.invoke("now", R"({"a":1})");
  EXPECT_TRUE(now.ok);
  EXPECT_EQ(now.text, R"({"a":1})");
  EXPECT_EQ(shell.invoke("twice", "{}").text, "1");
  CommandResult later = shell.invoke("later", "{}");
  EXPECT_TRUE(posted_ran);
  EXPECT_FALSE(later.ok);
  EXPECT_EQ(later.text, "이미 끝난 요청이에요");
  // No branch handles this name, so the wait ends after 50 ms with a failed result instead of
  // hanging.
  CommandResult silent = shell.invoke("silent", "{}", std::chrono::milliseconds(50));
  EXPECT_FALSE(silent.ok);
  EXPECT_EQ(silent.text, "no reply");
}

TEST(FakeShell, WithoutCommandHandlerEveryCommandIsUnknown) {
  ShellHost host;
  FakeShell shell(host);
  CommandResult result = shell.invoke("get_state", "{}");
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.text, "Command get_state not found");
}

TEST(FakeShell, RunServesPostsFromOtherThreadsUntilQuit) {
  ShellHost host;
  FakeShell shell(host);
  std::vector<int> order;
  // Declared outside the start callback, since destroying a joinable std::thread at the callback's
  // end would terminate the program.
  std::thread worker;
  int code = shell.run([&] {
    order.push_back(0);
    worker = std::thread([&] {
      for (int i = 1; i <= 3; ++i) shell.post([&order, i] { order.push_back(i); });
      shell.emit("quarn://visible", "true");  // allowed from any thread
      shell.show();
      // Quitting is itself posted, so it queues behind the three numbered steps and they run
      // first.
      shell.post([&] { shell.quit(7); });
    });
  });
  worker.join();
  EXPECT_EQ(code, 7);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
  FakeRecord record = shell.record();
  ASSERT_EQ(record.events.size(), 1u);
  EXPECT_EQ(record.events[0].payload, "true");
  EXPECT_EQ(record.off_main_calls, 0);
}

TEST(FakeShell, AnsweringCallsOffTheMainThreadAreCounted) {
  ShellHost host;
  FakeShell shell(host);
  std::thread([&] {
    (void)shell.geometry();
    (void)shell.notify("t", "b");
    shell.hide();  // returns nothing: fine from any thread
  }).join();
  (void)shell.window_state();
  // geometry and notify count because they return an answer; window_state was called on the test's
  // thread.
  EXPECT_EQ(shell.record().off_main_calls, 2);
}

TEST(FakeShell, WindowOperationsKeepTheAnswersInStep) {
  ShellHost host;
  FakeShell shell(host);
  shell.hide();
  EXPECT_FALSE(shell.window_state().visible);
  FakeAnswers minimized;
  minimized.state.minimized = true;
  minimized.state.visible = false;
  // Replaces the answers wholesale, so the calls below start from a minimized, hidden window.
  shell.set_answers(minimized);
  shell.unminimize();
  shell.show();
  shell.focus();
  shell.set_size(800, 600);
  shell.move(-3000, 100);
  shell.set_always_on_top(true);
  WindowState state = shell.window_state();
  EXPECT_TRUE(state.visible);
  EXPECT_FALSE(state.minimized);
  EXPECT_TRUE(state.focused);
  std::optional<Rect> geometry = shell.geometry();
  ASSERT_TRUE(geometry);
  EXPECT_EQ(geometry->x, -3000);
  EXPECT_EQ(geometry->width, 800);
  // The log keeps call order from the first hide on; queries and set_answers leave no entry.
  EXPECT_EQ(shell.record().window_ops,
            (std::vector<std::string>{"hide", "unminimize", "show", "focus", "size 800x600", "move -3000,100",
                                      "always_on_top on"}));
}

TEST(FakeShell, PickAnswersOnTheMainLoopNotInline) {
  ShellHost host;
  FakeAnswers answers;
  answers.picked = {"/home/me/project"};
  FakeShell shell(host, answers);
  // The optional tells "not called yet" apart from "called with an empty list".
  std::optional<std::vector<std::string>> picked;
  shell.pick(PickRequest{PickKind::Folder, "세션을 시작할 폴더", "/home/me"}, [&](std::vector<std::string> paths) {
    picked = std::move(paths);
  });
  EXPECT_FALSE(picked);
  // The return value is the number of steps run, here the one that delivers the paths.
  EXPECT_EQ(shell.run_posted(), 1u);
  ASSERT_TRUE(picked);
  EXPECT_EQ(*picked, answers.picked);
  ASSERT_EQ(shell.record().picks.size(), 1u);
  EXPECT_EQ(shell.record().picks[0].title, "세션을 시작할 폴더");
}

}  // namespace
}  // namespace tv::shell
