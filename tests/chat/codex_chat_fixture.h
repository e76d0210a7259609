#pragma once
// A Codex chat against the scripted app-server of tests/chat/fake: the app as start-up builds
// it, the fake first on PATH, a working folder that holds the fake's script and its log.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "chat/chat_workers.h"
#include "chat/codex_chat.h"
#include "chat/registry.h"
#include "support/app_fixture.h"
#include "support/eventually.h"

namespace tv::test {

class CodexChatTest : public AppTest {
 protected:
  using Json = nlohmann::ordered_json;

  void SetUp() override {
    const char* path = std::getenv("PATH");
    saved_path_ = path ? path : "";
    set_env("PATH", std::string(TOLLVANE_FAKE_CODEX_DIR) + ":/usr/bin:/bin");
    AppTest::SetUp();
    fs::create_directories(work());
  }

  void TearDown() override {
    // Every chat thread ends with its child; the registry is the process's, so it is emptied
    // for the next test.
    end_children();
    EXPECT_TRUE(wait_until([] { return chat::process_chat_workers().join_finished() == 0; }));
    chat::process_chats().lock()->clear();
    AppTest::TearDown();
    set_env("PATH", saved_path_);
  }

  fs::path work() const { return dir_ / "work"; }

  // The app-server's steps, one a line (see tests/chat/fake/codex_fake.cpp).
  void script(const std::vector<std::string>& steps) {
    std::ofstream out(work() / "codex-script", std::ios::trunc);
    for (const std::string& step : steps) out << step << '\n';
  }

  // The start-up of a new thread "thr-1" reporting the policy "on-request", then `more`.
  void script_open(const std::vector<std::string>& more) {
    std::vector<std::string> steps = {
        "expect initialize",
        R"(reply {"userAgent":"codex_cli_rs/0.99.0"})",
        "expect initialized",
        "expect thread/start",
        R"(reply {"thread":{"id":"thr-1"},"model":"gpt-5","approvalPolicy":"on-request","sandbox":{"type":"workspaceWrite"}})",
    };
    steps.insert(steps.end(), more.begin(), more.end());
    script(steps);
  }

  Result<chat::ChatInfo> open(chat::CodexOpen how = {}, chat::CodexLimits limits = {}) {
    if (how.cwd.empty()) how.cwd = work().string();
    how.version = "0.2.16";
    return chat::codex_chat_open(app(), how, limits);
  }

  void send_text(std::uint32_t id, const std::string& text) {
    ASSERT_TRUE(chat::codex_send_turn(app().handle, id, "thr-1", {{}, text}, false).ok());
  }

  // What the app-server read, one line each.
  std::vector<std::string> received() const {
    std::vector<std::string> lines;
    std::istringstream in(read(work() / "codex-log"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  bool received_line(const std::string& line) const {
    auto lines = received();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  int fake_pid() const { return std::stoi(read(work() / "codex-pid")); }
  static bool process_gone(int pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

  // Waits on state that other threads move; false once a generous limit has passed.
  static bool wait_until(const std::function<bool()>& done) { return eventually(done); }

  std::optional<chat::ChatInfo> info(std::uint32_t id) { return chat::chat_info(chat::process_chats(), id); }

  std::vector<std::uint64_t> pending_ids() {
    std::vector<std::uint64_t> ids;
    auto list = core().sessions.lock();
    for (const Adventurer& s : list->items) {
      for (const PendingAsk& p : s.pending) ids.push_back(p.reqId);
    }
    return ids;
  }

  std::optional<PendingAsk> pending(std::uint64_t req_id) {
    auto list = core().sessions.lock();
    for (const Adventurer& s : list->items) {
      for (const PendingAsk& p : s.pending) {
        if (p.reqId == req_id) return p;
      }
    }
    return std::nullopt;
  }

  std::vector<Json> journal() const {
    std::vector<Json> entries;
    std::istringstream in(read(data_dir() / "journal.jsonl"));
    for (std::string line; std::getline(in, line);) {
      if (!line.empty()) entries.push_back(Json::parse(line));
    }
    return entries;
  }

  std::vector<std::string> events(const std::string& name) {
    std::vector<std::string> payloads;
    for (const auto& e : shell().record().events) {
      if (e.event == name) payloads.push_back(e.payload);
    }
    return payloads;
  }

  // Closes every chat's input and ends its child, as quitting does.
  void end_children() {
    std::vector<std::shared_ptr<platform::ChildProcess>> children;
    {
      auto chats = chat::process_chats().lock();
      for (auto& [id, entry] : *chats) {
        entry.input.reset();
        if (entry.child) children.push_back(entry.child);
      }
    }
    for (auto& child : children) child->kill();
  }

  std::string saved_path_;
};

}  // namespace tv::test
