#pragma once
// One repository as the board shows it: branches with their worktrees, distance from the
// default branch, unpushed and uncommitted work, and GitHub's pull requests and CI.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/result.h"
#include "views/github.h"

namespace tv::views {

struct BranchRow {
  std::string name{};
  std::optional<std::string> worktree{};
  bool isDefault = false;
  std::optional<std::uint32_t> dirty{};
  std::optional<std::uint32_t> ahead{};
  std::optional<std::uint32_t> behind{};
  std::optional<std::uint32_t> unpushed{};
  std::optional<std::string> upstream{};
  bool gone = false;
  std::int64_t lastTs = 0;
  std::string subject{};
  std::optional<std::uint32_t> pr{};
  std::optional<CiSummary> ci{};
};

struct BoardSnapshot {
  std::string root{};
  std::string name{};
  std::string defaultBranch{};
  std::optional<std::string> github{};
  std::optional<std::string> githubUrl{};
  std::optional<std::string> ghNote{};
  std::vector<BranchRow> branches{};
  std::vector<PullRequest> prs{};
  std::int64_t fetched = 0;
};

inline constexpr std::string_view kNotARepository = "git 저장소가 아니에요";

// Runs git in `root` while the three GitHub queries run on threads of their own. Fails with
// kNotARepository outside a work tree, git's own message when git cannot run there, and the
// branch listing's error when that fails.
Result<BoardSnapshot> build_board_snapshot(const std::string& root);

// The first of "main", "master", "trunk", "develop" that exists as a local branch.
std::optional<std::string> default_branch(const std::string& root);
bool branch_exists(const std::string& root, const std::string& name);

nlohmann::ordered_json board_snapshot_json(const BoardSnapshot& board);

}  // namespace tv::views
