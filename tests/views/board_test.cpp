/*
 * Checks how the board is put together, from recorded activity to JSON. activity_rows merges
 * transcripts and live sessions into rows; board_from_rows groups such rows by repository, picks
 * one, and gets its snapshot from the cache or from the builder passed in. Most tests use bare
 * .git entries and a canned builder, so they need no git process. The last one runs real git with
 * prepared gh answers and follows a live session through to the JSON.
 */
#include "views/board.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "views/board_repos.h"

namespace tv::views {
namespace {

using test::BoardRepoTest;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Milliseconds since the epoch. The tests pass this instant in, so ages do not depend on the real
// clock.
constexpr std::int64_t kNow = 1'800'000'000'000;
constexpr std::int64_t kDay = 86'400'000;

// A transcript needs a folder and must be recent: "nocwd" is dropped although it is stamped now.
// "b" is exactly kRecentMs old and still listed, so the limit is inclusive. The title falls back
// to the second title text when the first is empty.
TEST(BoardRowsTest, RecentTranscriptsThenLiveSessionsWithoutOne) {
  const std::vector<IndexedTranscript> transcripts{
      {"a", "/w/a", "main", "", "ai title", kNow - 13 * kDay},
      {"old", "/w/old", "main", "t", "", kNow - 15 * kDay},
      {"nocwd", "", "main", "t", "", kNow},
      {"b", "/w/b", "dev", "user title", "ai", kNow - kRecentMs},
  };
  // "b" already has a row, so its live session just sets the flag; "old" and "fresh" have none and
  // are appended in this order.
  const std::vector<LiveSession> live{{"old", "/w/old"}, {"b", "/w/b"}, {"fresh", "/w/f"}};
  const auto rows = activity_rows(transcripts, live, kNow);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].sid, "a");
  EXPECT_EQ(rows[0].title, "ai title");
  EXPECT_FALSE(rows[0].live);
  EXPECT_EQ(rows[1].sid, "b");
  EXPECT_EQ(rows[1].title, "user title");
  EXPECT_TRUE(rows[1].live);
  // a transcript 15 days old gives nothing; its live session is listed stamped now, untitled
  EXPECT_EQ(rows[2].sid, "old");
  EXPECT_TRUE(rows[2].live);
  EXPECT_EQ(rows[2].last, kNow);
  EXPECT_EQ(rows[2].title, "");
  EXPECT_EQ(rows[2].branch, "");
  EXPECT_EQ(rows[3].sid, "fresh");
}

// The last case guards against prefix matching: "/w/app" is a prefix of "/w/app2" but names
// another folder.
TEST(BoardPathTest, SamePathIgnoresSeparatorsAndTrailingSlashesButNotCase) {
  EXPECT_TRUE(same_path("C:\\work\\app", "C:/work/app/"));
  EXPECT_TRUE(same_path("/w/app//", "/w/app"));
  EXPECT_FALSE(same_path("/w/App", "/w/app"));
  EXPECT_FALSE(same_path("/w/app2", "/w/app"));
}

class BoardTest : public BoardRepoTest {
 protected:
  // An empty .git folder is enough for discovery, but git itself could not read it, so tests using
  // this must supply their own snapshots.
  fs::path repo(const std::string& name) {
    fs::create_directories(dir_ / name / ".git");
    return dir_ / name;
  }
  ActivityRow row(const std::string& sid, const fs::path& cwd, bool live, std::int64_t last,
                  const std::string& branch = "") {
    return {sid, cwd.string(), branch, "title " + sid, live, last};
  }
  // The snapshot is captured by value, so the builder may outlive the argument. `roots` is only
  // borrowed and must live as long as the builder; it records the requested roots in call order.
  static SnapshotBuilder canned(BoardSnapshot snapshot, std::vector<std::string>* roots = nullptr) {
    return [snapshot, roots](const std::string& root) -> Result<BoardSnapshot> {
      if (roots) roots->push_back(root);
      BoardSnapshot copy = snapshot;
      // Echoing the requested root lets a test see which repository was chosen and how its path
      // was spelled.
      copy.root = root;
      return copy;
    };
  }
  static std::vector<std::string> names(const BoardResult& result) {
    std::vector<std::string> out;
    for (const RepoSummary& r : result.repos) out.push_back(r.name);
    return out;
  }
  // GoogleTest makes a new fixture for each test, so no cached snapshot leaks from one test into
  // another.
  BoardCache cache_;
};

