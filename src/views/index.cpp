// The transcript index: incremental reads of the Claude transcripts of the last 90 days.
#include "views/index.h"

#include <system_error>
#include <unordered_set>

#include "appctx/app.h"
#include "chat/transcript_stream.h"
#include "core/accounts.h"
#include "core/ids.h"
#include "platform/platform.h"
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

// A transcript of the index: "<name>.jsonl" (exact case), a regular file and not a link,
// written at or after the cut-off. One look at the file for all three.
std::optional<Listed> transcript_entry(const fs::directory_entry& entry, std::int64_t cutoff_ms) {
  if (entry.path().extension() != ".jsonl") return std::nullopt;
  std::optional<platform::PlainFile> file = platform::plain_file(entry.path());
  if (!file || file->writtenMs < cutoff_ms) return std::nullopt;
  return Listed{.path = entry.path(), .size = file->size};
}

template <class Each>
void for_each_entry(const fs::path& dir, Each&& each) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) each(*it);
}

// Reads the file on from the entry's offset; the offset moves past every line applied.
// False when the file could not be opened or positioned.
bool read_on(FileIdx& entry, const fs::path& path) {
  auto stream = chat::LogStream::open(path, {.start = entry.offset});
  if (!stream) return false;
  chat::LineReader reader(std::move(*stream), kMaxLine, entry.offset);
  chat::Line line;
  std::uint64_t applied = entry.offset;
  for (;;) {
    Result<bool> more = reader.next(line);
    if (!more || !*more || !line.complete) break;
    scan_transcript_lines(entry, line.text);
    applied = reader.consumed();
  }
  entry.offset = applied;
  return true;
}

void update_file(FileIdx& entry, const Listed& file, const std::string& account) {
  if (file.size < entry.offset) entry = FileIdx{};
  entry.account = account;
  read_on(entry, file.path);
  if (entry.sid.empty()) entry.sid = valid_utf8(file.path.stem().native());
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
  std::unordered_set<std::string> seen;
  bool changed = false;
  for (const TranscriptRoot& root : roots) {
    for_each_entry(root.folder / "projects", [&](const fs::directory_entry& project) {
      for_each_entry(project.path(), [&](const fs::directory_entry& item) {
        std::optional<Listed> file = transcript_entry(item, cutoff);
        if (!file) return;
        const std::string& key = file->path.native();
        seen.insert(key);
        FileIdx& entry = index.files[key];
        if (file->size == entry.offset) return;
        update_file(entry, *file, root.account);
        changed = true;
      });
    });
  }
  std::size_t before = index.files.size();
  std::erase_if(index.files, [&](const auto& item) { return !seen.contains(item.first); });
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
