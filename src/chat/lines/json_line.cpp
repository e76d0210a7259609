/*
 * Parses a line with simdjson from a padded copy and reads counts, texts and numbers from the
 * result without throwing. The parser object owns the memory behind a returned element, so the
 * element must not outlive it or be used after the next parse.
 */
#include "chat/lines/json_line.h"

#include <cstring>

namespace tv::chat {
namespace {

// Lines up to this size share one parser; a longer one gets its own, so that one huge line
// does not keep its buffers for the watcher's whole life.
constexpr std::size_t kSharedCapacity = std::size_t{4} << 20;

}  // namespace

JsonLineParser::JsonLineParser() : parser_(kSharedCapacity) {}
JsonLineParser::~JsonLineParser() = default;

std::optional<simdjson::dom::element> JsonLineParser::parse(std::string_view line) {
  large_.reset();
  // simdjson reads in blocks and may run past the end, so the buffer needs this many extra bytes.
  padded_.resize(line.size() + simdjson::SIMDJSON_PADDING);
  std::memcpy(padded_.data(), line.data(), line.size());
  std::memset(padded_.data() + line.size(), 0, simdjson::SIMDJSON_PADDING);
  simdjson::dom::parser* parser = &parser_;
  if (line.size() > kSharedCapacity) {
    large_ = std::make_unique<simdjson::dom::parser>(line.size());
    parser = large_.get();
  }
  simdjson::dom::element value;
  // The false tells simdjson not to make its own padded copy.
  if (parser->parse(padded_.data(), line.size(), false).get(value) != simdjson::SUCCESS) return std::nullopt;
  // The element stays valid without this buffer, because simdjson keeps parsed strings in the
  // parser's own memory.
  if (line.size() > kSharedCapacity) padded_ = {};
  return value;
}

std::optional<std::uint64_t> json_count(simdjson::dom::element value) {
  if (value.is_uint64()) return std::uint64_t(value.get_uint64().value_unsafe());
  if (value.is_int64()) {
    std::int64_t n = value.get_int64().value_unsafe();
    if (n >= 0) return static_cast<std::uint64_t>(n);
  }
  return std::nullopt;
}

std::optional<std::string_view> json_text(simdjson::dom::element value) {
  std::string_view text;
  if (value.get_string().get(text) != simdjson::SUCCESS) return std::nullopt;
  return text;
}

std::optional<double> json_number(simdjson::dom::element value) {
  double n = 0;
  if (!value.is_number() || value.get_double().get(n) != simdjson::SUCCESS) return std::nullopt;
  return n;
}

}  // namespace tv::chat
