#pragma once
// The team commands on a Core of their own: a scratch data folder, a handle that records what is
// emitted, and the team sync's wake channel with its receiving end kept by the test.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/config.h"
#include "core/core.h"
#include "core/core_fixture.h"
#include "core/journal.h"
#include "core/wake.h"
#include "team/codes.h"

namespace tv::test {

using ojson = nlohmann::ordered_json;

inline constexpr const char* kMachine = "작업실-PC";
inline constexpr const char* kRelay = "https://relay.example.com";

// One member view as the team sync would store it.
struct FakeMember {
  explicit FakeMember(std::string member, std::optional<std::string> key = std::nullopt)
      : id(std::move(member)), pk(std::move(key)) {}
  FakeMember& trusted(std::string verdict) { return trust = std::move(verdict), *this; }
  FakeMember& mine() { return me = true, *this; }
  FakeMember& offline() { return online = false, *this; }
  FakeMember& lent() { return canApprove = true, *this; }
  FakeMember& unread() { return snapshot = false, trust.clear(), *this; }
  FakeMember& asking(std::vector<std::string> rids) { return asks = std::move(rids), *this; }

  std::string id;
  std::optional<std::string> pk;
  std::string trust = "ok";
  bool me = false;
  bool online = true;
  bool canApprove = false;
  bool snapshot = true;
  std::vector<std::string> asks;  // request ids
};

class TeamCommandTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    start_core(dir_);
  }

  void start_core(const fs::path& data_dir) {
    Config config = config_defaults();
    config.machineName = kMachine;
    core_ = std::make_unique<Core>(data_dir, std::move(config), Journal{});
    WakeChannel channel = make_wake_channel();
    *core_->teamWake.lock() = std::move(channel.sender);
    receiver_.emplace(std::move(channel.receiver));
  }

  Core& core() { return *core_; }
  AppHandle handle() { return fake_.handle(); }

  // Puts this PC in a team directly, as a saved settings file would.
  TeamCfg join_directly(const std::string& code = team::new_team_code()) {
    TeamCfg team = team::new_team_cfg(kRelay, code, "민지");
    core_->config.lock()->team = team;
    return team;
  }

  void set_members(const std::vector<FakeMember>& members) {
    auto team = core_->team.lock();
    team->enabled = true;
    team->members.clear();
    for (const FakeMember& m : members) team->members.push_back(member_view(m));
  }

  static MemberView member_view(const FakeMember& m) {
    MemberView view;
    view.member = m.id;
    view.me = m.me;
    view.online = m.online;
    view.unreadable = !m.snapshot;
    view.trust = m.trust;
    view.canApprove = m.canApprove;
    if (m.snapshot) {
      Snapshot snap;
      snap.member = m.id;
      snap.pk = m.pk;
      for (const std::string& rid : m.asks) {
        RemoteAsk ask;
        ask.rid = rid;
        snap.asks.push_back(ask);
      }
      view.snapshot = std::move(snap);
    }
    return view;
  }

  // The wakes sent since the last call.
  std::size_t wakes() {
    std::size_t n = 0;
    while (receiver_->wait_for(std::chrono::milliseconds(0)) == WakeWait::woken) ++n;
    return n;
  }

  std::vector<ojson> team_events() {
    std::vector<ojson> events;
    std::lock_guard lock(fake_.mutex);
    for (const auto& e : fake_.emitted) {
      if (e.event == "quarn://team") events.push_back(ojson::parse(e.payload));
    }
    return events;
  }

  std::vector<RelayLeave> leaves() { return *core_->teamQueues.leaves.lock(); }

  // config.json as written, or null when there is none.
  ojson saved_file() {
    fs::path file = core_->dataDir / "config.json";
    return fs::exists(file) ? ojson::parse(read(file)) : ojson();
  }

  // Nothing was queued, saved, emitted or woken.
  void expect_untouched() {
    EXPECT_TRUE(leaves().empty());
    EXPECT_TRUE(saved_file().is_null());
    EXPECT_TRUE(team_events().empty());
    EXPECT_EQ(wakes(), 0u);
  }

  FakeApp fake_;
  std::unique_ptr<Core> core_;
  std::optional<WakeReceiver> receiver_;
};

}  // namespace tv::test
