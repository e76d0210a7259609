// Dated copies before a change: names, pruning per file, permissions, nothing overwritten.
#include "workshop/backups.h"

#include <regex>

#include "workshop/workshop_fixture.h"

namespace tv::test {
namespace {

using namespace workshop;

// Checks backup_file, which copies one file into backups/<kind> with date and time before its name
// and returns the path of the copy, or nothing. The tests make many copies quickly, so names
// within one second have to stay apart, and then count what pruning leaves: ten copies per file
// for mcp, thirty for the two other kinds used here.
class BackupsTest : public WorkshopTest {
 protected:
  fs::path kind_dir(const char* kind) { return data_dir() / "backups" / kind; }
};

TEST_F(BackupsTest, KeepsTheNewestCopiesOfEachFile) {
  struct Case {
    const char* kind;
    std::size_t kept;
  };
  for (const Case& c : {Case{"mcp", 10}, Case{"agents", 30}, Case{"other", 30}}) {
    fs::path source = dir_ / "src" / c.kind / "file.json";
    put(source, "0");
    std::optional<std::string> first = backup_file(data_dir(), c.kind, source);
    ASSERT_TRUE(first) << c.kind;
    // Only the first copy is held to this plain form, since later ones within the same second need
    // names of their own.
    EXPECT_TRUE(std::regex_match(fs::path(*first).filename().string(), std::regex(R"(\d{8}-\d{6}-file\.json)")));
    // Together with the first copy this makes one more than the limit. For mcp the contents run
    // from "0" to "10", eleven copies, and the one holding "0" must go.
    for (std::size_t i = 1; i <= c.kept; ++i) {
      write(source, std::to_string(i));
      ASSERT_TRUE(backup_file(data_dir(), c.kind, source)) << c.kind << i;
    }
    std::vector<std::string> names = names_in(kind_dir(c.kind));
    EXPECT_EQ(names.size(), c.kept) << c.kind;
    EXPECT_FALSE(fs::exists(*first)) << c.kind;  // the oldest by name went
    std::set<std::string> contents;
    for (const std::string& n : names) contents.insert(read(kind_dir(c.kind) / n));
    EXPECT_EQ(contents.size(), c.kept) << c.kind;  // copies of one second never replaced each other
    EXPECT_EQ(contents.count("0"), 0u) << c.kind;
  }
}

TEST_F(BackupsTest, PruningCountsCopiesOfTheSameFileOnly) {
  fs::path global = home() / ".claude.json";
  fs::path local = project("p") / ".mcp.json";
  // Copied once and then outnumbered by thirteen copies of .mcp.json. If the limit counted the
  // whole folder, this single copy would be the oldest and go first.
  put(global, "{\"the\":\"only copy\"}");
  put(local, "{}");
  ASSERT_TRUE(backup_file(data_dir(), "mcp", global));
  for (int i = 0; i < 12; ++i) ASSERT_TRUE(backup_file(data_dir(), "mcp", local));
  // The early date sorts it before the real copies, so pruning would meet it first.
  fs::create_directories(kind_dir("mcp") / "20000101-000000-.mcp.json");  // a folder put there by hand
  ASSERT_TRUE(backup_file(data_dir(), "mcp", local));
  std::vector<std::string> names = names_in(kind_dir("mcp"));
  EXPECT_EQ(std::count_if(names.begin(), names.end(), [](const std::string& n) { return n.ends_with("-.claude.json"); }), 1);
  // Ten copies plus the folder, whose name has the same ending.
  EXPECT_EQ(std::count_if(names.begin(), names.end(), [](const std::string& n) { return n.ends_with("-.mcp.json"); }), 11);
  EXPECT_TRUE(fs::is_directory(kind_dir("mcp") / "20000101-000000-.mcp.json"));
}

TEST_F(BackupsTest, NothingForMissingSourcesOrFolders) {
  EXPECT_FALSE(backup_file(data_dir(), "mcp", dir_ / "missing" / ".mcp.json"));
  fs::create_directories(dir_ / "folder");
  EXPECT_FALSE(backup_file(data_dir(), "mcp", dir_ / "folder"));
  EXPECT_FALSE(fs::exists(data_dir() / "backups"));
}

TEST_F(BackupsTest, CopiesAreOwnerOnlyAndNeverWiderThanTheirSource) {
  struct Case {
    fs::perms source;
    unsigned copy;
  };
  using P = fs::perms;
  // The copy keeps only those owner read and write bits that its source has: 0644 gives 0600, 0400
  // stays 0400, 0770 gives 0600.
  const Case cases[] = {
      {P::owner_read | P::owner_write | P::group_read | P::others_read, 0600},
      {P::owner_read, 0400},
      {P::owner_all | P::group_all, 0600},
  };
  for (const Case& c : cases) {
    fs::path source = dir_ / "secret.json";
    put(source, "{\"token\":\"x\"}");
    fs::permissions(source, c.source);
    std::optional<std::string> copy = backup_file(data_dir(), "mcp", source);
    ASSERT_TRUE(copy);
    EXPECT_EQ(mode_of(*copy), c.copy);
    EXPECT_EQ(read(*copy), "{\"token\":\"x\"}");
    fs::permissions(source, P::owner_read | P::owner_write);
    fs::remove(source);
  }
  EXPECT_EQ(mode_of(data_dir() / "backups"), 0700u);
  EXPECT_EQ(mode_of(kind_dir("mcp")), 0700u);
}

}  // namespace
}  // namespace tv::test
