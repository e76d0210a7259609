/*
 * Builds the diary's answer from the transcript index, the journal's decisions, git history and
 * the stored diary file. get_diary refreshes the index and gathers the sources, and build_diary
 * then tallies days, adds commits, merges them with the file, saves and summarises. The index lock
 * is taken twice for short stretches, with the git collection between them. The summary is
 * computed from the merged days, so it also covers days older than the rebuild reaches.
 */
#include "usage/diary.h"

#include <cmath>
#include <mutex>
#include <set>

#include <nlohmann/json.hpp>

#include "appctx/app.h"
#include "platform/platform.h"
#include "usage/diary_days.h"
#include "views/local_days.h"

namespace tv::usage {
namespace {

using json = nlohmann::ordered_json;

constexpr std::int64_t kKeepDays = 89;  // rebuilt days from today minus this on hold over stored ones

// Unreadable date text gives an empty string, which ends the walk in current_streak.
std::string day_before(const std::string& date) {
  auto d = views::parse_date_text(date);
  return d ? views::date_text(views::add_days(*d, -1)) : std::string{};
}

std::uint32_t current_streak(const Diary& diary, const std::string& today) {
  auto active_on = [&](const std::string& date) {
    auto it = diary.find(date);
    return it != diary.end() && is_active(it->second);
  };
  // A today without activity does not break the streak yet; counting then starts from yesterday.
  // With activity on the 1st to 3rd and none so far on the 4th, the streak is still 3.
  std::string date = active_on(today) ? today : day_before(today);
  std::uint32_t run = 0;
  while (!date.empty() && active_on(date)) {
    run += 1;
    date = day_before(date);
  }
  return run;
}

// Relies on the map's date order. Inactive days are skipped without changing previous, so the next
// active day is no longer adjacent and restarts the run: active on the 1st, 2nd and 4th gives runs
// 1, 2, 1 and a best of 2.
std::uint32_t best_streak(const Diary& diary) {
  std::uint32_t best = 0, run = 0;
  std::optional<views::Date> previous;
  for (const auto& [key, day] : diary) {
    if (!is_active(day)) continue;
    auto date = views::parse_date_text(key);
    if (!date) continue;
    run = (previous && views::add_days(*previous, 1) == *date) ? run + 1 : 1;
    best = std::max(best, run);
    previous = date;
  }
  return best;
}

// Finds the largest l with 20 * l * l <= xp; the level is l + 1. For 100 xp, sqrt(5) floors to 2,
// so the level is 3, running from 80 to 180.
void set_level(DiarySummary& s) {
  auto l = static_cast<std::uint64_t>(std::floor(std::sqrt(static_cast<double>(s.xp) / 20.0)));
  // Double precision can land one off near a square; the level is the exact rule's.
  while (l > 0 && 20 * l * l > s.xp) --l;
  while (20 * (l + 1) * (l + 1) <= s.xp) ++l;
  s.level = static_cast<std::uint32_t>(l + 1);
  s.levelFrom = 20 * l * l;
  s.levelTo = 20 * (l + 1) * (l + 1);
}

// Stops at the 32-bit maximum instead of wrapping round to a small total.
std::uint32_t add_u32(std::uint32_t a, std::uint32_t b) {
  std::uint64_t sum = std::uint64_t{a} + b;
  return sum > 0xffffffffULL ? 0xffffffffU : static_cast<std::uint32_t>(sum);
}

}  // namespace

bool is_active(const Day& d) { return d.workMs > 0 || d.prompts > 0 || d.commits > 0; }

DiarySummary summarise_diary(const Diary& diary, const std::string& today) {
  DiarySummary s;
  std::set<std::string> folders;
  for (const auto& [date, d] : diary) {
    s.xp += d.xp;
    s.totals.workMs += d.workMs;
    s.totals.prompts = add_u32(s.totals.prompts, d.prompts);
    s.totals.decisions = add_u32(s.totals.decisions, d.decisions);
    s.totals.commits = add_u32(s.totals.commits, d.commits);
    s.totals.questions = add_u32(s.totals.questions, d.questions);
    s.totals.maxDayMs = std::max(s.totals.maxDayMs, d.workMs);
    s.totals.maxDayPrompts = std::max(s.totals.maxDayPrompts, d.prompts);
    // Counts distinct names across all days. Each rebuilt day carries just its largest folders, so
    // a folder that never made a day's list is not counted.
    for (const auto& f : d.folders) folders.insert(f.first);
    if (is_active(d)) s.activeDays += 1;
  }
  s.totals.folders = static_cast<std::uint32_t>(folders.size());
  auto it = diary.find(today);
  s.todayActive = it != diary.end() && is_active(it->second);
  s.streak = current_streak(diary, today);
  s.bestStreak = best_streak(diary);
  set_level(s);
  for (auto d = diary.rbegin(); d != diary.rend(); ++d) {
    // A day with decisions alone is listed although it counts neither as active nor towards a
    // streak. Days left out of the list still add to the totals above.
    if (is_active(d->second) || d->second.decisions > 0) s.days.push_back(d->second);
  }
  // The earliest recorded date, even when that day is not in the list.
  if (!diary.empty()) s.since = diary.begin()->first;
  return s;
}

std::string diary_summary_json(const DiarySummary& s) {
  json days = json::array();
  for (const Day& d : s.days) days.push_back(day_json(d));
  const DiaryTotals& t = s.totals;
  json totals{{"workMs", t.workMs},       {"prompts", t.prompts},   {"decisions", t.decisions},
              {"commits", t.commits},     {"questions", t.questions}, {"folders", t.folders},
              {"maxDayMs", t.maxDayMs},   {"maxDayPrompts", t.maxDayPrompts}};
  json out{{"days", days},           {"xp", s.xp},                 {"level", s.level},
           {"levelFrom", s.levelFrom}, {"levelTo", s.levelTo},     {"streak", s.streak},
           {"bestStreak", s.bestStreak}, {"todayActive", s.todayActive}, {"activeDays", s.activeDays},
           {"totals", totals},       {"since", s.since}};
  // Invalid UTF-8, possible in titles and folder names, is replaced; the default handler would
  // throw.
  return out.dump(-1, ' ', false, json::error_handler_t::replace);
}

Result<DiarySummary> build_diary(const DiarySources& src) {
  DiaryDraft draft;
  {
    auto index = src.index->lock();
    if (!index->has_value()) return fail(std::string(kNoIndexText));
    // The draft is a copy of what is needed, so it stays usable after the guard ends with this
    // block and git can run without holding up other users of the index.
    draft = tally_diary_days(**index, src.decisions, src.nowMs, src.reposOf);
  }
  views::collect_git_history(*src.index, draft.repos, src.git);
  std::vector<Result<std::vector<views::GitCommit>>> histories;
  {
    auto index = src.index->lock();
    // Checked again because the index was unlocked in between and may have changed.
    if (!index->has_value()) return fail(std::string(kNoIndexText));
    for (const std::string& repo : draft.repos) histories.push_back(views::git_history_for_folder(**index, repo));
  }
  Diary rebuilt = finish_diary_days(std::move(draft), histories);
  // The diary file is only ever touched by one build at a time.
  static std::mutex file_lock;
  // Held from load to the end of the function. If two builds loaded the same file and then both
  // saved, the later one would overwrite days the first had just added.
  std::lock_guard hold(file_lock);
  StoredDiary stored = load_diary(src.dataDir);
  views::Date today = views::local_date_at(src.nowMs);
  // The rebuild window opens 91 days before now, usually in the middle of a date. Cutting at 89
  // days keeps that partly covered date from replacing a complete stored one.
  std::string cut = views::date_text(views::add_days(today, -kKeepDays));
  Diary merged = merge_diary(stored.days, rebuilt, cut);
  // Returns no result, so the summary below is given even when the file could not be written.
  save_diary(src.dataDir, stored, merged, src.nowMs);
  return summarise_diary(merged, views::date_text(today));
}

Result<DiarySummary> get_diary(app::App& app) {
  // Must come first, since build_diary reads the index as it finds it.
  views::reindex_timeline(app);
  DiarySources src{.dataDir = app.core.dataDir, .index = &views::transcript_index(app),
                   .decisions = decision_entries(app.core.journal), .nowMs = static_cast<std::int64_t>(platform::now_ms()),
                   .reposOf = views::repositories_of, .git = {}};
  return build_diary(src);
}

}  // namespace tv::usage
