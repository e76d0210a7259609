#pragma once
// One JSON line parsed whole with simdjson: the hot path of the usage scans and of the
// conversation graph, which read many long lines and must parse them fast.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include <simdjson.h>

namespace tv::chat {

class JsonLineParser {
 public:
  JsonLineParser();
  ~JsonLineParser();
  JsonLineParser(const JsonLineParser&) = delete;
  JsonLineParser& operator=(const JsonLineParser&) = delete;

  // The line's value; none when it is not one JSON value with only white space after it.
  // The value stays valid until the next parse.
  std::optional<simdjson::dom::element> parse(std::string_view line);

 private:
  std::vector<char> padded_;
  simdjson::dom::parser parser_;
  std::unique_ptr<simdjson::dom::parser> large_;  // for one long line, dropped at the next
};

// A non-negative JSON integer; none for anything else (negative, fractional, text, …).
std::optional<std::uint64_t> json_count(simdjson::dom::element value);
// A string value, or none.
std::optional<std::string_view> json_text(simdjson::dom::element value);
// A number of any kind as a float, or none.
std::optional<double> json_number(simdjson::dom::element value);

}  // namespace tv::chat
