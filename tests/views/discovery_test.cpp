/*
 * Checks the search for repositories around a folder and the step from a linked worktree to its
 * main repository. The search first looks upwards for an enclosing repository and, failing that,
 * lists those directly inside the folder. Bare .git folders and files are enough here, so git does
 * not run.
 */
#include "views/discovery.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/core_fixture.h"

namespace tv::views {
namespace {

using test::TempDirTest;
namespace fs = std::filesystem;

class DiscoveryTest : public TempDirTest {
 protected:
  fs::path repo(const fs::path& folder) {
    fs::create_directories(folder / ".git");
    return folder;
  }
  void git_file(const fs::path& folder, const std::string& text) {
    fs::create_directories(folder);
    write(folder / ".git", text);
  }
  // A "+" marks a repository that encloses the folder asked about.
  static std::vector<std::string> names(const std::vector<FoundRepo>& found) {
    std::vector<std::string> out;
    for (const FoundRepo& r : found) out.push_back(r.path.filename().string() + (r.encloses ? "+" : ""));
    return out;
  }
};

// "nested" lies directly inside the folder asked about, so it would be listed if the upward search
// did not take precedence.
TEST_F(DiscoveryTest, FolderInsideRepositoryYieldsItsTopOnlyEvenWithNestedRepositories) {
  const fs::path top = repo(dir_ / "top");
  repo(top / "src" / "deep" / "nested");
  const auto found = find_repositories(top / "src" / "deep");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].path, top);
  EXPECT_TRUE(found[0].encloses);
}

TEST_F(DiscoveryTest, SubfolderRepositoriesAreSortedByNameAndFilesAndPlainFoldersDoNotCount) {
  repo(dir_ / "b");
  repo(dir_ / "a");
  fs::create_directories(dir_ / "c");
  git_file(dir_ / "wt", "gitdir: /x/.git/worktrees/wt\n");  // a worktree qualifies too
  write(dir_ / "file", "not a folder");
  fs::create_symlink(dir_ / "a", dir_ / "link-to-a");  // a link to a repository folder counts
  EXPECT_EQ(names(find_repositories(dir_)), (std::vector<std::string>{"a", "b", "link-to-a", "wt"}));
}

// Created in descending order, so creation order cannot pass for sorting; of the thirteen, r13 is
// dropped.
TEST_F(DiscoveryTest, AtMostTwelveResultsTakenAfterSorting) {
  for (int i = 13; i >= 1; --i) repo(dir_ / ((i < 10 ? "r0" : "r") + std::to_string(i)));
  std::vector<std::string> expected;
  for (int i = 1; i <= 12; ++i) expected.push_back((i < 10 ? "r0" : "r") + std::to_string(i));
  EXPECT_EQ(names(find_repositories(dir_)), expected);
}

TEST_F(DiscoveryTest, OnlyTheFirst400ListedEntriesAreExamined) {
  for (int i = 0; i < 500; ++i) fs::create_directories(dir_ / ("d" + std::to_string(i)));
  std::vector<fs::path> listed;
  // Directory order is unspecified, so the test takes positions from a real listing. Index 449
  // lies past the first 400 entries and index 10 within them. Adding .git inside a subfolder
  // leaves the parent's entries unchanged.
  for (const auto& entry : fs::directory_iterator(dir_)) listed.push_back(entry.path());
  repo(listed[449]);
  EXPECT_TRUE(find_repositories(dir_).empty());
  repo(listed[10]);
  EXPECT_EQ(find_repositories(dir_).size(), 1u);
}

TEST_F(DiscoveryTest, MissingFolderYieldsNothingUnlessAnAncestorIsARepository) {
  EXPECT_TRUE(find_repositories(dir_ / "gone" / "away").empty());
  repo(dir_ / "top");
  const auto found = find_repositories(dir_ / "top" / "gone");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].path, dir_ / "top");
}

// The result is the text before /.git/worktrees/, with surrounding blanks removed and backslashes
// turned into slashes; it is empty when nothing precedes that part. The keyword is case-sensitive,
// and a submodule path, which has no worktrees part, leaves the folder unchanged.
TEST_F(DiscoveryTest, MainRepositoryOfReadsWorktreeGitdirFiles) {
  struct Case {
    const char* git_text;
    const char* main;  // nullptr: the folder comes back unchanged
  };
  const Case cases[] = {
      {"gitdir: /work/app/.git/worktrees/feature\n", "/work/app"},
      {"  gitdir:   C:\\work\\app\\.git\\worktrees\\feature  \r\n", "C:/work/app"},
      {"gitdir: /.git/worktrees/x", ""},
      {"GITDIR: /work/app/.git/worktrees/feature", nullptr},
      {"gitdir: ../.git/modules/lib", nullptr},
      {"gitdir:", nullptr},
      {"", nullptr},
      {"\xff\xfe garbage", nullptr},
  };
  for (const Case& c : cases) {
    const fs::path folder = dir_ / "wt";
    // Clears the previous case's .git file, so each case starts from an empty place.
    fs::remove_all(folder);
    git_file(folder, c.git_text);
    const fs::path got = main_repository_of(folder);
    if (c.main) EXPECT_EQ(got.string(), c.main) << c.git_text;
    else EXPECT_EQ(got, folder) << c.git_text;
  }
}

TEST_F(DiscoveryTest, MainRepositoryOfLeavesFoldersWithoutAGitFileAlone) {
  const fs::path plain = repo(dir_ / "plain");
  EXPECT_EQ(main_repository_of(plain), plain);
  EXPECT_EQ(main_repository_of(dir_ / "missing"), dir_ / "missing");
  fs::create_directories(dir_ / "unreadable" / ".git" / "x");  // .git is a folder: unchanged
  EXPECT_EQ(main_repository_of(dir_ / "unreadable"), dir_ / "unreadable");
}

}  // namespace
}  // namespace tv::views
