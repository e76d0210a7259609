/*
 * Checks run_hidden and run_git, which run a program to its end and return either its standard
 * output or an error text. Real shell scripts act as children, covering output, environment,
 * failed starts, time limits and the output cap. For run_git, a small script named git stands
 * first in PATH and prints its folder and arguments, so the tests see exactly what was passed.
 * These tests change PATH and the current folder of the whole process, and the fixture puts both
 * back.
 */
#include "core/proc.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "platform/platform.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

class RunHiddenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = tv::platform::make_unique_temp_dir("tv-proc");
    ASSERT_TRUE(made.ok()) << made.error();
    dir_ = *made;
  }
  void TearDown() override { fs::remove_all(dir_); }

  tv::ProcOutput sh(const std::string& script, unsigned secs = 10,
                    const std::vector<tv::EnvPair>& env = {}) {
    return tv::run_hidden("sh", {"-c", script}, dir_, secs, env);
  }

  fs::path dir_;
};

std::string repeat(const std::string& unit, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += unit;
  return out;
}

// A killed process may linger as a zombie when nothing reaps orphans; that counts as ended.
bool process_gone(pid_t pid) {
  // Up to 100 tries 10 ms apart, so about a second, because a killed process does not vanish at
  // once.
  for (int i = 0; i < 100; ++i) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!stat || !std::getline(stat, text)) return true;
    // The program name stands in parentheses and may itself contain spaces or parentheses, so the
    // search starts from the right. In "42 (sleep) Z 1" the state letter is two places after the
    // last ')'.
    auto close = text.rfind(')');
    if (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z') return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Gives 0 when the file is missing or holds no number. Callers must check for that, since kill
// with pid 0 signals the caller's own process group.
pid_t read_pid(const fs::path& file) {
  std::ifstream in(file);
  long pid = 0;
  in >> pid;
  return static_cast<pid_t>(pid);
}

TEST_F(RunHiddenTest, SuccessIsStandardOutputAndDropsErrorOutput) {
  auto out = sh("printf 'line one\\nline two\\n'; printf 'warning' >&2");
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(*out, "line one\nline two\n");
}

TEST_F(RunHiddenTest, StandardInputIsEmpty) {
  // cat ends only at the end of its input, so an inherited terminal or an open pipe would make
  // this run into the 5-second limit.
  auto out = tv::run_hidden("cat", {}, dir_, 5, {});
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(*out, "");
}

TEST_F(RunHiddenTest, RunsInTheWorkingFolder) {
  // Both sides resolve symbolic links, so the test also holds where the temporary folder is
  // reached through one.
  auto out = tv::run_hidden("pwd", {"-P"}, dir_, 5, {});
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(*out, fs::canonical(dir_).string() + "\n");
}

TEST_F(RunHiddenTest, ArgumentsReachTheChildUnchangedWithoutAShell) {
  // printf repeats its format for each argument, so the brackets show where every argument begins
  // and ends. A shell in between would have expanded $HOME and the star.
  auto out = tv::run_hidden("printf", {"[%s]", "a b", "$HOME", "*", "'q'"}, dir_, 5, {});
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(*out, "[a b][$HOME][*]['q']");
}

TEST_F(RunHiddenTest, FailureTexts) {
  struct Case {
    const char* script;
    std::string expected;
  };
  // Trimmed error output becomes the message. When it is blank, the program name and exit status
  // are used instead, and standard output is not consulted even if there is some.
  const Case cases[] = {
      {"printf '\\n\\n  fatal: not a git repository  \\r\\n\\n' >&2; exit 128",
       "fatal: not a git repository"},
      {"exit 1", "sh 실패(exit code: 1)"},
      {"printf ' \\n\\t ' >&2; exit 3", "sh 실패(exit code: 3)"},
      {"printf 'partial output'; exit 2", "sh 실패(exit code: 2)"},
      {"kill -9 $$", "sh 실패(signal: 9)"},
  };
  for (const Case& c : cases) {
    auto out = sh(c.script);
    ASSERT_FALSE(out.ok()) << c.script;
    EXPECT_EQ(out.error(), c.expected) << c.script;
  }
}

TEST_F(RunHiddenTest, ErrorOutputIsCutToThreeHundredCharacters) {
  // Multi-byte characters: the cut counts characters, not bytes.
  auto out = sh("printf '\\n  %s' \"" + repeat("가", 400) + "\" >&2; exit 1");
  ASSERT_FALSE(out.ok());
  // The script prints a newline and two spaces first, yet 300 full characters come back, so
  // trimming happens before the cut. In UTF-8 that is 900 bytes.
  EXPECT_EQ(out.error(), repeat("가", 300));
}

TEST_F(RunHiddenTest, InvalidUtf8BecomesReplacementCharacters) {
  // A stray byte, a sequence cut short before an ASCII byte, and an encoded surrogate.
  auto out = sh("printf 'a\\377b\\342\\202c\\355\\240\\200d'");
  ASSERT_TRUE(out.ok()) << out.error();
  // The stray byte gives one replacement and so does the cut sequence, while the encoded surrogate
  // gives one for each of its three bytes.
  EXPECT_EQ(*out, "a\uFFFDb\uFFFDc\uFFFD\uFFFD\uFFFDd");
  auto err = sh("printf '\\342\\202 bad' >&2; exit 1");
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.error(), "\uFFFD bad");
}

