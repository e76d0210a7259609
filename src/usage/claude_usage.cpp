#include "usage/claude_usage.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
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
// A round with this many transcripts to read (the first, mostly) reads them on several threads;
// what they find is counted in the order the files are listed, as one thread would.
constexpr std::size_t kParallelFrom = 8;
constexpr unsigned kMaxReaders = 4;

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
template <class Sink>
Priced price_parts(Sink& sink, const ClaudeReply& reply, std::string_view key, std::int64_t time) {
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
      sink.unknown(model, std::string(key) + "#" + std::to_string(index), time);
    }
    ++index;
  }
  out.priced = out.usd > 0 || all;
  return out;
}

std::string_view project_of(const ClaudeReply& reply) {
  return reply.cwd ? path_last_part(*reply.cwd) : std::string_view();
}

// Counts what a reply gives straight into the state.
struct Counter {
  UsageScanState& state;

  void unknown(std::string_view model, std::string_view key, std::int64_t time) {
    count_unknown(state, model, key, time);
  }
  void entry(std::string_view key, std::string_view model, std::string_view session, std::string_view project,
             std::int64_t time, double usd) {
    UsageEntry entry;
    entry.model = state.names.intern(model);
    entry.session = state.names.intern(session);
    entry.project = state.names.intern(project);
    entry.account = state.names.intern(state.account.empty() ? kDefaultAccount : std::string_view(state.account));
    entry.time = time;
    entry.usd = usd;
    entry.date = state.dates.date(time);
    state.entries.put(key, entry);
  }
};

// One finding of a reader thread, kept with copies of its texts until it is counted.
struct Found {
  bool priced = false;  // false: a reply of a model without a price
  std::string key, model, session, project;
  std::int64_t time = 0;
  double usd = 0.0;
};

struct Keeper {
  std::vector<Found>& found;

  void unknown(std::string_view model, std::string_view key, std::int64_t time) {
    found.push_back({false, std::string(key), std::string(model), {}, {}, time, 0.0});
  }
  void entry(std::string_view key, std::string_view model, std::string_view session, std::string_view project,
             std::int64_t time, double usd) {
    found.push_back({true, std::string(key), std::string(model), std::string(session), std::string(project), time, usd});
  }
};

