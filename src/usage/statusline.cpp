/*
 * Turns the status-line JSON into rate limits, context use, model, folder and session id. The
 * small readers look up one value each and give none when it is missing or of another type, so
 * `parse_statusline` can fill each field independently of the others. `parse_limit_window` handles
 * one rate window and brings its reset time to whole milliseconds.
 */
#include "usage/statusline.h"

#include <cstdint>
#include <limits>

#include "core/json_fields.h"
#include "platform/platform.h"

namespace tv::usage {
namespace {

using json = nlohmann::ordered_json;

constexpr double kLargestSeconds = 100'000'000'000.0;

// The result points into `input` and is valid only as long as that is unchanged. A lookup that
// throws a JSON exception reads as missing.
const json* find_pointer(const json& input, const char* pointer) {
  try {
    json::json_pointer where(pointer);
    return input.contains(where) ? &input.at(where) : nullptr;
  } catch (const json::exception&) {
    return nullptr;
  }
}

std::optional<double> number_at(const json& input, const char* pointer) {
  const json* value = find_pointer(input, pointer);
  if (value == nullptr || !value->is_number()) return std::nullopt;
  return value->get<double>();
}

std::optional<std::string> string_at(const json& input, const char* pointer) {
  const json* value = find_pointer(input, pointer);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// The negated test also sends NaN to 0. The upper bound rounds to 2^64 as a double, so `>=` stops
// every value whose cast would be out of range and undefined.
std::uint64_t saturating_ms(double value) {
  if (!(value > 0)) return 0;
  if (value >= static_cast<double>(std::numeric_limits<std::uint64_t>::max())) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return static_cast<std::uint64_t>(value);
}

std::optional<std::string> non_empty(std::optional<std::string> text) {
  if (text && text->empty()) return std::nullopt;
  return text;
}

}  // namespace

std::optional<LimitWindow> parse_limit_window(const json& input, std::string_view key) {
  const json* window = member(member(input, "rate_limits"), key);
  if (window == nullptr || !window->is_object()) return std::nullopt;
  const json* used = member(window, "used_percentage");
  if (used == nullptr || !used->is_number()) return std::nullopt;
  double reset = 0.0;
  if (const json* at = member(window, "resets_at"); at != nullptr && at->is_number()) reset = at->get<double>();
  // Size tells the unit: 1,700,000,000 is taken as seconds and becomes 1,700,000,000,000, while a
  // value already that large stays as it is. A missing reset time stays 0.
  if (reset <= kLargestSeconds) reset *= 1000.0;
  return LimitWindow{used->get<double>(), saturating_ms(reset)};
}

StatuslineInfo parse_statusline(const json& input) {
  StatuslineInfo info;
  auto five = parse_limit_window(input, "five_hour");
  auto seven = parse_limit_window(input, "seven_day");
  auto spend = number_at(input, "/rate_limits/spend_limit/used_percentage");
  // The dollar amounts alone do not make limits; a window or the spend percentage must be there.
  if (spend || five || seven) {
    RateLimits limits;
    limits.fiveHour = five;
    limits.sevenDay = seven;
    limits.spendPct = spend;
    limits.spendUsedUsd = number_at(input, "/rate_limits/spend_limit/used_usd");
    limits.spendLimitUsd = number_at(input, "/rate_limits/spend_limit/limit_usd");
    limits.updated = platform::now_ms();
    info.limits = limits;
  }
  info.model = non_empty(string_at(input, "/model/display_name"));
  // An empty "cwd" counts as missing, so the workspace folder is used then as well.
  if (auto cwd = non_empty(string_at(input, "/cwd"))) {
    info.folder = *cwd;
  } else {
    info.folder = string_at(input, "/workspace/current_dir").value_or("");
  }
  info.sessionId = string_at(input, "/session_id").value_or("");
  info.contextPct = number_at(input, "/context_window/used_percentage");
  return info;
}

}  // namespace tv::usage
