/*
 * Walks the session logs, reads what changed since the last round, and puts priced turns and the
 * newest rate limits into the scan state. read_log works on a copy of a log's state and a separate
 * sink, and scan_codex_logs stores both only after the read succeeds. Lines must be scanned in
 * order, because session and turn context lines set the session, directory and model that later
 * token counts are recorded under.
 */
#include "usage/codex_usage.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

#include "chat/transcript.h"
#include "platform/platform.h"
#include "usage/limits.h"
#include "usage/line_readers.h"

namespace tv::usage {
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kFiveHourMaxMinutes = 1440;
constexpr double kSecondsUpTo = 100'000'000'000.0;
constexpr std::size_t kMaxLine = std::size_t{64} << 20;

bool has(std::string_view line, std::string_view text) {
  // memmem takes lengths, so the views need no terminating zero.
  return memmem(line.data(), line.size(), text.data(), text.size()) != nullptr;
}

void token_count(CodexFileState& ctx, const CodexEvent& event, std::string_view log_path, CodexLineSink& sink) {
  if (!event.timestamp) return;
  auto time = chat::rfc3339_ms(*event.timestamp);
  if (!time) return;
  // The total is a running sum, so only a rise marks new usage, and the tokens of the last call
  // are what gets priced. Totals of 100, 100 and 250 give two turns; the repeat adds none.
  if (event.total && *event.total > ctx.last_total && event.hasLast) {
    ctx.last_total = *event.total;
    CodexTurnUsage turn;
    std::string id = ctx.session_id.empty() ? "path:" + std::string(log_path) : ctx.session_id;
    // The total makes the key differ within a session, and reading the same event again gives the
    // same key.
    turn.key = "codex|" + id + "|" + std::to_string(*event.total);
    turn.session_id = ctx.session_id;
    turn.cwd = ctx.cwd;
    turn.model = ctx.model;
    turn.time = *time;
    turn.tokens = event.last;
    turn.date = local_date(*time);
    sink.turns.push_back(std::move(turn));
  }
  // Limits are taken even from an event that added no turn.
  RateLimits snapshot;
  for (const std::optional<RawWindow>* window : {&event.primary, &event.secondary}) {
    if (!*window) continue;
    const RawWindow& w = **window;
    // Sorted by length, not by position: 300 minutes goes to fiveHour, while 10080, or a length of
    // 0, goes to sevenDay.
    bool five_hour = w.minutes >= 1 && w.minutes <= kFiveHourMaxMinutes;
    (five_hour ? snapshot.fiveHour : snapshot.sevenDay) = LimitWindow{w.usedPct, window_reset_ms(w)};
  }
  if (!snapshot.fiveHour && !snapshot.sevenDay) return;
  // The field is unsigned, so a time before 1970 becomes 0 instead of wrapping to a huge value.
  snapshot.updated = static_cast<std::uint64_t>(std::max<std::int64_t>(*time, 0));
  sink.limits.push_back(snapshot);
}

bool is_rollout_name(std::string_view name) {
  if (!name.starts_with("rollout-")) return false;
  return name.ends_with(".jsonl") || name.ends_with(".jsonl.zst");
}

// ok is set only when the log was read to its end. On failure the state and sink may be partly
// filled and must be dropped.
struct LogRead {
  bool ok = false;
  CodexFileState state;
  CodexLineSink sink;
};

// The whole log, or what was added to a plain one; a failure gives nothing to keep.
LogRead read_log(const fs::path& path, std::uint64_t size, CodexFileState start, const CodexScanOptions& options,
                 LineReaders& readers) {
  LogRead out;
  out.state = std::move(start);
  const bool zst = chat::is_zstd_name(path);
  // A compressed log is decoded from its start each time, since its stored position is a
  // compressed size. Totals not above the carried last_total add no turns again.
  std::uint64_t from = zst ? 0 : out.state.position;
  auto stream = chat::LogStream::open(path, {from, options.maxDecompressed});
  if (!stream) return out;
  chat::LineReader reader(std::move(*stream), kMaxLine, from);
  chat::Line line;
  const std::string log = path.string();
  while (true) {
    auto more = reader.next(line);
    if (!more) return out;
    if (!*more) break;
    // In a plain log, an unfinished last line may still be being written, so it waits for a later
    // round. A compressed log's last line is scanned as it is.
    if (!line.complete && !zst) break;
    scan_codex_line(out.state, line.text, log, readers, out.sink);
  }
  // For a compressed log the file size serves as a mark that it was read, so it is skipped until
  // its size changes.
  out.state.position = zst ? size : reader.consumed();
  out.ok = true;
  return out;
}

void keep_turns(UsageScanState& state, std::vector<CodexTurnUsage>& turns) {
  for (CodexTurnUsage& turn : turns) {
    auto cost = price_codex(turn.model, turn.tokens);
    if (!cost) {
      // A turn without a price is counted as unknown and gets no entry, rather than appearing as
      // free.
      count_unknown(state, turn.model, turn.key, turn.time);
      continue;
    }
    UsageEntry entry;
    entry.model = state.names.intern(turn.model);
    entry.session = state.names.intern(turn.session_id);
    entry.project = state.names.intern(path_last_part(turn.cwd));
    entry.account = kCodexAccount;
    entry.time = turn.time;
    entry.usd = *cost;
    entry.date = turn.date;
    state.entries.put(std::move(turn.key), entry);
  }
}

}  // namespace

