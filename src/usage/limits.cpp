/*
 * Turns usage-limit reports from two sources into one record per account, passes changes to the UI
 * and warns when a window is nearly used up. Codex data is shaped by codex_limit_snapshot, and
 * publish_codex_limits takes such a snapshot; status-line data enters through
 * apply_statusline_limits, which also runs the alert check and updates the session. Both paths
 * meet in store_limits, which compares and stores under the map's lock and hands back a copy, so
 * sending works on that copy after the lock is gone. Alerts keep their own list of keys already
 * sent.
 */
#include "usage/limits.h"

#include <cmath>
#include <limits>

#include "appctx/notice.h"
#include "chat/transcript.h"
#include "core/events.h"
#include "core/json_fields.h"
#include "core/optional_json.h"
#include "core/sessions.h"
#include "platform/platform.h"
#include "platform/text_format.h"

namespace tv::usage {
namespace {

using json = nlohmann::ordered_json;

constexpr double kLargestSeconds = 100'000'000'000.0;
constexpr std::uint64_t kShortestFiveHour = 1;
constexpr std::uint64_t kLongestFiveHour = 1440;
constexpr std::uint64_t kMsPerMinute = 60'000;
constexpr std::uint64_t kMsPerHour = 3'600'000;

// Casting a double outside the target's range is undefined, so both ends are cut off first; the
// negated test also sends NaN to 0.
std::uint64_t saturating_ms(double value) {
  if (!(value > 0)) return 0;
  if (value >= static_cast<double>(std::numeric_limits<std::uint64_t>::max())) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return static_cast<std::uint64_t>(value);
}

std::uint64_t codex_reset_ms(const json* value) {
  if (value == nullptr) return 0;
  if (value->is_string()) {
    auto ms = chat::rfc3339_ms(value->get_ref<const std::string&>());
    return ms && *ms > 0 ? static_cast<std::uint64_t>(*ms) : 0;
  }
  if (!value->is_number()) return 0;
  double reset = value->get<double>();
  // Numbers up to 100'000'000'000 are taken as seconds, larger ones as milliseconds: 1'700'000'000
  // becomes 1'700'000'000'000, while 1'700'000'000'000 stays as it is.
  if (reset <= kLargestSeconds) reset *= 1000.0;
  return saturating_ms(reset);
}

json window_json(const std::optional<LimitWindow>& window) {
  if (!window) return nullptr;
  return json{{"usedPct", window->usedPct}, {"resetsAt", window->resetsAt}};
}

json limits_json(const RateLimits& limits) {
  return json{{"fiveHour", window_json(limits.fiveHour)},
              {"sevenDay", window_json(limits.sevenDay)},
              {"spendPct", optional_json(limits.spendPct)},
              {"spendUsedUsd", optional_json(limits.spendUsedUsd)},
              {"spendLimitUsd", optional_json(limits.spendLimitUsd)},
              {"updated", limits.updated}};
}

bool same_window(const std::optional<LimitWindow>& a, const std::optional<LimitWindow>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || (a->usedPct == b->usedPct && a->resetsAt == b->resetsAt);
}

// Stores the record unless it is equal to the stored one; the copy of the map to send, if any.
std::optional<LimitsMap> store_limits(Core& core, std::string_view account, const RateLimits& limits) {
  // The lookup, comparison and write share one lock, so two callers cannot both find the old
  // record and send the same change twice. `updated` is part of the comparison, so the same
  // percentages at a new instant count as a change.
  auto map = core.rateLimits.lock();
  auto it = map->find(std::string(account));
  if (it != map->end() && same_limits(it->second, limits)) return std::nullopt;
  (*map)[std::string(account)] = limits;
  return *map;
}

int alert_level(double used_pct) {
  if (used_pct >= 95.0) return 95;
  if (used_pct >= 80.0) return 80;
  return 0;
}

// False when the key was sent before in this run.
bool first_alert(Core& core, const std::string& key) {
  // The search and the append happen under one lock, so of two callers with the same new key only
  // one gets true.
  auto sent = core.limitAlerts.lock();
  for (const auto& known : *sent) {
    if (known == key) return false;
  }
  sent->push_back(key);
  return true;
}

std::string recovery_text(std::uint64_t reset_ms, std::uint64_t now_ms) {
  // A reset already past would wrap round in unsigned arithmetic, so it counts as nothing left.
  // With 7'500'000 ms to go the text says 2 hours and 5 minutes; leftover seconds are dropped.
  std::uint64_t left = reset_ms > now_ms ? reset_ms - now_ms : 0;
  return fill("{}시간 {}분 뒤 회복", left / kMsPerHour, left % kMsPerHour / kMsPerMinute);
}

std::string account_part(std::string_view account) {
  return account == kDefaultAccount ? std::string() : fill(" ({} 계정)", account);
}

void alert_window(app::App& app, std::string_view account, std::string_view label, const LimitWindow& window) {
  int level = alert_level(window.usedPct);
  if (level == 0) return;
  // The level is in the key, so a window that goes from 82 to 96 alerts twice, and a new resetsAt
  // lets both levels alert again. A jump straight to 96 sends just the one for 95.
  std::string key = fill("{}:{}:{}:{}", account, label, window.resetsAt, level);
  if (!first_alert(app.core, key)) return;
  auto shown = static_cast<long long>(std::round(window.usedPct));
  std::string title = fill("한도 {} {}%{} — 얼마 안 남았어요", label, shown, account_part(account));
  show_notice(app, std::move(title), recovery_text(window.resetsAt, platform::now_ms()));
}

}  // namespace

std::optional<CodexWindow> read_limit_window(const json& value) {
  const json* used = member(value, "used_percent");
  if (used == nullptr || !used->is_number()) return std::nullopt;
  CodexWindow window;
  window.usedPct = used->get<double>();
  if (const json* minutes = member(value, "window_minutes"); minutes != nullptr && minutes->is_number_integer()) {
    // A negative count leaves minutes at 0, as if it were missing, instead of turning into a huge
    // unsigned number.
    if (minutes->is_number_unsigned() || minutes->get<std::int64_t>() >= 0) window.minutes = minutes->get<std::uint64_t>();
  }
  window.resetsAt = codex_reset_ms(member(value, "resets_at"));
  return window;
}

std::optional<RateLimits> codex_limit_snapshot(const json& rate_limits, std::uint64_t updated) {
  if (rate_limits.is_null()) return std::nullopt;
  RateLimits snapshot;
  for (const char* name : {"primary", "secondary"}) {
    const json* value = member(rate_limits, name);
    if (value == nullptr) continue;
    auto window = read_limit_window(*value);
    if (!window) continue;
    // 300 minutes goes to the five-hour slot; 10'080, or the 0 of a missing length, goes to the
    // seven-day slot.
    bool short_window = window->minutes >= kShortestFiveHour && window->minutes <= kLongestFiveHour;
    auto& slot = short_window ? snapshot.fiveHour : snapshot.sevenDay;
    slot = LimitWindow{window->usedPct, window->resetsAt};
  }
  if (!snapshot.fiveHour && !snapshot.sevenDay) return std::nullopt;
  snapshot.updated = updated;
  return snapshot;
}

bool same_limits(const RateLimits& a, const RateLimits& b) {
  return same_window(a.fiveHour, b.fiveHour) && same_window(a.sevenDay, b.sevenDay) && a.spendPct == b.spendPct &&
         a.spendUsedUsd == b.spendUsedUsd && a.spendLimitUsd == b.spendLimitUsd && a.updated == b.updated;
}

std::string write_limits(const LimitsMap& map) {
  json out = json::object();
  for (const auto& [account, limits] : map) out[account] = limits_json(limits);
  return out.dump();
}

void emit_limits(app::App& app, const LimitsMap& map) {
  try {
    emit_event(app.handle, kLimitsEvent, write_limits(map));
  } catch (const json::exception&) {
    // A name that is not valid text cannot be written; the event is dropped.
  }
}

void publish_codex_limits(app::App& app, const RateLimits& snapshot) {
  if (auto copy = store_limits(app.core, kCodexAccount, snapshot)) emit_limits(app, *copy);
}

void raise_limit_alerts(app::App& app, std::string_view account, const RateLimits& limits) {
  if (!app.core.config.lock()->notify) return;
  if (limits.fiveHour) alert_window(app, account, "5시간", *limits.fiveHour);
  if (limits.sevenDay) alert_window(app, account, "주간", *limits.sevenDay);
}

void apply_statusline_limits(app::App& app, std::string_view account, const json& input) {
  StatuslineInfo info = parse_statusline(input);
  if (info.limits) {
    if (auto copy = store_limits(app.core, account, *info.limits)) emit_limits(app, *copy);
    // Runs even when the record was equal and nothing was sent; first_alert keeps repeats away.
    raise_limit_alerts(app, account, *info.limits);
  }
  bool changed = take_statusline_session(*app.core.sessions.lock(), input);
  if (changed) broadcast_state(app.core, app.handle);
}

std::string statusline_account(std::string_view agent) {
  auto at = agent.find('@');
  // "claude@work" gives "work" and "a@b@c" gives "b@c"; without an @, or with nothing after it,
  // the default account is used.
  if (at == std::string_view::npos || at + 1 == agent.size()) return std::string(kDefaultAccount);
  return std::string(agent.substr(at + 1));
}

}  // namespace tv::usage
