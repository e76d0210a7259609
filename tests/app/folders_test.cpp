#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "app/dispatch.h"
#include "appctx/app.h"
#include "core/config.h"
#include "core/core.h"
#include "core/journal.h"
#include "core/scratch_home.h"
#include "shell/fake.h"

namespace tv::app {
namespace {

namespace fs = std::filesystem;

// Fake terminal and claude programs on a PATH of our own; the terminal notes its folder and
// arguments.
class FolderCommandsTest : public test::ScratchHomeTest {
 protected:
  void SetUp() override {
    ScratchHomeTest::SetUp();
    saved_path_ = std::getenv("PATH");
    unset_env("SHELL");
    unset_env("TERMINAL");
    set_env("PATH", (dir_ / "bin").string() + ":/usr/bin:/bin");
    fs::create_directories(dir_ / "bin");
    runtime_ = std::make_unique<Runtime>(1, 2);
    core_ = std::make_unique<Core>(dir_ / "data", config_defaults(), Journal{});
    app_ = std::make_unique<App>(App{*core_, fake_.handle(), *runtime_, &shell_});
  }
  void TearDown() override {
    app_.reset();
    core_.reset();
    runtime_.reset();
    set_env("PATH", saved_path_);
    ScratchHomeTest::TearDown();
  }

  void script(const std::string& name, const std::string& body) {
    fs::path file = dir_ / "bin" / name;
    write(file, "#!/bin/sh\n" + body);
    fs::permissions(file, fs::perms::owner_all);
  }

  Answer call(std::string name, nlohmann::ordered_json args) {
    std::promise<Answer> answered;
    CommandCall c{std::move(name), std::move(args), false, [&](Answer a) { answered.set_value(std::move(a)); }};
    EXPECT_TRUE(dispatch_command(*app_, std::move(c)));
    return answered.get_future().get();
  }

  test::FakeApp fake_;
  shell::ShellHost host_;
  shell::FakeShell shell_{host_};
  std::unique_ptr<Runtime> runtime_;
  std::unique_ptr<Core> core_;
  std::unique_ptr<App> app_;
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
  EXPECT_TRUE(shell_.record().opened.empty());
  EXPECT_TRUE(call("open_folder", {{"path", (dir_ / "a b").string()}}).ok);
  EXPECT_EQ(shell_.record().opened, std::vector<std::string>{(dir_ / "a b").string()});
}

TEST_F(FolderCommandsTest, StartSessionRunsClaudeInATerminalInTheFolder) {
  script("claude", "exit 0\n");
  fs::path note = dir_ / "note";
  script("x-terminal-emulator", "pwd > '" + note.string() + ".tmp'; echo \"$@\" >> '" + note.string() +
                                    ".tmp'; mv '" + note.string() + ".tmp' '" + note.string() + "'\n");
  fs::path folder = dir_ / "proj; rm -rf x";
  fs::create_directories(folder);
  Answer a = call("start_session", {{"dir", folder.string()}});
  ASSERT_TRUE(a.ok) << a.text;
  for (int i = 0; i < 200 && !fs::exists(note); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  EXPECT_EQ(read(note), folder.string() + "\n-e " + (dir_ / "bin" / "claude").string() + "\n");

  Answer missing = call("start_session", {{"dir", ""}});
  EXPECT_EQ(missing.text, "폴더를 찾을 수 없어요");
}

}  // namespace
}  // namespace tv::app
