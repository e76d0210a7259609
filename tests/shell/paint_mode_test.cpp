/*
 * Checks how the shell tells GPU from CPU painting, using scratch folders that stand in for the
 * device folder, and how the start page's address carries the result.
 */
#include "shell/paint_mode.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tv::shell {
namespace {

namespace fs = std::filesystem;

TEST(PaintMode, ARenderNodeMeansAGpu) {
  struct Case {
    const char* what;
    std::vector<std::string> entries;
    bool gpu;
  };
  const Case cases[] = {
      {"a render node beside the card", {"card0", "renderD128"}, true},
      {"a second GPU's node only", {"renderD129"}, true},
      {"a card without a render node", {"card0"}, false},
      {"an empty folder", {}, false},
      {"other names that merely contain it", {"by-path", "xrenderD128"}, false},
  };
  for (const Case& c : cases) {
    // The case's index in the array names its folder, dri-0 to dri-4, so cases don't share
    // entries; clearing it first drops what an aborted run left behind.
    fs::path dri = fs::path(::testing::TempDir()) / ("dri-" + std::to_string(&c - cases));
    fs::remove_all(dri);
    fs::create_directories(dri);
    for (const std::string& name : c.entries) std::ofstream(dri / name).put('\n');
    EXPECT_EQ(has_render_node(dri), c.gpu) << c.what;
    fs::remove_all(dri);
  }
}

TEST(PaintMode, ThePageHearsOfCpuPainting) {
  EXPECT_FALSE(cpu_painting(nullptr));
  EXPECT_FALSE(cpu_painting(""));
  EXPECT_FALSE(cpu_painting("0"));
  EXPECT_TRUE(cpu_painting("1"));
  EXPECT_EQ(start_page_with_paint("index.html", false), "index.html");
  EXPECT_EQ(start_page_with_paint("index.html", true), "index.html?paint=cpu");
  // An address that already has a query gets "&" rather than a second "?".
  EXPECT_EQ(start_page_with_paint("index.html?a=1", true), "index.html?a=1&paint=cpu");
}

// Unlike the empty folder above, this path does not exist at all, and the answer must still be a
// plain false.
TEST(PaintMode, NoFolderMeansNoGpu) { EXPECT_FALSE(has_render_node(fs::path(::testing::TempDir()) / "no-such-dri")); }

}  // namespace
}  // namespace tv::shell
