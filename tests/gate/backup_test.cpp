#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/core_fixture.h"
#include "platform/platform.h"
#include "gate/settings_files.h"
#include "support/child_process.h"

namespace tv::gate {
namespace {

namespace fs = std::filesystem;

// A settings file large enough that a kill lands inside the copy.
std::string large_settings(char mark) {
  json value = json::object();
  value["mark"] = std::string(1, mark);
  json& items = value["items"] = json::array();
  for (int i = 0; i < 4000; ++i) items.push_back(std::string(40, mark));
  return value.dump(2) + "\n";
}

class BackupTest : public test::TempDirTest {
 protected:
  fs::path file() const { return dir_ / "settings.json"; }

  std::vector<std::string> names_where(bool (*keep)(const std::string&)) const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      std::string name = entry.path().filename().string();
      if (keep(name)) names.push_back(name);
    }
    return names;
  }

  // Runs backups in a child, one byte on the pipe after each, and kills it after `done` of them.
  void kill_after(int done) const {
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    fs::path path = file();
    pid_t child = test::fork_child([&] {
      ::close(pipe_fds[0]);
      for (;;) {
        if (!backup_settings(path)) return 1;
        if (::write(pipe_fds[1], "x", 1) != 1) return 2;
      }
    });
    ::close(pipe_fds[1]);
    char byte = 0;
    for (int i = 0; i < done; ++i) ASSERT_EQ(::read(pipe_fds[0], &byte, 1), 1) << "the child's backup failed";
    ::kill(child, SIGKILL);
    EXPECT_EQ(test::wait_child(child), 128 + SIGKILL);
    ::close(pipe_fds[0]);
  }
};

bool is_backup(const std::string& name) { return settings_backup_name(name).has_value(); }
bool is_temp(const std::string& name) {
  return name.find(".tollvane-tmp") != std::string::npos || name.find(".hemlar-tmp") != std::string::npos;
}

// Killed at any point, a backup run leaves either no copy or a whole one; the user's first file
// survives any number of runs; the temporary files of killed runs go at the next run.
TEST_F(BackupTest, KilledBackupsNeverLeaveCutCopiesAndTheOriginalStays) {
  const std::string first = large_settings('a');
  const std::string later = large_settings('b');
  write(file(), first);
  constexpr int kRuns = 100;
  for (int run = 0; run < kRuns; ++run) {
    if (run == 5) write(file(), later);
    kill_after(1 + run % 3);
    for (const std::string& name : names_where(is_backup)) {
      auto bytes = platform::read_file(dir_ / name);
      ASSERT_TRUE(bytes.ok()) << bytes.error();
      ASSERT_TRUE(*bytes == first || *bytes == later) << "run " << run << ": cut backup " << name;
    }
    // A run killed between its copy and the rotation leaves one more; the next run rotates it.
    ASSERT_LE(names_where(is_backup).size(), kBackupsKept + 1) << "run " << run;
  }
  EXPECT_EQ(read(dir_ / "settings.json.tollvane-original"), first);

  ASSERT_TRUE(backup_settings(file()).ok());
  EXPECT_TRUE(names_where(is_temp).empty());
  EXPECT_EQ(names_where(is_backup).size(), kBackupsKept);
  EXPECT_EQ(read(dir_ / "settings.json.tollvane-original"), first);
}

TEST_F(BackupTest, OriginalIsTheOldestWholeBackupWhenBackupsCameFirst) {
  write(dir_ / "settings.json.tollvane-backup-20200101-000000", "{\"cut\": ");
  write(dir_ / "settings.json.hemlar-backup-20210101-000000", "{\"oldest\": true}");
  write(dir_ / "settings.json.tollvane-backup-20220101-000000", "{\"newer\": true}");
  write(file(), "{\"now\": true}");

  auto made = backup_settings(file());
  ASSERT_TRUE(made.ok()) << made.error();
  ASSERT_TRUE(made->has_value());
  EXPECT_EQ(read(**made), "{\"now\": true}");
  EXPECT_EQ(read(dir_ / "settings.json.tollvane-original"), "{\"oldest\": true}");
  EXPECT_FALSE(settings_backup_name("settings.json.tollvane-original"));
}

TEST_F(BackupTest, TemporaryFilesOfLiveWritersStay) {
  write(file(), "{}");
  const std::string live = "settings.json.tollvane-tmp." + std::to_string(::getpid()) + "-abcdef";
  const std::string other = "settings.json.tollvane-tmp.x-abcdef";  // not a name our writers make
  write(dir_ / live, "{");
  write(dir_ / other, "{");
  ASSERT_TRUE(backup_settings(file()).ok());
  EXPECT_TRUE(fs::exists(dir_ / live));
  EXPECT_TRUE(fs::exists(dir_ / other));
}

}  // namespace
}  // namespace tv::gate
