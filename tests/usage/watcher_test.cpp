// The usage watcher's rounds: the summary it publishes, the budget alerts, each session's cost,
// Codex's limits and the wake-ups that start a round.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "appctx/runtime.h"
#include "core/config.h"
#include "core/journal.h"
#include "core/prefs.h"
#include "core/scratch_home.h"
#include "core/sessions.h"
#include "shell/fake.h"
#include "usage/usage_fixture.h"
#include "usage/watcher.h"

namespace tv::usage {
namespace {

namespace fs = std::filesystem;
using test::claude_reply;
using test::line;

// Tests call round() on their own thread, with hooks in place of the clock, the exchange rate and
// the pause. At 1000 won per dollar and a dollar per million tokens, the cost in won is the token
// count divided by 1000: 2,500,000 tokens give 2500 won.
class UsageWatcherTest : public test::ScratchHomeTest {
 protected:
  void SetUp() override {
    ScratchHomeTest::SetUp();
    fs::create_directories(data());
    core_ = std::make_unique<Core>(data(), config_defaults(), load_journal(data(), 0));
    shell_ = std::make_unique<shell::FakeShell>(host_);
    runtime_ = std::make_unique<app::Runtime>(1, 1);
    // The app is handed the core, runtime and shell that the fixture owns, so all three must exist
    // before it.
    app_ = std::make_unique<app::App>(app::App{*core_, fake_.handle(), *runtime_, shell_.get()});
    WatcherHooks hooks;
    // Reads now_ at every call, so a test moves to another month by assigning the field.
    hooks.now = [this] { return now_; };
    hooks.load_rate = [](const fs::path&) { return RateInfo{1000.0, "2026-04-01", "live"}; };
    hooks.refresh_rate = [](RateInfo&, const fs::path&) {};
    hooks.codex_home = [this] { return std::optional<fs::path>(dir_ / "codex"); };
    hooks.pause = [this](std::chrono::milliseconds) { ++pauses_; };
    hooks_ = hooks;
    watcher_ = std::make_unique<UsageWatcher>(*app_, hooks);
    // Leaves a summary that still says scanning, which a test can read only until its first
    // round().
    watcher_->start();
  }

  // The runtime stops while the app, shell and core still exist, because jobs on its threads may
  // use them.
  void TearDown() override {
    watcher_.reset();
    runtime_->stop();
    app_.reset();
    runtime_.reset();
    shell_.reset();
    core_.reset();
    ScratchHomeTest::TearDown();
  }

  fs::path data() const { return dir_ / "data"; }
  fs::path transcript() const { return default_claude() / "projects" / "-w-shop" / "s1.jsonl"; }
  // A reply on claude-haiku-4-5 of `tokens` input tokens: a dollar per million.
  void reply(const std::string& id, std::uint64_t tokens, std::int64_t time) {
    // The id serves as message id and request id, so replies with different ids add up instead of
    // repeating the default pair msg_1 and req_1.
    test::append_file(transcript(), line(claude_reply("claude-haiku-4-5", {{"input_tokens", tokens}}, time, id, id)));
  }
  std::vector<shell::Notice> notices() {
    // Work posted to the shell has to run before its notifications show in the record. The record
    // grows over the test, so callers compare total counts.
    shell_->run_posted();
    return shell_->record().notifications;
  }
  std::vector<std::string> sent(const std::string& event) {
    std::vector<std::string> payloads;
    std::lock_guard lock(fake_.mutex);
    for (const auto& e : fake_.emitted) {
      if (e.event == event) payloads.push_back(e.payload);
    }
    return payloads;
  }
  std::size_t state_broadcasts() { return sent("quarn://state").size(); }
  // The lock lasts until the copy is made, so callers can inspect the summary without holding it.
  CostSummary kept() { return *core_->cost.lock(); }

