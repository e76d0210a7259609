// The entry points of the line-reader module.
#include <cstring>

#include "usage/lines/claude_reply.h"
#include "chat/lines/json_line.h"

namespace tv::usage {
namespace {

static_assert(kLinePadding >= simdjson::SIMDJSON_PADDING);

// Padded lines up to this size are parsed where they lie; a longer one goes the copying way,
// which gives it a parser of its own that is dropped afterwards.
constexpr std::size_t kInPlaceCapacity = std::size_t{4} << 20;

class SimdLineReaders final : public LineReaders {
 public:
  bool claude(std::string_view line, bool padded, ClaudeReply& out) override {
    if (padded && line.size() <= kInPlaceCapacity) {
      simdjson::dom::element value;
      if (in_place_.parse(line.data(), line.size(), false).get(value) != simdjson::SUCCESS) return false;
      return read_claude_reply(value, out);
    }
    auto value = parser_.parse(line);
    return value && read_claude_reply(*value, out);
  }
  CodexEvent codex(std::string_view line) override {
    auto value = parser_.parse(line);
    return value ? read_codex_event(*value) : CodexEvent{};
  }

 private:
  chat::JsonLineParser parser_;
  simdjson::dom::parser in_place_{kInPlaceCapacity};
};

}  // namespace
}  // namespace tv::usage

extern "C" {
__attribute__((visibility("default"))) int tollvane_usage_lines_api_version() { return tv::usage::kLinesApiVersion; }
__attribute__((visibility("default"))) tv::usage::LineReaders* tollvane_usage_lines_create() {
  try {
    return new tv::usage::SimdLineReaders();
  } catch (...) {
    return nullptr;
  }
}
}
