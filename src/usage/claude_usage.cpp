#include "usage/claude_usage.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "chat/transcript.h"
#include "platform/platform.h"
#include "chat/transcript_stream.h"
#include "usage/line_readers.h"

namespace tv::usage {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMinLine = 21;  // with its line feed
// A longer line is passed over: no reply of a model is this long, and holding it would cost
// its size in memory.
constexpr std::size_t kMaxLine = std::size_t{64} << 20;
constexpr auto kPartialEvery = std::chrono::milliseconds(1500);
constexpr std::string_view kDefaultAccount = "기본";

std::string dedup_key(const ClaudeReply& reply) {
  bool has_id = reply.messageId && !reply.messageId->empty();
  if (has_id && reply.requestId) return *reply.messageId + "|" + *reply.requestId;
  if (reply.requestId) return *reply.requestId;
  if (has_id) return *reply.messageId;
  if (reply.uuid) return *reply.uuid;
  return {};
}

struct Priced {
  bool priced = false;
  double usd = 0.0;
};

// Each part of a reply is priced on its own model; its flags are the reply's.
Priced price_parts(UsageScanState& state, const ClaudeReply& reply, const std::string& key, std::int64_t time) {
  Priced out;
  bool all = true;
  std::size_t index = 0;
  for (const ClaudePart& part : reply.parts) {
    std::string_view model = part.model.empty() ? std::string_view(reply.model) : std::string_view(part.model);
    ClaudeTokens tokens = part.tokens;
    tokens.fast = reply.tokens.fast;
    tokens.us = reply.tokens.us;
    if (auto cost = price_of_model(model, tokens)) {
      out.usd += *cost;
    } else {
      all = false;
      count_unknown(state, model, key + "#" + std::to_string(index), time);
    }
    ++index;
  }
  out.priced = out.usd > 0 || all;
  return out;
}

struct Noted {
  fs::path path;
  std::uint64_t size;
  std::int64_t modified;
};

std::vector<Noted> changed_transcripts(const UsageScanState& state, const fs::path& projects, std::int64_t cutoff) {
  std::vector<Noted> noted;
  auto wanted = [](std::string_view name) { return name.size() > 6 && name.ends_with(".jsonl"); };
  platform::walk_files(projects, wanted, [&](const fs::path& path, const platform::FileInfo& info) {
    if (!info.regular || info.modifiedMs < cutoff) return;
    auto known = state.read_positions.find(path.native());
    std::uint64_t position = known == state.read_positions.end() ? 0 : known->second;
    if (info.size != position) noted.push_back({path, info.size, info.modifiedMs});
  });
  std::stable_sort(noted.begin(), noted.end(), [](const Noted& a, const Noted& b) { return a.modified > b.modified; });
  return noted;
}

void read_transcript(UsageScanState& state, LineReaders& readers, const Noted& file) {
  std::uint64_t& position = state.read_positions[file.path.string()];
  std::uint64_t start = position > file.size ? 0 : position;
  auto stream = chat::LogStream::open(file.path, {start, chat::kMaxDecompressed});
  if (!stream) return;
  chat::LineReader reader(std::move(*stream), kMaxLine, start);
  chat::Line line;
  while (true) {
    auto more = reader.next(line);
    if (!more) return;  // a read error: the position stays, what was read counts
    if (!*more || !line.complete) break;
    if (may_be_reply(line.text)) scan_claude_line(state, readers, line.text);
  }
  position = reader.consumed();
}


}  // namespace

bool may_be_reply(std::string_view line) {
  if (line.size() + 1 < kMinLine) return false;
  return memmem(line.data(), line.size(), "\"usage\"", 7) != nullptr &&
         memmem(line.data(), line.size(), "\"assistant\"", 11) != nullptr;
}

void scan_claude_line(UsageScanState& state, LineReaders& readers, std::string_view line) {
  auto reply = readers.claude(line);
  if (!reply || reply->type != "assistant") return;
  if (reply->model.empty() || reply->model.front() == '<') return;
  std::string key = dedup_key(*reply);
  if (key.empty() || !reply->timestamp) return;
  auto time = chat::rfc3339_ms(*reply->timestamp);
  if (!time) return;

  Priced priced;
  if (!reply->parts.empty()) {
    priced = price_parts(state, *reply, key, *time);
  } else if (auto cost = price_of_model(reply->model, reply->tokens)) {
    priced = {true, *cost};
  }
  if (!priced.priced) {
    count_unknown(state, reply->model, key, *time);
    return;
  }
  UsageEntry entry;
  entry.model = state.names.intern(reply->model);
  entry.session = state.names.intern(reply->sessionId.value_or(""));
  entry.project = state.names.intern(reply->cwd ? path_last_part(*reply->cwd) : std::string_view());
  entry.account = state.names.intern(state.account.empty() ? kDefaultAccount : std::string_view(state.account));
  entry.time = *time;
  entry.usd = priced.usd;
  entry.date = state.dates.date(*time);
  state.entries.put(std::move(key), entry);
}

void scan_claude_usage(UsageScanState& state, const fs::path& projects, std::string_view account,
                       const ScanProgress& progress, std::int64_t now) {
  prune_daily(state, now);
  state.account = std::string(account);
  std::vector<Noted> files = changed_transcripts(state, projects, read_cutoff_ms(now));
  auto readers = make_line_readers();
  if (!readers) return;
  auto last_partial = std::chrono::steady_clock::now();
  for (const Noted& file : files) {
    read_transcript(state, **readers, file);
    auto at = std::chrono::steady_clock::now();
    if (at - last_partial <= kPartialEvery) continue;
    last_partial = at;
    if (!progress.partial || progress.core == nullptr || progress.handle == nullptr) continue;
    CostSummary partial = aggregate_cost(state, progress.rate, now);
    partial.scanning = true;
    emit_vault(*progress.core, *progress.handle, partial);
  }
}

}  // namespace tv::usage
