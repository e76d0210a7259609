// The entry points of the line-reader module.
#include "usage/lines/claude_reply.h"
#include "chat/lines/json_line.h"

namespace tv::usage {
namespace {

class SimdLineReaders final : public LineReaders {
 public:
  std::optional<ClaudeReply> claude(std::string_view line) override {
    auto value = parser_.parse(line);
    return value ? read_claude_reply(*value) : std::nullopt;
  }
  CodexEvent codex(std::string_view line) override {
    auto value = parser_.parse(line);
    return value ? read_codex_event(*value) : CodexEvent{};
  }

 private:
  chat::JsonLineParser parser_;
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
