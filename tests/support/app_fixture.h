#pragma once
// The app as start-up builds it, on the fake shell: setup_app in a fresh data folder under a
// scratch HOME, the hook server on a port free a moment ago. Teardown goes through the real
// quit path: the shell's loop returns, then the runtime stops and the app, the core and the
// shell go, in that order.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/dispatch.h"
#include "app/setup.h"
#include "core/config.h"
#include "core/scratch_home.h"
#include "shell/fake.h"

namespace tv::test {

class AppTest : public ScratchHomeTest {
 protected:
  void SetUp() override {
    ScratchHomeTest::SetUp();
    ASSERT_TRUE(start());
  }

  void TearDown() override {
    quit();
    ScratchHomeTest::TearDown();
  }

  // Runs before start-up in the fresh folders: the settings to start with, and whatever else
  // the test puts in place first.
  virtual void prepare(Config&) {}
  virtual shell::FakeAnswers answers() { return {}; }

  // Runs start-up; false (with a test failure) when it fails.
  bool start() {
    Config config = config_defaults();
    config.port = free_loopback_port();
    prepare(config);
    fs::create_directories(data_dir());
    EXPECT_TRUE(save_config(data_dir(), config).ok());
    shell_ = std::make_unique<shell::FakeShell>(host_, answers());
    host_.handle_command = [this](const std::string& name, const std::string& args, shell::Reply reply) {
      if (!started_.app) return reply({false, "Command " + name + " not found"});
      app::dispatch_text_call(*started_.app, name, args, [reply](app::Answer a) { reply({a.ok, std::move(a.text)}); });
    };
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

  app::App& app() { return *started_.app; }
  Core& core() { return *started_.core; }
  shell::FakeShell& shell() { return *shell_; }
  fs::path data_dir() const { return dir_ / "data"; }
  std::uint16_t port() { return core().config.lock()->port; }

  static std::uint16_t free_loopback_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    std::uint16_t port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
      port = ntohs(addr.sin_port);
    }
    ::close(fd);
    return port;
  }

  shell::ShellHost host_;
  std::unique_ptr<shell::FakeShell> shell_;
  app::Started started_;
};

}  // namespace tv::test
