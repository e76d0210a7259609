#pragma once
// The Codex usage scan: the token_count events of Codex's session logs (plain or zstd),
// priced per model call, and the newest rate-limit windows they carry.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chat/transcript_stream.h"
#include "core/usage_types.h"
#include "usage/line_seam.h"
#include "usage/prices.h"
#include "usage/scan_state.h"

namespace tv::usage {

struct CodexTurnUsage {
  std::string key;  // "codex|{session}|{total}", or with the log's path while it has no session
  std::string session_id;
  std::string cwd;
  std::string model;
  std::int64_t time = 0;
  CodexTokens tokens;
  LocalDate date;
};

// A window's reset time as Unix ms: RFC 3339 text, or a number of seconds (up to 10^11) or of
// milliseconds; 0 for anything else, saturating at the ends.
std::uint64_t window_reset_ms(const RawWindow& window);

// What one log line adds, read with the log's context (which it updates). `log_path` keys the
// turns of a log whose session is not known yet, so two such logs never share keys.
struct CodexLineSink {
  std::vector<CodexTurnUsage> turns;
  std::vector<RateLimits> limits;
};
void scan_codex_line(CodexFileState& context, std::string_view line, std::string_view log_path,
                     LineReaders& readers, CodexLineSink& sink);

struct CodexScanOptions {
  std::uint64_t maxDecompressed = chat::kMaxDecompressed;  // a compressed log decoding to more is skipped
};

// The round's walk over `home`/sessions; `now` (Unix ms) gives the oldest log read.
void scan_codex_logs(UsageScanState& state, const std::filesystem::path& home, std::int64_t now,
                     const CodexScanOptions& options = {});

}  // namespace tv::usage
