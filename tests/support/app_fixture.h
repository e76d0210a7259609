#pragma once
// The app as start-up builds it, on the fake shell: setup_app in a fresh data folder under a
// scratch HOME, the host wired as run_app wires it, the hook server on a port free a moment
// ago. Teardown goes through the real quit path: the shell's loop returns, then the runtime
// stops and the app, the core and the shell go, in that order.
//
// AppTest runs start-up on the test's thread and leaves the loop to the test (FakeShell's
// invoke and run_posted); RunningAppTest runs the loop as run_app does, on a thread of its own.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>

#include "app/app_loop.h"
#include "app/setup.h"
#include "core/config.h"
#include "core/scratch_home.h"
#include "shell/fake.h"
#include "support/free_port.h"

namespace tv::test {

class AppFolderTest : public ScratchHomeTest {
 protected:
  // Runs before start-up in the fresh folders: the settings to start with, and whatever else
  // the test puts in place first.
  virtual void prepare(Config&) {}
  virtual shell::FakeAnswers answers() { return {}; }

  // The settings file start-up reads, on a port free a moment ago.
  void write_settings() {
    Config config = config_defaults();
    config.port = free_loopback_port();
    prepare(config);
    fs::create_directories(data_dir());
    EXPECT_TRUE(save_config(data_dir(), config).ok());
  }

  app::App& app() { return *started_.app; }
  Core& core() { return *started_.core; }
  shell::FakeShell& shell() { return *shell_; }
  fs::path data_dir() const { return dir_ / "data"; }


  shell::ShellHost host_;
  std::unique_ptr<shell::FakeShell> shell_;
  app::Started started_;  // declared after the shell: its contents go first
};

class AppTest : public AppFolderTest {
 protected:
  void SetUp() override {
    ScratchHomeTest::SetUp();
    ASSERT_TRUE(start());
  }

  void TearDown() override {
    quit();
    ScratchHomeTest::TearDown();
  }

  // Runs start-up; false (with a test failure) when it fails.
  bool start() {
    write_settings();
    shell_ = std::make_unique<shell::FakeShell>(host_, answers());
    app::connect_host(host_, *shell_, started_);
    AppHandle handle;
    handle.emit = [s = shell_.get()](const std::string& event, const std::string& payload) { s->emit(event, payload); };
    auto ready = app::setup_app(shell_.get(), data_dir(), std::move(handle), {});
    EXPECT_TRUE(ready.ok()) << (ready.ok() ? "" : ready.error());
    if (!ready) return false;
    started_ = std::move(*ready);
    return true;
  }

  // The quit path of the running app; afterwards nothing of it is left. Later calls do nothing.
  void quit() {
    if (!shell_) return;
    shell_->quit(0);
    shell_->run({});  // the loop drains what is queued and returns
    app::stop_started(started_);
    shell_.reset();
  }
};

class RunningAppTest : public AppFolderTest {
 protected:
  void SetUp() override {
    ScratchHomeTest::SetUp();
    write_settings();
    shell_ = std::make_unique<shell::FakeShell>(host_, answers());
    loop_ = std::thread([this] { exit_code_ = app::run_on_shell(*shell_, host_, data_dir(), started_); });
    ASSERT_TRUE(on_main([this] { return started_.app != nullptr; })) << "start-up failed";
  }

  void TearDown() override {
    quit();
    ScratchHomeTest::TearDown();
  }

  // Runs the function on the main loop and answers what it answers; throws when the loop has
  // ended (the promise is broken).
  template <class F>
  std::invoke_result_t<F> on_main(F fn) {
    std::promise<std::invoke_result_t<F>> answered;
    auto answer = answered.get_future();
    shell_->post([&] { answered.set_value(fn()); });
    return answer.get();
  }

  // Asks the loop to end, as the tray's quit does, and waits for run_app's quit path.
  void quit() {
    if (!shell_) return;
    shell_->quit(0);
    if (loop_.joinable()) loop_.join();
    shell_.reset();
  }

  std::thread loop_;
  int exit_code_ = -1;
};

}  // namespace tv::test
