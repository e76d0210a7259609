/*
 * Checks commit history in three layers. Hand-written log text exercises the parser and the
 * marking of the user's own commits; temporary repositories check what git_log_since asks of real
 * git; a replaced reader and clock check the cache kept in the shared index. The cache tests count
 * reader calls to tell a cached list from a fresh one.
 */
#include "views/git_history.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ctime>

#include "core/core_fixture.h"
#include "core/proc.h"
#include "support/local_zone.h"
#include "platform/platform.h"

namespace tv::views {
namespace {

using test::LocalZone;

namespace fs = std::filesystem;

// Returns subjects, not hashes, since real hashes change with the commit dates; "+" marks the
// user's own commits.
std::vector<std::string> hashes(const std::vector<GitCommit>& commits) {
  std::vector<std::string> out;
  for (const GitCommit& c : commits) out.push_back(c.subject + (c.mine ? "+" : "-"));
  return out;
}

// Six records go in and four come out: "short" lacks fields and the blank one has none. Extra
// fields are ignored. Seconds become milliseconds, so "+12" gives 12000, and an unreadable time
// gives 0. A subject of 250 characters is cut to 200 plus an ellipsis.
TEST(GitLogParseTest, ReadsRecordsFieldsAndStatistics) {
  // The literals are split because a hex escape takes in every hex digit that follows: "\x1ea1"
  // would be read as one escape instead of the separator and "a1".
  std::string out = "\x1e" "a1\x1f" "1700000000\x1f" "Ann\x1f" "ann@x.org\x1f" "first\n\n 2 files changed, 5 insertions(+), 1 deletion(-)\n"
                    "\x1e" "b2\x1f" "+12\x1f" "Bob\x1f" "bob@x.org\x1f" "one\x1f" "extra\n\n 1 file changed, 1 insertion(+)\n"
                    "\x1e" "c3\x1f" "-\x1f" "C\x1f" "c@x\x1f" "binary only\n"
                    "\x1e" "short\x1f" "1\x1f" "x\n"
                    "\x1e   \n"
                    "\x1e" "d4\x1f" "9\x1f" "D\x1f" "d@x\x1f" + std::string(250, 's') + "\r\n\n 1 file changed, 99999999999 deletions(-)\n";
  std::vector<GitCommit> commits = parse_git_log(out);
  ASSERT_EQ(commits.size(), 4u);
  // Freshly parsed commits count as the user's own until mark_mine compares addresses.
  EXPECT_EQ(commits[0], (GitCommit{.hash = "a1", .author = "Ann", .email = "ann@x.org", .subject = "first",
                                   .time = 1700000000000, .insertions = 5, .deletions = 1, .mine = true}));
  EXPECT_EQ(commits[1].subject, "one");
  EXPECT_EQ(commits[1].time, 12000);
  EXPECT_EQ(commits[1].insertions, 1u);
  EXPECT_EQ(commits[1].deletions, 0u);
  EXPECT_EQ(commits[2].time, 0);
  EXPECT_EQ(commits[2].insertions + commits[2].deletions, 0u);
  EXPECT_EQ(commits[3].subject, std::string(200, 's') + "…");
  EXPECT_EQ(commits[3].deletions, 0u);  // a count that does not fit reads as 0
}

TEST(GitLogParseTest, MineFollowsTheConfiguredAddressInAnyCase) {
  std::vector<GitCommit> commits = {{.email = "me@x.org"}, {.email = "ME@X.ORG"}, {.email = "other@x.org"},
                                    {.email = " me@x.org"}, {.email = "ÄBC@x.org"}};
  mark_mine(commits, "  Me@X.org \n");
  std::vector<bool> mine;
  for (const GitCommit& c : commits) mine.push_back(c.mine);
  EXPECT_EQ(mine, (std::vector<bool>{true, true, false, false, false}));
  mark_mine(commits, "äbc@x.org");
  EXPECT_TRUE(commits[4].mine);
  for (GitCommit& c : commits) c.mine = true;
  mark_mine(commits, "  ");
  for (const GitCommit& c : commits) EXPECT_TRUE(c.mine);
}

class GitRepoTest : public test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // Remembers a variable only if it was set, so TearDown can tell an unset one from an empty
    // one.
    for (const char* name : {"GIT_CONFIG_GLOBAL", "GIT_CONFIG_NOSYSTEM"}) {
      if (const char* value = std::getenv(name)) saved_.emplace_back(name, value);
    }
    // Shuts out the user's and the system's git configuration; otherwise a user.email set there
    // would change which commits count as mine.
    tv::platform::set_env("GIT_CONFIG_GLOBAL", "/dev/null");
    tv::platform::set_env("GIT_CONFIG_NOSYSTEM", "1");
    repo_ = (dir_ / "repo").string();
    fs::create_directories(repo_);
    git({"init", "-q", "-b", "main"});
  }
  void TearDown() override {
    tv::platform::unset_env("GIT_CONFIG_GLOBAL");
    tv::platform::unset_env("GIT_CONFIG_NOSYSTEM");
    // Both variables were just unset, so one that did not exist before the test stays absent.
    for (const auto& [name, value] : saved_) tv::platform::set_env(name.c_str(), value.c_str());
    TempDirTest::TearDown();
  }

