// The transcript index: incremental reads of the Claude transcripts of the last 90 days.
#include "views/index.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <span>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "appctx/app.h"
#include "chat/transcript_stream.h"
#include "core/accounts.h"
#include "core/ids.h"
#include "platform/platform.h"
#include "views/index_lines.h"
#include "views/line_marks.h"
#include "views/scanner.h"
#include "views/timeline_cache.h"

namespace tv::views {
namespace fs = std::filesystem;
namespace {

// Lines longer than this are passed over rather than held: a broken writer must not make the
// index hold gigabytes.
constexpr std::size_t kMaxLine = std::size_t{64} << 20;
constexpr auto kTimelineEvery = std::chrono::seconds(5);

struct IndexSlot {
  SharedIndex index;
};

struct Listed {
  fs::path path;
  std::uint64_t size = 0;
};

// A transcript of the index is named "<name>.jsonl" (exact case; ".jsonl" alone is a name
// without extension), is a regular file and not a link, and was written at or after the cut-off.
bool transcript_name(std::string_view name) { return name.ends_with(".jsonl") && name != ".jsonl"; }

template <class Each>
void for_each_entry(const fs::path& dir, Each&& each) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) each(*it);
}

// What an update reads files with: one buffer for all of them and the reader of the lines read
// whole, both made when the first file needs reading, so an update with nothing new costs
// neither.
class ReadTools {
 public:
  std::span<char> buffer() {
    if (!buffer_) buffer_ = std::make_unique_for_overwrite<char[]>(kBufferSize);
    return {buffer_.get(), kBufferSize};
  }
  // None when the module cannot be loaded: nlohmann then reads every line.
  IndexLineReader* reader() {
    if (!tried_) {
      tried_ = true;
      if (auto made = make_index_line_reader()) reader_ = std::move(*made);
    }
    return reader_.get();
  }

 private:
  // Small enough to stay in a core's own cache between the copy in and the scan: a buffer
  // past it makes the kernel's copy several times dearer.
  static constexpr std::size_t kBufferSize = std::size_t{128} << 10;
  std::unique_ptr<char[]> buffer_;
  std::unique_ptr<IndexLineReader> reader_;
  bool tried_ = false;
};

// A complete line without its feed, and its marks when they were found while looking for
// the feed (a line read whole in one buffer).
struct ReadLine {
  std::string_view text;
  std::optional<LineMarks> marks;
};

// The complete lines of a stream from its start offset, through the update's buffer; a line
// longer than kMaxLine is passed over.
class FileLines {
 public:
  FileLines(chat::LogStream& stream, std::span<char> buffer, std::uint64_t start)
      : stream_(stream), buffer_(buffer), offset_(start), consumed_(start) {}

  // The next line; none at the end, at a read error and at a last line that has no feed yet.
  // Valid until the next call.
  std::optional<ReadLine> next() {
    carry_.clear();
    bool too_long = false;
    for (;;) {
      if (pos_ == end_ && !refill()) return std::nullopt;
      const char* begin = buffer_.data() + pos_;
      FedLine fed = line_marks_to_feed(std::string_view(begin, end_ - pos_));
      const bool feed = fed.feed != std::string_view::npos;
      std::size_t piece = feed ? fed.feed : end_ - pos_;
      too_long = too_long || carry_.size() + piece > kMaxLine;
      std::size_t taken = feed ? piece + 1 : piece;
      pos_ += taken;
      offset_ += taken;
      if (!feed) {
        if (too_long) {
          carry_.clear();
        } else {
          carry_.append(begin, piece);
        }
        continue;
      }
      consumed_ = offset_;
      if (too_long) {
        carry_.clear();
        too_long = false;
        continue;
      }
      if (carry_.empty()) return ReadLine{.text = std::string_view(begin, piece), .marks = fed.marks};
      carry_.append(begin, piece);
      return ReadLine{.text = std::string_view(carry_), .marks = std::nullopt};
    }
  }
  // Just past the last complete line handed out or passed over.
  std::uint64_t consumed() const { return consumed_; }

