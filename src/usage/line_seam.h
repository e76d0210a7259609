#pragma once
// What the line readers take out of one usage line. The readers parse with simdjson and live in
// a module of their own that the app loads on first use, so the command-line modes never load
// the library; only these records cross.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "usage/prices.h"

namespace tv::usage {

inline constexpr int kLinesApiVersion = 2;
inline constexpr const char* kLinesModuleFile = "tollvane-usage-lines.so";

// Bytes after a line that a reader may load (never use) when the caller says they are there:
// the line is then parsed where it lies, without a copy.
inline constexpr std::size_t kLinePadding = 64;

// The texts of these two point into the readers' parse buffers: valid until the next call.
struct ClaudePart {
  std::string_view model;  // empty: the reply's model
  ClaudeTokens tokens;
};

// An assistant line of a Claude Code transcript that carries usage.
struct ClaudeReply {
  std::string_view type;
  std::string_view model;
  std::optional<std::string_view> messageId, requestId, uuid, sessionId, timestamp, cwd;
  ClaudeTokens tokens;
  std::vector<ClaudePart> parts;  // "iterations", when it is a non-empty array
};

struct RawWindow {
  double usedPct = 0.0;
  std::uint64_t minutes = 0;  // 0 when missing or not a count
  std::optional<std::string> resetText;
  std::optional<double> resetNumber;
};

// A Codex log line of one of the three kinds read.
struct CodexEvent {
  enum class Kind { other, session_meta, turn_context, token_count };
  Kind kind = Kind::other;
  std::string sessionId;  // session_meta: "id" when not empty, else "session_id", else empty
  std::string cwd;        // empty when not given
  std::string model;      // empty when not given
  std::optional<std::string> timestamp;
  std::optional<std::uint64_t> total;  // info's running total, when a count
  bool hasLast = false;                // info has last_token_usage
  CodexTokens last;
  std::optional<RawWindow> primary, secondary;
};

class LineReaders {
 public:
  virtual ~LineReaders() = default;
  // False when the line is not one JSON object, a read key is given twice or has another type,
  // or it has no message usage. `padded`: kLinePadding readable bytes follow the line. `out`
  // is filled anew (its list keeps its room from line to line).
  virtual bool claude(std::string_view line, bool padded, ClaudeReply& out) = 0;
  // Kind other for anything that is not read.
  virtual CodexEvent codex(std::string_view line) = 0;
};

}  // namespace tv::usage
