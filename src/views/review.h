#pragma once
// What one agent session changed: the working tree's diff beside the file edits the agent made
// in each user turn, read from its Claude Code transcript.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "views/worktree_diff.h"

namespace tv::views {

struct ReviewEdit {
  std::string tool{};  // "Edit", "MultiEdit", "Write" or "NotebookEdit"
  std::string file{};
  std::string oldText{};
  std::string newText{};
  bool failed = false;  // the tool's result was an error
};

struct ReviewTurn {
  std::string prompt{};
  std::uint64_t ts = 0;
  std::vector<ReviewEdit> edits{};
};

struct ChangesResult {
  std::optional<GitReview> git = std::nullopt;
  std::optional<std::string> gitError = std::nullopt;
  std::vector<ReviewTurn> turns{};  // newest first
  std::optional<std::string> turnsError = std::nullopt;
};

inline constexpr std::uint64_t kReviewTail = 4'194'304;
inline constexpr std::size_t kReviewTurns = 60;
inline constexpr std::string_view kEarlierPrompt = "(이 부분 앞의 요청은 기록 끝부분 밖)";
inline constexpr std::string_view kReviewNotFound = "이 세션의 기록 파일을 찾지 못했어요";
inline constexpr std::string_view kSessionNotFound = "세션을 찾지 못했어요";

// The turns of a transcript's text that hold at least one edit, newest first, at most 60.
std::vector<ReviewTurn> review_turns(std::string_view text);

// Both halves for one session; each half's failure is kept in the result, never raised.
ChangesResult review_turn_edits(const std::filesystem::path& folder,
                                const std::vector<std::filesystem::path>& accountFolders, std::string_view sessionId);

// {"git","gitError","turns","turnsError"}, turns {"prompt","ts","edits"}, edits
// {"tool","file","old","new","failed"}
nlohmann::ordered_json changes_json(const ChangesResult& changes);

}  // namespace tv::views
