/*
 * Tests how transcripts, permission decisions and git commits are merged into lanes, events and a
 * summary for one fixed window. Building happens in two stages: plan_timeline picks the sessions
 * and repositories, and finish_timeline adds the histories read in between. The build helper runs
 * both stages with a table in place of git, so a test states its index, decision rows and commits
 * and then inspects the result. The last part uses real folders on disk to test how a working
 * folder is mapped to its repository.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "core/core_fixture.h"
#include "views/timeline.h"
#include "views/timeline_fixture.h"

namespace tv::views {
namespace {

using test::commit;
using test::index_of;
using test::kHour;
using test::kMin;
using test::session;

// Times in these tests are offsets from this 10-hour window, so clipping can be read directly from
// the sign and size of the offset.
constexpr std::int64_t kFrom = 1'800'000'000'000;
constexpr std::int64_t kTo = kFrom + 10 * kHour;

RepoLookup no_repos() {
  return [](const std::string&) { return std::vector<std::string>{}; };
}

// Every working folder is a repository of its own.
RepoLookup folder_is_repo() {
  return [](const std::string& cwd) { return std::vector<std::string>{cwd}; };
}

// Histories carry no folder name, so finish_timeline can match them to folders by position alone.
// One entry must therefore be pushed for each planned folder, in the order of plan_folders. A
// folder missing from the table yields an empty history, which is a success and not a git error.
TimelineResult build(const TranscriptIndex& index, const std::vector<DecisionRow>& rows = {},
                     const RepoLookup& repos = no_repos(),
                     const std::map<std::string, Result<std::vector<GitCommit>>>& git = {},
                     std::set<std::string> live = {}) {
  TimelinePlan plan = plan_timeline(index, kFrom, kTo, rows, live, repos);
  std::vector<Result<std::vector<GitCommit>>> histories;
  for (const std::string& folder : plan_folders(plan)) {
    auto it = git.find(folder);
    histories.push_back(it == git.end() ? Result<std::vector<GitCommit>>(std::vector<GitCommit>{}) : it->second);
  }
  return finish_timeline(std::move(plan), histories);
}

// The pointer refers into r.lanes, so r must outlive it and its lanes must not change meanwhile.
// Null means the lane is absent, which several tests expect.
const TimelineLane* lane(const TimelineResult& r, const std::string& id) {
  auto it = std::find_if(r.lanes.begin(), r.lanes.end(), [&](const TimelineLane& l) { return l.id == id; });
  return it == r.lanes.end() ? nullptr : &*it;
}

// ts is the moment of the decision and wait the milliseconds before it, so the wait began at ts -
// wait. Both are cast to unsigned, so neither may be negative.
DecisionRow decision(std::string sid, std::int64_t ts, std::int64_t wait, std::string result,
                     std::string key = "npm test", std::string tool = "Bash") {
  return {std::move(sid), std::move(tool), std::move(key), std::move(result), static_cast<std::uint64_t>(ts),
          static_cast<std::uint64_t>(wait)};
}

// The session ended four hours before the window, so it gets no lane. The decision inside the
// window then has nothing to attach to and is not counted, and the repository lookup is never
// called. The record still counts in files.
TEST(TimelineBuilder, AWindowNoTranscriptTouchesIsEmptyAndReadsNoRepository) {
  bool looked = false;
  RepoLookup spy = [&](const std::string&) {
    looked = true;
    return std::vector<std::string>{"/r"};
  };
  auto index = index_of({session("a", "/w/a", {{kFrom - 5 * kHour, kFrom - 4 * kHour}})});
  auto r = build(index, {decision("a", kFrom + kHour, 0, "allow")}, spy);
  EXPECT_TRUE(r.lanes.empty());
  EXPECT_TRUE(r.events.empty());
  EXPECT_FALSE(r.more);
  EXPECT_FALSE(r.gitError.has_value());
  EXPECT_EQ(r.summary.sessions + r.summary.decisions + r.summary.prompts, 0u);
  EXPECT_TRUE(r.summary.byFolder.empty());
  EXPECT_FALSE(looked);
  EXPECT_EQ(r.files, 1u);
}

// The first span of "over" is cut at both ends to the full 10 hours, and its second, starting
// after the window, is dropped. "event-only" earns a lane through its prompt alone; having no
// active time, its folder stays out of byFolder. A record without a session id contributes
// nothing.
TEST(TimelineBuilder, SpansAreClippedAndSessionsNeedASpanOrEventInTheWindow) {
  auto index = index_of({
      session("over", "/w/over", {{kFrom - kHour, kTo + kHour}, {kTo + 2 * kHour, kTo + 3 * kHour}}),
      session("event-only", "/w/ev", {{kFrom - 3 * kHour, kFrom - 2 * kHour}}, {{kFrom + kHour, "prompt", "hi"}}),
      session("", "/w/nosid", {{kFrom, kTo}}, {{kFrom + kHour, "prompt", "lost"}}),
  });
  auto r = build(index, {}, no_repos(), {}, {"over"});
  ASSERT_EQ(r.lanes.size(), 2u);
  const TimelineLane* over = lane(r, "over");
  ASSERT_NE(over, nullptr);
  EXPECT_EQ(over->spans, (std::vector<Span>{{kFrom, kTo}}));
  EXPECT_EQ(over->first, kFrom - kHour);  // not clipped
  EXPECT_TRUE(over->live);
  const TimelineLane* ev = lane(r, "event-only");
  ASSERT_NE(ev, nullptr);
  EXPECT_TRUE(ev->spans.empty());
  EXPECT_FALSE(ev->live);
  EXPECT_EQ(ev->title, "hi");
  EXPECT_EQ(r.summary.sessions, 2u);
  EXPECT_EQ(r.summary.activeMs, kTo - kFrom);
  EXPECT_EQ(r.summary.byFolder, (std::vector<std::pair<std::string, std::int64_t>>{{"over", kTo - kFrom}}));
  EXPECT_EQ(r.summary.prompts, 1u);  // the empty-sid record's prompt is not counted
}

// The order is title, then ai_title, then the first prompt, even when that prompt lies before the
// window as here. Its 70 characters are cut to 60 plus an ellipsis.
TEST(TimelineBuilder, LaneTitleFallsBackToTheFirstPromptOfTheWholeRecord) {
  std::string long_prompt(70, 'x');
  auto f = session("a", "/w/a", {{kFrom, kFrom + kMin}}, {{kFrom - kHour, "prompt", long_prompt}, {kFrom, "prompt", "later"}});
  auto titled = f;
  titled.ai_title = "agent title";
  auto mine = titled;
  mine.title = "my title";
  struct Case {
    FileIdx file;
    std::string title;
  } cases[] = {{f, std::string(60, 'x') + "…"}, {titled, "agent title"}, {mine, "my title"}};
  for (const Case& c : cases) {
    auto r = build(index_of({c.file}));
    ASSERT_EQ(r.lanes.size(), 1u);
    EXPECT_EQ(r.lanes[0].title, c.title);
  }
}

// Waits are clipped to the window and keep the order of the rows. The second row began waiting at
// -5 min, so 5 of its 10 minutes count. The third was decided after the window: its last 5 minutes
// inside still give a wait, but no event or count. With the 2 minutes of "Write", waitMs is 12
// minutes. "always" counts as allowed, while "timeout" and an empty result are neither allowed nor
// denied.
TEST(TimelineBuilder, DecisionsGiveWaitsEventsAndCounts) {
  auto index = index_of({session("a", "/w/a", {{kFrom, kFrom + kHour}})});
  std::vector<DecisionRow> rows = {
      decision("a", kFrom + 10 * kMin, 0, "allow"),                      // no wait
      decision("a", kFrom + 5 * kMin, 10 * kMin, "always"),              // wait began before from
      decision("a", kTo + 5 * kMin, 10 * kMin, "deny"),                  // decided after to
      decision("a", kFrom + 20 * kMin, 2 * kMin, "", "", "Write"),       // no key, no result
      decision("a", kFrom + 30 * kMin, 0, "deny"),
      decision("a", kFrom + 40 * kMin, 0, "timeout"),
      decision("b", kFrom + 40 * kMin, 5 * kMin, "allow"),               // no lane
      decision("a", kFrom - kMin, 0, "allow"),                           // before the window
  };
  auto r = build(index, rows);
  const TimelineLane* a = lane(r, "a");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->waits, (std::vector<Span>{{kFrom, kFrom + 5 * kMin},
                                         {kTo - 5 * kMin, kTo},
                                         {kFrom + 18 * kMin, kFrom + 20 * kMin}}));
  ASSERT_EQ(r.events.size(), 5u);
  // The iterator is dereferenced unchecked, so ts must belong to an event; the five kept rows all
  // have different times.
  auto at = [&](std::int64_t ts) {
    return *std::find_if(r.events.begin(), r.events.end(), [&](const TimelineEvent& e) { return e.ts == ts; });
  };
  TimelineEvent untitled = at(kFrom + 20 * kMin);
  EXPECT_EQ(untitled.text, "Write");
  EXPECT_EQ(untitled.sub, std::optional<std::string>(""));
  EXPECT_EQ(untitled.note, std::optional<std::string>("Write|120000"));
  EXPECT_EQ(at(kFrom + 10 * kMin).text, "npm test");
  EXPECT_EQ(r.summary.decisions, 5u);
  EXPECT_EQ(r.summary.allowed, 2u);
  EXPECT_EQ(r.summary.denied, 1u);
  EXPECT_EQ(r.summary.waitMs, 5 * kMin + 5 * kMin + 2 * kMin);
}

// Two sessions in /w/app share one git lane. A repository whose commits all fall before the window
// gets none, so four session lanes and one git lane make five.
TEST(TimelineBuilder, OneGitLanePerRepositoryWithCommitsOfTheWindow) {
  auto index = index_of({
      session("a", "/w/app", {{kFrom, kFrom + kHour}}),
      session("b", "/w/app", {{kFrom + kHour, kFrom + 2 * kHour}}),
      session("c", "/w/quiet", {{kFrom, kFrom + kHour}}),
      session("d", "/w/two-below", {{kFrom, kFrom + kHour}}),
  });
  RepoLookup repos = [](const std::string& cwd) {
    if (cwd == "/w/two-below") return std::vector<std::string>{};
    return std::vector<std::string>{cwd};
  };
  std::map<std::string, Result<std::vector<GitCommit>>> git = {
      {"/w/app", std::vector<GitCommit>{commit("aaa1", kFrom + 30 * kMin), commit("old1", kFrom - kMin)}},
      {"/w/quiet", std::vector<GitCommit>{commit("old2", kFrom - kHour)}},
  };
  auto r = build(index, {}, repos, git);
  const TimelineLane* g = lane(r, "git:/w/app");
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->kind, "git");
  EXPECT_EQ(g->folder, "app");
  EXPECT_EQ(g->title, "커밋");
  EXPECT_EQ(lane(r, "git:/w/quiet"), nullptr);
  EXPECT_EQ(r.lanes.size(), 5u);
  ASSERT_EQ(r.summary.commits, 1u);
  auto c = *std::find_if(r.events.begin(), r.events.end(), [](const TimelineEvent& e) { return e.k == "commit"; });
  EXPECT_EQ(c.lane, "git:/w/app");
  EXPECT_EQ(c.sub, std::optional<std::string>("aaa1"));
  // The minus is U+2212, not an ASCII hyphen; the counts come from the commit helper.
  EXPECT_EQ(c.note, std::optional<std::string>("+3 \u22121 \u00b7 Kim"));
}

TEST(TimelineBuilder, OnlyTheFirstThirtyRepositoriesByPathAreRead) {
  std::vector<FileIdx> files;
  for (int i = 0; i < 35; ++i) {
    char name[16];
    // Zero padding makes path order equal to numeric order, so the first thirty are 00 to 29.
    std::snprintf(name, sizeof name, "/r/%02d", i);
    files.push_back(session("s" + std::to_string(i), name, {{kFrom, kFrom + kMin}}));
  }
  auto plan = plan_timeline(index_of(std::move(files)), kFrom, kTo, {}, {}, folder_is_repo());
  auto folders = plan_folders(plan);
  ASSERT_EQ(folders.size(), 30u);
  EXPECT_EQ(folders.front(), "/r/00");
  EXPECT_EQ(folders.back(), "/r/29");
}

// A failed read costs that repository its lane but must not end the build; its text goes to
// gitError.
TEST(TimelineBuilder, AGitErrorIsReportedAndOtherRepositoriesStillShow) {
  auto index = index_of({session("a", "/w/a", {{kFrom, kFrom + kMin}}), session("b", "/w/b", {{kFrom, kFrom + kMin}})});
  std::map<std::string, Result<std::vector<GitCommit>>> git = {
      {"/w/a", Error{"git 기록을 읽지 못했어요"}},
      {"/w/b", std::vector<GitCommit>{commit("b1", kFrom + kMin)}},
  };
  auto r = build(index, {}, folder_is_repo(), git);
  EXPECT_EQ(r.gitError, std::optional<std::string>("git 기록을 읽지 못했어요"));
  EXPECT_NE(lane(r, "git:/w/b"), nullptr);
  EXPECT_EQ(lane(r, "git:/w/a"), nullptr);
}

// The summary is counted before the cut, so it still says 6001. With the newest first, the dropped
// event is the oldest, at kFrom itself.
TEST(TimelineBuilder, EventsBeyondSixThousandAreCutButCounted) {
  std::vector<Ev> events;
  for (int i = 0; i < 6001; ++i) events.push_back({kFrom + i, "prompt", "p"});
  auto r = build(index_of({session("a", "/w/a", {}, events)}));
  ASSERT_EQ(r.events.size(), 6000u);
  EXPECT_TRUE(r.more);
  EXPECT_EQ(r.summary.prompts, 6001u);
  EXPECT_EQ(r.events.front().ts, kFrom + 6000);  // newest first
  EXPECT_EQ(r.events.back().ts, kFrom + 1);
}

// "late" is capped at +10 h and still leads. alpha and beta tie at +3 h, and alpha wins although
// beta comes first in the index. Within beta, newer sessions precede older ones and the git lane
// closes the group.
TEST(TimelineBuilder, LanesGroupByFolderMostRecentFirstSessionsAboveTheRepository) {
  auto index = index_of({
      session("b-old", "/w/beta", {{kFrom, kFrom + kHour}}),
      session("b-new", "/w/beta", {{kFrom, kFrom + 3 * kHour}}),
      session("alpha", "/w/alpha", {{kFrom, kFrom + 3 * kHour}}),
      session("late", "/w/zeta", {{kFrom, kTo + kHour}}),  // latest activity counts up to `to`
  });
  RepoLookup repos = [](const std::string& cwd) {
    return cwd == "/w/beta" ? std::vector<std::string>{"/w/beta"} : std::vector<std::string>{};
  };
  std::map<std::string, Result<std::vector<GitCommit>>> git = {
      {"/w/beta", std::vector<GitCommit>{commit("c", kFrom + kMin)}}};
  auto r = build(index, {}, repos, git);
  std::vector<std::string> ids;
  for (const auto& l : r.lanes) ids.push_back(l.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"late", "alpha", "b-new", "b-old", "git:/w/beta"}));
}

}  // namespace
}  // namespace tv::views

namespace tv::views {
namespace {

class RepositoriesOfTest : public test::TempDirTest {};

// The search goes up from app/src/deep to app. Two repositories below "side" are ambiguous, so the
// answer is none rather than a pick.
TEST_F(RepositoriesOfTest, OneRepositoryOrItsMainOneElseNone) {
  namespace fs = std::filesystem;
  fs::create_directories(dir_ / "app/.git");
  fs::create_directories(dir_ / "app/src/deep");
  fs::create_directories(dir_ / "side/a/.git");
  fs::create_directories(dir_ / "side/b/.git");
  fs::create_directories(dir_ / "wt/feature");
  // In a linked worktree .git is a file naming a directory inside the main repository. That
  // directory is not created here, so the answer has to come from the path in the text.
  write(dir_ / "wt/feature/.git", "gitdir: " + (dir_ / "app/.git/worktrees/feature").string() + "\n");
  fs::create_directories(dir_ / "none");
  struct Case {
    fs::path cwd;
    std::vector<std::string> repos;
  } cases[] = {
      {dir_ / "app/src/deep", {(dir_ / "app").string()}},
      {dir_ / "side", {}},
      {dir_ / "wt/feature", {(dir_ / "app").string()}},
      {dir_ / "none", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(repositories_of(c.cwd.string()), c.repos) << c.cwd;
}

}  // namespace
}  // namespace tv::views
