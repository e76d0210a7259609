#pragma once
// A Core on a fresh data folder with helpers that put requests, questions and waiters in place
// the way the pending intake and the hook endpoint would.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/config.h"
#include "core/core.h"
#include "core/core_fixture.h"
#include "core/journal.h"
#include "core/oneshot.h"
#include "core/sessions.h"
#include "platform/platform.h"

namespace tv::test {

using Json = nlohmann::ordered_json;

class GateTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    Config cfg = config_defaults();
    cfg.machineName = "pc1";
    core_ = std::make_unique<Core>(dir_, cfg, load_journal(dir_, platform::now_ms()));
    app_ = fake_.handle();
  }
  void TearDown() override {
    core_.reset();
    TempDirTest::TearDown();
  }

  Adventurer& session_in(SessionList& list, const std::string& sid) {
    return list.items[find_or_create_session(list, "claude", sid, "/w/proj")];
  }

  // A Bash request waiting on the session, as the pending intake leaves it.
  void add_request(const std::string& sid, std::uint64_t id, Json input,
                   std::optional<Json> suggestions = std::nullopt, std::string raw_tool = "Bash") {
    auto list = core_->sessions.lock();
    Adventurer& s = session_in(*list, sid);
    PendingAsk ask;
    ask.reqId = id;
    ask.rawTool = raw_tool;
    ask.tool = raw_tool;
    ask.summary = input.is_object() && input.contains("command") ? input["command"].get<std::string>() : "?";
    ask.since = platform::now_ms();
    ask.input = std::move(input);
    if (suggestions) ask.alwaysLabel = "Bash(npm test) · 이 프로젝트(내 PC)";
    ask.suggestions = std::move(suggestions);
    s.pending.push_back(std::move(ask));
    s.status = SessionStatus::awaiting;
  }

  // An open question whose hook call waits under the id.
  void add_question(const std::string& sid, std::uint64_t id, Json input) {
    auto list = core_->sessions.lock();
    Adventurer& s = session_in(*list, sid);
    QuestionCard card;
    card.text = "어느 쪽으로 할까요?";
    card.options = {"A", "B"};
    card.reqId = id;
    card.since = platform::now_ms();
    card.input = std::move(input);
    s.question = std::move(card);
    s.terminalWait = true;
    s.terminalSince = platform::now_ms();
    s.status = SessionStatus::awaiting;
  }

  OneShotReceiver<WaiterReply> add_waiter(std::uint64_t id) {
    auto channel = make_oneshot<WaiterReply>();
    core_->waiters.lock()->emplace(id, std::move(channel.sender));
    return std::move(channel.receiver);
  }

  bool has_waiter(std::uint64_t id) { return core_->waiters.lock()->count(id) == 1; }

  Adventurer session(const std::string& sid) {
    auto list = core_->sessions.lock();
    for (const auto& s : list->items) {
      if (s.id == sid) return s;
    }
    ADD_FAILURE() << "no session " << sid;
    return {};
  }

  std::vector<Entry> journal_entries() { return core_->journal.lock()->entries; }

  std::unique_ptr<Core> core_;
  FakeApp fake_;
  AppHandle app_;
};

// The channel is still open: nobody sent or closed it.
template <class T>
bool still_waiting(OneShotReceiver<T>& receiver) {
  return receiver.wait_for(std::chrono::milliseconds(0)).end == OneShotEnd::timeout;
}

}  // namespace tv::test
