/*
 * Checks how work spans, events, decisions and commits are gathered into one record per local day.
 * The tests go through two steps: a tally over the transcript index gives a draft that also names
 * the repositories to read, and a finishing step adds the commit histories to that draft. Days are
 * cut at local midnight, so a test that looks at dates sets the time zone first and holds it while
 * the diary is built. The remaining checks cover the rebuild window, the points, the limits on
 * folders, titles and repositories, and the joining of equal names.
 */
#include <gtest/gtest.h>

#include "usage/diary_days.h"
#include "views/timeline_fixture.h"

namespace tv::usage {
namespace {

using test::index_of;
using test::kDay;
using test::kHour;
using test::kMin;
using test::LocalZone;
using test::session;
using views::FileIdx;
using views::GitCommit;

constexpr std::int64_t kSeoulNow = 1'797'748'200'000;  // 2026-12-20 15:30 +09:00
constexpr std::int64_t kSeoulDec18 = 1'797'555'600'000;  // 2026-12-18 10:00 +09:00

views::RepoLookup no_repos() {
  return [](const std::string&) { return std::vector<std::string>{}; };
}

// Runs both steps in one call. Each commit list is wrapped as a successful result, so a history
// that could not be read is not covered here. The draft is moved into the second step and is spent
// afterwards.
Diary rebuild(const views::TranscriptIndex& index, std::int64_t now, const std::vector<DecisionRow>& rows = {},
              const std::vector<std::vector<GitCommit>>& commits = {}, const views::RepoLookup& repos = no_repos()) {
  DiaryDraft draft = tally_diary_days(index, rows, now, repos);
  std::vector<Result<std::vector<GitCommit>>> histories(commits.begin(), commits.end());
  return finish_diary_days(std::move(draft), histories);
}

// Keeps days without work as 0, so a day that should not exist shows up as an extra key in a
// comparison.
std::map<std::string, std::int64_t> work_by_date(const Diary& d) {
  std::map<std::string, std::int64_t> out;
  for (const auto& [date, day] : d) out[date] = day.workMs;
  return out;
}

TEST(DiaryDays, WorkIsSplitAtLocalMidnightsIncludingSkippedAndRepeatedOnes) {
  struct Case {
    const char* zone;
    std::int64_t now;
    views::Span span;
    std::map<std::string, std::int64_t> work;
  } cases[] = {
      // 23:30 to 00:30
      {"Asia/Seoul", kSeoulNow, {1'797'690'600'000, 1'797'694'200'000}, {{"2026-12-19", 30 * kMin}, {"2026-12-20", 30 * kMin}}},
      // 2026-03-29: 00:00 does not exist; 23:30 to 01:30 is one real hour, the day begins at 01:00
      {"Atlantic/Azores", 1'775'822'400'000, {1'774'744'200'000, 1'774'747'800'000},
       {{"2026-03-28", 30 * kMin}, {"2026-03-29", 30 * kMin}}},
      // 2026-10-25: 00:00 occurs twice; the day begins at the earlier one
      {"Atlantic/Azores", 1'794'315'600'000, {1'792'884'600'000, 1'792'888'200'000},
       {{"2026-10-24", 30 * kMin}, {"2026-10-25", 30 * kMin}}},
  };
  for (const Case& c : cases) {
    // Set anew for each case and before the rebuild, since the zone decides where the midnights
    // fall.
    LocalZone zone(c.zone);
    Diary d = rebuild(index_of({session("s", "/w/app", {c.span})}), c.now);
    EXPECT_EQ(work_by_date(d), c.work) << c.zone << " " << c.span.first;
    for (const auto& [date, day] : d) {
      // The one session touches both days and is counted on each of them, with half an hour of
      // work on either side.
      EXPECT_EQ(day.sessions, 1u) << date;
      EXPECT_EQ(day.folders, (std::vector<std::pair<std::string, std::int64_t>>{{"app", 30 * kMin}})) << date;
    }
  }
}

TEST(DiaryDays, OnlyTheRebuildWindowCountsAndLengthlessSpansMakeNoDay) {
  LocalZone zone("Asia/Seoul");
  const std::int64_t start = kSeoulNow - kRebuildWindowMs;
  auto index = index_of({
      session("crossing", "/w/a", {{start - kHour, start + kHour}}),
      session("before", "/w/b", {{start - 3 * kHour, start - 2 * kHour}}),
      session("blink", "/w/c", {{kSeoulDec18, kSeoulDec18}}),
  });
  Diary d = rebuild(index, kSeoulNow);
  std::int64_t total = 0;
  for (const auto& [date, day] : d) total += day.workMs;
  EXPECT_EQ(total, kHour);
  EXPECT_FALSE(d.contains("2026-12-18"));
}

TEST(DiaryDays, EventsDecisionsAndCommitsLandOnTheirDays) {
  LocalZone zone("Asia/Seoul");
  auto index = index_of({session("s", "/w/app", {}, {{kSeoulDec18, "prompt", "go"},
                                                        {kSeoulDec18 + kMin, "question", "which?"},
                                                        {kSeoulDec18 + 2 * kMin, "error", "boom"},
                                                        {kSeoulDec18 + 3 * kMin, "stop", ""}}),
                         session("quiet", "/w/q", {}, {{kSeoulDec18 - kDay, "stop", ""}})});
  std::vector<DecisionRow> rows = {
      {"s", "Bash", "ls", "allow", static_cast<std::uint64_t>(kSeoulNow - kHour), 0},
      {"s", "Bash", "rm", "deny", static_cast<std::uint64_t>(kSeoulNow - kHour), 0},
      {"s", "Bash", "x", "always", static_cast<std::uint64_t>(kSeoulNow - kHour), 0},
      {"s", "Bash", "y", "closed", static_cast<std::uint64_t>(kSeoulNow - kHour), 0},
  };
  std::vector<std::vector<GitCommit>> commits = {
      {test::commit("mine", kSeoulDec18 + kHour), test::commit("theirs", kSeoulDec18 + kHour, false)}};
  views::RepoLookup repos = [](const std::string& cwd) { return std::vector<std::string>{cwd}; };
  Diary d = rebuild(index, kSeoulNow, rows, commits, repos);
  const Day& dec18 = d.at("2026-12-18");
  EXPECT_EQ(dec18.prompts, 1u);
  EXPECT_EQ(dec18.questions, 1u);
  EXPECT_EQ(dec18.errors, 1u);
  EXPECT_EQ(dec18.commits, 1u);
  EXPECT_EQ(dec18.first, kSeoulDec18);
  // The commit comes after the last event and moves the end of the day an hour on.
  EXPECT_EQ(dec18.last, kSeoulDec18 + kHour);
  // 5 for an active day, 1 for the prompt and 3 for the commit. The question and the error earn
  // nothing.
  EXPECT_EQ(dec18.xp, 5u + 1 + 3);
  const Day& stop_only = d.at("2026-12-17");
  // A lone stop event is enough to make a day with a session, though it earns no points.
  EXPECT_EQ(stop_only.sessions, 1u);
  EXPECT_EQ(stop_only.xp, 0u);
  const Day& decided = d.at("2026-12-20");
  EXPECT_EQ(decided.decisions, 4u);
  EXPECT_EQ(decided.allowed, 2u);
  EXPECT_EQ(decided.denied, 1u);
  // Decisions do not set the first and last time of a day, so both stay 0 here.
  EXPECT_EQ(decided.first, 0);
  EXPECT_EQ(decided.last, 0);
  EXPECT_EQ(decided.xp, 4u);
}

TEST(DiaryDays, ExperiencePoints) {
  struct Case {
    std::int64_t work;
    std::uint32_t prompts, decisions, commits, xp;
  } cases[] = {
      {12 * kHour, 0, 0, 0, 65}, {25 * kMin, 3, 2, 1, 15}, {0, 0, 3, 0, 3}, {9 * kMin, 0, 0, 0, 5}, {0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    Day d;
    d.workMs = c.work;
    d.prompts = c.prompts;
    d.decisions = c.decisions;
    d.commits = c.commits;
    EXPECT_EQ(day_xp(d), c.xp) << c.work << " " << c.prompts;
  }
}

TEST(DiaryDays, FoldersAndTitlesKeepTheBusiestAndSameNamesAddUp) {
  LocalZone zone("Asia/Seoul");
  std::vector<FileIdx> files;
  for (int i = 0; i < 7; ++i) {
    // Folder f0 gets one minute and f6 seven, so the order by work is known beforehand.
    auto f = session("s" + std::to_string(i), "/w/f" + std::to_string(i), {{kSeoulDec18, kSeoulDec18 + (i + 1) * kMin}});
    f.title = "t" + std::to_string(i);
    files.push_back(f);
  }
  files.push_back(session("a1", "/one/app", {{kSeoulDec18, kSeoulDec18 + 10 * kMin}}));
  // The trailing slash must not matter: both paths end in "app", so their ten minutes each add up
  // to 20. The prompt, one character over the limit of 60, serves as the title.
  files.push_back(session("a2", "/two/app/", {{kSeoulDec18, kSeoulDec18 + 10 * kMin}},
                          {{kSeoulDec18, "prompt", std::string(61, 'p')}}));
  Diary d = rebuild(index_of(files), kSeoulNow);
  const Day& day = d.at("2026-12-18");
  ASSERT_EQ(day.folders.size(), 6u);
  EXPECT_EQ(day.folders[0], (std::pair<std::string, std::int64_t>{"app", 20 * kMin}));
  EXPECT_EQ(day.folders[5].first, "f2");  // f0 and f1, the least, are left out
  ASSERT_EQ(day.titles.size(), 4u);
  EXPECT_EQ(day.titles[0], std::string(60, 'p') + "…");
  EXPECT_EQ(day.titles[1], "t6");
  EXPECT_EQ(day.sessions, 9u);
}

TEST(DiaryDays, RepositoriesAreReadOncePerPathAndAtMostForty) {
  std::vector<FileIdx> files;
  for (int i = 0; i < 45; ++i) files.push_back(session("s", "/w/" + std::to_string(i), {}));
  files.push_back(session("wt1", "/wt/feature", {}));
  files.push_back(session("wt2", "/wt/fix", {}));
  auto lookup = [](const std::string& cwd) {
    // Two work folders lead to the same repository, one spelled with a trailing slash, and must
    // yield a single path.
    if (cwd.starts_with("/wt/")) return std::vector<std::string>{cwd == "/wt/fix" ? "/main/app/" : "/main/app"};
    return std::vector<std::string>{cwd};
  };
  DiaryDraft small = tally_diary_days(index_of({files[45], files[46]}), {}, kSeoulNow, lookup);
  ASSERT_EQ(small.repos.size(), 1u);
  // Either spelling may be the one that is kept, so just the start is compared.
  EXPECT_TRUE(small.repos[0].starts_with("/main/app"));
  DiaryDraft many = tally_diary_days(index_of(files), {}, kSeoulNow, lookup);
  // 45 folders and the shared repository make 46 different paths, cut to 40.
  EXPECT_EQ(many.repos.size(), 40u);
}

}  // namespace
}  // namespace tv::usage
