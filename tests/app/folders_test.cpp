/*
 * Runs the open_folder and start_session commands against an app whose PATH leads to fake programs
 * in a scratch folder. The fixture sets that environment up in prepare, and script drops
 * executable shell scripts into the folder. Opened folders are read from the recording shell,
 * while a started terminal is observed through a note file it writes.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "app/dispatch.h"
#include "appctx/app.h"
#include "core/config.h"
#include "support/app_fixture.h"

namespace tv::app {
namespace {

namespace fs = std::filesystem;

// Fake terminal and claude programs on a PATH of our own; the terminal notes its folder and
// arguments.
class FolderCommandsTest : public test::AppTest {
 protected:
  void prepare(Config&) override {
    saved_path_ = std::getenv("PATH");
    unset_env("SHELL");
    unset_env("TERMINAL");
    // The scratch folder comes first so that its fakes win; the system folders stay because the
    // fake terminal needs mv.
    set_env("PATH", (dir_ / "bin").string() + ":/usr/bin:/bin");
    fs::create_directories(dir_ / "bin");
  }
  void TearDown() override {
    // The app quits while the test's PATH still stands; the real one is restored afterwards.
    quit();
    set_env("PATH", saved_path_);
    AppTest::TearDown();
  }

  void script(const std::string& name, const std::string& body) {
    fs::path file = dir_ / "bin" / name;
    write(file, "#!/bin/sh\n" + body);
    fs::permissions(file, fs::perms::owner_all);
  }

  Answer call(std::string name, nlohmann::ordered_json args) {
    std::promise<Answer> answered;
    CommandCall c{std::move(name), std::move(args), false, [&](Answer a) { answered.set_value(std::move(a)); }};
    EXPECT_TRUE(dispatch_command(app(), std::move(c)));
    return answered.get_future().get();
  }

  std::string saved_path_;
};

TEST_F(FolderCommandsTest, OpenFolderOpensOnlyFolders) {
  fs::create_directories(dir_ / "a b");
  write(dir_ / "file.txt", "x");
  for (const std::string& path : {(dir_ / "file.txt").string(), (dir_ / "missing").string(), std::string()}) {
    Answer a = call("open_folder", {{"path", path}});
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.text, "폴더를 찾을 수 없어요") << path;
  }
  // A refusal has to stop before the shell, not merely answer with an error.
  EXPECT_TRUE(shell().record().opened.empty());
  EXPECT_TRUE(call("open_folder", {{"path", (dir_ / "a b").string()}}).ok);
  EXPECT_EQ(shell().record().opened, std::vector<std::string>{(dir_ / "a b").string()});
}

TEST_F(FolderCommandsTest, StartSessionRunsClaudeInATerminalInTheFolder) {
  // This program is never run, since the fake terminal just notes its arguments; it exists to be
  // found on PATH.
  script("claude", "exit 0\n");
  fs::path note = dir_ / "note";
  // Written under a temporary name and then renamed, so the polling loop can't read a half-written
  // note.
  script("x-terminal-emulator", "pwd > '" + note.string() + ".tmp'; echo \"$@\" >> '" + note.string() +
                                    ".tmp'; mv '" + note.string() + ".tmp' '" + note.string() + "'\n");
  // Spaces and a semicolon would split the path or start a second command if it were pasted
  // unquoted into a shell line.
  fs::path folder = dir_ / "proj; rm -rf x";
  fs::create_directories(folder);
  Answer a = call("start_session", {{"dir", folder.string()}});
  ASSERT_TRUE(a.ok) << a.text;
  // The answer doesn't wait for the terminal's work, so poll for the note: 200 rounds of 25 ms,
  // about 5 seconds at most.
  for (int i = 0; i < 200 && !fs::exists(note); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  EXPECT_EQ(read(note), folder.string() + "\n-e " + (dir_ / "bin" / "claude").string() + "\n");

  Answer missing = call("start_session", {{"dir", ""}});
  EXPECT_EQ(missing.text, "폴더를 찾을 수 없어요");
}

TEST_F(FolderCommandsTest, StartSessionWithoutATerminalProgramSaysSoAndStartsNothing) {
  script("claude", "exit 0\n");
  // Leaves a PATH with claude but no terminal. A terminal can still be found through the login
  // shell's folders, and then the test is skipped.
  set_env("PATH", (dir_ / "bin").string());
  fs::create_directories(dir_ / "proj");
  Answer a = call("start_session", {{"dir", (dir_ / "proj").string()}});
  if (a.ok) GTEST_SKIP() << "a terminal program is installed where the login shell looks";
  EXPECT_EQ(a.text, "이 PC에서 터미널 프로그램을 찾지 못했어요 — '앱 안 터미널'이나 대화창을 골라 열어 주세요");
}

}  // namespace
}  // namespace tv::app
