#pragma once
// The agents' recent sessions for resuming: Claude Code's from the transcript index, Codex's
// from its day folders of session logs.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "views/index.h"

namespace tv::views {

struct RecentSession {
  std::string agent{};  // "claude" or "codex"
  std::string id{};
  std::string cwd{};
  std::string folder{};
  std::string title{};
  std::string account{};  // empty for Codex
  std::int64_t first = 0;
  std::int64_t last = 0;
  std::uint32_t prompts = 0;
  bool live = false;

  bool operator==(const RecentSession&) const = default;
};

inline constexpr std::size_t kRecentLimit = 300;
inline constexpr std::size_t kRecentTitleLimit = 80;
inline constexpr int kCodexDays = 60;
inline constexpr std::size_t kCodexHeadBytes = 512 * 1024;

using LiveIds = std::unordered_set<std::string>;

// The Claude sessions of the index entries whose last activity is at or after the cut-off.
std::vector<RecentSession> recent_from_index(const std::unordered_map<std::string, FileIdx>& files,
                                             std::int64_t cutoff_ms, const LiveIds& live);
// The Codex sessions of the day folders of the local day of `now_ms` and the 59 before it.
std::vector<RecentSession> recent_codex_sessions(const std::filesystem::path& codex_home, std::int64_t now_ms,
                                                 const LiveIds& live);
// Claude's sorted newest first, then Codex's appended, the whole sorted stably newest first and
// cut to 300.
std::vector<RecentSession> merge_recent(std::vector<RecentSession> claude, std::vector<RecentSession> codex);

// What list_recent_sessions reads of the app; tests give their own.
struct RecentSources {
  std::filesystem::path dataDir{};
  std::vector<TranscriptRoot> roots{};
  std::optional<std::filesystem::path> codexHome{};
  std::int64_t nowMs = 0;
};
std::vector<RecentSession> list_recent_sessions(SharedIndex& shared, const RecentSources& sources, const LiveIds& live);
// The app's form: refreshes the index, takes the live ids, reads Codex's home.
std::vector<RecentSession> list_recent_sessions(app::App& app);

nlohmann::ordered_json recent_sessions_json(const std::vector<RecentSession>& sessions);

}  // namespace tv::views
