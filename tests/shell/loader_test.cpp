/*
 * Loads real window modules from shared objects and drives the Shell they return, without needing
 * a display. The first tests cover the ways loading can fail; the later ones cover a shell that
 * loads but cannot open a window, and the claim that lets one instance per data folder run while a
 * second start notifies it.
 */
#include "shell/loader.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "platform/platform.h"

namespace tv::shell {
namespace {

namespace fs = std::filesystem;

// With position 0, rfind tries only the start of the text instead of searching all of it.
bool starts_with(const std::string& text, const std::string& head) { return text.rfind(head, 0) == 0; }

class LoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = platform::make_unique_temp_dir("shell-test");
    ASSERT_TRUE(dir) << dir.error();
    dir_ = *dir;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Reports a failed load and returns null, so callers have to check the pointer before using it.
  std::unique_ptr<Shell> real_shell(ShellHost& host) {
    auto shell = load_shell_from(TOLLVANE_WINDOW_MODULE, config_, host);
    EXPECT_TRUE(shell) << shell.error();
    return shell ? std::move(*shell) : nullptr;
  }

  fs::path dir_;
  ShellConfig config_;
  // Shells refer to this host, so it must outlive them; those local to a test body are gone before
  // the fixture is.
  ShellHost host_;
};

TEST_F(LoaderTest, MissingOrBrokenModuleIsAnErrorText) {
  fs::path missing = dir_ / "tollvane-window.so";
  auto shell = load_shell_from(missing, config_, host_);
  ASSERT_FALSE(shell);
  EXPECT_TRUE(starts_with(shell.error(), "창 모듈을 불러오지 못했어요: ")) << shell.error();
  EXPECT_NE(shell.error().find(missing.string()), std::string::npos) << shell.error();

  // The temporary stream closes at the end of the statement, so the content is on disk before the
  // load.
  std::ofstream(missing) << "not a shared object";
  shell = load_shell_from(missing, config_, host_);
  ASSERT_FALSE(shell);
  EXPECT_TRUE(starts_with(shell.error(), "창 모듈을 불러오지 못했어요: ")) << shell.error();
}

TEST_F(LoaderTest, ModuleOfAnotherVersionIsRefused) {
  auto shell = load_shell_from(TOLLVANE_OLD_MODULE, config_, host_);
  ASSERT_FALSE(shell);
  EXPECT_EQ(shell.error(), "창 모듈의 버전이 맞지 않아요(모듈 0, 앱 " + std::to_string(kApiVersion) + ")");
}

TEST_F(LoaderTest, ConfigOfAnotherVersionIsRefusedByTheModule) {
  // The module itself is current, so the loader's own version check passes and the refusal comes
  // from the module.
  config_.api_version = kApiVersion + 1;
  auto shell = load_shell_from(TOLLVANE_WINDOW_MODULE, config_, host_);
  ASSERT_FALSE(shell);
  EXPECT_EQ(shell.error(), "창 모듈을 시작하지 못했어요");
}

TEST_F(LoaderTest, WithoutDisplayTheWindowDoesNotOpen) {
  // The change applies to the whole process and is not undone, so tests that run later in it have
  // no display either.
  tv::platform::unset_env("DISPLAY");
  tv::platform::unset_env("WAYLAND_DISPLAY");
  auto shell = real_shell(host_);
  ASSERT_TRUE(shell);
  Status opened = shell->open_window();
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "화면에 연결하지 못했어요(DISPLAY)");
  EXPECT_FALSE(shell->geometry());
  EXPECT_FALSE(shell->notify("t", "b"));
}

// Single instance needs no display: a second start reaches the first through the data folder.
TEST_F(LoaderTest, SecondStartTellsTheFirst) {
  ShellHost first_host;
  std::atomic<int> told{0};
  std::unique_ptr<Shell> first = real_shell(first_host);
  ASSERT_TRUE(first);
  // Assigned after loading because the callback needs the shell; quit(0) is what ends the run
  // below normally.
  first_host.on_second_instance = [&] {
    ++told;
    first->quit(0);
  };
  // A plain file in the socket's place must not block the claim; it has to be replaced by a real
  // socket.
  std::ofstream(dir_ / "instance.sock") << "left by a crashed start";
  auto role = first->claim_single_instance(dir_);
  ASSERT_TRUE(role) << role.error();
  EXPECT_EQ(*role, InstanceRole::First);
  struct stat st {};
  ASSERT_EQ(::lstat((dir_ / "instance.sock").c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((dir_ / "instance.lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Both shells live in one process, so the claim must conflict even between two holders there.
  std::unique_ptr<Shell> second = real_shell(host_);
  ASSERT_TRUE(second);
  auto second_role = second->claim_single_instance(dir_);
  ASSERT_TRUE(second_role) << second_role.error();
  EXPECT_EQ(*second_role, InstanceRole::Second);
  // The second shell is gone before the first one's loop starts, so its message has to stay
  // pending until run.
  second.reset();

  std::atomic<bool> ended{false};
  // Bounds the wait to about 50 x 100 ms = 5 s. If no message arrives, it quits with 1, so the
  // test fails instead of hanging.
  std::thread watchdog([&] {
    for (int i = 0; i < 50 && !ended; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!ended) first->quit(1);
  });
  int code = first->run({});
  ended = true;
  watchdog.join();
  EXPECT_EQ(code, 0);
  EXPECT_EQ(told, 1);

  // Destroying the holder removes the socket and frees the claim, so the next start is First
  // again.
  first.reset();
  EXPECT_FALSE(fs::exists(dir_ / "instance.sock"));
  std::unique_ptr<Shell> next = real_shell(host_);
  auto next_role = next->claim_single_instance(dir_);
  ASSERT_TRUE(next_role) << next_role.error();
  EXPECT_EQ(*next_role, InstanceRole::First);
}

}  // namespace
}  // namespace tv::shell
