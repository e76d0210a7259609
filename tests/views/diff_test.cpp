// The working-tree diff: the parser on hand-written diff texts, and review_git_diff on real
// temporary repositories (a golden of every kind of change, a repository without commits, the
// limits, and untracked links that must never be read).
#include "views/worktree_diff.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "chat/transcript_fixture.h"
#include "core/proc.h"
#include "core/scratch_home.h"
#include "platform/platform.h"

namespace tv::views {
namespace {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

// Leading signs are skipped and the digits up to the comma are read, so "++7,1" gives 7. A missing
// word, trailing letters or a number too large for 32 bits, such as 99999999999, gives 1. Zero is
// kept, because "-0,0" is how git writes the old side of a new file.
TEST(HunkStartTest, ReadsTheNumberBeforeTheComma) {
  const std::vector<std::pair<std::optional<std::string_view>, std::uint32_t>> cases = {
      {"-12,5", 12}, {"+14", 14}, {"-0,0", 0}, {"++7,1", 7}, {std::nullopt, 1}, {"", 1},
      {"-", 1},      {"-x,1", 1}, {"-12a", 1}, {"-99999999999", 1},
  };
  for (const auto& [word, start] : cases) EXPECT_EQ(hunk_start(word), start) << (word ? *word : "none");
}

// Joins status and path so that one comparison covers the number of files, their order and both
// values.
std::vector<std::string> paths(const std::vector<DiffFile>& files) {
  std::vector<std::string> out;
  for (const DiffFile& f : files) out.push_back(f.status + " " + f.path);
  return out;
}

// The path comes from the new side, so "a/x b/y" gives y, and a header that cannot be split keeps
// its whole text. "a/x b/y b/x b/y" can be split in several places, but its +++ line settles the
// path as "x b/y". For a deleted file, /dev/null must not replace the name. Quoted names are
// unescaped, turning \t into a real tab.
TEST(ParseDiffTest, FileHeadersNameThePathAndStatus) {
  const std::string text =
      "ignored before the first file\n"
      "diff --git a/x b/y\n"
      "diff --git nothing-to-split\n"
      "diff --git a/n b/n\nnew file mode 100644\n"
      "diff --git a/d b/d\ndeleted file mode 100644\n--- a/d\n+++ /dev/null\n"
      "diff --git a/old b/new\nsimilarity index 90%\nrename from old\nrename to new\n"
      "diff --git a/img b/img\nBinary files a/img and b/img differ\n"
      "diff --git a/x b/y b/x b/y\n--- a/x b/y\n+++ b/x b/y\n"
      "diff --git \"a/tab\\there\" \"b/tab\\there\"\n--- \"a/tab\\there\"\n+++ \"b/tab\\there\"\n"
      "diff --git a/\xed\x95\x9c b/\xed\x95\x9c\n--- a/\xed\x95\x9c\n+++ b/\xed\x95\x9c\n";
  std::vector<DiffFile> files = parse_diff(text);
  EXPECT_EQ(paths(files), (std::vector<std::string>{"M y", "M nothing-to-split", "A n", "D d", "R new", "M img",
                                                     "M x b/y", "M tab\there", "M 한"}));
  EXPECT_TRUE(files[5].binary);
  EXPECT_FALSE(files[4].binary);
}

// A context line advances both counters, a removed line the old one and an added line the new one.
// From -10 +12 this gives ctx 10/12, gone 11, new 13 and ctx2 12/14. The carriage return is
// dropped, while the "No newline" marker and the empty line produce no entry. A header without
// numbers starts both sides at 1.
TEST(ParseDiffTest, LinesAreNumberedFromTheHunkHeader) {
  const std::string text =
      "diff --git a/f b/f\n--- a/f\n+++ b/f\n"
      "@@ -0,0 +1,3 @@ heading\n+a\n+b\r\n\\ No newline at end of file\n\n"
      "@@ -10,3 +12,2 @@\n ctx\n-gone\n+new\n ctx2\n"
      "@@ broken\n x\n";
  std::vector<DiffFile> files = parse_diff(text);
  ASSERT_EQ(files.size(), 1u);
  const DiffFile& f = files[0];
  ASSERT_EQ(f.hunks.size(), 3u);
  EXPECT_EQ(f.hunks[0].header, "@@ -0,0 +1,3 @@ heading");
  EXPECT_EQ(f.added, 3u);
  EXPECT_EQ(f.removed, 1u);
  // Goes through the JSON because that also checks the null on the side where a line does not
  // exist.
  const Json j = git_review_json(GitReview{.files = files});
  EXPECT_EQ(j["files"][0]["hunks"][0]["lines"].dump(),
            R"([{"k":"+","old":null,"new":1,"text":"a"},{"k":"+","old":null,"new":2,"text":"b"}])");
  EXPECT_EQ(j["files"][0]["hunks"][1]["lines"].dump(),
            R"([{"k":" ","old":10,"new":12,"text":"ctx"},{"k":"-","old":11,"new":null,"text":"gone"},)"
            R"({"k":"+","old":null,"new":13,"text":"new"},{"k":" ","old":12,"new":14,"text":"ctx2"}])");
  EXPECT_EQ(j["files"][0]["hunks"][2]["lines"].dump(), R"([{"k":" ","old":1,"new":1,"text":"x"}])");
}

TEST(ParseDiffTest, AFileKeeps3000LinesAndLaterHunksStayEmpty) {
  std::string text = "diff --git a/f b/f\n@@ -1,0 +1,3500 @@\n";
  for (int i = 0; i < 3500; ++i) text += "+l\n";
  text += "@@ -9,1 +9,1 @@\n-x\n+y\n";
  text += "diff --git a/g b/g\n@@ -1 +1 @@\n-a\n+b\n";
  std::vector<DiffFile> files = parse_diff(text);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_TRUE(files[0].truncated);
  EXPECT_EQ(files[0].added, 3000u);
  EXPECT_EQ(files[0].removed, 0u);
  ASSERT_EQ(files[0].hunks.size(), 2u);
  EXPECT_EQ(files[0].hunks[0].lines.size(), 3000u);
  EXPECT_TRUE(files[0].hunks[1].lines.empty());
  EXPECT_FALSE(files[1].truncated);  // the limit is per file
  EXPECT_EQ(files[1].added, 1u);
}

// ---- real repositories ----

class WorktreeDiffTest : public test::ScratchHomeTest {
 protected:
  // The base goes first because repo_ is built from its dir_. The folder starts without git init,
  // so a test can choose its own starting state.
  void SetUp() override {
    ScratchHomeTest::SetUp();
    repo_ = dir_ / "repo";
    fs::create_directories(repo_);
  }

