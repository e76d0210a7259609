/*
 * Checks the application log: failures are masked, folded into single lines and written to
 * app.log, with standard error as the fallback. The log folder is set for the whole process, so
 * the fixture points it at a temporary folder and resets it afterwards. The last case goes through
 * journal_append to show that a failed journal write ends up in this log.
 */
#include "core/log.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/core_fixture.h"
#include "core/journal.h"

namespace tv {
namespace {

class AppLogTest : public test::TempDirTest {
 protected:
  void SetUp() override {
    // The base class has to run first, because it prepares dir_.
    TempDirTest::SetUp();
    set_app_log_dir(dir_);
  }
  void TearDown() override {
    // Reset before the folder goes away, so that later tests do not log into a path left over from
    // this one.
    set_app_log_dir({});
    TempDirTest::TearDown();
  }
  std::filesystem::path log_file() const { return dir_ / "app.log"; }
};

TEST_F(AppLogTest, OneMaskedLinePerFailureInAPrivateFile) {
  // The newline in the message has to become a space, or one failure would take up two lines.
  log_failure("config", "저장하지 못했어요\ncurl -H 'Authorization: Bearer abc123' https://x");
  // A success returns true and writes nothing, which is why only two lines are counted below.
  EXPECT_TRUE(log_if_failed("journal", ok_status()));
  EXPECT_FALSE(log_if_failed("journal", Status(fail("디스크가 가득 찼어요"))));

  std::string text = read(log_file());
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
  EXPECT_NE(text.find(" config: 저장하지 못했어요 curl"), std::string::npos) << text;
  EXPECT_EQ(text.find("abc123"), std::string::npos) << text;
  EXPECT_NE(text.find(" journal: 디스크가 가득 찼어요\n"), std::string::npos) << text;
  EXPECT_EQ(platform::file_mode(log_file()).value_or(0) & 0777, 0600u);
}

TEST_F(AppLogTest, AFullLogMovesAsideAndTheNewLineStartsAFreshFile) {
  // A file of exactly kAppLogLimit bytes already counts as full. It moves whole to app.log.1
  // before the new line is written.
  write(log_file(), std::string(kAppLogLimit, 'x'));
  log_failure("tray", "new line");
  EXPECT_EQ(platform::file_size(dir_ / "app.log.1").value_or(0), kAppLogLimit);
  EXPECT_NE(read(log_file()).find("tray: new line"), std::string::npos);
}

TEST_F(AppLogTest, AFolderThatCannotBeWrittenSendsTheLineToStandardError) {
  set_app_log_dir(dir_ / "missing");
  testing::internal::CaptureStderr();
  log_failure("journal", "lost");
  EXPECT_NE(testing::internal::GetCapturedStderr().find("journal: lost"), std::string::npos);
}

TEST_F(AppLogTest, AJournalWriteThatFailsIsLogged) {
  Journal journal;
  // Only the journal's folder is missing. The log folder exists, so the failure can still be
  // recorded there.
  journal.path = dir_ / "missing" / "journal.jsonl";
  journal.lastTrim = platform::now_ms();
  testing::internal::CaptureStderr();
  Entry turn;
  turn.ts = platform::now_ms();
  turn.kind = "turn";
  journal_append(journal, turn);
  static_cast<void>(testing::internal::GetCapturedStderr());
  EXPECT_EQ(journal.entries.size(), 1u);
  EXPECT_NE(read(log_file()).find("journal: "), std::string::npos);
}

}  // namespace
}  // namespace tv