 private:
  bool refill() {
    Result<std::size_t> got = stream_.read(buffer_.data(), buffer_.size());
    if (!got || *got == 0) return false;
    pos_ = 0;
    end_ = *got;
    return true;
  }

  chat::LogStream& stream_;
  std::span<char> buffer_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  std::string carry_;  // a line that runs over the end of the buffer
  std::uint64_t offset_;
  std::uint64_t consumed_;
};

// Reads the file on from the entry's offset; the offset moves past every line applied.
// False when the file could not be opened or positioned.
bool read_on(FileIdx& entry, const fs::path& path, ReadTools& tools) {
  auto stream = chat::LogStream::open(path, {.start = entry.offset});
  if (!stream) return false;
  FileLines lines(*stream, tools.buffer(), entry.offset);
  std::uint64_t applied = entry.offset;
  while (std::optional<ReadLine> line = lines.next()) {
    LineMarks marks = line->marks ? *line->marks : line_marks(line->text);
    scan_transcript_lines(entry, line->text, marks, tools.reader());
    applied = lines.consumed();
  }
  entry.offset = applied;
  return true;
}

// Whether the entry changed: a file that cannot be opened leaves it as it was.
bool update_file(FileIdx& entry, const Listed& file, const std::string& account, ReadTools& tools) {
  const bool restarted = file.size < entry.offset;
  if (restarted) entry = FileIdx{};
  entry.account = account;
  const bool read = read_on(entry, file.path, tools);
  if (entry.sid.empty()) entry.sid = valid_utf8(file.path.stem().native());
  return restarted || read;
}

// A transcript that has grown or shrunk since the entry was last brought up to date.
struct Pending {
  FileIdx* entry;
  Listed file;
  const std::string* account;
};

// Up to this many readers share a long update (a first build); shorter ones read alone.
constexpr unsigned kMostReaders = 4;
constexpr std::size_t kFilesPerReader = 16;

// Brings the entries up to date, on scoped threads when there are many: each entry is read by
// one reader with its own buffer and line reader. Whether any entry changed.
bool update_files(const std::vector<Pending>& pending) {
  std::atomic<std::size_t> next{0};
  std::atomic<bool> changed{false};
  auto read = [&] {
    ReadTools tools;
    for (std::size_t i = next++; i < pending.size(); i = next++) {
      const Pending& item = pending[i];
      if (update_file(*item.entry, item.file, *item.account, tools)) changed = true;
    }
  };
  unsigned cores = std::max(1u, std::thread::hardware_concurrency() / 2);
  auto readers = static_cast<unsigned>(std::min<std::size_t>({kMostReaders, cores, pending.size() / kFilesPerReader + 1}));
  {
    std::vector<std::jthread> helpers;
    for (unsigned i = 1; i < readers; ++i) helpers.emplace_back(read);
    read();
  }
  return changed;
}

// Drops the entries whose transcripts were not listed; `listed` holds the keys of those that
// were (pointers to the index's own keys), in any order and maybe twice.
void drop_unlisted(IndexFiles& files, std::vector<const std::string*>& listed) {
  std::sort(listed.begin(), listed.end());
  listed.erase(std::unique(listed.begin(), listed.end()), listed.end());
  if (listed.size() == files.size()) return;
  std::erase_if(files, [&](const auto& item) { return !std::binary_search(listed.begin(), listed.end(), &item.first); });
}

}  // namespace

std::int64_t file_time_ms(fs::file_time_type t) {
  auto since = std::chrono::file_clock::to_sys(t).time_since_epoch();
  return std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
}

SharedIndex& transcript_index(app::App& app) {
  return app.states->get<IndexSlot>([] { return std::make_unique<IndexSlot>(); }).index;
}