  // Identity and default branch are passed with -c, which must precede the subcommand, so commits
  // work without a user configuration. An empty `in` means repo_. A failed ASSERT leaves this
  // helper but not the calling test.
  void git(const std::vector<std::string>& args, const fs::path& in = {}) {
    std::vector<std::string> full{"-c", "user.name=T", "-c", "user.email=t@example.com", "-c", "init.defaultBranch=main"};
    full.insert(full.end(), args.begin(), args.end());
    auto out = run_hidden("git", full, in.empty() ? repo_ : in, 30);
    ASSERT_TRUE(out.ok()) << out.error();
  }

  void put(const std::string& name, const std::string& text) { test::write_bytes(repo_ / name, text); }

  static std::string lines(int n, const std::string& word) {
    std::string out;
    for (int i = 1; i <= n; ++i) out += word + std::to_string(i) + "\n";
    return out;
  }

  // The review as JSON with the repository's own folder written as "<root>".
  Json review_json(const fs::path& folder) {
    // ASSERT cannot be used in a function that returns a value, so a failure is recorded here and
    // a null Json returned.
    auto review = review_git_diff(folder);
    EXPECT_TRUE(review.ok()) << (review.ok() ? "" : review.error());
    if (!review) return Json();
    // The temporary folder may be reached through a link, hence the canonical path. The root is
    // checked before it is replaced, as the golden cannot contain a path that changes with every
    // run.
    EXPECT_EQ(fs::path(review->root), fs::canonical(repo_));
    review->root = "<root>";
    return git_review_json(*review);
  }