// Repositories with a live session come first, even when their last activity is older than that of
// "recent". Later activity then wins, and equal times fall back to the name in byte order, which
// puts "Busy2" before "busy".
TEST_F(BoardTest, RepositoriesInBoardOrder) {
  const std::vector<ActivityRow> rows{
      row("1", repo("quiet"), false, kNow - 1000),
      row("2", repo("busy"), true, kNow - 5000),
      row("3", repo("recent"), false, kNow),
      row("4", repo("Busy2"), true, kNow - 5000),
      row("5", repo("Busy"), true, kNow - 5000),
      row("6", repo("Bus"), true, kNow - 5000),
  };
  const auto result = board_from_rows(rows, std::nullopt, false, cache_, canned({}));
  EXPECT_EQ(names(result), (std::vector<std::string>{"Bus", "Busy", "Busy2", "busy", "recent", "quiet"}));
  // Without a requested root, the first repository in board order gets the snapshot.
  EXPECT_EQ(result.board->root, (dir_ / "Bus").string());
}

// Both rows resolve to the main repository, so the counts merge: one live, two recent (the live
// row counts there too), and the later of the two times.
TEST_F(BoardTest, WorktreeAndMainRepositoryCountAsOne) {
  const fs::path main = repo("app");
  fs::create_directories(dir_ / "wt");
  // A linked worktree has a .git file instead of a folder; the main repository is the part of its
  // path before /.git/worktrees/.
  write(dir_ / "wt" / ".git", "gitdir: " + main.string() + "/.git/worktrees/wt\n");
  const std::vector<ActivityRow> rows{row("1", main / "src", true, kNow - 10), row("2", dir_ / "wt", false, kNow)};
  const auto result = board_from_rows(rows, std::nullopt, false, cache_, canned({}));
  ASSERT_EQ(result.repos.size(), 1u);
  EXPECT_EQ(result.repos[0].root, main.string());
  EXPECT_EQ(result.repos[0].live, 1u);
  EXPECT_EQ(result.repos[0].recent, 2u);
  EXPECT_EQ(result.repos[0].last, kNow);
  EXPECT_EQ(result.sessions.size(), 2u);
}

// A session in the parent folder cannot be assigned to x or y, so both are listed with zero counts
// and the session is left out.
TEST_F(BoardTest, FolderHoldingSeveralRepositoriesListsThemUnattributed) {
  repo("many/x");
  repo("many/y");
  const auto result = board_from_rows({row("1", dir_ / "many", true, kNow)}, std::nullopt, false, cache_, canned({}));
  ASSERT_EQ(names(result), (std::vector<std::string>{"x", "y"}));
  for (const RepoSummary& r : result.repos) {
    EXPECT_EQ(r.live, 0u);
    EXPECT_EQ(r.recent, 0u);
    EXPECT_EQ(r.last, 0);
  }
  EXPECT_TRUE(result.sessions.empty());
}

// Having no repository is not an error: board and error are both null in the JSON, and the builder
// is not called.
TEST_F(BoardTest, NoRepositoryAnswersEmptyWithoutBuilding) {
  std::vector<std::string> built;
  fs::create_directories(dir_ / "plain");
  const auto result = board_from_rows({row("1", dir_ / "plain", true, kNow)}, std::nullopt, false, cache_,
                                      canned({}, &built));
  EXPECT_TRUE(result.repos.empty());
  EXPECT_FALSE(result.board.has_value());
  EXPECT_FALSE(result.error.has_value());
  EXPECT_TRUE(built.empty());
  EXPECT_EQ(board_result_json(result).dump(), R"({"repos":[],"board":null,"error":null,"sessions":[]})");
}

