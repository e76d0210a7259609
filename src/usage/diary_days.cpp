/*
 * Rebuilds per-day records from transcripts, decisions and commits. tally_diary_days fills one
 * tally per local date and picks the repositories, and finish_diary_days adds commits and turns
 * each tally into a Day. Every source creates the tally of a date on first use, so a date appears
 * as soon as one of them touches it. Anything before the window start is left out, and points are
 * computed last because they depend on the commits.
 */
#include "usage/diary_days.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <unordered_set>

#include "core/ids.h"
#include "views/local_days.h"

namespace tv::usage {
namespace {

using views::FileIdx;

constexpr std::int64_t kDayMs = 86'400'000;
constexpr std::int64_t kWorkPointMs = 600'000;
// Sixty points of ten minutes each, so work beyond ten hours a day earns nothing more.
constexpr std::int64_t kWorkPointCap = 60;
constexpr std::uint32_t kActiveBonus = 5;
constexpr std::uint32_t kCommitPoints = 3;

void touch(Day& d, std::int64_t at) {
  // Zero means not set for first, so it needs its own test; last starts at zero and any later time
  // replaces it.
  if (d.first == 0 || at < d.first) d.first = at;
  if (at > d.last) d.last = at;
}

// Falls back from the title to the AI title to the first prompt, shortened. Without any of these
// the session's work still counts, but it adds no title to the day.
std::optional<std::string> label_of(const FileIdx& f) {
  if (!f.title.empty()) return f.title;
  if (!f.ai_title.empty()) return f.ai_title;
  for (const views::Ev& e : f.events) {
    if (e.k == "prompt") return truncate_chars(e.text, kLabelChars);
  }
  return std::nullopt;
}

// The instant the next local date begins; a zone that gives nothing later falls back to a day.
std::int64_t next_day_start(std::int64_t t) {
  std::int64_t next = views::day_start_ms(views::add_days(views::local_date_at(t), 1));
  return next > t ? next : t + kDayMs;
}

// Splits each span at local midnight: 23:30 to 00:45 gives 30 minutes to the first date and 45 to
// the next. Sessions running at the same time each add their full time, so a day's work is a sum
// over sessions and not time on the clock.
void add_work(const FileIdx& f, const std::string& folder, const std::optional<std::string>& label,
              std::int64_t window_start, std::map<std::string, DayTally>& tallies) {
  for (const auto& [start, end] : f.spans) {
    // A span that began before the window counts from the window start; one that ended before it
    // never enters the loop.
    std::int64_t t = std::max(start, window_start);
    while (t < end) {
      std::int64_t next = next_day_start(t);
      std::int64_t e = std::min(next, end);
      // The date comes from the start of the piece, because its end can be the first instant of
      // the next date.
      DayTally& tally = tallies[views::day_key(t)];
      tally.counts.workMs += e - t;
      tally.sessions.insert(f.sid);
      tally.folders[folder] += e - t;
      if (label) tally.labels[*label] += e - t;
      touch(tally.counts, t);
      touch(tally.counts, e);
      // next_day_start returns a time later than t, so the loop moves forward and ends.
      t = next;
    }
  }
}

void add_events(const FileIdx& f, std::int64_t window_start, std::map<std::string, DayTally>& tallies) {
  for (const views::Ev& e : f.events) {
    if (e.ts < window_start) continue;
    DayTally& tally = tallies[views::day_key(e.ts)];
    if (e.k == "prompt") tally.counts.prompts += 1;
    else if (e.k == "question") tally.counts.questions += 1;
    else if (e.k == "error") tally.counts.errors += 1;
    // Events of other kinds raise no counter but still record the session and stretch the day's
    // first and last times.
    tally.sessions.insert(f.sid);
    touch(tally.counts, e.ts);
  }
}

void add_decisions(const std::vector<DecisionRow>& rows, std::int64_t window_start,
                   std::map<std::string, DayTally>& tallies) {
  for (const DecisionRow& row : rows) {
    // A larger value would turn negative in the cast below.
    if (row.ts > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) continue;
    auto ts = static_cast<std::int64_t>(row.ts);
    if (ts < window_start) continue;
    // Decisions leave first, last and the sessions alone. A result other than those named below
    // raises only the total, so allowed and denied may add up to less than decisions.
    Day& d = tallies[views::day_key(ts)].counts;
    d.decisions += 1;
    if (row.result == "deny") d.denied += 1;
    else if (row.result == "allow" || row.result == "always") d.allowed += 1;
  }
}

std::vector<std::string> diary_repos(const views::TranscriptIndex& index, const views::RepoLookup& repos_of) {
  std::vector<std::string> repos;
  std::unordered_set<std::string> seen_cwd, seen_repo;
  for (const auto& [path, f] : index.files) {
    // Many sessions share a working directory, so each directory is looked up once. Different
    // directories can lead to the same repository, hence the second set, which compares paths with
    // normalised separators.
    if (f.cwd.empty() || !seen_cwd.insert(f.cwd).second) continue;
    for (const std::string& repo : repos_of(f.cwd)) {
      if (seen_repo.insert(normalize_seps(repo)).second) repos.push_back(repo);
    }
  }
  if (repos.size() > kDiaryRepos) repos.resize(kDiaryRepos);
  return repos;
}

template <class V>
std::vector<std::pair<std::string, V>> largest_first(const std::map<std::string, V>& m, std::size_t keep) {
  std::vector<std::pair<std::string, V>> list(m.begin(), m.end());
  // The map supplies name order and the stable sort keeps it for equal values, so the same tallies
  // give the same list and merge_diary's result does not change from run to run.
  std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  if (list.size() > keep) list.resize(keep);
  return list;
}

}  // namespace

// For example, 95 minutes of work, 4 prompts, 1 decision and 2 commits give 5 + 4 + 1 + 9 + 6 =
// 25. Unfinished ten-minute steps are dropped, and the sum is held in 64 bits so that it can be
// capped instead of wrapping.
std::uint32_t day_xp(const Day& d) {
  std::uint32_t bonus = (d.workMs > 0 || d.prompts > 0 || d.commits > 0) ? kActiveBonus : 0;
  auto work = static_cast<std::uint32_t>(std::min(std::max<std::int64_t>(d.workMs, 0) / kWorkPointMs, kWorkPointCap));
  std::uint64_t xp = std::uint64_t{bonus} + d.prompts + d.decisions + work + std::uint64_t{kCommitPoints} * d.commits;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(xp, std::numeric_limits<std::uint32_t>::max()));
}

