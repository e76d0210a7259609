#pragma once
// The transcript index: an incremental summary of every Claude Code transcript written in the
// last 90 days, kept in memory behind its own lock and across runs in timeline-cache.json.
//
// Lock order: the accounts list is read before the index lock is taken, never under it; the
// session list and the index are never held together; git never runs under the index lock
// (collect_git_history in views/git_history.h takes the lock only to read and store).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/adventurer.h"
#include "core/locked.h"

namespace tv::app {
struct App;
}

namespace tv::views {

// One notable line of a transcript.
struct Ev {
  std::int64_t ts = 0;  // Unix ms of the line
  std::string k{};        // "prompt", "stop", "error", "answer" or "question"
  std::string text{};

  bool operator==(const Ev&) const = default;
};

using Span = std::pair<std::int64_t, std::int64_t>;  // [start, end], Unix ms

// One transcript file; the same record is the file format of the cache.
struct FileIdx {
  std::uint64_t offset = 0;  // just after the last complete line applied
  std::string sid{};
  std::string cwd{};
  std::string branch{};
  std::string title{};     // the user's title, cut to 120
  std::string ai_title{};  // the agent's title, cut to 120
  std::string account{};
  std::int64_t first = 0;
  std::int64_t last = 0;
  std::vector<Span> spans{};
  std::vector<Ev> events{};
  std::vector<Goal> goals{};
  std::int64_t goals_at = 0;
  std::uint32_t goal_seq = 0;

  bool operator==(const FileIdx&) const = default;
};

// One commit of a folder's last 90 days (views/git_history.h reads them).
struct GitCommit {
  std::string hash{};     // abbreviated
  std::string author{};
  std::string email{};
  std::string subject{};  // cut to 200
  std::int64_t time = 0;  // committer time, Unix ms
  std::uint32_t insertions = 0;
  std::uint32_t deletions = 0;
  bool mine = true;

  bool operator==(const GitCommit&) const = default;
};

// A folder's commits as last read, and when (monotonic).
struct GitHistory {
  std::chrono::steady_clock::time_point fetched{};
  std::vector<GitCommit> commits{};
};

struct TranscriptIndex {
  std::filesystem::path cachePath{};  // <data folder>/timeline-cache.json
  // Keyed by the transcript's full path (its native text).
  std::unordered_map<std::string, FileIdx> files{};
  // Keyed by git_cache_key of the folder; in memory only, never saved.
  std::unordered_map<std::string, GitHistory> gitCache{};
};

// One folder to index: a Claude account and its Claude folder.
struct TranscriptRoot {
  std::string account{};
  std::filesystem::path folder{};
};

// The index as the app shares it: absent until the first reindex_timeline.
using SharedIndex = Locked<std::optional<TranscriptIndex>>;

// A file time as Unix ms.
std::int64_t file_time_ms(std::filesystem::file_time_type t);

// The app's one index (kept in its AppStates).
SharedIndex& transcript_index(app::App& app);

inline constexpr std::int64_t kIndexDays = 90;
inline constexpr std::int64_t kIndexWindowMs = kIndexDays * 86'400'000;

// The accounts list of the app as index roots, in its order.
std::vector<TranscriptRoot> index_roots(app::App& app);

// The update itself; the caller holds the index lock. `now_ms` is the wall clock (Unix ms) that
// the 90-day cut-off is measured from. Writes the cache when an entry was removed or a file read.
void index_transcripts(TranscriptIndex& index, const std::vector<TranscriptRoot>& roots, std::int64_t now_ms);

// Creates the index on first use (from the cache file when it is accepted) and brings it up to
// date. The roots are taken by the caller before, so no lock is held while they are read.
void reindex_timeline(SharedIndex& shared, const std::filesystem::path& data_dir,
                      const std::vector<TranscriptRoot>& roots, std::int64_t now_ms);
// The app's form: the accounts first, then the update against the system clock.
void reindex_timeline(app::App& app);

// The goal list of the first entry (map order) per session id; ids that no entry carries are
// left out. Takes the index lock itself.
std::unordered_map<std::string, std::vector<Goal>> goals_by_session(SharedIndex& shared,
                                                                    const std::vector<std::string>& ids);
// Mirrors the goals into the session list; true when a session changed. Takes the session-list
// lock itself (twice, never with the index lock).
bool mirror_goals(app::App& app);

// One pass of the timeline job: the update, the goals mirror and the broadcast when it changed.
void timeline_pass(app::App& app);
// Starts the timeline job on the runtime: a pass at once, then one five seconds after each.
void start_timeline(app::App& app);

}  // namespace tv::views