TEST_F(BoardTest, GivenRootSelectsByPathAndItsTextIsTheKey) {
  const fs::path a = repo("a");
  const fs::path b = repo("b");
  const std::vector<ActivityRow> rows{row("1", a, true, kNow), row("2", b, false, kNow)};
  std::vector<std::string> built;
  // The trailing slashes still select b, but this exact spelling goes to the builder and comes
  // back as the board's root.
  const std::string spelled = b.string() + "//";
  auto result = board_from_rows(rows, spelled, false, cache_, canned({}, &built));
  EXPECT_EQ(result.board->root, spelled);
  ASSERT_EQ(result.sessions.size(), 1u);
  EXPECT_EQ(result.sessions[0].id, "2");
  // A root that matches no listed repository falls back to the first one, here the live a.
  result = board_from_rows(rows, std::string("/elsewhere"), false, cache_, canned({}, &built));
  EXPECT_EQ(result.board->root, a.string());
  EXPECT_EQ(built, (std::vector<std::string>{spelled, a.string()}));
}

TEST_F(BoardTest, SnapshotFailureKeepsTheListAndTheCache) {
  const fs::path a = repo("a");
  SnapshotBuilder failing = [](const std::string&) -> Result<BoardSnapshot> { return fail("git 저장소가 아니에요"); };
  const auto result = board_from_rows({row("1", a, true, kNow)}, std::nullopt, false, cache_, failing);
  EXPECT_EQ(result.repos.size(), 1u);
  EXPECT_FALSE(result.board.has_value());
  EXPECT_EQ(result.error, "git 저장소가 아니에요");
  EXPECT_TRUE(result.sessions.empty());
  // A failure is not stored, so the next request tries the builder again instead of repeating the
  // error for the cache's lifetime.
  EXPECT_FALSE(cache_.fresh(a.string()).has_value());
}

// A live session shows the branch its worktree has checked out now, since the recorded one may be
// outdated. An ended session keeps its recorded branch, unless that is empty or "HEAD", which
// names no branch; then the worktree's branch is used. Live sessions sort first, then the newest.
TEST_F(BoardTest, SessionBranchesPreferTheWorktreeWhileLive) {
  const fs::path main = repo("app");
  fs::create_directories(dir_ / "wt");
  write(dir_ / "wt" / ".git", "gitdir: " + main.string() + "/.git/worktrees/wt\n");
  BoardSnapshot snapshot;
  // The trailing slash must not prevent a match, and sessions in main/src must count as inside
  // this worktree.
  snapshot.branches.push_back({.name = "main", .worktree = main.string() + "/"});
  snapshot.branches.push_back({.name = "switched", .worktree = (dir_ / "wt").string()});
  const std::vector<ActivityRow> rows{
      row("live-wt", dir_ / "wt", true, kNow - 1, "old-branch"),
      row("gone-wt", dir_ / "wt", false, kNow - 2, "old-branch"),
      row("live-main", main, true, kNow - 3, "feature"),
      row("head", main / "src", false, kNow - 4, "HEAD"),
      row("gone-main", main, false, kNow - 5, "feature"),
      row("gone-nothing", main / "src", false, kNow - 6, ""),
  };
  const auto result = board_from_rows(rows, std::nullopt, false, cache_, canned(snapshot));
  struct Want {
    const char* id;
    const char* branch;
    bool live;
  };
  const Want want[] = {{"live-wt", "switched", true},      {"live-main", "main", true},
                       {"gone-wt", "old-branch", false},     {"head", "main", false},
                       {"gone-main", "feature", false},    {"gone-nothing", "main", false}};
  // Stops here on a mismatch, because the loop below indexes sessions by the expected count.
  ASSERT_EQ(result.sessions.size(), std::size(want));
  for (std::size_t i = 0; i < std::size(want); ++i) {
    EXPECT_EQ(result.sessions[i].id, want[i].id) << i;
    EXPECT_EQ(result.sessions[i].branch, want[i].branch) << want[i].id;
    EXPECT_EQ(result.sessions[i].live, want[i].live) << want[i].id;
  }
}

