/*
 * Builds single transcript lines for tests by wrapping message content in a user or assistant
 * record and ending it with a line feed, so that results can be concatenated into a file; the
 * ordered JSON type keeps keys as written.
 */
#pragma once
// Transcript lines as Claude Code writes them (compact JSON), for the index tests.
#include <string>

#include <nlohmann/json.hpp>

namespace tv::test {

using LineJson = nlohmann::ordered_json;

// Pads each field to two digits: stamp(9, 5, 0) gives "2026-03-03T09:05:00.000Z".
inline std::string stamp(int hour, int minute, int second, int day = 3) {
  char text[40];
  std::snprintf(text, sizeof text, "2026-03-%02dT%02d:%02d:%02d.000Z", day, hour, minute, second);
  return text;
}

inline std::string user_line(const LineJson& content, const std::string& ts, const std::string& sid = "s1",
                             const std::string& cwd = "/work/app") {
  LineJson line = {{"type", "user"}, {"sessionId", sid}, {"cwd", cwd}, {"gitBranch", "main"},
                   {"message", {{"role", "user"}, {"content", content}}}, {"timestamp", ts}};
  return line.dump() + "\n";
}

inline std::string assistant_line(const LineJson& content, const std::string& ts, const std::string& sid = "s1") {
  LineJson line = {{"type", "assistant"}, {"sessionId", sid}, {"cwd", "/work/app"},
                   {"message", {{"role", "assistant"}, {"content", content}}}, {"timestamp", ts}};
  return line.dump() + "\n";
}

inline LineJson tool_use(const std::string& name, const LineJson& input) {
  return LineJson::array({{{"type", "tool_use"}, {"id", "t1"}, {"name", name}, {"input", input}}});
}

// Uses the same id "t1" as tool_use, so the result pairs with that call.
inline LineJson tool_result(const std::string& text, bool error) {
  return LineJson::array({{{"type", "tool_result"}, {"tool_use_id", "t1"}, {"content", text}, {"is_error", error}}});
}

}  // namespace tv::test