std::uint64_t window_reset_ms(const RawWindow& window) {
  // Text takes precedence over the number: if it cannot be parsed, the result is 0 even when a
  // number is present.
  if (window.resetText) {
    auto ms = chat::rfc3339_ms(*window.resetText);
    return !ms || *ms < 0 ? 0 : static_cast<std::uint64_t>(*ms);
  }
  // NaN fails every comparison below and would reach the integer cast, which is undefined for it.
  if (!window.resetNumber || std::isnan(*window.resetNumber)) return 0;
  // 1700000000 is read as seconds and becomes 1700000000000; 1700000000000 is above the limit and
  // stays as it is.
  double ms = *window.resetNumber <= kSecondsUpTo ? *window.resetNumber * 1000.0 : *window.resetNumber;
  if (ms <= 0) return 0;
  // As a double this constant rounds to 2^64, the first value the cast cannot represent.
  if (ms >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(ms);
}

void scan_codex_line(CodexFileState& ctx, std::string_view line, std::string_view log_path, LineReaders& readers,
                     CodexLineSink& sink) {
  // A cheap text search spares most parsing work on other lines. The words may also occur inside
  // other text, so the parsed kind still decides.
  if (!has(line, "token_count") && !has(line, "session_meta") && !has(line, "turn_context")) return;
  CodexEvent event = readers.codex(line);
  switch (event.kind) {
    case CodexEvent::Kind::session_meta:
      ctx.session_id = event.sessionId;
      // An empty directory or model leaves the earlier value in force for the turns that follow.
      if (!event.cwd.empty()) ctx.cwd = event.cwd;
      break;
    case CodexEvent::Kind::turn_context:
      if (!event.model.empty()) ctx.model = event.model;
      if (!event.cwd.empty()) ctx.cwd = event.cwd;
      break;
    case CodexEvent::Kind::token_count:
      token_count(ctx, event, log_path, sink);
      break;
    case CodexEvent::Kind::other:
      break;
  }
}

void scan_codex_logs(UsageScanState& state, const fs::path& home, std::int64_t now, const CodexScanOptions& options) {
  std::error_code ec;
  const fs::path sessions = home / "sessions";
  // With the error code, a missing or unreadable directory ends the scan quietly instead of
  // throwing.
  if (!fs::is_directory(sessions, ec)) return;
  const std::int64_t cutoff = read_cutoff_ms(now);
  auto readers = make_line_readers();
  if (!readers) return;
  platform::walk_files(sessions, is_rollout_name, [&](const fs::path& path, const platform::FileInfo& info) {
    if (!info.regular || info.modifiedMs < cutoff) return;
    const std::string& key = path.native();
    auto known = state.codex_files.find(key);
    CodexFileState start;
    // A log shorter than its stored position was replaced or cut, so it starts afresh: position
    // 900 with size 400 reads from 0 with an empty context.
    if (known != state.codex_files.end() && known->second.position <= info.size) start = known->second;
    if (start.position == info.size) return;
    LogRead read = read_log(path, info.size, std::move(start), options, **readers);
    // The stored state stays untouched, so the next round tries again from the same position.
    if (!read.ok) return;
    state.codex_files[key] = std::move(read.state);
    keep_turns(state, read.sink.turns);
    for (const RateLimits& snapshot : read.sink.limits) {
      // Logs are not visited in time order, so the snapshot's own time decides; on a tie the later
      // one read wins.
      if (!state.codex_limits || snapshot.updated >= state.codex_limits->updated) state.codex_limits = snapshot;
    }
  });
}

}  // namespace tv::usage