  // Declared before now_, whose initializer asks for a local midnight and so needs the Seoul zone
  // already set.
  test::SeoulTime tz_;
  std::int64_t now_ = test::test_now();
  std::int64_t at_ = now_ - test::kHourMs;
  test::FakeApp fake_;
  shell::ShellHost host_;
  std::unique_ptr<Core> core_;
  std::unique_ptr<shell::FakeShell> shell_;
  std::unique_ptr<app::Runtime> runtime_;
  std::unique_ptr<app::App> app_;
  std::unique_ptr<UsageWatcher> watcher_;
  WatcherHooks hooks_;
  int pauses_ = 0;
};

TEST_F(UsageWatcherTest, FirstSummaryThenRounds) {
  CostSummary first = kept();
  EXPECT_TRUE(first.scanning);
  EXPECT_EQ(first.rate, 1000.0);
  EXPECT_EQ(first.rateSource, "live");
  EXPECT_EQ(first.monthKrw, 0);
  reply("a", 2'500'000, at_);
  watcher_->round();
  CostSummary s = kept();
  EXPECT_FALSE(s.scanning);
  EXPECT_EQ(s.monthKrw, 2500);
  EXPECT_EQ(s.scannedFiles, 1u);
  std::lock_guard lock(fake_.mutex);
  ASSERT_FALSE(fake_.emitted.empty());
  EXPECT_EQ(fake_.emitted.back().event, "quarn://vault");
  EXPECT_NE(fake_.emitted.back().payload.find(R"("monthKrw":2500.0)"), std::string::npos);
}

TEST_F(UsageWatcherTest, BudgetAlertsOncePerLevelAndMonth) {
  core_->config.lock()->budgetKrw = 100'000;
  // 79,500,000 tokens cost 79,500 won, 79.5 % of the budget. The alert for 80 below shows that the
  // rounded share counts, not the exact one.
  reply("a", 79'500'000, at_);
  watcher_->round();
  EXPECT_EQ(kept().budgetPct, 80);  // 79.5 % rounds up
  EXPECT_EQ(kept().budgetKrw, 100'000);
  auto shown = notices();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].title, "이번 달 예산 80%");
  EXPECT_EQ(shown[0].body, "₩79,500 / 예산 ₩100,000 (API 단가 환산)");
  // The month and level are kept in memory and in the saved config, so a restart can still tell
  // which alert was shown.
  EXPECT_EQ(core_->config.lock()->budgetAlerted, "2026-04:80");
  EXPECT_EQ(load_config(data()).budgetAlerted, "2026-04:80");

  watcher_->round();
  EXPECT_EQ(notices().size(), 1u);

  // Brings the month to exactly 100,000 won, the whole budget.
  reply("b", 20'500'000, at_);
  watcher_->round();
  shown = notices();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[1].title, "이번 달 예산 100%");

  // Raised past the share of 80 % without a change of the setting: no alert for 80.
  core_->config.lock()->budgetKrw = 117'647;
  // 100,000 of 117,647 won is 85 %: above 80, but that level has already had its alert this month.
  watcher_->round();
  EXPECT_EQ(kept().budgetPct, 85);
  EXPECT_EQ(notices().size(), 2u);

  // Changing the budget in the settings re-arms the alerts.
  PrefsChange change;
  // The same amount as already held, so storing the preference is enough to re-arm the alerts,
  // even without a different number.
  change.budgetKrw = 117'647;
  store_prefs(*core_, change, static_cast<std::uint64_t>(now_));
  watcher_->round();
  shown = notices();
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[2].title, "이번 달 예산 80%");

  // A new month's first crossing alerts again.
  now_ = test::seoul(2026, 5, 2, 10);
  // Only this reply falls in May: 95,000 of 117,647 won is about 81 %. With April's 100,000 won
  // added, the share would pass 100 % and the title would differ.
  reply("c", 95'000'000, now_ - test::kHourMs);
  watcher_->round();
  shown = notices();
  ASSERT_EQ(shown.size(), 4u);
  EXPECT_EQ(shown[3].title, "이번 달 예산 80%");
  EXPECT_EQ(core_->config.lock()->budgetAlerted, "2026-05:80");
}

TEST_F(UsageWatcherTest, NoBudgetNoAlert) {
  reply("a", 500'000'000, at_);
  watcher_->round();
  EXPECT_EQ(kept().budgetPct, 0);
  EXPECT_TRUE(notices().empty());
}

TEST_F(UsageWatcherTest, SessionCostInWholeWon) {
  {
    // The block releases the sessions before round(), which updates their costs.
    auto sessions = core_->sessions.lock();
    // The transcript lines carry session id s1, so this session gets their cost, while s9 has no
    // line at all.
    find_or_create_session(*sessions, "claude", "s1", "/w/shop");
    find_or_create_session(*sessions, "claude", "s9", "/w/other");
    sessions->items[1].costKrw = 5;  // no entry of its own any more
  }
  reply("a", 400, at_);  // 0.4 won
  watcher_->round();
  EXPECT_EQ(core_->sessions.lock()->items[0].costKrw, 0);
  EXPECT_EQ(core_->sessions.lock()->items[1].costKrw, 0);
  // The cost of s1 rounds to 0, as it was before, so the one broadcast comes from s9 going from 5
  // to 0.
  EXPECT_EQ(state_broadcasts(), 1u);  // s9 fell back to 0

  watcher_->round();
  EXPECT_EQ(state_broadcasts(), 1u);

  // The sum is rounded, not each reply: 0.4 and 0.2 won would each round to 0, but 0.6 gives 1.
  reply("b", 200, at_);  // 0.6 won in all
  watcher_->round();
  EXPECT_EQ(core_->sessions.lock()->items[0].costKrw, 1);
  EXPECT_EQ(state_broadcasts(), 2u);
}

