#pragma once
// An App around a Core, with a fake window shell whose main loop runs on a thread of its own,
// so that the jobs can ask the main window and post notifications as in the running app.
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "appctx/app.h"
#include "appctx/runtime.h"
#include "gate/gate_fixture.h"
#include "shell/fake.h"

namespace tv::test {

class ShellAppTest : public GateTest {
 protected:
  void SetUp() override {
    GateTest::SetUp();
    shell::FakeAnswers answers;
    answers.state.focused = false;
    shell_ = std::make_unique<shell::FakeShell>(host_, answers);
    loop_ = std::thread([this] { shell_->run({}); });
    runtime_ = std::make_unique<app::Runtime>(1, 1);
    application_ = std::make_unique<app::App>(app::App{*core_, fake_.handle(), *runtime_, shell_.get()});
  }
  void TearDown() override {
    shell_->quit(0);
    loop_.join();
    runtime_->stop();
    application_.reset();
    runtime_.reset();
    shell_.reset();
    GateTest::TearDown();
  }

  void set_focused(bool focused) {
    shell::FakeAnswers answers;
    answers.state.focused = focused;
    shell_->set_answers(answers);
  }

  // Waits until everything posted to the main loop so far has run.
  void settle() {
    std::mutex mutex;
    std::condition_variable ran;
    bool done = false;
    shell_->post([&] {
      std::lock_guard lock(mutex);
      done = true;
      ran.notify_all();
    });
    std::unique_lock lock(mutex);
    ASSERT_TRUE(ran.wait_for(lock, std::chrono::seconds(10), [&] { return done; }));
  }

  std::vector<shell::Notice> notices() {
    settle();
    return shell_->record().notifications;
  }

  std::size_t attention_requests() {
    std::size_t n = 0;
    for (const auto& op : shell_->record().window_ops) n += op == "attention on" ? 1 : 0;
    return n;
  }

  void configure(const std::function<void(Config&)>& change) { change(*core_->config.lock()); }

  shell::ShellHost host_;
  std::unique_ptr<shell::FakeShell> shell_;
  std::thread loop_;
  std::unique_ptr<app::Runtime> runtime_;
  std::unique_ptr<app::App> application_;
};

}  // namespace tv::test
