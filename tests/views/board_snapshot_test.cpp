/*
 * Checks build_board_snapshot against real git repositories and scripted GitHub answers. Each test
 * first lays out branches, worktrees and, where needed, gh's answers, then builds the snapshot,
 * which runs both programs from the fixture's private PATH. Commits are dated kT0 plus an offset,
 * which fixes the newest-first order of the rows. Trouble with git fails the whole build, whereas
 * trouble with GitHub leaves the branches complete and at most adds a note.
 */
#include "views/board_snapshot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "views/board_repos.h"

namespace tv::views {
namespace {

using test::BoardRepoTest;
namespace fs = std::filesystem;

// In seconds, as git takes it; the snapshot's lastTs is in milliseconds, hence the factor 1000
// where they are compared.
constexpr std::int64_t kT0 = 1'700'000'000;

class BoardSnapshotTest : public BoardRepoTest {
 protected:
  // The pointer leads into board.branches, so it is valid only while that vector lives unchanged.
  // An unknown name gives nullptr.
  const BranchRow* row(const BoardSnapshot& board, const std::string& name) {
    auto it = std::find_if(board.branches.begin(), board.branches.end(),
                           [&](const BranchRow& r) { return r.name == name; });
    return it == board.branches.end() ? nullptr : &*it;
  }
  // Keeps the order of the rows, so comparing the result checks sorting as well as content.
  static std::vector<std::string> names(const BoardSnapshot& board) {
    std::vector<std::string> out;
    for (const BranchRow& r : board.branches) out.push_back(r.name);
    return out;
  }
};

TEST_F(BoardSnapshotTest, OutsideARepositoryFailsWithoutAskingGitHub) {
  // gh has to be present here: the scripted one logs its calls, so a missing log shows that it was
  // not asked.
  install_gh();
  fs::create_directories(dir_ / "plain");
  for (const fs::path& folder : {dir_ / "plain", dir_ / "missing"}) {
    auto board = build_board_snapshot(folder.string());
    ASSERT_FALSE(board.ok());
    EXPECT_EQ(board.error(), "git 저장소가 아니에요");
  }
  EXPECT_FALSE(fs::exists(gh_dir_ / "calls"));
}

TEST_F(BoardSnapshotTest, BrokenGitFileReportsGitsOwnMessage) {
  fs::create_directories(dir_ / "broken");
  // A .git file must name a gitdir. Git's complaint about this one must come through, not the
  // general message for a folder outside any repository.
  write(dir_ / "broken" / ".git", "this is not a gitdir line\n");
  auto board = build_board_snapshot((dir_ / "broken").string());
  ASSERT_FALSE(board.ok());
  EXPECT_NE(board.error().find("gitfile"), std::string::npos) << board.error();
}

TEST_F(BoardSnapshotTest, BranchesWorktreesAndGitHubTogether) {
  install_gh();
  const fs::path repo = clone_with_origin("app", kT0);
  // pushed, then two more commits: unpushed 2, ahead 3 of main
  git(repo, {"checkout", "-q", "-b", "feat/board"});
  commit(repo, "board one", kT0 + 10);
  // Pushed after the first of three commits, so the remote branch stays at "board one" and two
  // commits remain unpushed.
  git(repo, {"push", "-q", "-u", "origin", "feat/board"});
  commit(repo, "board two", kT0 + 20);
  commit(repo, "board three", kT0 + 30);
  // never pushed: every commit is on no remote
  git(repo, {"checkout", "-q", "-b", "$(id)", "main"});
  // A shell would expand $(id), so finding the row under this very name shows that branch names
  // travel as plain arguments.
  commit(repo, "odd name", kT0 + 40);
  // upstream deleted on the remote
  git(repo, {"checkout", "-q", "-b", "gone-one", "main"});
  commit(repo, "soon gone", kT0 + 50);
  git(repo, {"push", "-q", "-u", "origin", "gone-one"});
  git(repo, {"push", "-q", "origin", "--delete", "gone-one"});
  // Once the remote branch and its tracking ref are gone, the upstream setting still names it.
  // That is the state reported as gone.
  git(repo, {"fetch", "-q", "--prune"});
  // a linked worktree in a folder with spaces and Hangul, two changed entries
  git(repo, {"checkout", "-q", "main"});
  // Created without a checkout, because git refuses to add a worktree for a branch that is checked
  // out elsewhere.
  git(repo, {"branch", "기능/한글", "main"});
  const fs::path tree = dir_ / "작업 트리";
  git(repo, {"worktree", "add", "-q", tree.string(), "기능/한글"});
  commit(tree, "hangul work", kT0 + 60);
  // One untracked file and one modified file make the two changed entries; the commit before them
  // is not counted.
  write(tree / "new.txt", "x");
  write(tree / "file.txt", "changed");

  gh_answers("repo", R"({"nameWithOwner":"o/app","url":"https://github.com/o/app","defaultBranchRef":{"name":"main"}})");
  // The answers conflict on purpose: feat/board has a newer closed request beside its open one,
  // and the merged request of $(id) still lists a check in progress.
  gh_answers("pr", R"j([
    {"number":3,"state":"CLOSED","headRefName":"feat/board","updatedAt":"2026-03-05T00:00:00Z","statusCheckRollup":[]},
    {"number":2,"state":"OPEN","headRefName":"feat/board","updatedAt":"2026-03-01T00:00:00Z",
     "url":"https://github.com/o/app/pull/2",
     "statusCheckRollup":[{"__typename":"CheckRun","name":"build","status":"COMPLETED","conclusion":"FAILURE","detailsUrl":"https://ci/2"}]},
    {"number":1,"state":"MERGED","headRefName":"$(id)","updatedAt":"2026-03-01T00:00:00Z",
     "statusCheckRollup":[{"__typename":"CheckRun","name":"old","status":"IN_PROGRESS"}]}])j");
  // The run for feat/board succeeded while its open request has a failed check, so the expected
  // "fail" shows that the checks of an open request win over runs.
  gh_answers("run", R"j([
    {"headBranch":"$(id)","workflowName":"ci","status":"completed","conclusion":"success","createdAt":"2026-03-02T00:00:00Z","url":"https://r/9"},
    {"headBranch":"feat/board","workflowName":"ci","status":"completed","conclusion":"success","createdAt":"2026-03-02T00:00:00Z"}])j");