// An entry serves while younger than 20,000 ms: at 19,999 it is reused, and one more millisecond
// triggers build 2. A forced build is stored as well, so build 3 is still served five seconds
// later.
TEST_F(BoardTest, CacheServesForNineteenSecondsAndForceRebuilds) {
  auto now = std::chrono::steady_clock::time_point{} + 1000s;
  // The clock reads `now` by reference, so advancing the variable ages the entries without
  // sleeping.
  BoardCache cache([&] { return now; });
  const fs::path a = repo("a");
  int builds = 0;
  SnapshotBuilder build = [&](const std::string& root) -> Result<BoardSnapshot> {
    BoardSnapshot s;
    s.root = root;
    // The build number stands in `fetched`, which shows which build an answer came from.
    s.fetched = ++builds;
    return s;
  };
  const std::vector<ActivityRow> rows{row("1", a, true, kNow)};
  struct Step {
    std::chrono::milliseconds advance;
    bool force;
    std::int64_t fetched;
  };
  const Step steps[] = {{0ms, false, 1}, {19'999ms, false, 1}, {1ms, false, 2}, {0ms, true, 3}, {5s, false, 3}};
  for (const Step& step : steps) {
    now += step.advance;
    EXPECT_EQ(board_from_rows(rows, std::nullopt, step.force, cache, build).board->fetched, step.fetched);
  }
}

TEST_F(BoardTest, RealSnapshotOfALiveSessionInALinkedWorktree) {
  install_gh();
  gh_answers("repo", R"({"nameWithOwner":"o/app","url":"https://github.com/o/app"})");
  gh_answers("pr", R"([{"number":7,"state":"OPEN","headRefName":"topic","url":"https://github.com/o/app/pull/7",
    "statusCheckRollup":[{"__typename":"CheckRun","name":"ci","status":"IN_PROGRESS"}]}])");
  const fs::path main = clone_with_origin("app");
  git(main, {"branch", "topic"});
  const fs::path tree = dir_ / "app-topic";
  git(main, {"worktree", "add", "-q", tree.string(), "topic"});
  // The recorded branch differs from the checked-out one on purpose: the session is live, so
  // "topic" must win. The src folder does not exist, so the repository is found through its
  // parent.
  const std::vector<ActivityRow> rows{row("s1", tree / "src", true, kNow, "elsewhere")};
  BoardCache cache;
  SnapshotBuilder build = [](const std::string& root) { return build_board_snapshot(root); };
  const auto first = board_from_rows(rows, std::nullopt, false, cache, build);
  ASSERT_TRUE(first.board.has_value()) << first.error.value_or("");
  EXPECT_EQ(first.repos[0].root, main.string());
  ASSERT_EQ(first.sessions.size(), 1u);
  EXPECT_EQ(first.sessions[0].branch, "topic");
  // Without this flag the loop would pass silently if no branch were called "topic".
  bool seen = false;
  const auto json = board_result_json(first);
  for (const auto& branch : json["board"]["branches"]) {
    if (branch["name"] != "topic") continue;
    seen = true;
    EXPECT_EQ(branch["worktree"], tree.string());
    EXPECT_EQ(branch["pr"], 7);
    EXPECT_EQ(branch["ci"]["state"], "pending");
  }
  EXPECT_TRUE(seen);
  const auto second = board_from_rows(rows, std::nullopt, false, cache, build);
  // An equal fetch time shows that the second answer reused the cached snapshot.
  EXPECT_EQ(second.board->fetched, first.board->fetched);
}

}  // namespace
}  // namespace tv::views