  fs::path repo_;
};

TEST_F(WorktreeDiffTest, EveryKindOfChangeMatchesTheGolden) {
  git({"init", "-q"});
  put("edit.txt", lines(8, "line"));
  put("gone.txt", "bye\n");
  put("old name.txt", lines(20, "same"));
  // The explicit length keeps the leading NUL byte; a plain literal would end there and give an
  // empty file.
  put("pic.bin", std::string("\0\x01\x02", 3));
  put(".gitignore", "ignored.log\n");
  git({"add", "-A"});
  git({"commit", "-q", "-m", "first"});

  put("edit.txt", "line1\nline2\nline3\nCHANGED\nline5\nline6\nline7\nline8\nline9\n");
  fs::remove(repo_ / "gone.txt");
  // The content stays identical, so git can report a rename instead of a deletion and an addition.
  git({"mv", "old name.txt", "new name.txt"});
  put("pic.bin", std::string("\0\x03", 2));
  put("staged.txt", "staged\n");
  git({"add", "staged.txt"});
  put("ignored.log", "never listed\n");
  put("notes.md", "# notes\nsecond line");
  put("empty.txt", "");
  put("nul.dat", std::string("text\0more", 9));
  // One byte over the limit for untracked files, the smallest size that exceeds it.
  put("big.txt", std::string(kUntrackedBytes + 1, 'b'));
  // A shell would expand $(x), so this name also checks that paths reach git and the file system
  // unchanged.
  put("유니코드 $(x).txt", "안녕\n");
  test::write_bytes(dir_ / "outside-secret", "SECRET KEY\n");
  // The link's name is in lower case, so the search for "SECRET" at the end can match the target's
  // text but not the name.
  fs::create_symlink(dir_ / "outside-secret", repo_ / "link-to-secret");
  fs::create_symlink(repo_ / "notes.md", repo_ / "link-inside");

  const Json got = review_json(repo_);
  const fs::path golden = fs::path(__FILE__).parent_path() / "fixtures" / "worktree_diff.golden.json";
  // With this variable set the golden is rewritten first, so the comparison below then passes
  // whatever the result; the new file has to be read by a person.
  if (std::getenv("TOLLVANE_WRITE_GOLDEN")) test::write_bytes(golden, got.dump(2) + "\n");
  EXPECT_EQ(got, Json::parse(test::read_bytes(golden)));
  EXPECT_EQ(got.dump().find("SECRET"), std::string::npos);  // the link's target is never read
}

// Without a commit there is no HEAD to compare with, so the staged and unstaged changes are two
// separate diffs and a.txt is listed twice. The totals add both: 1 + 1 = 2.
TEST_F(WorktreeDiffTest, BeforeTheFirstCommitStagedThenUnstagedWithoutRenames) {
  git({"init", "-q"});
  put("a.txt", "one\n");
  git({"add", "a.txt"});
  put("a.txt", "one\ntwo\n");
  const Json j = review_json(repo_);
  EXPECT_EQ(j["branch"], "(첫 커밋 전)");
  ASSERT_EQ(j["files"].size(), 2u);
  EXPECT_EQ(j["files"][0]["status"], "A");  // staged: the new file
  EXPECT_EQ(j["files"][0]["added"], 1);
  EXPECT_EQ(j["files"][1]["status"], "M");  // unstaged: the added line
  EXPECT_EQ(j["files"][1]["hunks"][0]["lines"].back()["text"], "two");
  EXPECT_EQ(j["added"], 2);
  EXPECT_EQ(j["removed"], 0);
}

TEST_F(WorktreeDiffTest, LargeChangesAreCutAtTheirLimits) {
  git({"init", "-q"});
  put("huge.txt", "x\n");
  git({"add", "-A"});
  git({"commit", "-q", "-m", "first"});
  // About 3 MiB of new lines, with a two-byte character across the cut.
  std::string huge;
  while (huge.size() < 3 * 1024 * 1024) huge += std::string(99, 'h') + "é\n";
  put("huge.txt", huge);
  // Padding to three digits makes name order equal number order, so it is known which files fall
  // past the limit.
  for (int i = 0; i < 250; ++i) put("u/" + std::string(3 - std::to_string(i).size(), '0') + std::to_string(i) + ".txt", "u\n");
  put("long.txt", lines(4000, "n"));

  auto review = review_git_diff(repo_);
  ASSERT_TRUE(review.ok()) << review.error();
  EXPECT_TRUE(review->truncated);
  // One tracked file plus 200 of the 251 untracked ones; the tracked file does not use up the
  // untracked limit.
  ASSERT_EQ(review->files.size(), 1u + 200u);
  EXPECT_TRUE(review->files[0].truncated);
  // The removed "x" counts against the same 3000 lines as the additions, so the sum is tested.
  EXPECT_EQ(review->files[0].added + review->files[0].removed, 3000u);
  EXPECT_EQ(review->files[1].path, "long.txt");  // git lists untracked names sorted
  const DiffFile& longFile = review->files[1];
  EXPECT_TRUE(longFile.truncated);
  EXPECT_EQ(longFile.added, 3000u);
  ASSERT_EQ(longFile.hunks.size(), 1u);
  EXPECT_EQ(longFile.hunks[0].header, "새 파일");
  EXPECT_EQ(longFile.hunks[0].lines.back().newNo, 3000u);
  EXPECT_EQ(longFile.hunks[0].lines.back().text, "n3000");
  EXPECT_EQ(review->files.back().path, "u/198.txt");  // long.txt and u/000..198: 200 names
}

// The two kinds of path have different bases: tracked files are named from the top of the
// repository, untracked ones from the folder asked about, hence "inner.txt" without "sub/".
TEST_F(WorktreeDiffTest, UntrackedNamesAreRelativeToTheWorkingFolder) {
  git({"init", "-q"});
  put("top.txt", "t\n");
  git({"add", "-A"});
  git({"commit", "-q", "-m", "first"});
  put("sub/inner.txt", "inner\n");
  put("top.txt", "t\nu\n");
  auto review = review_git_diff(repo_ / "sub");
  ASSERT_TRUE(review.ok()) << review.error();
  EXPECT_EQ(paths(review->files), (std::vector<std::string>{"M top.txt", "? inner.txt"}));
  EXPECT_EQ(review->files[1].added, 1u);
  EXPECT_EQ(review->branch, "main");
}

TEST_F(WorktreeDiffTest, OutsideARepositoryTheNoticeIsGiven) {
  fs::create_directories(dir_ / "plain");
  // A .git file pointing to a missing folder makes git fail as well, and must give the same notice
  // as having no repository.
  test::write_bytes(dir_ / "broken" / ".git", "gitdir: " + (dir_ / "nowhere").string() + "\n");
  for (const fs::path& folder : {dir_ / "plain", dir_ / "missing", dir_ / "broken"}) {
    auto review = review_git_diff(folder);
    ASSERT_FALSE(review.ok()) << folder;
    EXPECT_EQ(review.error(), kNotRepository) << folder;
  }
}

TEST_F(WorktreeDiffTest, AnotherFailureOfTheFirstCommandIsGitsOwnMessage) {
  git({"init", "-q"});
  const char* path = std::getenv("PATH");
  // Copied because changing the environment may invalidate the pointer from getenv.
  const std::string saved = path ? path : "";
  fs::create_directories(dir_ / "empty-bin");
  tv::platform::set_env("PATH", (dir_ / "empty-bin").c_str());
  auto review = review_git_diff(repo_);
  // Restored before the assertions, since a failing ASSERT would return early and leave later
  // tests without git.
  tv::platform::set_env("PATH", saved.c_str());
  ASSERT_FALSE(review.ok());
  EXPECT_TRUE(review.error().starts_with("git 을(를) 실행하지 못했어요")) << review.error();
}

TEST_F(WorktreeDiffTest, ARepositoryConfigCannotRunPrograms) {
  git({"init", "-q"});
  put("a.txt", "a\n");
  put(".gitattributes", "*.txt diff=evil\n");
  git({"add", "-A"});
  git({"commit", "-q", "-m", "first"});
  const fs::path marker = dir_ / "ran";
  const std::string script = "touch '" + marker.string() + "'";
  // Set after the commit, so the setup's own add and commit cannot create the marker. The
  // .gitattributes line ties *.txt to the "evil" driver, and the edit below gives git a reason to
  // use it.
  git({"config", "core.fsmonitor", script});
  git({"config", "diff.evil.textconv", "sh -c \"" + script + "\" --"});
  git({"config", "diff.evil.command", script});
  put("a.txt", "b\n");
  auto review = review_git_diff(repo_);
  ASSERT_TRUE(review.ok()) << review.error();
  ASSERT_EQ(review->files.size(), 1u);
  // The removed "a" and the added "b" show that git's plain diff was produced, not just that no
  // program ran.
  EXPECT_EQ(review->files[0].hunks[0].lines.size(), 2u);
  EXPECT_FALSE(fs::exists(marker));
}

}  // namespace
}  // namespace tv::views
