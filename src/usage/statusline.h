#pragma once
// What Claude Code's status-line input tells about rate limits, context and model.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/usage_types.h"

namespace tv::usage {

struct StatuslineInfo {
  std::optional<RateLimits> limits;  // none without any window and without a spend percentage
  std::optional<double> contextPct;
  std::string sessionId;
  std::string folder;
  std::optional<std::string> model;
};

// The window under /rate_limits/{key} ("five_hour", "seven_day"); reset times given in seconds
// are turned into milliseconds.
std::optional<LimitWindow> parse_limit_window(const nlohmann::ordered_json& input, std::string_view key);
// Never fails: missing or mistyped values read as none, 0 or empty text.
StatuslineInfo parse_statusline(const nlohmann::ordered_json& input);

}  // namespace tv::usage
