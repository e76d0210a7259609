/*
 * Runs the usage count as a loop on its own thread: read new log lines, sum the costs, publish
 * them, then wait for a wake or the round's interval. `start` must come before the first `round`,
 * since it loads the exchange rate and publishes a summary marked as scanning. The scan state and
 * the rate carry over from round to round, while configuration and sessions are shared with the
 * rest of the app and are touched under their locks.
 */
#include "usage/watcher.h"

#include <cmath>
#include <thread>
#include <unordered_map>

#include "appctx/notice.h"
#include "core/accounts.h"
#include "core/config.h"
#include "core/log.h"
#include "core/programs.h"
#include "platform/platform.h"
#include "platform/text_format.h"
#include "usage/claude_usage.h"
#include "usage/limits.h"

namespace tv::usage {
namespace fs = std::filesystem;

// Clock, exchange rate, Codex folder and sleep go through hooks, so a caller can run the watcher
// with replacements for them.
WatcherHooks default_watcher_hooks() {
  WatcherHooks hooks;
  hooks.now = [] { return static_cast<std::int64_t>(platform::now_ms()); };
  hooks.load_rate = [](const fs::path& data_dir) { return initial_rate(data_dir); };
  hooks.refresh_rate = [](RateInfo& rate, const fs::path& data_dir) { refresh_rate(rate, data_dir); };
  hooks.codex_home = [] { return codex_home_dir(); };
  hooks.pause = [](std::chrono::milliseconds delay) { std::this_thread::sleep_for(delay); };
  return hooks;
}

// Rounding comes before the level is chosen: 79,600 of 100,000 is 79.6, becomes 80 and reaches the
// 80 level. A budget of 0 or less gives 0 instead of a division.
double budget_pct(double month_krw, double budget_krw) {
  return budget_krw > 0 ? std::round(month_krw / budget_krw * 100.0) : 0.0;
}

int budget_level(double pct) { return pct >= 100 ? 100 : pct >= 80 ? 80 : 0; }

UsageWatcher::UsageWatcher(app::App& app, WatcherHooks hooks) : app_(app), hooks_(std::move(hooks)) {}

bool UsageWatcher::stopping() const { return app_.runtime.stopping(); }

void UsageWatcher::start() {
  rate_ = hooks_.load_rate(app_.core.dataDir);
  CostSummary first;
  first.rate = rate_.rate;
  first.rateDate = rate_.date;
  first.rateSource = rate_.source;
  first.scanning = true;
  emit_vault(app_.core, app_.handle, first);
  first_round_ = true;
}

void UsageWatcher::round() {
  hooks_.refresh_rate(rate_, app_.core.dataDir);
  const std::int64_t now = hooks_.now();
  ScanProgress progress{first_round_, rate_, &app_.core, &app_.handle};
  for (const ClaudeAccount& account : claude_accounts(app_.core)) {
    // A stop seen here leaves the round before anything is summed, so a partly read set of logs is
    // not published as a summary.
    if (stopping()) return;
    scan_claude_usage(state_, fs::path(account.dir) / "projects", account.id, progress, now);
  }
  if (auto home = hooks_.codex_home()) scan_codex_logs(state_, *home, now, hooks_.codex);
  if (state_.codex_limits) publish_codex_limits(app_, *state_.codex_limits);
  first_round_ = false;

  // Uses the same `now` as the scans, so one round does not mix two instants around midnight.
  CostSummary summary = aggregate_cost(state_, rate_, now);
  summary.budgetKrw = app_.core.config.lock()->budgetKrw;
  summary.budgetPct = budget_pct(summary.monthKrw, summary.budgetKrw);
  budget_alert(summary);
  session_costs();
  emit_vault(app_.core, app_.handle, summary);
}

void UsageWatcher::budget_alert(const CostSummary& summary) {
  if (summary.budgetKrw <= 0) return;
  const int level = budget_level(summary.budgetPct);
  if (level == 0) return;
  const std::string month = month_text(hooks_.now());
  // One key per month and level, such as "YYYY-MM:80". Going from 80 to 100 changes the key and
  // gives a second notice; a new month starts afresh.
  const std::string key = fill("{}:{}", month, level);
  {
    auto config = app_.core.config.lock();
    // Once 100 was announced, falling back to 80 in the same month, for example after the budget
    // was raised, stays silent.
    if (config->budgetAlerted == key || (level == 80 && config->budgetAlerted == fill("{}:100", month))) return;
    // Noted in the configuration before the notice is shown, so later rounds find the key and do
    // not repeat it.
    config->budgetAlerted = key;
    log_if_failed("budget alert", save_config(app_.core.dataDir, *config));
  }
  show_notice(app_, fill("이번 달 예산 {}%", level),
              fill("₩{} / 예산 ₩{} (API 단가 환산)", group_thousands(summary.monthKrw), group_thousands(summary.budgetKrw)));
}

void UsageWatcher::session_costs() {
  // Sums first by the address of the pooled text, which hashes no text for each day's sessions.
  // The second map then compares by content, as the session ids looked up below are not the pool's
  // copies.
  PooledSums pooled;
  for (const auto& [date, day] : state_.entries.days()) {
    for (const auto& [session, usd] : day.sessions) pooled[session] += usd * rate_.rate;
  }
  std::unordered_map<std::string_view, double> by_session;
  for (const auto& [session, krw] : pooled) by_session[session] += krw;
  bool changed = false;
  {
    auto sessions = app_.core.sessions.lock();
    for (Adventurer& session : sessions->items) {
      auto found = by_session.find(session.id);
      double cost = found == by_session.end() ? 0.0 : round_krw(found->second);
      // Changes below one won are ignored, so they cause no broadcast. A session without entries
      // goes to 0.
      if (std::abs(cost - session.costKrw) >= 1.0) {
        session.costKrw = cost;
        changed = true;
      }
    }
  }
  if (changed) broadcast_state(app_.core, app_.handle);
}

bool UsageWatcher::wait(WakeReceiver& wake) {
  WakeWait got = wake.wait_for(std::chrono::duration_cast<std::chrono::milliseconds>(kRoundEvery));
  if (got == WakeWait::closed) return false;
  if (got == WakeWait::woken) {
    // Log writes tend to come in bursts. After the pause the wakes that piled up are drained
    // without waiting, so they lead to one round together.
    hooks_.pause(kWakeGather);
    while (true) {
      WakeWait more = wake.wait_for(std::chrono::milliseconds(0));
      if (more == WakeWait::closed) return false;
      if (more == WakeWait::timeout) break;
    }
  }
  return !stopping();
}

// The first round runs without waiting for a wake. `after_first_round` may be empty and is called
// once, even when a stop cut that round short.
void usage_watcher(app::App& app, WakeReceiver wake, WatcherHooks hooks, std::function<void()> after_first_round) {
  UsageWatcher watcher(app, std::move(hooks));
  watcher.start();
  watcher.round();
  if (after_first_round) after_first_round();
  while (watcher.wait(wake)) watcher.round();
}

void start_usage_watcher(app::App& app, WakeReceiver wake, std::function<void()> after_first_round) {
  // Until the watcher's thread runs, the summary held is the empty one: a get_vault then must
  // not take it for a finished count of nothing.
  app.core.cost.lock()->scanning = true;
  // The closure's call operator is const, so a receiver captured by value could not be moved out
  // of it; through the pointer it can. The task can therefore run only once, and `app`, captured
  // by reference, must outlive it.
  auto owned = std::make_shared<WakeReceiver>(std::move(wake));
  app.runtime.spawn_blocking([&app, owned, after = std::move(after_first_round)] {
    usage_watcher(app, std::move(*owned), default_watcher_hooks(), after);
  });
}

}  // namespace tv::usage