void count_found(UsageScanState& state, const std::vector<Found>& found) {
  Counter counter{state};
  for (const Found& f : found) {
    if (f.priced) {
      counter.entry(f.key, f.model, f.session, f.project, f.time, f.usd);
    } else {
      counter.unknown(f.model, f.key, f.time);
    }
  }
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

// The reply and key keep their room from line to line.
struct LineWork {
  LineReaders& readers;
  ClaudeReply& reply;
  std::string& key;
};

template <class Sink>
void scan_reply(const LineWork& work, Sink& sink, std::string_view line, bool padded) {
  ClaudeReply& reply = work.reply;
  if (!work.readers.claude(line, padded, reply) || reply.type != "assistant") return;
  if (reply.model.empty() || reply.model.front() == '<') return;
  std::string& key = work.key;
  dedup_key(reply, key);
  if (key.empty() || !reply.timestamp) return;
  auto time = chat::rfc3339_ms(*reply.timestamp);
  if (!time) return;

  Priced priced;
  if (!reply.parts.empty()) {
    priced = price_parts(sink, reply, key, *time);
  } else if (auto cost = price_of_model(reply.model, reply.tokens)) {
    priced = {true, *cost};
  }
  if (!priced.priced) {
    sink.unknown(reply.model, key, *time);
    return;
  }
  sink.entry(key, reply.model, reply.sessionId.value_or(""), project_of(reply), *time, priced.usd);
}

// Reads one transcript on from `start`: the offset after its last whole line, or none when it
// could not be opened or a read failed (what was read before the failure still counts).
template <class Sink>
std::optional<std::uint64_t> read_lines(ReplyLines& lines, const LineWork& work, Sink& sink, const Noted& file,
                                        std::uint64_t start) {
  auto stream = chat::LogStream::open(file.path, {start, chat::kMaxDecompressed});
  if (!stream) return std::nullopt;
  auto read = lines.read(*stream, start, [&](std::string_view line) { scan_reply(work, sink, line, true); });
  if (!read) return std::nullopt;
  return *read;
}

std::uint64_t start_of(UsageScanState& state, const Noted& file) {
  std::uint64_t position = state.read_positions[file.path.native()];
  return position > file.size ? 0 : position;
}

void read_transcript(UsageScanState& state, LineReaders& readers, const Noted& file) {
  const std::uint64_t start = start_of(state, file);
  Counter counter{state};
  auto read = read_lines(state.lines, {readers, state.reply, state.key}, counter, file, start);
  if (read) state.read_positions[file.path.native()] = *read;
}

// One reader thread's own parser and buffers.
struct Reader {
  std::unique_ptr<LineReaders> readers;
  ReplyLines lines;
  ClaudeReply reply;
  std::string key;
};

struct FileRead {
  std::vector<Found> found;
  std::optional<std::uint64_t> read;
  bool done = false;
};

// Reads the files on reader threads, each taking the next file not yet taken, and hands each
// file's findings to `counted` in the files' order as soon as that file and all before it are read.
class ParallelRead {
 public:
  ParallelRead(const std::vector<Noted>& files, std::vector<std::uint64_t> starts)
      : files_(files), starts_(std::move(starts)), results_(files.size()) {}

  bool start(unsigned count) {
    std::vector<std::unique_ptr<Reader>> readers;
    for (unsigned i = 0; i < count; ++i) {
      auto made = make_line_readers();
      if (!made) return false;
      readers.push_back(std::make_unique<Reader>(Reader{std::move(*made), {}, {}, {}}));
    }
    readers_ = std::move(readers);
    for (auto& reader : readers_) threads_.emplace_back([this, r = reader.get()] { run(*r); });
    return true;
  }

  // Waits for the file at `index` to be read and gives its findings.
  FileRead take(std::size_t index) {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return results_[index].done; });
    return std::move(results_[index]);
  }

  ~ParallelRead() {
    next_.store(files_.size());  // the files not yet taken stay unread
    for (std::jthread& thread : threads_) thread.join();
  }

 private:
  void run(Reader& reader) {
    const LineWork work{*reader.readers, reader.reply, reader.key};
    for (std::size_t i = next_.fetch_add(1); i < files_.size(); i = next_.fetch_add(1)) {
      FileRead result;
      Keeper keeper{result.found};
      result.read = read_lines(reader.lines, work, keeper, files_[i], starts_[i]);
      result.done = true;
      {
        std::lock_guard lock(mutex_);
        results_[i] = std::move(result);
      }
      ready_.notify_all();
    }
  }

  const std::vector<Noted>& files_;
  const std::vector<std::uint64_t> starts_;
  std::vector<FileRead> results_;  // under mutex_
  std::atomic<std::size_t> next_{0};
  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<std::unique_ptr<Reader>> readers_;
  std::vector<std::jthread> threads_;
};

unsigned reader_count(std::size_t files) {
  if (files < kParallelFrom) return 0;
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  return std::min({kMaxReaders, cores, static_cast<unsigned>(files)});
}

}  // namespace

void scan_claude_line(UsageScanState& state, LineReaders& readers, std::string_view line) {
  Counter counter{state};
  scan_reply({readers, state.reply, state.key}, counter, line, false);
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
  std::optional<ParallelRead> parallel;
  if (unsigned count = reader_count(files.size()); count > 1) {
    std::vector<std::uint64_t> starts;
    starts.reserve(files.size());
    for (const Noted& file : files) starts.push_back(start_of(state, file));
    parallel.emplace(files, std::move(starts));
    if (!parallel->start(count)) parallel.reset();
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    const Noted& file = files[i];
    if (parallel) {
      FileRead got = parallel->take(i);
      count_found(state, got.found);
      if (got.read) state.read_positions[file.path.native()] = *got.read;
    } else {
      read_transcript(state, **readers, file);
    }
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
