/*
 * Checks how the list of Claude account folders is built from the environment, a scan of the
 * profile folder and the folders added in the settings. The tests lay out folders in a scratch
 * home and compare what discover_claude_accounts returns: the default folder first, then scanned
 * folders by name, then added ones in their given order. Its two arguments are the added and the
 * hidden folders. The last test goes through Core, where the list is cached, and shows that a
 * change on disk or in the settings appears after refresh_claude_accounts.
 */
#include "core/accounts.h"

#include <gtest/gtest.h>

#include "core/config.h"
#include "core/core.h"
#include "core/journal.h"
#include "core/scratch_home.h"

namespace tv {
namespace {

namespace fs = std::filesystem;

// Fixture with a scratch profile. Folders under home() with a fitting name are found by the scan;
// those made directly under dir_ have to be passed in as added folders.
class AccountsTest : public test::ScratchHomeTest {
 protected:
  // A folder that the profile scan accepts: it holds the given entry.
  fs::path claude_folder(const fs::path& dir, const char* entry = "settings.json") {
    fs::create_directories(dir);
    // settings.json is made as a file, while other entries such as "projects" and "sessions" are
    // made as folders, because the scan checks the kind of a `sessions` entry.
    if (std::string_view(entry) == "settings.json") {
      write(dir / entry, "{}");
    } else {
      fs::create_directories(dir / entry);
    }
    return dir;
  }

  static std::vector<std::string> dirs_of(const std::vector<ClaudeAccount>& list) {
    std::vector<std::string> dirs;
    for (const auto& a : list) dirs.push_back(a.dir);
    return dirs;
  }
};

TEST_F(AccountsTest, DefaultFolderIsDotClaudeInTheProfileAndNeedNotExist) {
  auto list = discover_claude_accounts({}, {});
  ASSERT_EQ(list.size(), 1u);
  // The fields are id, folder, label and isAuto. The default account uses the same fixed word as
  // id and label.
  EXPECT_EQ(list[0], (ClaudeAccount{"기본", default_claude().string(), "기본", true}));
  ASSERT_TRUE(claude_home_dir().has_value());
  EXPECT_EQ(*claude_home_dir(), default_claude());
}

TEST_F(AccountsTest, EnvironmentChoosesTheDefaultFolderAndWhetherTheProfileIsScanned) {
  claude_folder(home() / ".claude-work");
  fs::path own = dir_ / "own-claude";

  struct Case {
    const char* brisquarn;  // nullptr: unset
    const char* config_dir;
    fs::path expected_default;
    bool scanned;
  };
  // BRISQUARN_CLAUDE_DIR wins over CLAUDE_CONFIG_DIR, and it is also the one that turns the
  // profile scan off. CLAUDE_CONFIG_DIR just moves the default folder. `own` is not created in
  // this test, yet it is listed.
  const std::vector<Case> cases = {
      {nullptr, nullptr, default_claude(), true},
      {own.c_str(), nullptr, own, false},
      {nullptr, own.c_str(), own, true},
      {own.c_str(), "/elsewhere", own, false},
      // An empty value would name the working folder: it counts as unset.
      {"", nullptr, default_claude(), true},
      {"", "", default_claude(), true},
      {nullptr, "", default_claude(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.brisquarn ? c.brisquarn : "(unset)") + " / " + (c.config_dir ? c.config_dir : "(unset)"));
    // Both variables are set or cleared in each round, so no value from the round before remains.
    c.brisquarn ? set_env("BRISQUARN_CLAUDE_DIR", c.brisquarn) : unset_env("BRISQUARN_CLAUDE_DIR");
    c.config_dir ? set_env("CLAUDE_CONFIG_DIR", c.config_dir) : unset_env("CLAUDE_CONFIG_DIR");
    auto list = discover_claude_accounts({}, {});
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(list[0].dir, c.expected_default.string());
    // Two entries are the default and the scanned .claude-work; one is the default alone.
    EXPECT_EQ(list.size(), c.scanned ? 2u : 1u);
  }
}

TEST_F(AccountsTest, WithoutAProfileFolderTheListIsEmptyEvenWithAddedFolders) {
  fs::path added = claude_folder(dir_ / "added");
  // Without HOME there is no default folder to lead the list, so even an existing added folder is
  // not returned.
  unset_env("HOME");
  EXPECT_FALSE(claude_home_dir().has_value());
  EXPECT_TRUE(discover_claude_accounts({added.string()}, {}).empty());
}

TEST_F(AccountsTest, IdsAndLabelsAreMadeFromTheFolderName) {
  struct Case {
    std::string name;
    std::string id;
    std::string label;
  };
  const std::string thirty = "abcdefghijklmnopqrstuvwxyzABCD";
  // The ".claude-" start is removed for both names. The id then keeps ASCII letters, digits, "-"
  // and "_", so "Work Stuff" becomes "WorkStuff", and a name with nothing left becomes "acct". The
  // label keeps spaces and Hangul. Both are cut at 24 characters for the 30-letter name.
  const std::vector<Case> cases = {
      {".claude-work", "work", "work"},
      {".claude-Work Stuff", "WorkStuff", "Work Stuff"},
      {".claude-" + thirty, thirty.substr(0, 24), thirty.substr(0, 24)},
      {"claude2", "claude2", "claude2"},
      {".claude", "claude", ".claude"},
      {"계정폴더", "acct", "계정폴더"},
      {".claude.claude-_.x", "x", "x"},
      {".claude-한글과-dash_ok", "-dash_ok", "한글과-dash_ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path dir = claude_folder(dir_ / "added" / c.name);
    auto list = discover_claude_accounts({dir.string()}, {});
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].id, c.id);
    EXPECT_EQ(list[1].label, c.label);
    EXPECT_FALSE(list[1].isAuto);
    // The single-folder function has to agree with the list, as long as no equal ids were
    // numbered.
    EXPECT_EQ(account_id_from_dir(dir.string(), default_claude().string()), c.id);
  }
  // The trailing slash does not hide that this is the default folder.
  EXPECT_EQ(account_id_from_dir(default_claude().string() + "/", default_claude().string()), "기본");
}

TEST_F(AccountsTest, ProfileScanTakesOnlyClaudeDashFoldersThatClaudeCodeUsed) {
  claude_folder(home() / ".claude-b", "projects");
  claude_folder(home() / ".claude-old", "sessions");  // an empty sessions folder is enough
  claude_folder(home() / ".claude-a");
  claude_folder(dir_ / "linked-target");
  // A linked folder is taken, and it is listed under the path of the link, not of its target.
  fs::create_directory_symlink(dir_ / "linked-target", home() / ".claude-link");
  fs::create_directories(home() / ".claude-empty");
  claude_folder(home() / ".Claude-upper");
  claude_folder(home() / "claude-nodot");
  write(home() / ".claude-file", "not a folder");
  fs::create_directories(home() / ".claude-sessionfile");
  write(home() / ".claude-sessionfile" / "sessions", "a file, not a folder");
  fs::create_directories(home() / ".claude-dangling");
  // The link's target does not exist, yet the folder is accepted: the presence of the
  // settings.json entry is what counts.
  fs::create_symlink(dir_ / "nowhere", home() / ".claude-dangling" / "settings.json");

  auto list = discover_claude_accounts({}, {});
  std::vector<std::string> expected = {default_claude().string()};
  for (const char* name : {".claude-a", ".claude-b", ".claude-dangling", ".claude-link", ".claude-old"}) {
    expected.push_back((home() / name).string());
  }
  EXPECT_EQ(dirs_of(list), expected);
  for (std::size_t i = 1; i < list.size(); ++i) EXPECT_TRUE(list[i].isAuto);
}

TEST_F(AccountsTest, SameFolderIsListedOnceButLetterCaseMakesADifferentFolder) {
  claude_folder(home() / ".claude-work");
  fs::path upper = claude_folder(dir_ / "Work");
  fs::path lower = claude_folder(dir_ / "work");
  // The first added path is the scanned folder with extra slashes, and the last is the default
  // folder. Both are already in the list and add nothing.
  auto list = discover_claude_accounts(
      {(home() / ".claude-work").string() + "//", upper.string(), upper.string() + "/", lower.string(),
       default_claude().string()},
      {});
  EXPECT_EQ(dirs_of(list), (std::vector<std::string>{default_claude().string(), (home() / ".claude-work").string(),
                                                      upper.string(), lower.string()}));
  EXPECT_TRUE(same_folder("/a/b/", "/a/b"));
  EXPECT_TRUE(same_folder("\\a\\b", "/a/b"));
  EXPECT_FALSE(same_folder("/a/B", "/a/b"));
  // The comparison key drops the trailing slash and replaces the invalid byte FF with U+FFFD, so
  // the key is valid UTF-8.
  EXPECT_EQ(folder_key("/a/\xff/"), "/a/\xEF\xBF\xBD");
}

// ".claude-x" and "x" both give the id "x". The first in the list keeps it and later ones get 2
// and 3; the labels are left equal.
TEST_F(AccountsTest, EqualIdsGetNumberEndingsInListOrder) {
  fs::path first = claude_folder(dir_ / "one" / ".claude-x");
  fs::path second = claude_folder(dir_ / "two" / ".claude-x");
  fs::path third = claude_folder(dir_ / "three" / "x");
  auto list = discover_claude_accounts({first.string(), second.string(), third.string()}, {});
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[1].id, "x");
  EXPECT_EQ(list[2].id, "x2");
  EXPECT_EQ(list[3].id, "x3");
  for (std::size_t i = 1; i < 4; ++i) EXPECT_EQ(list[i].label, "x");
}

