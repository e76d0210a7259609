#pragma once
// Where the workshop may read and write: the user's Claude folder, the project list and the
// agents folders, and the tests that keep every agent write and delete inside them.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/result.h"

namespace tv {
struct Core;
}

namespace tv::workshop {

inline constexpr std::string_view kNoClaudeDirText = "Claude 설정 폴더를 찾지 못했어요";
inline constexpr std::string_view kRootNotListedText =
    "저장할 곳을 찾지 못했어요 — 작업실 목록에 있는 곳에만 저장할 수 있어요";
inline constexpr std::size_t kMaxProjects = 12;
inline constexpr std::uint64_t kRecentProjectMs = 1'209'600'000;  // 14 days

// One transcript of the index: its working folder and its latest activity (Unix ms).
struct IndexFolder {
  std::string cwd;
  std::uint64_t last = 0;
};
// The transcript index's folders, copied under its lock; none before its first load.
using RecentFolders = std::function<std::optional<std::vector<IndexFolder>>()>;

// What the workshop reads of the running app.
struct WorkshopEnv {
  Core& core;
  RecentFolders recent;                          // may be empty: no index
  std::function<std::uint64_t()> now_ms;         // empty: the system clock
  std::function<bool(std::string_view)> drop_env;  // names kept out of claude's environment
};

std::string path_text(const std::filesystem::path& path);

// The first Claude account's folder.
Result<std::filesystem::path> primary_claude_dir(Core& core);

// Adds an existing folder not yet listed (byte-equal: folder names here tell letter case
// apart, as the saving root test does), while fewer than 12 are listed.
void push_project_dir(std::vector<std::string>& list, const std::string& dir);
// Open sessions' folders first, then the index's folders of the last 14 days, newest first.
std::vector<std::string> workshop_project_dirs(const WorkshopEnv& env);

std::filesystem::path agents_dir(std::string_view scope, const std::filesystem::path& root);
std::string normalize_dir_path(std::string_view text);
// The old path when it is a ".md" file directly in `dir`.
std::optional<std::filesystem::path> old_agent_path(const std::optional<std::string>& old,
                                                    const std::filesystem::path& dir);
// Whether the file lies directly in root/agents or root/.claude/agents of one of the roots.
bool in_agents_folder(const std::filesystem::path& path, const std::vector<std::string>& roots);
// The folders a save of this scope may go to.
Result<std::vector<std::string>> allowed_roots(const WorkshopEnv& env, std::string_view scope);
Status check_save_root(const std::vector<std::string>& allowed, std::string_view root);

}  // namespace tv::workshop
