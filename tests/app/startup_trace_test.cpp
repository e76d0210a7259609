// TOLLVANE_TRACE=1 shows every start-up step, numbered in order, none of them skipped.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/run_exe.h"
#include "core/core_fixture.h"

namespace tv::app {
namespace {

namespace fs = std::filesystem;

class StartupTraceTest : public test::TempDirTest {};

// Keeps the lines that start with "setup: " and cuts off those 7 characters, so "setup: 3 tray\n"
// becomes "3 tray". A last line without a newline is dropped.
std::vector<std::string> setup_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string line = text.substr(start, end - start);
    if (line.starts_with("setup: ")) lines.push_back(line.substr(7));
  }
  return lines;
}

TEST_F(StartupTraceTest, EveryStepRunsInOrderAndNoneIsSkipped) {
  // run_program writes the input file into this directory, so it must exist first.
  fs::create_directories(dir_ / "io");
  auto done = test::run_program({TOLLVANE_HARNESS, "--data", (dir_ / "data").string()},
                                {"HOME=" + (dir_ / "home").string(), "PATH=/usr/bin:/bin", "TOLLVANE_TRACE=1"}, "",
                                dir_ / "io");
  std::vector<std::string> lines = setup_lines(done.err);
  // The count is exact: adding or removing a start-up step means changing it here.
  ASSERT_EQ(lines.size(), 24u) << done.err;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // The space after the number keeps step 1 from matching a line that starts with "12".
    EXPECT_TRUE(lines[i].starts_with(std::to_string(i + 1) + " ")) << lines[i];
    EXPECT_EQ(lines[i].find("skipped"), std::string::npos) << lines[i];
  }
}

}  // namespace
}  // namespace tv::app
