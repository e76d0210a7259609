#pragma once
// Git history: the recent commits of one folder, and the per-folder cache kept in the
// transcript index. git never runs while the index lock is held: the folders to fetch are chosen
// under the lock, git runs without it, and the results are stored under it again.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "views/index.h"

namespace tv::views {

// The result of one folder's read: the folder and the caller's tag handed back unchanged.
struct FolderHistory {
  std::string folder{};
  std::uint8_t tag = 0;
  std::vector<GitCommit> commits{};  // git's order, newest first; at most 3000
};

inline constexpr std::int64_t kGitDays = 90;
inline constexpr std::size_t kGitBatch = 8;
inline constexpr std::chrono::seconds kGitFresh{60};
inline constexpr std::string_view kGitHistoryError = "git 기록을 읽지 못했어요";

// The --since value for `now_ms` minus 90 days: local time in whole seconds with its UTC offset
// (never "Z"), e.g. 2025-03-01T14:05:09+09:00.
std::string git_since_text(std::int64_t now_ms);

// The commits of "git log" output; `mine` is true on every one.
std::vector<GitCommit> parse_git_log(std::string_view output);
// Marks `mine` by the configured e-mail (trimmed, lower-cased); an empty one leaves all true.
void mark_mine(std::vector<GitCommit>& commits, std::string_view configured_email);

// Reads the folder's commits of the last 90 days with git; never fails (an empty list instead).
FolderHistory git_log_since(const std::string& folder, std::uint8_t tag, std::int64_t now_ms);
FolderHistory git_log_since(const std::string& folder, std::uint8_t tag);

// The cache key of a folder: separators as "/", no trailing one, so differently written forms
// of one folder meet.
std::string git_cache_key(std::string_view folder);

// What collect_git_history uses of the outside world; tests replace both.
struct GitReader {
  std::function<FolderHistory(const std::string& folder, std::uint8_t tag)> log =
      [](const std::string& folder, std::uint8_t tag) { return git_log_since(folder, tag); };
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
};

// Folders (in the caller's order, not de-duplicated) whose entry is missing or 60 s old or
// older; the caller holds the index lock.
std::vector<std::string> stale_git_folders(const TranscriptIndex& index, const std::vector<std::string>& folders,
                                           std::chrono::steady_clock::time_point now);

// Brings the cache up to date for the folders: the stale ones are read in batches of at most 8
// at once, each batch stored before the next starts. Takes the index lock itself, only to choose
// and to store; the caller must not hold it. A worker that throws leaves its folder as it was.
// Does nothing while the index does not exist.
void collect_git_history(SharedIndex& shared, const std::vector<std::string>& folders,
                         const GitReader& reader = {});

// A copy of the folder's cached commits, fresh or stale; "git 기록을 읽지 못했어요" when the cache
// holds none. The caller holds the index lock and has collected the folder before.
Result<std::vector<GitCommit>> git_history_for_folder(const TranscriptIndex& index, std::string_view folder);
// Collects the one folder, then looks it up under the lock.
Result<std::vector<GitCommit>> git_history_for_folder(SharedIndex& shared, std::string_view folder,
                                                      const GitReader& reader = {});

}  // namespace tv::views
