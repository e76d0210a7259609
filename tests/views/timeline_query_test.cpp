/*
 * Exercises the path from a timeline request to its JSON: the requested period becomes a time
 * window, the `shift` argument is read from the command call, the query joins the transcript index
 * with git history, and the result is printed as text. The window tests pin a time zone first,
 * because day windows start at local midnight and would otherwise depend on the machine. The query
 * tests fill a SharedIndex and give git a table-driven reader, so no repository is touched. The
 * JSON test builds its result by hand and needs neither.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/cmd_timeline.h"
#include "views/timeline_query.h"
#include "views/timeline_fixture.h"

namespace tv::views {
namespace {

using test::kDay;
using test::kHour;
using test::LocalZone;

constexpr std::int64_t kWeek = 7 * kDay;

// "week", "month" and "quarter" are rolling spans of 7, 30 and 90 days back from now, while day
// windows start at local midnight. A shift moves back by whole periods: "week" with 2 runs from
// now - 21 days to now - 14 days. A negative shift counts as 0, "quarter" ignores its shift, and
// an empty or unknown name such as "Week" means today. Past days end one millisecond before the
// next midnight.
TEST(TimelineWindow, PeriodsInSeoul) {
  LocalZone zone("Asia/Seoul");
  const std::int64_t now = 1'797'748'200'000;     // 2026-12-20 15:30 +09:00
  const std::int64_t today0 = 1'797'692'400'000;  // 2026-12-20 00:00 +09:00
  struct Case {
    const char* range;
    std::int64_t shift;
    TimelineWindow window;
  } cases[] = {
      {"week", 0, {now - kWeek, now}},
      {"week", 2, {now - 3 * kWeek, now - 2 * kWeek}},
      {"week", -1, {now - kWeek, now}},
      {"month", 1, {now - 60 * kDay, now - 30 * kDay}},
      {"quarter", 0, {now - 90 * kDay, now}},
      {"quarter", 3, {now - 90 * kDay, now}},
      {"yesterday", 0, {today0 - kDay, today0 - 1}},
      {"yesterday", 1, {today0 - 2 * kDay, today0 - kDay - 1}},
      {"today", 0, {today0, now}},
      {"", 0, {today0, now}},
      {"Week", 0, {today0, now}},
      {"today", 1, {today0 - kDay, today0 - 1}},
      {"today", 2, {today0 - 2 * kDay, today0 - kDay - 1}},
      {"today", -4, {today0, now}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(timeline_window(c.range, c.shift, now), c.window) << c.range << " " << c.shift;
  }
}

// Stepping back by a fixed 24 hours from mar30 would land at 23:00 on March 28, since March 29
// lasts 82,800,000 ms, or 23 hours. So the start of each earlier day has to come from the local
// calendar, and the end of a day from the start of the following one.
TEST(TimelineWindow, DayWindowsFollowEachLocalMidnightAcrossASkippedOne) {
  LocalZone zone("Atlantic/Azores");  // 2026-03-29: 00:00 does not exist, the day begins at 01:00
  const std::int64_t now = 1'774'872'000'000;        // 2026-03-30 12:00 +00:00
  const std::int64_t mar30 = 1'774'828'800'000;
  const std::int64_t mar29_first = 1'774'746'000'000;
  const std::int64_t mar28 = 1'774'659'600'000;
  struct Case {
    const char* range;
    std::int64_t shift;
    TimelineWindow window;
  } cases[] = {
      {"yesterday", 0, {mar29_first, mar30 - 1}},  // a 23-hour day
      {"yesterday", 1, {mar28, mar29_first - 1}},
      {"today", 1, {mar29_first, mar30 - 1}},
      {"today", 0, {mar30, now}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(timeline_window(c.range, c.shift, now), c.window) << c.range << " " << c.shift;
  }
}

// Multiplying this shift by a period length would overflow a signed 64-bit integer. The exact
// window is left open; the rule is that from never passes to.
TEST(TimelineWindow, AHugeShiftNeitherOverflowsNorCrashes) {
  LocalZone zone("Asia/Seoul");
  const std::int64_t now = 1'797'748'200'000;
  for (const char* range : {"week", "month", "yesterday", "today"}) {
    TimelineWindow w = timeline_window(range, std::numeric_limits<std::int64_t>::max(), now);
    EXPECT_LE(w.from, w.to) << range;
  }
}

app::CommandCall call_with(nlohmann::ordered_json args) {
  return {.name = "get_timeline", .args = std::move(args), .raw_body = false, .respond = {}};
}

// A missing shift is an error here, not a silent 0, and neither 1.5 nor the string "1" is
// converted. Negative whole numbers pass this step and are clamped later by timeline_window.
TEST(TimelineCommand, ShiftMustBeAWholeNumber) {
  struct Case {
    nlohmann::ordered_json args;
    std::optional<std::int64_t> shift;
  } cases[] = {
      {{{"range", "week"}, {"shift", 2}}, 2},
      {{{"range", "week"}, {"shift", -3}}, -3},
      {{{"range", "week"}, {"shift", 1.5}}, std::nullopt},
      {{{"range", "week"}, {"shift", "1"}}, std::nullopt},
      {{{"range", "week"}}, std::nullopt},
  };
  for (const Case& c : cases) {
    auto shift = app::shift_arg(call_with(c.args));
    if (c.shift) {
      ASSERT_TRUE(shift) << c.args.dump();
      EXPECT_EQ(*shift, *c.shift);
    } else {
      ASSERT_FALSE(shift) << c.args.dump();
      EXPECT_TRUE(shift.error().starts_with("`get_timeline` 명령")) << shift.error();
      EXPECT_NE(shift.error().find("`shift` 값이"), std::string::npos) << shift.error();
    }
  }
}

// The SharedIndex is never filled, and that must come back as an error text instead of an empty
// timeline.
TEST(TimelineQuery, WithoutAnIndexItFailsWithTheIndexText) {
  SharedIndex shared;
  TimelineSources src{.index = &shared, .decisions = {}, .live = {}, .nowMs = 1'800'000'000'000,
                      .reposOf = [](const std::string&) { return std::vector<std::string>{}; }, .git = {}};
  auto r = query_timeline("week", 0, src);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "색인을 만들지 못했어요");
}

TEST(TimelineQuery, GitRunsWithTheIndexLockFreeAndItsCommitsReachTheLanes) {
  LocalZone zone("Asia/Seoul");
  const std::int64_t now = 1'797'748'200'000;
  SharedIndex shared;
  // The temporary from lock() ends with this statement, so the index is unlocked again before the
  // query starts.
  shared.lock()->emplace(test::index_of({test::session("s1", "/w/app", {{now - 2 * kHour, now - kHour}})}));
  test::FakeGit git;
  // With this set, the fake log call takes the index lock itself, so the query has to release it
  // before reading git.
  git.index = &shared;
  git.commits["/w/app"] = {test::commit("c0ffee", now - 90 * 60'000)};
  // The reader captures a pointer to `git`, which therefore has to outlive src.
  TimelineSources src{.index = &shared, .decisions = {}, .live = {"s1"}, .nowMs = now,
                      .reposOf = [](const std::string& cwd) { return std::vector<std::string>{cwd}; },
                      .git = git.reader()};
  auto r = query_timeline("today", 0, src);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(git.asked, (std::vector<std::string>{"/w/app"}));
  ASSERT_EQ(r->lanes.size(), 2u);
  EXPECT_EQ(r->lanes[1].id, "git:/w/app");
  EXPECT_EQ(r->summary.commits, 1u);
  // A second query within the minute reads the cache.
  ASSERT_TRUE(query_timeline("today", 0, src));
  EXPECT_EQ(git.asked.size(), 1u);
}

TEST(TimelineJson, EveryKeyInOrderWithNulls) {
  TimelineResult r;
  r.lanes.push_back({.id = "s", .kind = "session", .folder = "f", .title = "t", .cwd = "/f", .branch = "main",
                     .account = "a", .first = 1, .last = 2, .spans = {{1, 2}}, .waits = {}, .live = true});
  r.events.push_back({5, "s", "prompt", "hi", std::nullopt, std::nullopt});
  r.summary.byFolder = {{"f", 1}};
  // ordered_json keeps the keys in the order of the text; plain nlohmann::json would sort them and
  // hide a change of order. Absent optionals must appear as null, not be left out, and byFolder is
  // a list of pairs, so its order survives too.
  auto j = nlohmann::ordered_json::parse(timeline_json(r));
  auto keys = [](const nlohmann::ordered_json& o) {
    std::vector<std::string> k;
    for (const auto& [key, v] : o.items()) k.push_back(key);
    return k;
  };
  using K = std::vector<std::string>;
  EXPECT_EQ(keys(j), (K{"from", "to", "lanes", "events", "more", "summary", "files", "scanMs", "gitError"}));
  EXPECT_TRUE(j["gitError"].is_null());
  EXPECT_EQ(keys(j["lanes"][0]), (K{"id", "kind", "folder", "title", "cwd", "branch", "account", "first", "last",
                                    "spans", "waits", "live"}));
  EXPECT_EQ(j["lanes"][0]["spans"], nlohmann::ordered_json::parse("[[1,2]]"));
  EXPECT_EQ(keys(j["events"][0]), (K{"ts", "lane", "k", "text", "sub", "note"}));
  EXPECT_TRUE(j["events"][0]["sub"].is_null());
  EXPECT_EQ(keys(j["summary"]), (K{"sessions", "prompts", "questions", "errors", "commits", "decisions", "allowed",
                                   "denied", "waitMs", "activeMs", "byFolder"}));
  EXPECT_EQ(j["summary"]["byFolder"], nlohmann::ordered_json::parse(R"([["f",1]])"));
}

}  // namespace
}  // namespace tv::views
