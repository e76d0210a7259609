#pragma once
// PCs of one team in one test process: each its own data folder, Core, app on a small runtime
// and fake handle, and a team sync round that the test runs one round at a time on a clock it
// moves. They meet only through the local relay, as two machines would.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "appctx/app.h"
#include "appctx/runtime.h"
#include "core/config.h"
#include "core/core.h"
#include "core/core_fixture.h"
#include "core/journal.h"
#include "core/oneshot.h"
#include "core/sessions.h"
#include "platform/platform.h"
#include "remote/seal.h"
#include "support/local_relay.h"
#include "team/codes.h"
#include "team/snapshot.h"
#include "team/sync.h"

namespace tv::test {

struct AskNoticeSeen {
  std::string label;
  std::string tool;
  std::string summary;
};

class TeamPc {
 public:
  TeamPc(const std::filesystem::path& dir, const std::string& machine) : dir_(dir) {
    std::filesystem::create_directories(dir_);
    Config config = config_defaults();
    config.machineName = machine;
    core_ = std::make_unique<Core>(dir_, std::move(config), load_journal(dir_, 0));
    runtime_ = std::make_unique<app::Runtime>(1, 1);
    app_ = std::make_unique<app::App>(app::App{*core_, fake_.handle(), *runtime_, nullptr});
    auto channel = make_wake_channel();
    *core_->teamWake.lock() = channel.sender;
    wakes_ = std::make_unique<WakeReceiver>(std::move(channel.receiver));
  }

  ~TeamPc() {
    sync_.reset();
    runtime_->stop();
    core_->tray.stop();
    app_.reset();
    runtime_.reset();
    core_.reset();
  }

  // Joins the room of `code` on the relay with a fresh member id and signing key.
  void join(const std::string& relay, const std::string& code, const std::string& name) {
    auto config = core_->config.lock();
    config->team = team::new_team_cfg(relay, code, name);
  }

  TeamCfg team() { return *core_->config.lock()->team; }
  std::string member() { return team().memberId; }
  std::string pk() { return team::public_key_of_seed(team().signSeed).value_or(""); }
  team::TeamRoom room() { return *team::decode_team_code(team().code); }

  void edit_team(const std::function<void(TeamCfg&)>& change) {
    auto config = core_->config.lock();
    change(*config->team);
  }

  // The round, made on first use so that the settings of the test are in place.
  team::TeamSync& sync() {
    if (!sync_) {
      team::SyncHooks hooks;
      hooks.now = [this] { return now.load(); };
      hooks.notify = [this](const std::string& label, const std::string& tool, const std::string& summary) {
        std::lock_guard lock(mutex_);
        asked_.push_back({label, tool, summary});
      };
      sync_ = std::make_unique<team::TeamSync>(*app_, steps, hooks);
    }
    return *sync_;
  }
  void round() { sync().round(); }
  const team::SyncMemory& memory() { return sync().memory(); }

  TeamState state() { return *core_->team.lock(); }
  // This PC's view of a member; fails the test when it is not there.
  MemberView view_of(const std::string& member) {
    for (const MemberView& view : state().members) {
      if (view.member == member) return view;
    }
    ADD_FAILURE() << "no member view " << member;
    return {};
  }

  // A Bash request of session `sid` waiting on its hook call, published under `rid`.
  OneShotReceiver<WaiterReply> add_request(const std::string& sid, std::uint64_t id, const std::string& rid,
                                           const std::string& command) {
    {
      auto list = core_->sessions.lock();
      Adventurer& s = list->items[find_or_create_session(*list, "claude", sid, "/w/proj")];
      PendingAsk ask;
      ask.reqId = id;
      ask.rawTool = "Bash";
      ask.tool = "Bash";
      ask.summary = command;
      ask.since = now.load();
      ask.shareId = rid;
      ask.input = nlohmann::ordered_json{{"command", command}};
      s.pending.push_back(std::move(ask));
      s.status = SessionStatus::awaiting;
    }
    auto channel = make_oneshot<WaiterReply>();
    core_->waiters.lock()->emplace(id, std::move(channel.sender));
    return std::move(channel.receiver);
  }

  // The payloads of one event, in order.
  std::vector<nlohmann::json> events(std::string_view name) {
    std::vector<nlohmann::json> payloads;
    std::lock_guard lock(fake_.mutex);
    for (const auto& e : fake_.emitted) {
      if (e.event == name) payloads.push_back(nlohmann::json::parse(e.payload));
    }
    return payloads;
  }

  std::vector<AskNoticeSeen> asked() {
    std::lock_guard lock(mutex_);
    return asked_;
  }

  // Wakes sent to the round since the last call.
  int wakes() {
    int n = 0;
    while (wakes_->wait_for(std::chrono::milliseconds(0)) == WakeWait::woken) ++n;
    return n;
  }

  Core& core() { return *core_; }
  app::App& app() { return *app_; }
  const std::filesystem::path& dir() const { return dir_; }

  std::atomic<std::uint64_t> now{platform::now_ms()};
  team::RoundSteps steps;

 private:
  std::filesystem::path dir_;
  FakeApp fake_;
  std::unique_ptr<Core> core_;
  std::unique_ptr<app::Runtime> runtime_;
  std::unique_ptr<app::App> app_;
  std::unique_ptr<WakeReceiver> wakes_;
  std::unique_ptr<team::TeamSync> sync_;
  std::mutex mutex_;
  std::vector<AskNoticeSeen> asked_;
};

// Two PCs, A and B, in one room of a fresh local relay.
class TwoPcsTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    relay_ = std::make_unique<LocalRelay>();
    code_ = team::new_team_code();
    a_ = std::make_unique<TeamPc>(dir_ / "a", "pc-a");
    b_ = std::make_unique<TeamPc>(dir_ / "b", "pc-b");
    a_->join(relay_->base(), code_, "에이");
    b_->join(relay_->base(), code_, "비");
  }
  void TearDown() override {
    a_.reset();
    b_.reset();
    relay_.reset();
    TempDirTest::TearDown();
  }

 public:
  TeamPc& a() { return *a_; }
  TeamPc& b() { return *b_; }
  LocalRelay& relay() { return *relay_; }
  std::string room() { return a_->room().roomId; }

  // Each PC publishes, then each reads the other's entry.
  void rounds() {
    a_->round();
    b_->round();
    a_->round();
  }

  // An entry's sealed text, opened with the room secret.
  std::string open_entry(const std::string& member) {
    auto entry = relay_->entry(room(), member);
    if (!entry) return {};
    auto room_key = a_->room().secret;
    auto text = remote::relay_open(remote::ByteView(room_key.data(), room_key.size()), entry->iv, entry->blob);
    return text ? *text : std::string();
  }

  // Stores `text` sealed under the room secret as `member`'s entry, stamped `at`.
  void put_text(const std::string& member, const std::string& text, std::uint64_t at) {
    auto room_key = a_->room().secret;
    auto sealed = remote::relay_seal(remote::ByteView(room_key.data(), room_key.size()), text);
    ASSERT_TRUE(sealed.ok()) << sealed.error();
    relay_->put_entry(room(), RelayEntry{member, sealed->iv, sealed->blob, at});
  }

 protected:
  std::unique_ptr<LocalRelay> relay_;
  std::string code_;
  std::unique_ptr<TeamPc> a_;
  std::unique_ptr<TeamPc> b_;
};

}  // namespace tv::test