  void git(const std::vector<std::string>& args, std::vector<EnvPair> env = {}) {
    auto out = run_hidden("git", args, repo_, 15, env);
    ASSERT_TRUE(out.ok()) << out.error();
  }
  // A commit of one new line in `file`, by that author, `days` ago.
  void commit(const std::string& subject, const std::string& email, const std::string& file, int days = 1) {
    append(fs::path(repo_) / file, "line\n");
    git({"add", "-A"});
    // Git filters --since by committer date, so both dates are set to this time; a backdated
    // author date alone would leave "ancient" in the list.
    std::string date = "@" + std::to_string(std::time(nullptr) - days * 86'400) + " +0000";
    git({"-c", "user.name=Dev", "-c", "user.email=" + email, "commit", "-q", "-m", subject},
        {{"GIT_AUTHOR_DATE", date}, {"GIT_COMMITTER_DATE", date}});
  }
  static void append(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << text;
  }

  std::string repo_;
  std::vector<std::pair<std::string, std::string>> saved_;
};

// Git's own date parser is the judge: rev-parse turns --since into --max-age in seconds. The
// milliseconds are dropped, so 1774747800 - 90 * 86400 = 1766971800 is expected in every zone.
TEST_F(GitRepoTest, GitReadsTheSinceTextAsNinetyDaysBeforeNow) {
  // 2026-03-29 01:30 UTC lies just after a daylight-saving change in Europe and just before
  // the date's own 90 days back crosses another one.
  const std::int64_t now_ms = 1774747800123;
  for (const char* zone : {"Asia/Seoul", "Europe/Berlin", "America/St_Johns", "UTC"}) {
    LocalZone local(zone);
    std::string since = git_since_text(now_ms);
    EXPECT_EQ(since.find('Z'), std::string::npos) << zone;
    EXPECT_EQ(since.find('.'), std::string::npos) << zone;
    auto parsed = run_git(repo_, {"rev-parse", "--since=" + since});
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    EXPECT_EQ(*parsed, "--max-age=" + std::to_string(now_ms / 1000 - 90 * 86'400) + "\n") << zone << " " << since;
  }
  LocalZone seoul("Asia/Seoul");
  // That moment is 01:30 UTC on 29 December, nine hours later in Seoul.
  EXPECT_EQ(git_since_text(now_ms), "2025-12-29T10:30:00+09:00");
}

// "ancient" is 100 days old and falls outside the 90 days, and the merge commit is left out. The
// rest come newest first across both branches. The configured address differs in case and has
// blanks around it, yet still matches.
TEST_F(GitRepoTest, ReadsAllBranchesWithoutMergesOrOldCommits) {
  commit("ancient", "me@x.org", "a.txt", 100);
  commit("mine", "me@x.org", "a.txt", 3);
  git({"checkout", "-q", "-b", "side"});
  commit("theirs", "you@x.org", "b.txt", 2);
  git({"checkout", "-q", "main"});
  commit("also mine", "Me@X.org", "c.txt", 1);
  git({"-c", "user.name=Dev", "-c", "user.email=me@x.org", "merge", "-q", "--no-ff", "-m", "merge side", "side"});
  git({"config", "user.email", " ME@x.org "});

  FolderHistory history = git_log_since(repo_, 7);
  EXPECT_EQ(history.folder, repo_);
  EXPECT_EQ(history.tag, 7);
  EXPECT_EQ(hashes(history.commits), (std::vector<std::string>{"also mine+", "theirs-", "mine+"}));
  ASSERT_EQ(history.commits.size(), 3u);
  EXPECT_EQ(history.commits[0].insertions, 1u);
  EXPECT_EQ(history.commits[0].deletions, 0u);
  EXPECT_EQ(history.commits[1].author, "Dev");

  // Without a configured address every commit is the user's; a detached head changes nothing.
  git({"config", "--unset", "user.email"});
  // HEAD~1 follows the merge's first parent to "also mine", whose history lacks "theirs". That
  // commit is still listed, so the log does not start from HEAD alone.
  git({"checkout", "-q", "--detach", "HEAD~1"});
  history = git_log_since(repo_, 0);
  EXPECT_EQ(hashes(history.commits), (std::vector<std::string>{"also mine+", "theirs+", "mine+"}));
}

TEST_F(GitRepoTest, NoRepositoryOrNoCommitGivesAnEmptyList) {
  FolderHistory empty_repo = git_log_since(repo_, 1);
  EXPECT_TRUE(empty_repo.commits.empty());
  fs::create_directories(dir_ / "plain");
  FolderHistory outside = git_log_since((dir_ / "plain").string(), 2);
  EXPECT_TRUE(outside.commits.empty());
  // The tag comes back even when git fails, so the caller can still assign the empty result.
  EXPECT_EQ(outside.tag, 2);
  EXPECT_TRUE(git_log_since((dir_ / "missing").string(), 3).commits.empty());
}

TEST_F(GitRepoTest, ARepositorysOwnConfigurationStartsNoProgram) {
  commit("one", "me@x.org", "a.txt");
  fs::path marker = dir_ / "ran";
  fs::path hook = dir_ / "monitor.sh";
  write(hook, "#!/bin/sh\ntouch '" + marker.string() + "'\n");
  // The hook must be executable, or the missing marker would prove nothing.
  fs::permissions(hook, fs::perms::owner_all);
  git({"config", "core.fsmonitor", hook.string()});
  append(fs::path(repo_) / "a.txt", "dirty\n");
  EXPECT_EQ(git_log_since(repo_, 0).commits.size(), 1u);
  EXPECT_FALSE(fs::exists(marker));
}

// The cache, with git and the clock replaced.
class GitCacheTest : public ::testing::Test {
 protected:
  // Puts an empty index in place, because the tests reach the cache through value(), which needs
  // one to be present.
  void SetUp() override { *shared_.lock() = TranscriptIndex{}; }

  // The run number becomes part of the hash, so a returned list shows which call produced it. The
  // counter is atomic because several workers may call `log` at once, and it rises before the
  // throw, so failed runs count too.
  GitReader reader() {
    GitReader r;
    r.now = [this] { return now_; };
    r.log = [this](const std::string& folder, std::uint8_t tag) {
      ++runs_;
      if (folder == throws_) throw std::runtime_error("worker died");
      return FolderHistory{.folder = folder, .tag = tag, .commits = {GitCommit{.hash = folder + "#" + std::to_string(runs_.load())}}};
    };
    return r;
  }

  SharedIndex shared_;
  std::chrono::steady_clock::time_point now_ = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  std::atomic<int> runs_{0};
  std::string throws_;
};

// At 59 seconds the entry is reused for all three spellings, so the cache key is normalised; at 60
// it is read again. Git still receives the folder as the caller wrote it, hence "/w/app/#2".
TEST_F(GitCacheTest, FreshForLessThanAMinuteWhateverTheSpelling) {
  collect_git_history(shared_, {}, reader());
  EXPECT_EQ(runs_, 0);
  collect_git_history(shared_, {"/w/app"}, reader());
  EXPECT_EQ(runs_, 1);
  now_ += std::chrono::seconds(59);
  collect_git_history(shared_, {"/w/app/", "\\w\\app", "/w//app"}, reader());
  EXPECT_EQ(runs_, 1);
  now_ += std::chrono::seconds(1);
  auto commits = git_history_for_folder(shared_, "/w/app/", reader());
  EXPECT_EQ(runs_, 2);
  ASSERT_TRUE(commits.ok());
  EXPECT_EQ(commits->at(0).hash, "/w/app/#2");
  // A folder given twice is read twice.
  collect_git_history(shared_, {"/w/b", "/w/b"}, reader());
  // Duplicates within one request are not merged: 2 + 2 = 4 runs.
  EXPECT_EQ(runs_, 4);
}

TEST_F(GitCacheTest, RunsInBatchesOfEightOutsideTheIndexLock) {
  std::vector<std::string> folders;
  for (int i = 0; i < 10; ++i) folders.push_back("/r" + std::to_string(i));
  std::atomic<int> running{0}, most{0};
  std::vector<std::size_t> cached_at_start;
  std::mutex seen;
  GitReader r = reader();
  r.log = [&](const std::string& folder, std::uint8_t tag) {
    int now_running = ++running;
    // Raises the maximum without a lock: a failed exchange reloads `m`, and the loop ends once the
    // maximum is at least this worker's count.
    for (int m = most.load(); now_running > m && !most.compare_exchange_weak(m, now_running);) {
    }
    {
      // Taking the index lock here would hang if the caller held it.
      std::size_t cached = shared_.lock()->value().gitCache.size();
      // The index lock was released at the end of the previous statement, so the two locks are not
      // held together.
      std::lock_guard lock(seen);
      cached_at_start.push_back(cached);
    }
    --running;
    return FolderHistory{.folder = folder, .tag = tag, .commits = {}};
  };
  collect_git_history(shared_, folders, r);
  // An upper bound, because the scheduler may not let eight workers overlap.
  EXPECT_LE(most.load(), 8);
  std::sort(cached_at_start.begin(), cached_at_start.end());
  // The first eight see an empty cache and the last two see eight entries, so a batch is stored as
  // a whole before the next one starts. Sorting removes the workers' random order.
  EXPECT_EQ(cached_at_start, (std::vector<std::size_t>{0, 0, 0, 0, 0, 0, 0, 0, 8, 8}));
  EXPECT_EQ(shared_.lock()->value().gitCache.size(), 10u);
}

// With nothing cached a failed read is an error; with an outdated list, that list is served
// instead.
TEST_F(GitCacheTest, AWorkerThatDiesKeepsTheOlderList) {
  throws_ = "/never";
  auto none = git_history_for_folder(shared_, "/never", reader());
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "git 기록을 읽지 못했어요");

  throws_.clear();
  ASSERT_TRUE(git_history_for_folder(shared_, "/old", reader()).ok());
  throws_ = "/old";
  now_ += std::chrono::minutes(2);
  auto stale = git_history_for_folder(shared_, "/old", reader());
  ASSERT_TRUE(stale.ok());
  // Run 1 failed for "/never" and run 2 filled "/old". The third run throws, so the list from run
  // 2 remains.
  EXPECT_EQ(stale->at(0).hash, "/old#2");
}

}  // namespace
}  // namespace tv::views
