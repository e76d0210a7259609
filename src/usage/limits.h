#pragma once
// The rate-limit windows of every account: Claude Code's status line and the Codex logs fill
// Core's limits map, the web UI gets it as quarn://limits, and a window past 80 % or 95 % raises
// one desktop alert per account, window, reset time and level.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "appctx/app.h"
#include "core/usage_types.h"
#include "usage/statusline.h"

namespace tv::usage {

using LimitsMap = std::map<std::string, RateLimits>;

inline constexpr std::string_view kCodexAccount = "Codex";

// One window of a Codex token_count event's rate_limits.
struct CodexWindow {
  double usedPct = 0.0;
  std::uint64_t minutes = 0;   // window_minutes; 0 when missing
  std::uint64_t resetsAt = 0;  // Unix ms
};

// `primary` or `secondary` of rate_limits: none unless an object with a numeric used_percent.
std::optional<CodexWindow> read_limit_window(const nlohmann::ordered_json& value);
// The snapshot a token_count event's rate_limits gives at `updated` (the event's instant):
// windows of 1 to 1440 minutes fill the five-hour slot, the rest the seven-day slot, a later
// one overwriting an earlier; none when neither slot is filled or the value is null.
std::optional<RateLimits> codex_limit_snapshot(const nlohmann::ordered_json& rate_limits, std::uint64_t updated);

// Every field alike, `updated` included.
bool same_limits(const RateLimits& a, const RateLimits& b);

std::string write_limits(const LimitsMap& map);
void emit_limits(app::App& app, const LimitsMap& map);
// Stores the Codex snapshot as the map's "Codex" entry and sends the map, unless it is equal
// to the stored one.
void publish_codex_limits(app::App& app, const RateLimits& snapshot);

// The alert check of one account's windows: each window at 80 % or 95 % alerts once per
// reset time and level, when notices are on.
void raise_limit_alerts(app::App& app, std::string_view account, const RateLimits& limits);
// The hook route's status-line intake: the account's limits, their alerts, and the context use
// and model of the matching session.
void apply_statusline_limits(app::App& app, std::string_view account, const nlohmann::ordered_json& input);

// The account id a status-line agent word names: what follows the first "@", else "기본".
std::string statusline_account(std::string_view agent);

}  // namespace tv::usage
