#pragma once
// The usage watcher: one long-lived job that rescans the agents' usage 20 s after its last
// round, or 400 ms after a wake-up, and publishes the cost summary, the budget alert, each
// session's cost and Codex's rate limits.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "appctx/app.h"
#include "core/wake.h"
#include "usage/codex_usage.h"
#include "usage/cost.h"
#include "usage/scan_state.h"

namespace tv::usage {

// What the watcher reaches outside its own state; tests put their own in.
struct WatcherHooks {
  std::function<std::int64_t()> now;                        // Unix ms
  std::function<RateInfo(const std::filesystem::path&)> load_rate;  // at start: the kept rate, or the fixed one
  std::function<void(RateInfo&, const std::filesystem::path&)> refresh_rate;  // each round
  std::function<std::optional<std::filesystem::path>()> codex_home;
  std::function<void(std::chrono::milliseconds)> pause;     // the gathering pause after a wake-up
  CodexScanOptions codex;
};

// The real clock, the day's rate, Codex's home and the real pause.
WatcherHooks default_watcher_hooks();

// Share of the budget in whole percent (halves away from zero); 0 without a budget.
double budget_pct(double month_krw, double budget_krw);
// The level a share alerts at: 100, 80, or 0 for none.
int budget_level(double pct);

class UsageWatcher {
 public:
  UsageWatcher(app::App& app, WatcherHooks hooks);

  // The first summary: nothing counted yet, scanning.
  void start();
  // One round: rate, scans, limits, summary, budget, session costs.
  void round();
  // Waits for the next round: false once the wake channel is closed.
  bool wait(WakeReceiver& wake);

  const UsageScanState& state() const { return state_; }
  const RateInfo& rate() const { return rate_; }

 private:
  void budget_alert(const CostSummary& summary);
  void session_costs();
  bool stopping() const;

  app::App& app_;
  WatcherHooks hooks_;
  UsageScanState state_;
  RateInfo rate_;
  bool first_round_ = true;
};

inline constexpr auto kRoundEvery = std::chrono::seconds(20);
inline constexpr auto kWakeGather = std::chrono::milliseconds(400);

// The job body: start, then rounds until the wake channel closes.
void usage_watcher(app::App& app, WakeReceiver wake, WatcherHooks hooks, std::function<void()> after_first_round = {});
// Hands the watcher to the runtime's blocking pool; it ends when Core's wake slot is emptied.
// `after_first_round` runs once on the watcher's thread when the first complete cost is held:
// start-up readers of the same transcripts wait for it, so the cost comes first.
void start_usage_watcher(app::App& app, WakeReceiver wake, std::function<void()> after_first_round = {});

}  // namespace tv::usage