DiaryDraft tally_diary_days(const views::TranscriptIndex& index, const std::vector<DecisionRow>& decisions,
                            std::int64_t now_ms, const views::RepoLookup& repos_of) {
  DiaryDraft draft{.windowStart = now_ms - kRebuildWindowMs, .tallies = {}, .repos = {}};
  for (const auto& [path, f] : index.files) {
    std::string folder = path_label(f.cwd);
    add_work(f, folder, label_of(f), draft.windowStart, draft.tallies);
    add_events(f, draft.windowStart, draft.tallies);
  }
  add_decisions(decisions, draft.windowStart, draft.tallies);
  draft.repos = diary_repos(index, repos_of);
  return draft;
}

Diary finish_diary_days(DiaryDraft draft, const std::vector<Result<std::vector<views::GitCommit>>>& histories) {
  for (const auto& history : histories) {
    if (!history) continue;
    for (const views::GitCommit& c : *history) {
      if (!c.mine || c.time < draft.windowStart) continue;
      // A commit can create a date that has no session, so work done outside the transcripts still
      // shows up, with a session count of zero.
      Day& d = draft.tallies[views::day_key(c.time)].counts;
      d.commits += 1;
      touch(d, c.time);
    }
  }
  Diary days;
  for (auto& [date, tally] : draft.tallies) {
    Day day = tally.counts;
    day.date = date;
    day.sessions = static_cast<std::uint32_t>(tally.sessions.size());
    day.folders = largest_first(tally.folders, kFoldersPerDay);
    // The work time only decides the order; the day keeps the label alone.
    for (auto& [label, ms] : largest_first(tally.labels, kTitlesPerDay)) day.titles.push_back(label);
    day.xp = day_xp(day);
    days.emplace(date, std::move(day));
  }
  return days;
}

}  // namespace tv::usage
