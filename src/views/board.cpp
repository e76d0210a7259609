/*
 * Turns raw activity into the board in one pass. Recent transcripts and live sessions become rows,
 * each row's folder is resolved to repositories, and counts go to the main repository, so work in
 * a linked worktree is summed with its parent. One repository is then chosen, its snapshot comes
 * from the cache or a fresh build, and its rows become sessions with a branch. The session list
 * and transcript index are copied under their locks, which are released before folders are
 * searched or git runs.
 */
#include "views/board.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "appctx/app.h"
#include "core/ids.h"
#include "core/optional_json.h"
#include "views/discovery.h"
#include "views/index.h"

namespace tv::views {
namespace {

using ojson = nlohmann::ordered_json;
// Ages are cut to whole seconds before the comparison, so 19.9 s is still fresh and 20.0 s is not.
constexpr auto kFreshFor = std::chrono::seconds(20);

// `path` is the checkout and `main` the repository it belongs to; they differ for a linked
// worktree. `encloses` is false when the checkout was found beneath the session's folder.
struct FolderRepo {
  std::string main;
  std::string path;
  bool encloses = false;
};

std::string path_text(const std::filesystem::path& path) { return valid_utf8(path.string()); }

std::int64_t wall_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::vector<LiveSession> live_sessions(app::App& app) {
  std::vector<LiveSession> live;
  auto list = app.core.sessions.lock();
  for (const Adventurer& s : list->items) live.push_back({s.id, s.cwd});
  return live;
}

std::vector<IndexedTranscript> indexed_transcripts(app::App& app) {
  std::vector<IndexedTranscript> out;
  auto index = transcript_index(app).lock();
  if (!*index) return out;
  for (const auto& [path, file] : (*index)->files) {
    out.push_back({file.sid, file.cwd, file.branch, file.title, file.ai_title, file.last});
  }
  return out;
}

std::vector<FolderRepo> folder_repos(const std::string& cwd) {
  std::vector<FolderRepo> repos;
  for (const FoundRepo& found : find_repositories(cwd)) {
    repos.push_back({path_text(main_repository_of(found.path)), path_text(found.path), found.encloses});
  }
  return repos;
}

struct RepoList {
  std::vector<RepoSummary> repos;
  std::unordered_map<std::string, std::vector<FolderRepo>> by_sid;
};

// Each distinct folder is searched once, since the search reads the disk; further rows with the
// same folder reuse the result.
RepoList list_repositories(const std::vector<ActivityRow>& rows) {
  RepoList list;
  std::unordered_map<std::string, std::vector<FolderRepo>> by_cwd;
  std::unordered_map<std::string, std::size_t> by_main;
  for (const ActivityRow& row : rows) {
    auto [at, fresh] = by_cwd.try_emplace(row.cwd);
    if (fresh) at->second = folder_repos(row.cwd);
    const std::vector<FolderRepo>& found = at->second;
    for (const FolderRepo& repo : found) {
      // The slot is an index because the vector may move its elements as it grows. The sort below
      // invalidates these indexes.
      auto [slot, added] = by_main.try_emplace(repo.main, list.repos.size());
      if (added) list.repos.push_back({repo.main, valid_utf8(last_path_component(repo.main)), 0, 0, 0});
      // A session above several repositories cannot be tied to one, so they are listed but not
      // credited: a folder over three repositories can add three entries with 0 recent. A lone
      // repository beneath the folder does get the row.
      if (!repo.encloses && found.size() != 1) continue;
      RepoSummary& summary = list.repos[slot->second];
      ++summary.recent;
      if (row.live) ++summary.live;
      summary.last = std::max(summary.last, row.last);
      list.by_sid[row.sid].push_back(repo);
    }
  }
  std::stable_sort(list.repos.begin(), list.repos.end(), [](const RepoSummary& a, const RepoSummary& b) {
    if (a.live != b.live) return a.live > b.live;
    if (a.last != b.last) return a.last > b.last;
    return a.name < b.name;
  });
  return list;
}

// Needs a non-empty list, because an absent or unknown root falls back to the first entry. A match
// returns the caller's spelling, which then becomes the cache key and the folder to build from.
std::string selected_root(const std::vector<RepoSummary>& repos, const std::optional<std::string>& root) {
  if (root) {
    for (const RepoSummary& repo : repos) {
      if (same_path(*root, repo.root)) return *root;
    }
  }
  return repos.front().root;
}

// A live session prefers the branch its worktree has checked out now, an ended one the branch its
// transcript recorded. With `fix` recorded and `main` checked out, the live row shows `main` and
// the ended row `fix`. An empty first choice falls back to the other.
std::string session_branch(const ActivityRow& row, const FolderRepo& repo, const BoardSnapshot& board) {
  std::string worktree_branch;
  for (const BranchRow& branch : board.branches) {
    if (branch.worktree && same_path(*branch.worktree, repo.path)) {
      worktree_branch = branch.name;
      break;
    }
  }
  std::string transcript_branch;
  // The recorded branch belongs to the session's own folder, so it says nothing about a repository
  // found beneath it. HEAD is what git reports for a detached checkout, not a branch name.
  if (repo.encloses && !row.branch.empty() && row.branch != "HEAD") transcript_branch = row.branch;
  const std::string& first = row.live ? worktree_branch : transcript_branch;
  const std::string& second = row.live ? transcript_branch : worktree_branch;
  return first.empty() ? second : first;
}

std::vector<BoardSession> sessions_of(const std::vector<ActivityRow>& rows, const RepoList& list,
                                      const std::string& root, const BoardSnapshot& board) {
  std::vector<BoardSession> sessions;
  for (const ActivityRow& row : rows) {
    auto it = list.by_sid.find(row.sid);
    if (it == list.by_sid.end()) continue;
    auto repo = std::find_if(it->second.begin(), it->second.end(),
                             [&](const FolderRepo& r) { return same_path(r.main, root); });
    if (repo == it->second.end()) continue;
    sessions.push_back({row.sid, session_branch(row, *repo, board), row.live, row.title, row.last});
  }
  std::stable_sort(sessions.begin(), sessions.end(), [](const BoardSession& a, const BoardSession& b) {
    if (a.live != b.live) return a.live;
    return a.last > b.last;
  });
  return sessions;
}

}  // namespace

bool same_path(std::string_view a, std::string_view b) { return normalize_seps(a) == normalize_seps(b); }

std::vector<ActivityRow> activity_rows(const std::vector<IndexedTranscript>& transcripts,
                                       const std::vector<LiveSession>& live, std::int64_t now_ms) {
  const std::int64_t limit = now_ms - kRecentMs;
  std::unordered_set<std::string> live_ids;
  for (const LiveSession& session : live) live_ids.insert(session.id);
  std::vector<ActivityRow> rows;
  std::unordered_set<std::string> listed;
  for (const IndexedTranscript& t : transcripts) {
    // A live session whose transcript is too old is skipped here and therefore not listed, so the
    // second loop adds it with no title or branch.
    if (t.last < limit || t.cwd.empty()) continue;
    rows.push_back({t.sid, t.cwd, t.branch, t.title.empty() ? t.ai_title : t.title, live_ids.contains(t.sid), t.last});
    listed.insert(t.sid);
  }
  for (const LiveSession& session : live) {
    if (listed.contains(session.id)) continue;
    rows.push_back({session.id, session.cwd, "", "", true, now_ms});
  }
  return rows;
}

BoardCache::BoardCache(Clock clock) : clock_(std::move(clock)) {}

std::optional<BoardSnapshot> BoardCache::fresh(const std::string& root) {
  const auto now = clock_();
  std::lock_guard lock(mutex_);
  auto it = entries_.find(root);
  if (it == entries_.end()) return std::nullopt;
  if (std::chrono::duration_cast<std::chrono::seconds>(now - it->second.first) >= kFreshFor) return std::nullopt;
  return it->second.second;
}

// Replaces an earlier entry and restarts its age, so a forced build also serves later unforced
// calls.
void BoardCache::store(const std::string& root, BoardSnapshot snapshot) {
  const auto now = clock_();
  std::lock_guard lock(mutex_);
  entries_.insert_or_assign(root, std::pair(now, std::move(snapshot)));
}

BoardResult board_from_rows(const std::vector<ActivityRow>& rows, const std::optional<std::string>& root,
                            bool force, BoardCache& cache, const SnapshotBuilder& build) {
  BoardResult result;
  RepoList list = list_repositories(rows);
  result.repos = list.repos;
  if (list.repos.empty()) return result;
  const std::string chosen = selected_root(list.repos, root);
  std::optional<BoardSnapshot> snapshot;
  if (!force) snapshot = cache.fresh(chosen);
  if (!snapshot) {
    Result<BoardSnapshot> built = build(chosen);
    if (!built) {
      // The repository list is still returned beside the error. Nothing is stored, and an earlier
      // cache entry stays as it was.
      result.error = built.error();
      return result;
    }
    cache.store(chosen, *built);
    snapshot = std::move(*built);
  }
  // Worked out on each call, even on a cache hit, so live flags follow the rows while branches may
  // be as old as the snapshot. It must run before the snapshot is moved into the result.
  result.sessions = sessions_of(rows, list, chosen, *snapshot);
  result.board = std::move(snapshot);
  return result;
}

BoardResult get_board(app::App& app, const std::optional<std::string>& root, bool force) {
  // Must precede the reading of the index below, or the rows would miss newly written transcripts.
  reindex_timeline(app);
  const std::int64_t now = wall_ms();
  const std::vector<LiveSession> live = live_sessions(app);
  const std::vector<IndexedTranscript> transcripts = indexed_transcripts(app);
  const std::vector<ActivityRow> rows = activity_rows(transcripts, live, now);
  BoardCache& cache = app.states->get<BoardCache>([] { return new BoardCache(); });
  return board_from_rows(rows, root, force, cache, [](const std::string& folder) { return build_board_snapshot(folder); });
}

ojson board_result_json(const BoardResult& result) {
  ojson repos = ojson::array();
  for (const RepoSummary& repo : result.repos) {
    repos.push_back({{"root", repo.root}, {"name", repo.name}, {"live", repo.live}, {"recent", repo.recent},
                     {"last", repo.last}});
  }
  ojson sessions = ojson::array();
  for (const BoardSession& s : result.sessions) {
    sessions.push_back({{"id", s.id}, {"branch", s.branch}, {"live", s.live}, {"title", s.title}, {"last", s.last}});
  }
  ojson out = ojson::object();
  out["repos"] = std::move(repos);
  out["board"] = result.board ? board_snapshot_json(*result.board) : ojson(nullptr);
  out["error"] = optional_json(result.error);
  out["sessions"] = std::move(sessions);
  return out;
}

}  // namespace tv::views