  auto built = build_board_snapshot(repo.string());
  ASSERT_TRUE(built.ok()) << built.error();
  const BoardSnapshot& board = *built;
  EXPECT_EQ(board.root, repo.string());
  EXPECT_EQ(board.name, "app");
  EXPECT_EQ(board.defaultBranch, "main");
  EXPECT_EQ(board.github, "o/app");
  EXPECT_EQ(board.githubUrl, "https://github.com/o/app");
  EXPECT_FALSE(board.ghNote.has_value());
  EXPECT_EQ(board.prs.size(), 3u);
  // Newest commit first: offsets 60, 50, 40, 30 and 0 seconds from kT0.
  EXPECT_EQ(names(board), (std::vector<std::string>{"기능/한글", "gone-one", "$(id)", "feat/board", "main"}));

  const BranchRow* main = row(board, "main");
  EXPECT_TRUE(main->isDefault);
  EXPECT_EQ(main->worktree, repo.string());
  EXPECT_EQ(main->dirty, 0u);
  // The default branch is what others are measured against, so it has no count of its own.
  EXPECT_FALSE(main->ahead.has_value());
  EXPECT_EQ(main->upstream, "origin/main");
  EXPECT_EQ(main->unpushed, 0u);
  EXPECT_EQ(main->lastTs, kT0 * 1000);
  EXPECT_EQ(main->subject, "first");

  const BranchRow* feat = row(board, "feat/board");
  EXPECT_EQ(feat->ahead, 3u);
  EXPECT_EQ(feat->behind, 0u);
  EXPECT_EQ(feat->unpushed, 2u);
  // A branch without a worktree has no dirty value at all, which differs from the 0 of a clean
  // worktree.
  EXPECT_FALSE(feat->worktree.has_value());
  EXPECT_FALSE(feat->dirty.has_value());
  EXPECT_EQ(feat->pr, 2u);  // the open one, though the closed one is newer
  ASSERT_TRUE(feat->ci.has_value());
  EXPECT_EQ(feat->ci->state, "fail");
  EXPECT_EQ(feat->ci->url, "https://ci/2");

  const BranchRow* odd = row(board, "$(id)");
  EXPECT_FALSE(odd->upstream.has_value());
  // Without an upstream, the count is of commits found on no remote: "odd name" is one, while
  // "first" is already on origin/main.
  EXPECT_EQ(odd->unpushed, 1u);
  EXPECT_EQ(odd->pr, 1u);
  ASSERT_TRUE(odd->ci.has_value());  // merged: CI from the runs
  EXPECT_EQ(odd->ci->state, "pass");

