#pragma once
// The timeline of one window: a lane per agent session active in it and per git repository
// with commits in it, the marks on those lanes and the window's figures.
//
// Built in two steps so that git never runs under the index lock: plan_timeline reads the index
// (under its lock) and names the repositories; finish_timeline adds their commits afterwards.
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/journal.h"
#include "platform/result.h"
#include "views/index.h"

namespace tv::views {

struct TimelineLane {
  std::string id;    // session id, or "git:" + repository folder
  std::string kind;  // "session" or "git"
  std::string folder;
  std::string title;
  std::string cwd;
  std::string branch;
  std::string account;
  std::int64_t first = 0;
  std::int64_t last = 0;
  std::vector<Span> spans;
  std::vector<Span> waits;
  bool live = false;

  bool operator==(const TimelineLane&) const = default;
};

struct TimelineEvent {
  std::int64_t ts = 0;
  std::string lane;
  std::string k;  // a transcript event kind, "decision" or "commit"
  std::string text;
  std::optional<std::string> sub;
  std::optional<std::string> note;

  bool operator==(const TimelineEvent&) const = default;
};

struct TimelineSummary {
  std::uint32_t sessions = 0;
  std::uint32_t prompts = 0;
  std::uint32_t questions = 0;
  std::uint32_t errors = 0;
  std::uint32_t commits = 0;
  std::uint32_t decisions = 0;
  std::uint32_t allowed = 0;
  std::uint32_t denied = 0;
  std::int64_t waitMs = 0;
  std::int64_t activeMs = 0;
  std::vector<std::pair<std::string, std::int64_t>> byFolder;  // largest first
};

struct TimelineResult {
  std::int64_t from = 0;
  std::int64_t to = 0;
  std::vector<TimelineLane> lanes;
  std::vector<TimelineEvent> events;  // newest first
  bool more = false;
  TimelineSummary summary;
  std::uint64_t files = 0;
  std::uint64_t scanMs = 0;
  std::optional<std::string> gitError;
};

inline constexpr std::size_t kTimelineRepos = 30;
inline constexpr std::size_t kTimelineEvents = 6000;
inline constexpr std::size_t kLaneTitleChars = 60;
inline constexpr std::size_t kDecisionTextChars = 200;

// The repositories of a working folder: exactly one found gives [its main repository]; none
// or several give none.
using RepoLookup = std::function<std::vector<std::string>(const std::string& cwd)>;
// The lookup of the app: repository discovery on disk, no git run.
std::vector<std::string> repositories_of(const std::string& cwd);

// What the index gives the timeline; taken under the index lock.
struct TimelinePlan {
  std::int64_t from = 0;
  std::int64_t to = 0;
  std::vector<TimelineLane> lanes;    // in the order they were made
  std::vector<TimelineEvent> events;  // transcript events, then decisions
  // (repository folder, display name), by folder as a path then by name; at most 30.
  std::vector<std::pair<std::string, std::string>> repos;
  std::uint64_t files = 0;
};

TimelinePlan plan_timeline(const TranscriptIndex& index, std::int64_t from, std::int64_t to,
                           const std::vector<DecisionRow>& decisions, const std::set<std::string>& live,
                           const RepoLookup& repos_of);

// The repositories' folders of the plan, in its order.
std::vector<std::string> plan_folders(const TimelinePlan& plan);

// `histories` holds one entry per plan repository, in its order.
TimelineResult finish_timeline(TimelinePlan plan, const std::vector<Result<std::vector<GitCommit>>>& histories);

// The window of a period: "week", "month", "quarter", "yesterday", anything else one day.
struct TimelineWindow {
  std::int64_t from = 0;
  std::int64_t to = 0;
  bool operator==(const TimelineWindow&) const = default;
};
TimelineWindow timeline_window(std::string_view range, std::int64_t shift, std::int64_t now_ms);

std::string timeline_json(const TimelineResult& result);

}  // namespace tv::views
