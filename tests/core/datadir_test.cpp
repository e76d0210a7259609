/*
 * Checks how the data folder is chosen from the environment: resolve_data_dir creates one, while
 * existing_data_dir only looks. The tests rewrite HOME and the XDG variables of the whole process,
 * so they must not run concurrently with code that reads them.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "core/datadir.h"
#include "platform/platform.h"

namespace fs = std::filesystem;

TEST(DataDir, UsesXdgDataHomeWithPrivateMode) {
  fs::path base = fs::temp_directory_path() / ("tv-datadir-" + std::to_string(::getpid()));
  // A process id can be reused, so leftovers from an earlier run are cleared first.
  fs::remove_all(base);
  tv::platform::set_env("XDG_DATA_HOME", base.c_str());
  auto dir = tv::resolve_data_dir();
  ASSERT_TRUE(dir.ok()) << dir.error();
  EXPECT_EQ(*dir, base / "com.ostrel.brisquarn");
  struct stat st {};
  ASSERT_EQ(::stat(dir->c_str(), &st), 0);
  // The mask drops the file type bits, leaving only permissions to compare.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  fs::remove_all(base);
  tv::platform::unset_env("XDG_DATA_HOME");
}

TEST(DataDir, FallbackWithoutHomeIsUnpredictable) {
  // Copied into a string because unsetting the variable may invalidate the pointer from getenv.
  auto home = std::getenv("HOME") ? std::string(std::getenv("HOME")) : std::string();
  tv::platform::unset_env("HOME");
  tv::platform::unset_env("XDG_DATA_HOME");
  tv::platform::unset_env("XDG_RUNTIME_DIR");
  auto a = tv::resolve_data_dir();
  auto b = tv::resolve_data_dir();
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(*a, *b);
  // Searching backwards from position 0 makes rfind a prefix test.
  EXPECT_EQ(a->filename().string().rfind("com.ostrel.brisquarn-", 0), 0u);
  fs::remove_all(*a);
  fs::remove_all(*b);
  if (!home.empty()) tv::platform::set_env("HOME", home.c_str());
}

TEST(DataDir, ForwardersOnlyFindAnExistingFolderAndCreateNone) {
  auto home = std::getenv("HOME") ? std::string(std::getenv("HOME")) : std::string();
  fs::path base = fs::temp_directory_path() / ("tv-datadir-find-" + std::to_string(::getpid()));
  fs::remove_all(base);
  tv::platform::unset_env("HOME");
  tv::platform::unset_env("XDG_RUNTIME_DIR");
  tv::platform::set_env("XDG_DATA_HOME", (base / "data").c_str());
  EXPECT_FALSE(tv::existing_data_dir());
  // Even the parent must stay absent after the lookup.
  EXPECT_FALSE(fs::exists(base));

  tv::platform::set_env("XDG_RUNTIME_DIR", (base / "run").c_str());
  fs::create_directories(base / "run" / "com.ostrel.brisquarn");
  EXPECT_EQ(tv::existing_data_dir(), base / "run" / "com.ostrel.brisquarn");
  fs::create_directories(base / "data" / "com.ostrel.brisquarn");
  // With both folders present, the data one wins over the runtime one.
  EXPECT_EQ(tv::existing_data_dir(), base / "data" / "com.ostrel.brisquarn");

  tv::platform::unset_env("XDG_DATA_HOME");
  tv::platform::unset_env("XDG_RUNTIME_DIR");
  // Both folders still exist on disk, but no variable leads to them.
  EXPECT_FALSE(tv::existing_data_dir());
  fs::remove_all(base);
  if (!home.empty()) tv::platform::set_env("HOME", home.c_str());
}
