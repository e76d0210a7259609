#pragma once
// A Claude Code chat against the scripted claude of tests/chat/fake: the app as start-up builds
// it, the fake first on PATH, a working folder that holds the fake's script, its log, its
// arguments and environment.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/dispatch.h"
#include "chat/chat_open.h"
#include "chat/registry.h"
#include "support/app_fixture.h"
#include "support/eventually.h"

namespace tv::test {

class ClaudeChatTest : public AppTest {
 protected:
  using Json = nlohmann::ordered_json;

  void SetUp() override {
    const char* path = std::getenv("PATH");
    saved_path_ = path ? path : "";
    set_env("PATH", std::string(TOLLVANE_FAKE_CLAUDE_DIR) + ":/usr/bin:/bin");
    AppTest::SetUp();
    fs::create_directories(work());
  }

  void TearDown() override {
    AppTest::TearDown();  // the quit path ends every chat child and joins the chat threads
    chat::process_chats().lock()->clear();
    set_env("PATH", saved_path_);
  }

  fs::path work() const { return dir_ / "work"; }

  // The fake's steps, one a line (see tests/chat/fake/claude_fake.cpp).
  void script(const std::vector<std::string>& steps) {
    std::ofstream out(work() / "claude-script", std::ios::trunc);
    for (const std::string& step : steps) out << step << '\n';
  }

  // Lets a fake that waits on NAME go on.
  void go(const std::string& name) { std::ofstream(work() / name) << "go"; }

  Result<chat::ChatInfo> open(chat::ChatOpenArgs args = {}) {
    if (args.cwd.empty()) args.cwd = work().string();
    return chat::chat_open(app(), args);
  }

  // Opens a new chat and waits until its fake has started.
  chat::ChatInfo open_ready() {
    auto opened = open();
    EXPECT_TRUE(opened.ok()) << (opened.ok() ? "" : opened.error());
    if (!opened) return {};
    EXPECT_TRUE(wait_until([&] { return fs::exists(work() / "claude-args.json"); }));
    return *opened;
  }

  app::Answer call(std::string name, Json args = Json::object()) {
    std::promise<app::Answer> answered;
    app::CommandCall c{std::move(name), std::move(args), false, [&](app::Answer a) { answered.set_value(std::move(a)); }};
    EXPECT_TRUE(app::dispatch_command(app(), std::move(c)));
    return answered.get_future().get();
  }

  Json start_record() const { return Json::parse(read(work() / "claude-args.json")); }

  // What the fake read, one line each.
  std::vector<std::string> received() const {
    std::vector<std::string> lines;
    if (!fs::exists(work() / "claude-log")) return lines;
    std::istringstream in(read(work() / "claude-log"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  int fake_pid() const { return std::stoi(read(work() / "claude-pid")); }
  static bool process_gone(int pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

  // Waits on state that other threads move; false once a generous limit has passed.
  static bool wait_until(const std::function<bool()>& done) { return eventually(done); }

  chat::ChatInfo info(std::uint32_t id) { return chat::chat_info(chat::process_chats(), id).value_or(chat::ChatInfo{}); }

  std::vector<std::string> events(const std::string& name) {
    std::vector<std::string> payloads;
    for (const auto& e : shell().record().events) {
      if (e.event == name) payloads.push_back(e.payload);
    }
    return payloads;
  }

  std::string saved_path_;
};

}  // namespace tv::test