std::vector<TranscriptRoot> index_roots(app::App& app) {
  std::vector<TranscriptRoot> roots;
  for (const ClaudeAccount& account : claude_accounts(app.core)) {
    roots.push_back(TranscriptRoot{.account = account.id, .folder = account.dir});
  }
  return roots;
}

void index_transcripts(TranscriptIndex& index, const std::vector<TranscriptRoot>& roots, std::int64_t now_ms) {
  std::int64_t cutoff = now_ms - kIndexWindowMs;
  std::vector<const std::string*> listed;
  listed.reserve(index.files.size());
  std::vector<Pending> pending;
  std::string key;
  for (const TranscriptRoot& root : roots) {
    for_each_entry(root.folder / "projects", [&](const fs::directory_entry& project) {
      const std::string& folder = project.path().native();
      // One status read per transcript, relative to its folder; most have not grown.
      platform::list_plain_files(project.path(), transcript_name, [&](std::string_view name, const platform::PlainFile& file) {
        if (file.writtenMs < cutoff) return;
        key.assign(folder).append(1, '/').append(name);
        auto [item, added] = index.files.try_emplace(key);
        listed.push_back(&item->first);
        if (file.size == item->second.offset) return;
        // Entries stay where they are while others are added: the map holds each in its own node.
        pending.push_back(Pending{.entry = &item->second, .file = Listed{.path = fs::path(key), .size = file.size},
                                  .account = &root.account});
      });
    });
  }
  const bool changed = update_files(pending);
  std::size_t before = index.files.size();
  drop_unlisted(index.files, listed);
  if (changed || index.files.size() != before) (void)save_cache(index.cachePath, index.files);
}

void reindex_timeline(SharedIndex& shared, const fs::path& data_dir, const std::vector<TranscriptRoot>& roots,
                      std::int64_t now_ms) {
  auto index = shared.lock();
  if (!index->has_value()) {
    TranscriptIndex made;
    made.cachePath = data_dir / kCacheName;
    if (std::optional<IndexFiles> cached = load_cache(made.cachePath)) made.files = std::move(*cached);
    *index = std::move(made);
  }
  index_transcripts(**index, roots, now_ms);
}

void reindex_timeline(app::App& app) {
  std::vector<TranscriptRoot> roots = index_roots(app);
  reindex_timeline(transcript_index(app), app.core.dataDir, roots, static_cast<std::int64_t>(platform::now_ms()));
}

std::unordered_map<std::string, std::vector<Goal>> goals_by_session(SharedIndex& shared,
                                                                    const std::vector<std::string>& ids) {
  std::unordered_map<std::string, std::vector<Goal>> goals;
  auto index = shared.lock();
  if (!index->has_value()) return goals;
  std::unordered_set<std::string> wanted(ids.begin(), ids.end());
  for (const auto& [path, entry] : (*index)->files) {
    if (wanted.contains(entry.sid) && !goals.contains(entry.sid)) goals.emplace(entry.sid, entry.goals);
  }
  return goals;
}

bool mirror_goals(app::App& app) {
  std::vector<std::string> ids;
  {
    auto sessions = app.core.sessions.lock();
    for (const Adventurer& session : sessions->items) ids.push_back(session.id);
  }
  auto goals = goals_by_session(transcript_index(app), ids);
  bool changed = false;
  auto sessions = app.core.sessions.lock();
  for (Adventurer& session : sessions->items) {
    auto found = goals.find(session.id);
    static const std::vector<Goal> none;
    const std::vector<Goal>& wanted = found == goals.end() ? none : found->second;
    if (session.goals != wanted) {
      session.goals = wanted;
      changed = true;
    }
  }
  return changed;
}

void timeline_pass(app::App& app) {
  reindex_timeline(app);
  if (mirror_goals(app)) broadcast_state(app.core, app.handle);
}

void start_timeline(app::App& app) {
  app.runtime.repeat(std::chrono::milliseconds(0), kTimelineEvery, [&app] { timeline_pass(app); });
}

}  // namespace tv::views
