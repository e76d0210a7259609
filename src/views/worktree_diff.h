#pragma once
// The git side of a session review: every uncommitted change of the working tree against the
// last commit, untracked files included, parsed into files, hunks and numbered lines.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/result.h"

namespace tv::views {

struct DiffLine {
  char k = ' ';  // ' ' context, '-' removed, '+' added
  std::optional<std::uint32_t> oldNo = std::nullopt;
  std::optional<std::uint32_t> newNo = std::nullopt;
  std::string text{};
};

struct DiffHunk {
  std::string header{};
  std::vector<DiffLine> lines{};
};

struct DiffFile {
  std::string path{};
  std::string status = "M";  // "M", "A", "D", "R" or "?" (untracked)
  std::uint32_t added = 0;
  std::uint32_t removed = 0;
  bool binary = false;
  bool truncated = false;
  std::vector<DiffHunk> hunks{};
};

struct GitReview {
  std::string root{};
  std::string branch{};
  std::vector<DiffFile> files{};
  std::uint32_t added = 0;
  std::uint32_t removed = 0;
  bool truncated = false;  // the diff text was cut at its limit
};

inline constexpr std::size_t kDiffTextLimit = 2'097'152;
inline constexpr std::size_t kDiffFileLines = 3000;
inline constexpr std::size_t kUntrackedNames = 200;
inline constexpr std::uint64_t kUntrackedBytes = 204'800;
inline constexpr std::string_view kNotRepository =
    "이 폴더는 git 저장소가 아니에요 — '턴별' 탭에서 에이전트가 고친 것을 볼 수 있어요";
inline constexpr std::string_view kNoCommitBranch = "(첫 커밋 전)";

// The start line of a hunk header word such as "-12,5" or "+14"; 1 without a word or a number.
std::uint32_t hunk_start(std::optional<std::string_view> word);

// The files of a unified diff text with their hunks and numbered lines.
std::vector<DiffFile> parse_diff(std::string_view text);

// The untracked file at `path` as shown in the review: links, folders and other non-files are
// binary and never read, large files are not read, text files become one hunk "새 파일".
DiffFile untracked_file(const std::filesystem::path& path, std::string name);

// The working tree's changes in `folder` (the repository found from it); the not-a-repository
// notice, or git's own message, when git cannot answer there.
Result<GitReview> review_git_diff(const std::filesystem::path& folder);

// {"root","branch","files","added","removed","truncated"}, files {"path","status","added",
// "removed","binary","truncated","hunks"}, hunks {"header","lines"}, lines {"k","old","new","text"}
nlohmann::ordered_json git_review_json(const GitReview& review);

}  // namespace tv::views