TEST_F(AccountsTest, HiddenFoldersHideOnlyScannedOnesAndNeverTheDefault) {
  fs::path scanned = claude_folder(home() / ".claude-work");
  fs::path added = claude_folder(dir_ / "added");
  // The hidden list names a scanned, an added and the default folder, but just the scanned one
  // goes. The added folder that does not exist is left out as well.
  auto list = discover_claude_accounts({added.string(), (dir_ / "missing").string()},
                                       {scanned.string() + "/", added.string(), default_claude().string()});
  EXPECT_EQ(dirs_of(list), (std::vector<std::string>{default_claude().string(), added.string()}));
}

TEST_F(AccountsTest, CacheIsFilledOnFirstUseAndReplacedOnlyByARefresh) {
  Core core(dir_ / "data", config_defaults(), Journal{});
  EXPECT_TRUE(core.accounts.lock()->empty());
  EXPECT_EQ(claude_accounts(core).size(), 1u);
  EXPECT_EQ(core.accounts.lock()->size(), 1u);

  claude_folder(home() / ".claude-new");
  core.config.lock()->extraClaudeDirs.push_back(claude_folder(dir_ / "added").string());
  // Neither the new folder on disk nor the changed setting touches the cached list.
  EXPECT_EQ(claude_accounts(core).size(), 1u);  // stale until refreshed

  auto fresh = refresh_claude_accounts(core);
  EXPECT_EQ(dirs_of(fresh), (std::vector<std::string>{default_claude().string(), (home() / ".claude-new").string(),
                                                       (dir_ / "added").string()}));
  EXPECT_EQ(claude_accounts(core), fresh);
}

}  // namespace
}  // namespace tv
