#pragma once
// GitHub through its command-line program: the three queries the board makes, readers of
// their JSON, the roll-up of checks into one CI state and the notes shown when GitHub is out
// of reach.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/proc.h"

namespace tv::views {

struct CiSummary {
  std::string state = "none";  // "none", "fail", "pending", "pass"
  std::vector<std::string> failed{};
  std::uint32_t total = 0;
  std::optional<std::string> url{};  // the first failed check's https link
};

struct PullRequest {
  std::uint32_t number = 0;
  std::string title{};
  std::string state{};  // GitHub's word: "OPEN", "MERGED", "CLOSED"
  bool draft = false;
  std::string url{};  // https only; empty otherwise
  std::string branch{};
  std::string author{};
  std::int64_t updated = 0;
  std::optional<std::int64_t> merged{};
  std::string review{};
  CiSummary ci;
};

// The text that stands for a query thread that ended abnormally.
inline constexpr std::string_view kGhThreadFailed = "gh 스레드 오류";

// The queries, run in `folder` with `gh` found on PATH, 25 seconds each.
ProcOutput gh_repo_view(const std::filesystem::path& folder);
ProcOutput gh_pr_list(const std::filesystem::path& folder);
ProcOutput gh_run_list(const std::filesystem::path& folder);

// Why GitHub data is missing, from a query's error text.
std::string gh_note_for(std::string_view error);
bool is_https_url(std::string_view text);

std::vector<PullRequest> parse_pr_list(std::string_view text);
// Branch name to the roll-up of the latest run of each workflow on it.
std::map<std::string, CiSummary> parse_run_list(std::string_view text);
CiSummary roll_up_checks(const std::vector<nlohmann::json>& checks);
// An unsigned 32-bit decimal with an optional "+", white space around it allowed.
std::optional<std::uint32_t> parse_count(std::string_view text);

nlohmann::ordered_json ci_json(const CiSummary& ci);
nlohmann::ordered_json pull_request_json(const PullRequest& pr);

}  // namespace tv::views
