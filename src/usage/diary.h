#pragma once
// The diary's answer: its days, experience points and level, streaks and totals, and
// get_diary's work (load, rebuild, merge, save, summarise).
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/journal.h"
#include "usage/diary_store.h"
#include "views/git_history.h"
#include "views/index.h"
#include "views/timeline.h"

namespace tv::app {
struct App;
}

namespace tv::usage {

struct DiaryTotals {
  std::int64_t workMs = 0;
  std::uint32_t prompts = 0;
  std::uint32_t decisions = 0;
  std::uint32_t commits = 0;
  std::uint32_t questions = 0;
  std::uint32_t folders = 0;
  std::int64_t maxDayMs = 0;
  std::uint32_t maxDayPrompts = 0;
};

struct DiarySummary {
  std::vector<Day> days;  // listed days, newest first
  std::uint64_t xp = 0;
  std::uint32_t level = 1;
  std::uint64_t levelFrom = 0;
  std::uint64_t levelTo = 20;
  std::uint32_t streak = 0;
  std::uint32_t bestStreak = 0;
  bool todayActive = false;
  std::uint32_t activeDays = 0;
  DiaryTotals totals;
  std::string since;
};

inline constexpr std::string_view kNoIndexText = "색인을 만들지 못했어요";

// Work, prompts or commits; decisions, questions and errors alone do not count.
bool is_active(const Day& day);
DiarySummary summarise_diary(const Diary& diary, const std::string& today);
std::string diary_summary_json(const DiarySummary& summary);

// What get_diary reads of the world; tests replace the pieces.
struct DiarySources {
  std::filesystem::path dataDir;
  views::SharedIndex* index = nullptr;
  std::vector<DecisionRow> decisions;
  std::int64_t nowMs = 0;
  views::RepoLookup reposOf = views::repositories_of;
  views::GitReader git;
};

// The index must already be brought up to date; fails only without an index.
Result<DiarySummary> build_diary(const DiarySources& sources);
// The app's form: re-index, copy the decisions, build.
Result<DiarySummary> get_diary(app::App& app);

}  // namespace tv::usage