TEST_F(RunHiddenTest, FixedVariablesWinOverExtraPairs) {
  // The caller tries to turn NO_COLOR and GIT_TERMINAL_PROMPT around and loses. The two GH
  // variables are set without being passed, and TV_TITLE, which is not fixed, goes through.
  auto out = sh("printf '%s|%s|%s|%s|%s' \"$NO_COLOR\" \"$GIT_TERMINAL_PROMPT\" "
                "\"$GH_PROMPT_DISABLED\" \"$GH_NO_UPDATE_NOTIFIER\" \"$TV_TITLE\"",
                5, {{"NO_COLOR", "0"}, {"GIT_TERMINAL_PROMPT", "1"}, {"TV_TITLE", "탭 제목"}});
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(*out, "1|0|1|1|탭 제목");
}

TEST_F(RunHiddenTest, OtherVariablesAreInherited) {
  tv::platform::set_env("TV_PROC_INHERITED", "kept");
  auto out = sh("printf %s \"$TV_PROC_INHERITED\"");
  // Removed before the assertions, since a failing ASSERT leaves the test at once and the variable
  // would stay for later tests.
  tv::platform::unset_env("TV_PROC_INHERITED");
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(*out, "kept");
}

TEST_F(RunHiddenTest, StartFailuresNameTheReason) {
  auto missing = tv::run_hidden("tv-no-such-program", {}, dir_, 5, {});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "tv-no-such-program 을(를) 실행하지 못했어요(그런 파일이나 폴더가 없어요)");

  // sh itself exists, but the error still names the program although the folder is what is
  // missing.
  auto no_folder = tv::run_hidden("sh", {"-c", "true"}, dir_ / "gone", 5, {});
  ASSERT_FALSE(no_folder.ok());
  EXPECT_EQ(no_folder.error(), "sh 을(를) 실행하지 못했어요(그런 파일이나 폴더가 없어요)");
}

TEST_F(RunHiddenTest, ChildPastItsLimitIsKilled) {
  auto start = Clock::now();
  auto out = tv::run_hidden("sleep", {"30"}, dir_, 1, {});
  auto took = Clock::now() - start;
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error(), "sleep 이(가) 1초 안에 끝나지 않았어요");
  // The lower bound shows that the child got its full second, the upper one that the call did not
  // wait for the 30-second sleep.
  EXPECT_GE(took, std::chrono::seconds(1));
  EXPECT_LT(took, std::chrono::seconds(5));
}

TEST_F(RunHiddenTest, GrandchildHoldingThePipesIsKilledAtTheLimit) {
  // The shell either ends at once or keeps sleeping; its background child keeps the pipes open.
  const char* scripts[] = {
      "sleep 30 & echo $! > grandchild; exit 0",
      "sleep 30 & echo $! > grandchild; sleep 30",
  };
  // The result is complete only when both pipes close. Even a shell that exits with 0 therefore
  // counts as timed out while its background child holds them.
  for (const char* script : scripts) {
    auto start = Clock::now();
    auto out = sh(script, 1);
    auto took = Clock::now() - start;
    ASSERT_FALSE(out.ok()) << script;
    EXPECT_EQ(out.error(), "sh 이(가) 1초 안에 끝나지 않았어요") << script;
    EXPECT_LT(took, std::chrono::seconds(5)) << script;
    pid_t grandchild = read_pid(dir_ / "grandchild");
    ASSERT_GT(grandchild, 0) << script;
    EXPECT_TRUE(process_gone(grandchild)) << script;
  }
}

TEST_F(RunHiddenTest, PipeHeldOutsideTheProcessGroupDoesNotHoldTheCall) {
  // setsid moves the grandchild out of reach of the group kill; the readers must still stop.
  auto start = Clock::now();
  auto out = sh("setsid sleep 30 & echo $! > escaped; exit 0", 1);
  auto took = Clock::now() - start;
  pid_t escaped = read_pid(dir_ / "escaped");
  // The runner cannot reach this process, so the test ends it, and does so before any assertion
  // can leave early. The check keeps a pid of 0 from signalling the test's own group.
  if (escaped > 0) ::kill(escaped, SIGKILL);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error(), "sh 이(가) 1초 안에 끝나지 않았어요");
  EXPECT_LT(took, std::chrono::seconds(5));
}