TEST_F(UsageWatcherTest, CodexLimitsSentWhenTheyChange) {
  RateLimits claude;
  claude.fiveHour = LimitWindow{10, 1};
  claude.updated = 5;
  // An entry that the Codex update must leave in place, since the event carries the whole map.
  core_->rateLimits.lock()->emplace("기본", claude);
  const fs::path log = dir_ / "codex" / "sessions" / "2026" / "04" / "01" / "rollout-a.jsonl";
  // The log gives the reset in seconds and the map in milliseconds, so 1'775'030'400 comes out as
  // 1'775'030'400'000. The window of 300 minutes is the one that lands in fiveHour.
  auto limits = [](std::uint64_t reset) {
    return test::UJson{{"primary", {{"used_percent", 30}, {"window_minutes", 300}, {"resets_at", reset}}}};
  };
  test::write_file(log, test::codex_meta("t1") + test::codex_turn("gpt-5.5") +
                            test::codex_count(at_, 100, test::codex_tokens(100, 0, 0), limits(1'775'030'400)));
  watcher_->round();
  auto limits_sent = [&] { return sent("quarn://limits"); };
  ASSERT_EQ(limits_sent().size(), 1u);
  auto map = test::UJson::parse(limits_sent()[0]);
  EXPECT_TRUE(map.contains("기본"));
  EXPECT_EQ(map["Codex"]["fiveHour"]["resetsAt"], 1'775'030'400'000u);
  watcher_->round();
  EXPECT_EQ(limits_sent().size(), 1u);

  // The token total stays at 100 and no last usage is given; only the reset moves, by 18,000
  // seconds or five hours. Limits must be taken from such a line too.
  test::append_file(log, test::codex_count(at_ + 1, 100, std::nullopt, limits(1'775'048'400)));
  watcher_->round();
  ASSERT_EQ(limits_sent().size(), 2u);
  EXPECT_EQ(test::UJson::parse(limits_sent()[1])["Codex"]["fiveHour"]["resetsAt"], 1'775'048'400'000u);
  // The entry is dated by its log line, not by the time of the round.
  EXPECT_EQ(core_->rateLimits.lock()->at("Codex").updated, static_cast<std::uint64_t>(at_ + 1));
}

TEST_F(UsageWatcherTest, WakeUpsOfABurstGiveOneRound) {
  WakeChannel channel = make_wake_channel();
  // All three wake-ups are queued before wait() runs, so one call has to take them together.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(channel.sender.send());
  EXPECT_TRUE(watcher_->wait(channel.receiver));
  EXPECT_EQ(pauses_, 1);
  // A timeout means that the queue is empty but the channel is still open.
  EXPECT_EQ(channel.receiver.wait_for(std::chrono::milliseconds(0)), WakeWait::timeout);

  // Dropping the sender closes the channel, and wait() then returns false, the sign to stop.
  channel.sender = WakeSender(nullptr);
  EXPECT_FALSE(watcher_->wait(channel.receiver));
}

// The index starts after the first round, with the complete cost already held.
TEST_F(UsageWatcherTest, WhatWaitsForTheFirstCostRunsOnceWithTheCostComplete) {
  reply("a", 1'000'000, now_);
  WakeChannel channel = make_wake_channel();
  channel.sender = WakeSender(nullptr);  // closed: the job ends after its first round
  std::vector<CostSummary> seen;
  // Runs on this thread and returns once the channel is found closed. The callback copies the
  // summary at the moment it is called, which shows what was held by then.
  usage_watcher(*app_, std::move(channel.receiver), hooks_, [&] { seen.push_back(kept()); });
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_FALSE(seen[0].scanning);
  EXPECT_GT(seen[0].monthUsd, 0.0);
}

// The first get_vault can come before the watcher's thread has run at all.
TEST_F(UsageWatcherTest, HeldSummarySaysScanningFromTheStartOnward) {
  // The waiting job keeps its own copy of the shared future, so it does not depend on this
  // function's locals.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  runtime_->spawn_blocking([released] { released.wait(); });  // the pool's only thread is busy
  *core_->cost.lock() = CostSummary{};
  // SetUp has already started a watcher, so the summary was reset just above. With the pool
  // blocked, only the call itself can set scanning.
  start_usage_watcher(*app_, make_wake_channel().receiver);
  EXPECT_TRUE(core_->cost.lock()->scanning);
  release.set_value();
}

}  // namespace
}  // namespace tv::usage
