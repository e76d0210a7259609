#include "usage/claude_usage.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "chat/transcript.h"
#include "chat/transcript_stream.h"
#include "platform/platform.h"
#include "usage/line_readers.h"

namespace tv::usage {
namespace fs = std::filesystem;

namespace {

constexpr auto kPartialEvery = std::chrono::milliseconds(1500);
constexpr std::string_view kDefaultAccount = "기본";
constexpr std::int64_t kLookAtAllEveryMs = 300'000;

// The key of a reply, written into `key` (its room is kept from line to line); empty when the
// line names none.
void dedup_key(const ClaudeReply& reply, std::string& key) {
  bool has_id = reply.messageId && !reply.messageId->empty();
  if (has_id && reply.requestId) {
    key.assign(*reply.messageId).append("|").append(*reply.requestId);
  } else if (reply.requestId) {
    key.assign(*reply.requestId);
  } else if (has_id) {
    key.assign(*reply.messageId);
  } else if (reply.uuid) {
    key.assign(*reply.uuid);
  } else {
    key.clear();
  }
}

struct Priced {
  bool priced = false;
  double usd = 0.0;
};

// Each part of a reply is priced on its own model; its flags are the reply's.
Priced price_parts(UsageScanState& state, const ClaudeReply& reply, std::string_view key, std::int64_t time) {
  Priced out;
  bool all = true;
  std::size_t index = 0;
  for (const ClaudePart& part : reply.parts) {
    std::string_view model = part.model.empty() ? reply.model : part.model;
    ClaudeTokens tokens = part.tokens;
    tokens.fast = reply.tokens.fast;
    tokens.us = reply.tokens.us;
    if (auto cost = price_of_model(model, tokens)) {
      out.usd += *cost;
    } else {
      all = false;
      count_unknown(state, model, std::string(key) + "#" + std::to_string(index), time);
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

bool is_transcript(std::string_view name) { return name.size() > 6 && name.ends_with(".jsonl"); }

void note_changed(const UsageScanState& state, std::vector<Noted>& noted, const fs::path& path,
                  const platform::FileInfo& info, std::int64_t cutoff) {
  if (!info.regular || info.modifiedMs < cutoff) return;
  auto known = state.read_positions.find(path.native());
  std::uint64_t position = known == state.read_positions.end() ? 0 : known->second;
  if (info.size != position) noted.push_back({path, info.size, info.modifiedMs});
}

// The transcripts the change list names, and those left unfinished; every transcript when the
// list is lost or not yet opened, and every few minutes in case a change escaped it.
std::vector<Noted> changed_transcripts(UsageScanState& state, const fs::path& projects, std::int64_t cutoff,
                                       std::int64_t now) {
  std::vector<Noted> noted;
  ProjectsWatch& watch = state.watches[projects.native()];
  std::optional<std::vector<fs::path>> changed;
  if (watch.tree && now - watch.walked < kLookAtAllEveryMs) changed = watch.tree->take();
  if (changed) {
    for (const std::string& path : watch.unfinished) changed->emplace_back(path);
    std::sort(changed->begin(), changed->end());
    changed->erase(std::unique(changed->begin(), changed->end()), changed->end());
    for (const fs::path& path : *changed) {
      if (!is_transcript(path.filename().native())) continue;
      if (auto info = platform::file_info(path)) note_changed(state, noted, path, *info, cutoff);
    }
  } else {
    watch.tree = platform::TreeWatch::open(projects);  // before the walk: nothing written during it is missed
    watch.walked = now;
    watch.unfinished.clear();
    platform::walk_files(projects, is_transcript, [&](const fs::path& path, const platform::FileInfo& info) {
      note_changed(state, noted, path, info, cutoff);
    });
  }
  std::stable_sort(noted.begin(), noted.end(), [](const Noted& a, const Noted& b) { return a.modified > b.modified; });
  return noted;
}

void scan_reply(UsageScanState& state, LineReaders& readers, std::string_view line, bool padded) {
  ClaudeReply& reply = state.reply;
  if (!readers.claude(line, padded, reply) || reply.type != "assistant") return;
  if (reply.model.empty() || reply.model.front() == '<') return;
  std::string& key = state.key;
  dedup_key(reply, key);
  if (key.empty() || !reply.timestamp) return;
  auto time = chat::rfc3339_ms(*reply.timestamp);
  if (!time) return;

  Priced priced;
  if (!reply.parts.empty()) {
    priced = price_parts(state, reply, key, *time);
  } else if (auto cost = price_of_model(reply.model, reply.tokens)) {
    priced = {true, *cost};
  }
  if (!priced.priced) {
    count_unknown(state, reply.model, key, *time);
    return;
  }
  UsageEntry entry;
  entry.model = state.names.intern(reply.model);
  entry.session = state.names.intern(reply.sessionId.value_or(""));
  entry.project = state.names.intern(reply.cwd ? path_last_part(*reply.cwd) : std::string_view());
  entry.account = state.names.intern(state.account.empty() ? kDefaultAccount : std::string_view(state.account));
  entry.time = *time;
  entry.usd = priced.usd;
  entry.date = state.dates.date(*time);
  state.entries.put(key, entry);
}

void read_transcript(UsageScanState& state, LineReaders& readers, const Noted& file) {
  std::uint64_t& position = state.read_positions[file.path.native()];
  std::uint64_t start = position > file.size ? 0 : position;
  auto stream = chat::LogStream::open(file.path, {start, chat::kMaxDecompressed});
  if (!stream) return;
  auto read = state.lines.read(*stream, start, [&](std::string_view line) { scan_reply(state, readers, line, true); });
  if (read) position = *read;  // after a read error the position stays; what was read counts
}

}  // namespace

void scan_claude_line(UsageScanState& state, LineReaders& readers, std::string_view line) {
  scan_reply(state, readers, line, false);
}

void scan_claude_usage(UsageScanState& state, const fs::path& projects, std::string_view account,
                       const ScanProgress& progress, std::int64_t now) {
  prune_daily(state, now);
  state.account = std::string(account);
  auto readers = make_line_readers();
  if (!readers) return;  // before the change list is taken, so its changes wait for the next round
  std::vector<Noted> files = changed_transcripts(state, projects, read_cutoff_ms(now), now);
  ProjectsWatch& watch = state.watches[projects.native()];
  auto last_partial = std::chrono::steady_clock::now();
  for (const Noted& file : files) {
    read_transcript(state, **readers, file);
    if (state.read_positions[file.path.native()] == file.size) {
      watch.unfinished.erase(file.path.native());
    } else {
      watch.unfinished.insert(file.path.native());
    }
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