TEST_F(RunHiddenTest, OutputPastTheCapFails) {
  // One byte past the cap: 64 * 1024 * 1024 is 67108864.
  auto out = tv::run_hidden("head", {"-c", "67108865", "/dev/zero"}, dir_, 30, {});
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error(), "head 의 출력이 64MiB를 넘어서 멈췄어요");
}

class RunGitTest : public RunHiddenTest {
 protected:
  void SetUp() override {
    RunHiddenTest::SetUp();
    if (const char* path = std::getenv("PATH")) saved_path_ = path;
    fs::create_directories(dir_ / "bin");
    fs::create_directories(dir_ / "repo");
    // The script prints its folder and then one argument per line. It exits with 1 and no error
    // output when the seven fixed arguments are followed by "fail", which is the eighth; the test
    // joins all eight without spaces.
    write_script(dir_ / "bin" / "git",
                 "#!/bin/sh\npwd -P\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done\n"
                 "[ \"$1$2$3$4$5$6$7$8\" = '-ccore.quotepath=off-ccolor.ui=never-ccore.fsmonitor=false--no-optional-locksfail' ] && exit 1\n"
                 "exit 0\n");
  }
  void TearDown() override {
    if (saved_path_) tv::platform::set_env("PATH", saved_path_->c_str());
    // The current folder may lie inside dir_, so it is restored before the base class deletes that
    // tree.
    if (saved_cwd_) fs::current_path(*saved_cwd_);
    RunHiddenTest::TearDown();
  }

  static void write_script(const fs::path& file, const std::string& text) {
    std::ofstream(file) << text;
    fs::permissions(file, fs::perms::owner_all);
  }

  void use_path(const std::string& path) { tv::platform::set_env("PATH", path.c_str()); }

  // The expected output of the script: the resolved repo folder, the seven fixed arguments, then
  // rest, which needs a newline after every argument.
  std::string fixed_then(const std::string& rest) {
    return fs::canonical(dir_ / "repo").string() + "\n-c\ncore.quotepath=off\n-c\ncolor.ui=never\n-c\ncore.fsmonitor=false\n--no-optional-locks\n" + rest;
  }

  std::optional<std::string> saved_path_;
  std::optional<fs::path> saved_cwd_;
};

TEST_F(RunGitTest, FixedOptionsComeFirstAndItRunsInTheFolder) {
  // The script's folder comes first so that it is found ahead of a git installed on the system.
  use_path((dir_ / "bin").string() + ":/usr/bin:/bin");
  auto out = tv::run_git(dir_ / "repo", {"log", "-1"});
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(*out, fixed_then("log\n-1\n"));
}

TEST_F(RunGitTest, FailureWithoutErrorOutputNamesGit) {
  use_path((dir_ / "bin").string() + ":/usr/bin:/bin");
  auto out = tv::run_git(dir_ / "repo", {"fail"});
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error(), "git 실패(exit code: 1)");
}

TEST_F(RunGitTest, EmptyAndRelativePathEntriesAreSkipped) {
  fs::create_directories(dir_ / "here" / "rel");
  write_script(dir_ / "here" / "git", "#!/bin/sh\necho planted\n");
  write_script(dir_ / "here" / "rel" / "git", "#!/bin/sh\necho planted\n");
  // Saved before the change, because TearDown goes back only if this is set.
  saved_cwd_ = fs::current_path();
  fs::current_path(dir_ / "here");
  // Splits into "", ".", "rel", "", the bin folder and "". By Unix custom an empty entry means the
  // current folder, where a different git waits, so the expected output appears only if every
  // entry but the absolute one is passed over.
  use_path(":.:rel::" + (dir_ / "bin").string() + ":");
  auto out = tv::run_git(dir_ / "repo", {"status"});
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(*out, fixed_then("status\n"));
}

TEST_F(RunGitTest, NoUsablePathEntryMeansNotFound) {
  fs::create_directories(dir_ / "here");
  write_script(dir_ / "here" / "git", "#!/bin/sh\necho planted\n");
  saved_cwd_ = fs::current_path();
  fs::current_path(dir_ / "here");
  // Leaves just "." and empty entries. The git in the current folder must not run, and the error
  // is the same as for a program that does not exist.
  use_path(".::");
  auto out = tv::run_git(dir_ / "repo", {"status"});
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error(), "git 을(를) 실행하지 못했어요(그런 파일이나 폴더가 없어요)");
}

}  // namespace
