#pragma once
// The days of the last 91 days rebuilt from the transcript index, the journal's decisions and
// the user's own commits, with their experience points.
//
// In two steps so that git never runs under the index lock: tally_diary_days reads the index
// (under its lock) and names the repositories; finish_diary_days adds their commits afterwards.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/journal.h"
#include "platform/result.h"
#include "usage/diary_store.h"
#include "views/index.h"
#include "views/timeline.h"

namespace tv::usage {

inline constexpr std::int64_t kRebuildWindowMs = 7'862'400'000;  // 91 days
inline constexpr std::size_t kDiaryRepos = 40;
inline constexpr std::size_t kFoldersPerDay = 6;
inline constexpr std::size_t kTitlesPerDay = 4;
inline constexpr std::size_t kLabelChars = 60;

struct DayTally {
  Day counts;  // counters, first and last (0 = not set)
  std::set<std::string> sessions;
  std::map<std::string, std::int64_t> folders;
  std::map<std::string, std::int64_t> labels;
};

struct DiaryDraft {
  std::int64_t windowStart = 0;
  std::map<std::string, DayTally> tallies;  // by date text
  std::vector<std::string> repos;           // at most 40, first seen first
};

// Sessions and decisions of the window that ends at now_ms; the caller holds the index lock.
DiaryDraft tally_diary_days(const views::TranscriptIndex& index, const std::vector<DecisionRow>& decisions,
                            std::int64_t now_ms, const views::RepoLookup& repos_of);
// Adds the own commits (`histories`: one per draft repository, in its order; errors are
// skipped) and turns the tallies into days.
Diary finish_diary_days(DiaryDraft draft, const std::vector<Result<std::vector<views::GitCommit>>>& histories);

std::uint32_t day_xp(const Day& day);

}  // namespace tv::usage