  const BranchRow* gone = row(board, "gone-one");
  EXPECT_TRUE(gone->gone);
  EXPECT_EQ(gone->upstream, "origin/gone-one");
  // With the upstream gone there is nothing to compare with, so the count is absent, not 0.
  EXPECT_FALSE(gone->unpushed.has_value());

  const BranchRow* hangul = row(board, "기능/한글");
  EXPECT_EQ(hangul->worktree, tree.string());
  EXPECT_EQ(hangul->dirty, 2u);
  EXPECT_EQ(hangul->ahead, 1u);
  EXPECT_FALSE(hangul->pr.has_value());
  EXPECT_FALSE(hangul->ci.has_value());

  // The scripted gh logs the arguments of each call. The newline at the end of each expected text
  // makes a flag added at the end fail the search.
  const std::string calls = read(gh_dir_ / "calls");
  for (const char* args :
       {"repo view --json nameWithOwner,url,defaultBranchRef\n",
        "pr list --state all --limit 40 --json number,title,state,isDraft,url,headRefName,author,updatedAt,mergedAt,"
        "reviewDecision,statusCheckRollup\n",
        "run list --limit 60 --json headBranch,status,conclusion,workflowName,createdAt,url\n"}) {
    EXPECT_NE(calls.find(args), std::string::npos) << args;
  }
}

TEST_F(BoardSnapshotTest, DefaultBranchFromLocalNamesThenGitHub) {
  install_gh();
  // There is no remote, and develop is checked out, yet master must be chosen: a known local name
  // goes before the current branch.
  const fs::path repo = plain_repo("local", "develop", kT0);
  git(repo, {"branch", "master"});
  auto board = build_board_snapshot(repo.string());
  ASSERT_TRUE(board.ok()) << board.error();
  EXPECT_EQ(board->defaultBranch, "master");

  // Neither work nor side is a usual default name, so only GitHub's answer can supply one.
  const fs::path other = plain_repo("other", "work", kT0);
  git(other, {"checkout", "-q", "-b", "side"});
  gh_answers("repo", R"({"nameWithOwner":"o/other","url":"http://github.com/o/other","defaultBranchRef":{"name":"work"}})");
  board = build_board_snapshot(other.string());
  ASSERT_TRUE(board.ok()) << board.error();
  EXPECT_EQ(board->defaultBranch, "work");
  EXPECT_FALSE(board->githubUrl.has_value());  // not https
  // A default learned from GitHub alone fills the board's field, but the rows are neither marked
  // by it nor measured against it.
  for (const BranchRow& r : board->branches) {
    EXPECT_FALSE(r.isDefault) << r.name;
    EXPECT_FALSE(r.ahead.has_value()) << r.name;
    EXPECT_FALSE(r.behind.has_value()) << r.name;
  }
}

TEST_F(BoardSnapshotTest, After14RowsOnlyWorktreeAndDefaultBranchesStay) {
  const fs::path repo = plain_repo("many", "main", kT0);  // main is the oldest
  // Makes b11 to b29, each 100 seconds newer than the one before; adding 10 keeps all numbers at
  // two digits.
  for (int i = 1; i <= 19; ++i) {
    git(repo, {"checkout", "-q", "-b", "b" + std::to_string(i + 10), "main"});
    commit(repo, "c" + std::to_string(i), kT0 + i * 100);
  }
  git(repo, {"checkout", "-q", "main"});
  // By age b11 would be cut, so its row can stay only because of the worktree.
  git(repo, {"worktree", "add", "-q", (dir_ / "old-tree").string(), "b11"});  // the oldest side branch
  auto board = build_board_snapshot(repo.string());
  ASSERT_TRUE(board.ok()) << board.error();
  std::vector<std::string> expected;
  // The 14 newest are b29 down to b16. b12 to b15 drop out, then b11 and main follow, giving 16
  // rows.
  for (int i = 19; i >= 6; --i) expected.push_back("b" + std::to_string(i + 10));
  expected.push_back("b11");
  expected.push_back("main");
  EXPECT_EQ(names(*board), expected);
}

TEST_F(BoardSnapshotTest, GitHubTroubleBecomesANoteAndBranchesStayComplete) {
  struct Case {
    const char* name;
    bool gh_installed;
    const char* repo_err;  // nullptr: the repository query answers
    const char* repo_json;
    const char* pr_err;
    const char* pr_json;
    // No value means that no note is expected, as for answers that arrive but cannot be parsed.
    std::optional<std::string> note;
    bool has_github;
  };
  // A named string, because the cases keep pointers from c_str() that must stay valid through the
  // loop.
  const std::string repo_ok = R"({"nameWithOwner":"o/r","url":"https://github.com/o/r"})";
  const Case cases[] = {
      {"missing", false, nullptr, "", nullptr, "", "GitHub CLI(gh)가 이 PC에 없어요 — 설치하면 PR·CI 도 보여요(winget install GitHub.cli)", false},
      {"logged out", true, "To get started with GitHub CLI, please run:  gh auth login\n", "", nullptr, "",
       "gh 로그인이 필요해요 — 터미널에서 gh auth login", false},
      {"no remote", true, "no git remotes found\n", "", nullptr, "", "이 저장소에는 GitHub 원격이 없어요 — 브랜치만 보여요", false},
      {"garbage repo", true, nullptr, "\x01\x02 not json {", nullptr, "[]", std::nullopt, false},
      {"garbage prs", true, nullptr, repo_ok.c_str(), nullptr, "<html>oops</html>", std::nullopt, true},
      {"pr query fails", true, nullptr, repo_ok.c_str(), "HTTP 500", "", "GitHub 을 읽지 못했어요: HTTP 500", true},
  };
  // One repository serves all cases, since only gh and its answers change between them.
  const fs::path repo = clone_with_origin("r", kT0);
  git(repo, {"checkout", "-q", "-b", "feat"});
  commit(repo, "feat", kT0 + 5);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(gh_dir_);
    fs::create_directories(gh_dir_);
    // copy_file fails when the target exists, so the previous copy has to go before install_gh
    // runs again.
    fs::remove(bin_ / "gh");
    if (c.gh_installed) install_gh();
    if (c.repo_err) gh_fails("repo", c.repo_err);
    else gh_answers("repo", c.repo_json);
    if (c.pr_err) gh_fails("pr", c.pr_err);
    else gh_answers("pr", c.pr_json);
    // Given in every case, so whether feat has a CI state depends on the runs being asked for, not
    // on the answer.
    gh_answers("run", R"([{"headBranch":"feat","workflowName":"ci","status":"completed","conclusion":"failure","createdAt":"2026-01-01T00:00:00Z"}])");

    auto board = build_board_snapshot(repo.string());
    ASSERT_TRUE(board.ok()) << board.error();
    EXPECT_EQ(board->ghNote, c.note);
    EXPECT_EQ(board->github.has_value(), c.has_github);
    EXPECT_TRUE(board->prs.empty());
    EXPECT_EQ(names(*board), (std::vector<std::string>{"feat", "main"}));
    const BranchRow* feat = row(*board, "feat");
    EXPECT_EQ(feat->ahead, 1u);
    EXPECT_EQ(feat->unpushed, 1u);
    EXPECT_FALSE(feat->pr.has_value());
    // runs still count once the repository is known
    EXPECT_EQ(feat->ci.has_value(), c.has_github || std::string(c.name) == "garbage repo");
  }
}

TEST_F(BoardSnapshotTest, RepositoryConfigStartsNoProgram) {
  const fs::path repo = plain_repo("hooked", "main", kT0);
  const fs::path marker = dir_ / "fsmonitor-ran";
  // The script leaves a file behind if git ever starts it. It calls touch by its full path because
  // the private PATH has no such program.
  write(dir_ / "monitor.sh", "#!/bin/sh\n/usr/bin/touch " + marker.string() + "\n");
  fs::permissions(dir_ / "monitor.sh", fs::perms::owner_all);
  // Set after the test's own commits, since a later git command of the test could start the script
  // itself.
  git(repo, {"config", "core.fsmonitor", (dir_ / "monitor.sh").string()});
  write(repo / "file.txt", "changed");
  auto board = build_board_snapshot(repo.string());
  ASSERT_TRUE(board.ok()) << board.error();
  // The one changed file shows that git did examine the worktree, the step at which it would have
  // started the monitor.
  EXPECT_EQ(row(*board, "main")->dirty, 1u);
  EXPECT_FALSE(fs::exists(marker));
}

}  // namespace
}  // namespace tv::views
