/*
 * Checks how per-day records become the diary summary, and how the diary is rebuilt from its
 * sources and saved. The summary tests build a date-keyed Diary by hand, pass a fixed "today" and
 * compare fields or JSON keys, so no clock or file takes part. The build tests run in a temporary
 * directory with a fixed instant, a shared index that starts out empty and a fake git. The index
 * has to be filled before build_diary is called, since without one the build returns an error.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/core_fixture.h"
#include "usage/diary.h"
#include "usage/diary_days.h"
#include "views/timeline_fixture.h"

namespace tv::usage {
namespace {

using test::kHour;
using test::kMin;

// The half hour of work is what makes the day count towards streaks and activeDays; days below
// with only decisions or questions do not.
Day active(std::string date, std::uint32_t xp = 10) {
  Day d;
  d.date = std::move(date);
  d.workMs = 30 * kMin;
  d.xp = xp;
  return d;
}

// Days are stored under their own date, so two with the same date would leave only the later one.
Diary diary_of(std::vector<Day> days) {
  Diary d;
  for (auto& day : days) d[day.date] = day;
  return d;
}

TEST(DiarySummary, AnEmptyDiary) {
  DiarySummary s = summarise_diary({}, "2026-12-20");
  EXPECT_TRUE(s.days.empty());
  EXPECT_EQ(s.xp, 0u);
  EXPECT_EQ(s.level, 1u);
  EXPECT_EQ(s.levelFrom, 0u);
  EXPECT_EQ(s.levelTo, 20u);
  EXPECT_EQ(s.streak + s.bestStreak + s.activeDays, 0u);
  EXPECT_FALSE(s.todayActive);
  EXPECT_EQ(s.since, "");
  EXPECT_EQ(s.totals.workMs + s.totals.maxDayMs, 0);
}

TEST(DiarySummary, LevelsByExperience) {
  // The cases fit a level n that starts at 20·(n−1)² points and ends where the next one starts.
  // Level 10 runs from 20·81 = 1620 to 20·100 = 2000, so 1620 is already level 10 and 1619 still
  // level 9.
  struct Case {
    std::uint32_t xp, level;
    std::uint64_t from, to;
  } cases[] = {{19, 1, 0, 20}, {20, 2, 20, 80}, {79, 2, 20, 80}, {80, 3, 80, 180}, {1620, 10, 1620, 2000},
               {1619, 9, 1280, 1620}};
  for (const Case& c : cases) {
    DiarySummary s = summarise_diary(diary_of({active("2026-12-01", c.xp)}), "2026-12-20");
    EXPECT_EQ(s.level, c.level) << c.xp;
    EXPECT_EQ(s.levelFrom, c.from) << c.xp;
    EXPECT_EQ(s.levelTo, c.to) << c.xp;
  }
}

TEST(DiarySummary, Streaks) {
  Day decisions_only;
  decisions_only.date = "2026-12-17";
  decisions_only.decisions = 4;
  // The current streak may end today or yesterday, while the best one may lie anywhere. With the
  // 17th and 18th active and today the 20th, the current streak is 0 and the best 2.
  struct Case {
    const char* name;
    std::vector<Day> days;
    std::uint32_t streak, best;
    bool today;
  } cases[] = {
      {"yesterday and the two before", {active("2026-12-17"), active("2026-12-18"), active("2026-12-19")}, 3, 3, false},
      {"today, not yesterday", {active("2026-12-18"), active("2026-12-20")}, 1, 1, true},
      {"neither today nor yesterday", {active("2026-12-17"), active("2026-12-18")}, 0, 2, false},
      {"1st 2nd 4th 5th", {active("2026-12-01"), active("2026-12-02"), active("2026-12-04"), active("2026-12-05")}, 0, 2, false},
      {"across the year", {active("2025-12-31"), active("2026-01-01")}, 0, 2, false},
      {"a decisions-only day breaks it", {active("2026-12-16"), decisions_only, active("2026-12-18"), active("2026-12-19")}, 2, 2, false},
  };
  for (const Case& c : cases) {
    DiarySummary s = summarise_diary(diary_of(c.days), "2026-12-20");
    EXPECT_EQ(s.streak, c.streak) << c.name;
    EXPECT_EQ(s.bestStreak, c.best) << c.name;
    EXPECT_EQ(s.todayActive, c.today) << c.name;
  }
}

TEST(DiarySummary, ListedDaysTotalsAndSince) {
  // Questions alone do not get a day listed, yet it still sets since and adds to the totals.
  Day questions_only;
  questions_only.date = "2026-01-05";
  questions_only.questions = 3;
  questions_only.xp = 0;
  // Decisions get a day listed without making it active: three days are listed, but activeDays is
  // 2.
  Day decided;
  decided.date = "2026-06-01";
  decided.decisions = 2;
  decided.xp = 2;
  Day a = active("2026-12-01", 30);
  a.prompts = 4;
  // "app" appears on both days and is counted once, so the folder total is 2 and not 3.
  a.folders = {{"app", 1}, {"web", 2}};
  Day b = active("2026-12-02", 20);
  b.workMs = 2 * kHour;
  b.folders = {{"app", 3}};
  DiarySummary s = summarise_diary(diary_of({questions_only, decided, a, b}), "2026-12-20");
  std::vector<std::string> listed;
  for (const Day& d : s.days) listed.push_back(d.date);
  EXPECT_EQ(listed, (std::vector<std::string>{"2026-12-02", "2026-12-01", "2026-06-01"}));
  EXPECT_EQ(s.since, "2026-01-05");
  EXPECT_EQ(s.xp, 52u);
  EXPECT_EQ(s.activeDays, 2u);
  EXPECT_EQ(s.totals.questions, 3u);
  EXPECT_EQ(s.totals.decisions, 2u);
  EXPECT_EQ(s.totals.folders, 2u);
  // Each maximum is taken on its own: the longest work comes from b, the most prompts from a.
  EXPECT_EQ(s.totals.maxDayMs, 2 * kHour);
  EXPECT_EQ(s.totals.maxDayPrompts, 4u);
}

TEST(DiarySummary, JsonKeysInOrder) {
  // ordered_json keeps the keys as they stand in the text; plain json would sort them and hide a
  // wrong order.
  auto j = nlohmann::ordered_json::parse(diary_summary_json(summarise_diary(diary_of({active("2026-12-01")}), "2026-12-20")));
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"days", "xp", "level", "levelFrom", "levelTo", "streak", "bestStreak",
                                            "todayActive", "activeDays", "totals", "since"}));
  std::vector<std::string> totals;
  for (const auto& [k, v] : j["totals"].items()) totals.push_back(k);
  EXPECT_EQ(totals, (std::vector<std::string>{"workMs", "prompts", "decisions", "commits", "questions", "folders",
                                              "maxDayMs", "maxDayPrompts"}));
  EXPECT_EQ(j["days"][0].size(), 15u);
  EXPECT_EQ(j["days"][0]["folders"], nlohmann::ordered_json::array());
}

class BuildDiaryTest : public test::TempDirTest {
 protected:
  DiarySources sources() {
    // Each folder is named as its own repository, which is why git is expected to be asked for
    // "/w/app".
    return {.dataDir = dir_, .index = &shared_, .decisions = {}, .nowMs = kNow,
            .reposOf = [](const std::string& cwd) { return std::vector<std::string>{cwd}; }, .git = git_.reader()};
  }
  static constexpr std::int64_t kNow = 1'797'748'200'000;  // 2026-12-20 15:30 +09:00
  views::SharedIndex shared_;
  test::FakeGit git_;
};

TEST_F(BuildDiaryTest, WithoutAnIndexItFailsAndLeavesTheFileAlone) {
  auto s = build_diary(sources());
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "색인을 만들지 못했어요");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "diary.json"));
}

TEST_F(BuildDiaryTest, RebuildsSavesAndKeepsOldDaysWithGitOutsideTheLock) {
  test::LocalZone zone("Asia/Seoul");
  // The index knows nothing of this day, so it can reach the result only through the saved file.
  write(dir_ / "diary.json", R"({"version":1,"days":{"2025-01-01":{"date":"2025-01-01","workMs":60000,"xp":6}}})");
  // One session from 13:30 to 14:30 local time; the commit below falls at 14:00, on the same day.
  shared_.lock()->emplace(test::index_of({test::session("s", "/w/app", {{kNow - 2 * kHour, kNow - kHour}},
                                                        {{kNow - 2 * kHour, "prompt", "go"}})}));
  git_.index = &shared_;
  git_.commits["/w/app"] = {test::commit("c1", kNow - 90 * kMin)};
  auto s = build_diary(sources());
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(git_.asked, (std::vector<std::string>{"/w/app"}));
  EXPECT_EQ(s->since, "2025-01-01");
  EXPECT_TRUE(s->todayActive);
  // The kept day is nearly two years back, so today stands alone in the streak.
  EXPECT_EQ(s->streak, 1u);
  // 5 + 1 prompt + 6 work points + 3 for the commit, plus the kept day's 6.
  EXPECT_EQ(s->xp, 21u);
  auto saved = parse_diary(read(dir_ / "diary.json"));
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->size(), 2u);
  EXPECT_EQ(saved->at("2026-12-20").commits, 1u);
}

}  // namespace
}  // namespace tv::usage
