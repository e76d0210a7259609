#pragma once
// The repository board: the repositories the agents worked in lately, found from their
// folders, and one repository's snapshot with the sessions on its branches, cached 20 s.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "views/board_snapshot.h"

namespace tv::app {
struct App;
}

namespace tv::views {

// One recent transcript or live session and the folder it works in.
struct ActivityRow {
  std::string sid{};
  std::string cwd{};
  std::string branch{};
  std::string title{};
  bool live = false;
  std::int64_t last = 0;
};

struct RepoSummary {
  std::string root{};
  std::string name{};
  std::uint32_t live = 0;
  std::uint32_t recent = 0;
  std::int64_t last = 0;
};

struct BoardSession {
  std::string id{};
  std::string branch{};
  bool live = false;
  std::string title{};
  std::int64_t last = 0;
};

struct BoardResult {
  std::vector<RepoSummary> repos{};
  std::optional<BoardSnapshot> board{};
  std::optional<std::string> error{};
  std::vector<BoardSession> sessions{};
};

// A transcript of the index as the board reads it.
struct IndexedTranscript {
  std::string sid{};
  std::string cwd{};
  std::string branch{};
  std::string title{};
  std::string ai_title{};
  std::int64_t last = 0;
};

struct LiveSession {
  std::string id{};
  std::string cwd{};
};

inline constexpr std::int64_t kRecentMs = 1'209'600'000;  // 14 days

// Equal once backslashes are forward slashes and trailing slashes are gone; case counts.
bool same_path(std::string_view a, std::string_view b);

// Transcripts active since `now_ms` - 14 days with a folder, then the live sessions that none
// of them names (stamped `now_ms`).
std::vector<ActivityRow> activity_rows(const std::vector<IndexedTranscript>& transcripts,
                                       const std::vector<LiveSession>& live, std::int64_t now_ms);

// Snapshots by the exact root text, fresh for 20 whole seconds of the given clock.
class BoardCache {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  explicit BoardCache(Clock clock = [] { return std::chrono::steady_clock::now(); });

  std::optional<BoardSnapshot> fresh(const std::string& root);
  void store(const std::string& root, BoardSnapshot snapshot);

 private:
  Clock clock_;
  std::mutex mutex_;
  std::map<std::string, std::pair<std::chrono::steady_clock::time_point, BoardSnapshot>> entries_;
};

using SnapshotBuilder = std::function<Result<BoardSnapshot>(const std::string&)>;

// Everything after the rows are gathered: the repository list in board order, the selected
// repository's snapshot (from the cache unless forced) and its sessions.
BoardResult board_from_rows(const std::vector<ActivityRow>& rows, const std::optional<std::string>& root,
                            bool force, BoardCache& cache, const SnapshotBuilder& build);

// The board command's work: the index brought up to date, its rows and the live sessions.
BoardResult get_board(app::App& app, const std::optional<std::string>& root, bool force);

nlohmann::ordered_json board_result_json(const BoardResult& result);

}  // namespace tv::views
