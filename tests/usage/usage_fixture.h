#pragma once
// The usage tests' clock and files: Seoul's time zone for the process (no clock changes), a
// fixed "now", and writers for the lines of both agents' logs.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "usage/local_time.h"
#include "support/local_zone.h"

namespace tv::test {

using UJson = nlohmann::ordered_json;

// Seoul time for the test's life.
class SeoulTime : public LocalZone {
 public:
  SeoulTime() : LocalZone("Asia/Seoul") {}
};

inline constexpr std::int64_t kHourMs = 3'600'000;
inline constexpr std::int64_t kDayMs = 86'400'000;

// Local time of a date in Seoul (UTC+9), as Unix ms.
inline std::int64_t seoul(int year, int month, int day, int hour = 0, int minute = 0) {
  return usage::local_midnight({year, month, day}) + hour * kHourMs + minute * 60'000;
}

// Wednesday 2026-04-01 15:00 in Seoul.
inline std::int64_t test_now() { return seoul(2026, 4, 1, 15); }

inline std::string utc_stamp(std::int64_t ms) {
  std::time_t t = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
  char out[48];
  std::snprintf(out, sizeof out, "%s.%03dZ", text, static_cast<int>(ms % 1000));
  return out;
}

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline void append_file(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out << bytes;
}

// An assistant line of a Claude Code transcript, compact as Claude Code writes it.
inline UJson claude_reply(const std::string& model, const UJson& usage, std::int64_t time,
                          const std::string& msg_id = "msg_1", const std::string& req_id = "req_1") {
  return {{"type", "assistant"},
          {"sessionId", "s1"},
          {"cwd", "/home/me/work/shop"},
          {"requestId", req_id},
          {"timestamp", utc_stamp(time)},
          {"uuid", "u-" + msg_id},
          {"message", {{"id", msg_id}, {"role", "assistant"}, {"model", model}, {"usage", usage}}}};
}

inline std::string line(const UJson& value) { return value.dump() + "\n"; }

// Codex log lines.
inline std::string codex_meta(const std::string& id, const std::string& cwd = "/home/me/work/api") {
  return line({{"timestamp", "2026-04-01T05:00:00.000Z"}, {"type", "session_meta"}, {"payload", {{"id", id}, {"cwd", cwd}}}});
}
inline std::string codex_turn(const std::string& model) {
  return line({{"timestamp", "2026-04-01T05:00:01.000Z"}, {"type", "turn_context"}, {"payload", {{"model", model}}}});
}
inline std::string codex_count(std::int64_t time, std::uint64_t total, std::optional<UJson> last,
                               std::optional<UJson> limits = std::nullopt) {
  UJson info = {{"total_token_usage", {{"total_tokens", total}}}};
  if (last) info["last_token_usage"] = *last;
  UJson payload = {{"type", "token_count"}, {"info", info}};
  payload["rate_limits"] = limits ? *limits : UJson(nullptr);
  return line({{"timestamp", utc_stamp(time)}, {"type", "event_msg"}, {"payload", payload}});
}
inline UJson codex_tokens(std::uint64_t input, std::uint64_t cached, std::uint64_t output) {
  return {{"input_tokens", input}, {"cached_input_tokens", cached}, {"output_tokens", output}};
}

}  // namespace tv::test
