/*
 * Exercises how the application puts its hooks and status line into a Claude settings.json,
 * recognises them again and takes them out. The fixture tests write a file into a scratch folder,
 * run an install or removal there, and compare the resulting bytes, key order, permissions and
 * folder listing. The install and removal calls return an error text, or an optional path of the
 * backup they made, so an ok but empty result means nothing was backed up. Other tests call the
 * builders and matchers directly on JSON values. The forwarder commands depend on a hook identity
 * held for the whole process, so both fixtures set the test identity before each test runs.
 */
#include "gate/hooks.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <regex>

#include "core/scratch_home.h"
#include "gate/codex.h"
#include "gate/hook_fixture.h"
#include "gate/settings_files.h"

namespace tv::gate {
namespace {

namespace fs = std::filesystem;

// The part after /brisquarn/ names the client and appears in forwarder commands as "--hook
// claude". The last segment is the token, which belongs in http hooks but not in commands.
const std::string kUrl = "http://127.0.0.1:47821/brisquarn/claude/tok";

// Each n gives other commands too: the port alone is not in a forwarder's command.
std::string url_for(int n) {
  return "http://127.0.0.1:" + std::to_string(n) + "/brisquarn/claude@a" + std::to_string(n) + "/tok";
}

// The exact layout the application writes: two-space indentation and one closing newline. Tests
// that compare whole files byte for byte depend on both.
std::string pretty(const json& value) { return value.dump(2) + "\n"; }

// Returns the keys in iteration order, so a test can check where a key stands and not just that it
// is there.
std::vector<std::string> keys_of(const json& object) {
  std::vector<std::string> keys;
  for (const auto& item : object.items()) keys.push_back(item.key());
  return keys;
}

// Keeps the permission bits alone. stat follows links, so a link would report the mode of its
// target. If stat fails, the test is marked as failed and the zeroed struct gives 0.
unsigned mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

// Replacing a file by renaming another over it changes the inode even when the bytes are equal,
// which a comparison of contents would miss.
ino_t inode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_ino;
}

// The order counts: events the user's file lacks are added in this sequence, and tests compare it
// with the keys as written.
const std::vector<std::string> kEvents = {
    "SessionStart", "UserPromptSubmit", "PreToolUse",  "PostToolUse",   "PostToolUseFailure",
    "PermissionRequest", "PermissionDenied", "Notification", "Stop", "StopFailure",
    "SubagentStart", "SubagentStop", "SessionEnd"};

// Gives each test an empty Claude folder. No settings.json exists until the test writes one, so a
// test that skips this step covers the first-install case.
class HooksTest : public test::TempDirTest {
 protected:
  // The base set-up comes first because folder_ is built under dir_.
  void SetUp() override {
    TempDirTest::SetUp();
    test::use_test_identity();
    folder_ = dir_ / "claude";
    fs::create_directories(folder_);
  }

  fs::path file() const { return settings_file(folder_); }
  json read_json() const { return json::parse(read(file())); }

  // Sorted, since directory_iterator promises no order and the tests compare whole lists. A stray
  // temporary file or an unexpected backup shows up here.
  std::vector<std::string> listing() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Filters with the application's own name parser, so backups under the earlier prefix count too,
  // while the settings file and the no-original marker do not.
  std::vector<std::string> backups() const {
    std::vector<std::string> names;
    for (const std::string& name : listing()) {
      if (settings_backup_name(name)) names.push_back(name);
    }
    return names;
  }

  fs::path folder_;
};

// The group the application writes for one event, as Claude Code reads it.
json expected_group(const std::string& event, const std::string& url) {
  // The five events about tools carry a matcher, and "*" covers all tools. The other eight get a
  // group without that key.
  bool matcher = event == "PreToolUse" || event == "PostToolUse" || event == "PostToolUseFailure" ||
                 event == "PermissionRequest" || event == "PermissionDenied";
  json entry = json::object();
  entry["type"] = "command";
  // Cuts out the text between "/brisquarn/", which is 11 characters long, and the last slash. In
  // kUrl the route starts at 22 and the last slash is at 39, so the cut starts at 33 and is 39 -
  // 22 - 11 = 6 long: "claude".
  entry["command"] = "\"/opt/Tollvane/tollvane\" --hook " + url.substr(url.find("/brisquarn/") + 11, url.rfind('/') - url.find("/brisquarn/") - 11);
  // Timeouts are in seconds. A permission request may wait a whole day for its answer, while the
  // other hooks have to return quickly so that they do not hold up the session.
  entry["timeout"] = event == "PermissionRequest" ? 86400 : event == "SessionEnd" ? 2 : 5;
  // Callers compare dump() texts, so the order in which keys are added matters: matcher before
  // hooks, and type, command, timeout inside the entry.
  json group = json::object();
  if (matcher) group["matcher"] = "*";
  group["hooks"] = json::array({entry});
  return group;
}

TEST_F(HooksTest, InstallWithoutSettingsFileWritesTheThirteenEventsInOrder) {
  auto installed = install_claude_hooks(folder_, kUrl);
  ASSERT_TRUE(installed.ok()) << installed.error();
  EXPECT_FALSE(installed->has_value());  // nothing to back up

  json settings = read_json();
  EXPECT_EQ(keys_of(settings), std::vector<std::string>{"hooks"});
  EXPECT_EQ(keys_of(settings["hooks"]), kEvents);
  for (const std::string& event : kEvents) {
    SCOPED_TRACE(event);
    // Stops before indexing: on a non-const JSON value, operator[] would quietly create a missing
    // event instead of reporting it.
    ASSERT_EQ(settings["hooks"][event].size(), 1u);
    EXPECT_EQ(settings["hooks"][event][0].dump(), expected_group(event, kUrl).dump());
  }
  EXPECT_EQ(read(file()), pretty(settings));
  EXPECT_EQ(mode_of(file()), 0600u);
  // The marker records that the folder had no settings.json before the first install. The exact
  // listing also shows that no temporary file is left behind.
  EXPECT_EQ(listing(), (std::vector<std::string>{"settings.json", "settings.json.tollvane-no-original"}));
}

TEST_F(HooksTest, SecondInstallThatChangesNothingWritesNothing) {
  // The file has to exist beforehand so that the first install makes a backup. Otherwise there
  // would be no count of one for the second install to leave unchanged.
  write(file(), pretty(json{{"model", "opus"}}));
  ASSERT_TRUE(install_claude_hooks(folder_, kUrl).ok());
  ASSERT_EQ(backups().size(), 1u);
  const std::string bytes = read(file());
  const ino_t inode = inode_of(file());
  const auto mtime = fs::last_write_time(file());
  const auto names = listing();

  auto again = install_claude_hooks(folder_, kUrl);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_FALSE(again->has_value());
  // Equal bytes alone would also pass after a needless rewrite. Inode and modification time rule
  // that out, and the listing rules out an extra backup.
  EXPECT_EQ(read(file()), bytes);
  EXPECT_EQ(inode_of(file()), inode);
  EXPECT_EQ(fs::last_write_time(file()), mtime);
  EXPECT_EQ(listing(), names);
}

TEST_F(HooksTest, UsersHooksAndStatusLineKeepTheirPlaceAndBytes) {
  // A group on an event the application uses as well, with its own matcher and timeout, so that
  // merging the two groups or normalising the user's would show.
  json user_group = json::parse(R"({"matcher":"Bash","hooks":[{"type":"command","command":"~/bin/check.sh","timeout":30}]})");
  json original = json::object();
  original["model"] = "opus";
  original["hooks"] = json::object();
  original["hooks"]["PreToolUse"] = json::array({user_group});
  original["hooks"]["Stop"] = json::parse(R"([{"hooks":[{"type":"command","command":"notify-send done"}]}])");
  original["statusLine"] = json::parse(R"({"type":"command","command":"~/bin/line.sh","padding":1})");
  original["env"] = json{{"A", "1"}};
  // Written in the application's own layout, so that after install and removal the file can be
  // compared byte for byte. Any other spacing would be lost when the JSON is written again.
  const std::string original_text = pretty(original);
  write(file(), original_text);

  auto installed = install_claude_hooks(folder_, kUrl);
  ASSERT_TRUE(installed.ok()) << installed.error();
  ASSERT_TRUE(installed->has_value());
  EXPECT_EQ(read(**installed), original_text);

  json settings = read_json();
  EXPECT_EQ(keys_of(settings), (std::vector<std::string>{"model", "hooks", "statusLine", "env"}));
  EXPECT_EQ(settings["statusLine"].dump(), original["statusLine"].dump());
  // Events already present keep their places, here PreToolUse and then Stop. The remaining eleven
  // follow in the order of kEvents.
  std::vector<std::string> events = {"PreToolUse", "Stop"};
  for (const std::string& e : kEvents) {
    if (e != "PreToolUse" && e != "Stop") events.push_back(e);
  }
  EXPECT_EQ(keys_of(settings["hooks"]), events);
  // The user's group stays first and the application's is appended as a separate second group.
  ASSERT_EQ(settings["hooks"]["PreToolUse"].size(), 2u);
  EXPECT_EQ(settings["hooks"]["PreToolUse"][0].dump(), user_group.dump());
  EXPECT_EQ(settings["hooks"]["PreToolUse"][1].dump(), expected_group("PreToolUse", kUrl).dump());
  EXPECT_EQ(settings["hooks"]["Stop"][0].dump(), original["hooks"]["Stop"][0].dump());

  // Removal is the inverse of the install here: own groups go, the eleven events left empty go
  // with them, and the two the user had remain.
  auto removed = remove_own_hooks(folder_, true);
  ASSERT_TRUE(removed.ok()) << removed.error();
  EXPECT_EQ(read(file()), original_text);  // the foreign status line stays too
}

// Versions under the earlier product names wrote forwarder commands and a status line of their
// own: removal takes them and leaves the user's entries.
TEST_F(HooksTest, EntriesUnderTheEarlierProductWordsAreRemoved) {
  json user_group = {{"hooks", json::array({{{"type", "command"}, {"command", "~/bin/lint"}}})}};
  json settings = json::parse(R"({"model":"opus","hooks":{
    "Stop":[{"hooks":[{"type":"command","command":"\"/opt/Hemlar/hemlar\" --hook claude"}]}],
    "PreToolUse":[{"matcher":"*","hooks":[{"type":"command","command":"/usr/lib/brisquarn/brisquarn --HOOK CLAUDE@work"}]}]},
    "statusLine":{"type":"command","command":"\"/opt/Hemlar/hemlar\" --statusline"}})");
  settings["hooks"]["Stop"].push_back(user_group);
  write(file(), pretty(settings));
  // Counts hook entries: one under Stop and one under PreToolUse. The user's entry and the status
  // line, which has its own check below, add nothing.
  EXPECT_EQ(count_own_entries(settings), 2u);
  EXPECT_EQ(is_own_statusline(settings), StatuslineOwner::ours);
  auto removed = remove_own_hooks(folder_, true);
  ASSERT_TRUE(removed.ok()) << removed.error();
  EXPECT_TRUE(removed->has_value());
  json after = read_json();
  // PreToolUse disappears because its one group held nothing but an own entry. Stop stays for the
  // user's group, and the status line goes because the flag is true.
  EXPECT_EQ(after, (json{{"model", "opus"}, {"hooks", {{"Stop", json::array({user_group})}}}}));
}

// Without a settings.json the application makes one: a copy of that file is never kept as the
// user's original, and removal leaves nothing of ours.
TEST_F(HooksTest, NoOriginalIsKeptWhereThereWasNoFile) {
  ASSERT_TRUE(install_claude_hooks(folder_, url_for(1111)).ok());
  // By now a settings.json exists, but the application wrote it. The marker from the first install
  // is what tells this file from one of the user's.
  ASSERT_TRUE(install_claude_hooks(folder_, url_for(2222)).ok());
  auto removed = remove_own_hooks(folder_, true);
  ASSERT_TRUE(removed.ok()) << removed.error();
  // The file itself is not deleted: an empty object remains.
  EXPECT_EQ(read_json(), json::object());
  for (const std::string& name : listing()) EXPECT_FALSE(name.ends_with(".tollvane-original")) << name;
  EXPECT_TRUE(fs::exists(folder_ / "settings.json.tollvane-no-original"));
  EXPECT_EQ(read(folder_ / "settings.json.tollvane-no-original"), "");
  // The second install and the removal each back up the file they change. The first install had
  // nothing to copy.
  EXPECT_EQ(backups().size(), 2u);
}

// A file of the user's that was there first is the original, also when it is new to us later.
TEST_F(HooksTest, TheUsersFirstFileIsTheOriginal) {
  // Compact text on purpose: it differs from the application's layout, so the comparison below
  // proves a copy of the user's bytes and not a re-serialised version.
  write(file(), "{\"model\": \"opus\"}\n");
  ASSERT_TRUE(install_claude_hooks(folder_, url_for(1111)).ok());
  ASSERT_TRUE(install_claude_hooks(folder_, url_for(2222)).ok());
  EXPECT_EQ(read(folder_ / "settings.json.tollvane-original"), "{\"model\": \"opus\"}\n");
  EXPECT_FALSE(fs::exists(folder_ / "settings.json.tollvane-no-original"));
}

// The account word differs between the two installs, so own entries must be recognised by their
// form, not by being equal to the new command. A miss would leave two groups per event.
TEST_F(HooksTest, EarlierEntriesOfTheApplicationAreReplacedNotDoubled) {
  ASSERT_TRUE(install_claude_hooks(folder_, url_for(1111)).ok());
  ASSERT_TRUE(install_claude_hooks(folder_, url_for(2222)).ok());
  json settings = read_json();
  EXPECT_EQ(keys_of(settings["hooks"]), kEvents);
  for (const std::string& event : kEvents) {
    ASSERT_EQ(settings["hooks"][event].size(), 1u) << event;
    EXPECT_EQ(settings["hooks"][event][0].dump(), expected_group(event, url_for(2222)).dump());
  }
  // The first command ended in claude@a1111, so any entry left over from it would still contain
  // this number.
  EXPECT_EQ(read(file()).find("1111"), std::string::npos);
}

// A value that cannot hold events is overwritten, but its key stays between a and b and does not
// move to the end.
TEST_F(HooksTest, HooksThatAreNotAnObjectAreReplacedInPlace) {
  write(file(), R"({"a": 1, "hooks": "x", "b": 2})");
  ASSERT_TRUE(install_claude_hooks(folder_, kUrl).ok());
  json settings = read_json();
  EXPECT_EQ(keys_of(settings), (std::vector<std::string>{"a", "hooks", "b"}));
  EXPECT_EQ(keys_of(settings["hooks"]), kEvents);
}

TEST_F(HooksTest, FilesThatCannotBeReadStayByteForByteWithTheirReason) {
  const std::string not_object = "settings.json 이 객체가 아니라 건드리지 않았어요";
  const std::string unreadable = "settings.json 을 읽을 수 없어 건드리지 않았어요: ";
  const std::string not_utf8 = "파일을 읽지 못했어요 ";  // the system's read failure, as Codex's file gets
  struct Case {
    std::string text;
    std::string error_start;
  };
  // Three failures with different messages: valid JSON that is not an object, broken JSON, and
  // bytes that are not UTF-8. The trailing comma counts as broken because JSON does not allow it.
  const std::vector<Case> cases = {
      {"[]", not_object},        {"  [1, 2]\n", not_object}, {"\"text\"", not_object},
      {"{\"a\": ", unreadable},  {"{\"a\": 1,}", unreadable}, {"\xff\xfe{}", not_utf8},
  };
  using Operation = std::function<BackupResult()>;
  // All three writers get the same inputs, because each must refuse before it touches the folder.
  const std::vector<std::pair<const char*, Operation>> operations = {
      {"install_claude_hooks", [&] { return install_claude_hooks(folder_, kUrl); }},
      {"install_statusline_in", [&] { return install_statusline_in(folder_, test::kTestExe); }},
      {"remove_own_hooks", [&] { return remove_own_hooks(folder_, true); }},
  };
  for (const Case& c : cases) {
    for (const auto& [name, operation] : operations) {
      SCOPED_TRACE(std::string(name) + " on " + c.text);
      write(file(), c.text);
      auto result = operation();
      ASSERT_FALSE(result.ok());
      // rfind with position 0 matches at the very start or not at all, so this is a prefix test.
      // The rest of the message varies with the parser or the path.
      EXPECT_EQ(result.error().rfind(c.error_start, 0), 0u) << result.error();
      EXPECT_EQ(read(file()), c.text);
      // A refused operation leaves no backup, marker or temporary file either.
      EXPECT_EQ(listing(), std::vector<std::string>{"settings.json"});
    }
  }
}

TEST_F(HooksTest, SettingsFileThatIsAFolderIsRefusedWithTheSystemText) {
  // A folder stands where the file should be, so the failure comes from the file system and not
  // from the parser.
  fs::create_directories(file());
  auto result = install_claude_hooks(folder_, kUrl);
  ASSERT_FALSE(result.ok());
  EXPECT_NE(result.error().find("파일이 아니라 폴더예요"), std::string::npos) << result.error();
  EXPECT_TRUE(fs::is_directory(file()));
  EXPECT_EQ(listing(), std::vector<std::string>{"settings.json"});
}

TEST_F(HooksTest, ParseErrorNamesLineAndColumnButNotWhatItLastRead) {
  // The text breaks off inside a string. The parser's own message would quote the last token it
  // read, here the whole command with its key, so the error may carry the position but not that
  // excerpt.
  write(file(), "{\"hooks\": {\"Stop\": [{\"hooks\": [{\"command\": \"\\\"x\\\" --hook-sig SECRETKEY0123");
  auto settings = read_settings_json(file());
  ASSERT_FALSE(settings.ok());
  EXPECT_NE(settings.error().find("line 1, column"), std::string::npos) << settings.error();
  EXPECT_EQ(settings.error().find("SECRETKEY"), std::string::npos) << settings.error();
}

// Reading treats a missing file and a blank one alike, but installing does not: a blank file is
// still the user's, so its exact bytes are backed up.
TEST_F(HooksTest, MissingOrBlankFileReadsAsEmptyObjectButABlankFileIsBackedUp) {
  auto missing = read_settings_json(file());
  ASSERT_TRUE(missing.ok());
  EXPECT_EQ(missing->dump(), "{}");

  write(file(), "  \n\n");
  auto blank = read_settings_json(file());
  ASSERT_TRUE(blank.ok());
  EXPECT_EQ(blank->dump(), "{}");
  auto installed = install_claude_hooks(folder_, kUrl);
  ASSERT_TRUE(installed.ok());
  ASSERT_TRUE(installed->has_value());
  EXPECT_EQ(read(**installed), "  \n\n");
}

TEST_F(HooksTest, BackupsAreDatedPrivateAndNeverOverwrittenWithinASecond) {
  write(file(), "{\"original\": true}");
  // Readable by everyone at first, so the mode check below shows that a backup does not inherit
  // the looser mode of its source.
  fs::permissions(file(), fs::perms(0644));
  std::vector<std::string> made;
  // Three quick installs will usually fall within one second and share a timestamp. The later
  // backups then need the "-n" suffix that the pattern below allows.
  for (int port : {1, 2, 3}) {
    auto installed = install_claude_hooks(folder_, url_for(port));
    ASSERT_TRUE(installed.ok()) << installed.error();
    ASSERT_TRUE(installed->has_value());
    made.push_back(**installed);
  }
  EXPECT_EQ(backups().size(), 3u);
  EXPECT_EQ(read(made[0]), "{\"original\": true}");
  // Each backup holds the state just before its install, so the second one contains the commands
  // written for port 1.
  EXPECT_NE(read(made[1]).find("--hook claude@a1"), std::string::npos);
  const std::regex name("settings\\.json\\.tollvane-backup-\\d{8}-\\d{6}(-\\d+)?");
  for (const std::string& path : made) {
    EXPECT_TRUE(std::regex_match(fs::path(path).filename().string(), name)) << path;
    EXPECT_EQ(fs::path(path).parent_path(), folder_);
    EXPECT_EQ(mode_of(path), 0600u);
  }
}

// Age is read from the stamp and then the numeric suffix, not from the whole name. Sorting by name
// would put "hemlar" before "tollvane" whatever the date, and "-10" before "-2".
TEST_F(HooksTest, RotationKeepsTheTenNewestOfEitherPrefixInTimeOrder) {
  const std::vector<std::string> older = {
      "settings.json.hemlar-backup-20190101-000000",     "settings.json.tollvane-backup-20200101-000000",
      "settings.json.tollvane-backup-20200101-000000-2", "settings.json.tollvane-backup-20200101-000000-9",
      "settings.json.tollvane-backup-20200101-000000-10", "settings.json.hemlar-backup-20210101-000000",
      "settings.json.tollvane-backup-20220101-000000",   "settings.json.tollvane-backup-20230101-000000",
      "settings.json.tollvane-backup-20240101-000000",   "settings.json.tollvane-backup-20250101-000000",
  };
  for (const std::string& name : older) write(folder_ / name, "{}");
  write(file(), "{}");
  // Each install changes the file and adds one backup: 10 old plus 4 new make 14, so the 4 oldest
  // have to go.
  for (int port : {1, 2, 3, 4}) ASSERT_TRUE(install_claude_hooks(folder_, url_for(port)).ok());

  auto kept = backups();
  EXPECT_EQ(kept.size(), kBackupsKept);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(std::count(kept.begin(), kept.end(), older[i]), 0) << older[i];
  }
  // The first survivor is the "-10" name, which counts as newer than "-9" although it sorts lower
  // as text. Six old backups and the four new ones remain.
  for (std::size_t i = 4; i < older.size(); ++i) {
    EXPECT_EQ(std::count(kept.begin(), kept.end(), older[i]), 1) << older[i];
  }
}

// The result is the stamp with any suffix, which is what backups are ordered by. Other names,
// including the temporary file's, give nothing and so are not taken for backups.
TEST(SettingsBackupName, AcceptsBothPrefixesOnly) {
  EXPECT_EQ(settings_backup_name("settings.json.tollvane-backup-20240101-101010"), "20240101-101010");
  EXPECT_EQ(settings_backup_name("settings.json.hemlar-backup-20240101-101010-3"), "20240101-101010-3");
  EXPECT_EQ(settings_backup_name("settings.json"), std::nullopt);
  EXPECT_EQ(settings_backup_name("hooks.json.tollvane-backup-20240101-101010"), std::nullopt);
  EXPECT_EQ(settings_backup_name("settings.json.hemlar-tmp"), std::nullopt);
}

TEST_F(HooksTest, RewrittenFileKeepsItsModeButNeverLooserThanOwnerOnly) {
  // Pairs of the mode before and after. The result is the old mode limited to 0600: 0644 loses the
  // group and other bits, while 0400 stays read-only and does not gain write permission.
  const std::vector<std::pair<unsigned, unsigned>> cases = {{0644, 0600}, {0640, 0600}, {0600, 0600}, {0400, 0400}};
  int port = 1;
  for (auto [before, after] : cases) {
    SCOPED_TRACE(before);
    write(file(), "{}");
    fs::permissions(file(), fs::perms(before));
    ASSERT_TRUE(install_claude_hooks(folder_, url_for(port++)).ok());
    EXPECT_EQ(mode_of(file()), after);
  }
}

// Renaming a new file over settings.json would turn the link into a regular file and cut it off
// from the user's dotfiles. The write therefore has to reach the target.
TEST_F(HooksTest, SettingsFileThatIsALinkStaysALinkAndItsTargetIsWritten) {
  fs::path target = dir_ / "dotfiles" / "claude-settings.json";
  fs::create_directories(target.parent_path());
  write(target, "{\"mine\": 1}");
  fs::create_symlink(target, file());

  auto installed = install_claude_hooks(folder_, kUrl);
  ASSERT_TRUE(installed.ok()) << installed.error();
  EXPECT_TRUE(fs::is_symlink(file()));
  EXPECT_EQ(fs::read_symlink(file()), target);
  json written = json::parse(read(target));
  EXPECT_EQ(keys_of(written), (std::vector<std::string>{"mine", "hooks"}));
  ASSERT_TRUE(installed->has_value());
  // The backup lies beside the link in the Claude folder, not beside the target, so that removal
  // and rotation find it in the folder they are given.
  EXPECT_EQ(fs::path(**installed).parent_path(), folder_);
  EXPECT_EQ(read(**installed), "{\"mine\": 1}");
  EXPECT_FALSE(fs::exists(target.parent_path() / "claude-settings.json.hemlar-tmp"));
}

TEST(BuildHooksSection, WithIdentityEveryEventRunsTheForwarderWithoutASecret) {
  // The identity is passed in directly, so this result does not depend on the identity set for the
  // process.
  json built = build_hooks_section(json::object(), "http://127.0.0.1:5/brisquarn/claude@work/tok", HookIdentity{test::kTestExe});
  ASSERT_EQ(built["hooks"].size(), 13u);
  for (const auto& [event, groups] : built["hooks"].items()) {
    const json& entry = groups[0]["hooks"][0];
    EXPECT_EQ(entry["type"], "command") << event;
    EXPECT_EQ(entry["command"], "\"/opt/Tollvane/tollvane\" --hook claude@work") << event;
    // The token is the last part of the URL and must not reach a command line. The check is
    // case-sensitive, and the path contains "tol" but not "tok", so a match could come from the
    // token alone.
    EXPECT_EQ(entry["command"].get<std::string>().find("tok"), std::string::npos) << event;
  }
}

TEST(BuildHooksSection, WithoutIdentityEveryEventGetsAnHttpHookAndEveryOwnEntryGoes) {
  json plain = build_hooks_section(json::object(), kUrl, std::nullopt);
  json permission = plain["hooks"]["PermissionRequest"][0]["hooks"][0];
  // An http hook carries the full URL, token included, and keeps the same one-day limit as the
  // command form.
  EXPECT_EQ(permission.dump(), json::parse(R"({"type":"http","url":")" + kUrl + R"(","timeout":86400})").dump());
  EXPECT_EQ(plain["hooks"]["SessionEnd"][0]["hooks"][0]["type"], "http");

  // Installed before with the identity (and with the earlier signed commands), then rebuilt
  // without it for another port: no command of the application's is left.
  json with_commands = build_hooks_section(json::object(), kUrl, HookIdentity{test::kTestExe});
  // Placed in the same group as the current entry, so clearing has to look at each entry of a
  // group and not just at its first.
  with_commands["hooks"]["SessionEnd"][0]["hooks"].push_back(
      json{{"type", "command"}, {"command", "\"/opt/Tollvane/tollvane\" --hook-sig K --hook-url " + kUrl}});
  json rebuilt = build_hooks_section(with_commands, url_for(9), std::nullopt);
  EXPECT_EQ(rebuilt["hooks"].size(), 13u);
  for (const auto& [event, groups] : rebuilt["hooks"].items()) {
    ASSERT_EQ(groups.size(), 1u) << event;
    ASSERT_EQ(groups[0]["hooks"].size(), 1u) << event;
    EXPECT_EQ(groups[0]["hooks"][0]["url"], url_for(9)) << event;
  }
  // Building again with the same URL changes nothing. Without this, each start would rewrite the
  // settings file and add a backup.
  EXPECT_EQ(build_hooks_section(rebuilt, url_for(9), std::nullopt), rebuilt);
}

TEST(HookCommandText, PathIsQuotedForThePosixShell) {
  struct Case {
    std::string exe;
    std::string word;
  };
  // Double quotes serve until the path holds a character that stays special inside them: a double
  // quote, dollar sign, backquote or backslash. Then single quotes are used, and an apostrophe is
  // written by closing the quotes, adding an escaped one and opening them again.
  const Case cases[] = {
      {"/opt/Tollvane/tollvane", "\"/opt/Tollvane/tollvane\""},
      {"/home/me/My Apps/tollvane", "\"/home/me/My Apps/tollvane\""},
      {"/home/me/it's/tollvane", "\"/home/me/it's/tollvane\""},
      {"/home/me/a\"b/tollvane", "'/home/me/a\"b/tollvane'"},
      {"/home/$USER/tollvane", "'/home/$USER/tollvane'"},
      {"/home/`id`/tollvane", "'/home/`id`/tollvane'"},
      {"/home/a\\b/tollvane", "'/home/a\\b/tollvane'"},
      {"/home/it's $HOME/tollvane", "'/home/it'\\''s $HOME/tollvane'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.exe);
    EXPECT_EQ(exe_command_text(c.exe), c.word);
    // The hook, status line and Codex commands all start with the same quoted word, so a change to
    // the quoting affects all three.
    EXPECT_EQ(hook_command(HookIdentity{c.exe}, kUrl), c.word + " --hook claude");
    EXPECT_EQ(statusline_command(c.exe), c.word + " --statusline");
    EXPECT_EQ(codex_hook_command(c.exe), c.word + " --hook codex");
  }
}

TEST(HookCommandText, TheShellRunsExactlyTheQuotedPath) {
  if (!fs::exists("/bin/sh")) GTEST_SKIP() << "no /bin/sh";
  // Combines every special character of the table above with spaces, so a real shell confirms what
  // the table merely spells out.
  std::string path = "/tmp/it's $HOME `x` \\ \"q\"/tollvane";
  // printf %s adds no newline and joins several arguments without spaces. If the shell split or
  // expanded the path, the output would differ from it.
  std::string command = "printf %s " + exe_command_text(path);
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buffer[256];
  while (std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, got);
  ::pclose(pipe);
  EXPECT_EQ(out, path);
}

TEST_F(HooksTest, RemovingOwnHooksWritesOnlyWhenSomethingOfTheApplicationsGoes) {
  struct Case {
    const char* name;
    std::string before;
    bool with_statusline;
    std::optional<std::string> after;  // nothing: the file is not written
  };
  const std::string own_line = R"({"type":"command","command":"\"/opt/Tollvane/tollvane\" --statusline","padding":0})";
  const std::string own_http = R"({"type":"http","url":")" + kUrl + R"("})";
  // An empty event list goes, and so does a group whose hooks list is empty, but a group without a
  // hooks key stays. Removing a key moves the last one into its place: a, hooks, b, c becomes a,
  // c, b.
  const std::vector<Case> cases = {
      {"foreign status line, no own entries",
       R"({"hooks":{"Stop":[{"hooks":[{"type":"command","command":"x"}]}]},"statusLine":{"command":"mine --statusline"}})",
       true, std::nullopt},
      {"own status line kept without the flag", R"({"statusLine":)" + own_line + "}", false, std::nullopt},
      {"only the status line is ours; empty groups and events go",
       R"({"hooks":{"Stop":[],"PreToolUse":[{"hooks":[]}],"Foo":[{"matcher":"x"}]},"statusLine":)" + own_line +
           R"(,"z":1})",
       true, R"({"hooks":{"Foo":[{"matcher":"x"}]},"z":1})"},
      {"hooks left empty is removed and the last key takes its place",
       R"({"a":1,"hooks":{"Stop":[{"hooks":[)" + own_http + R"(]}]},"b":2,"c":3})", false, R"({"a":1,"c":3,"b":2})"},
      {"user entry beside an own one stays",
       R"({"hooks":{"Stop":[{"hooks":[{"type":"command","command":"x"},)" + own_http + R"(]}]}})", false,
       R"({"hooks":{"Stop":[{"hooks":[{"type":"command","command":"x"}]}]}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Backups and markers of the previous case would otherwise appear in the listing check below.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    write(file(), c.before);
    auto removed = remove_own_hooks(folder_, c.with_statusline);
    ASSERT_TRUE(removed.ok()) << removed.error();
    if (!c.after) {
      EXPECT_FALSE(removed->has_value());
      EXPECT_EQ(read(file()), c.before);
      EXPECT_EQ(listing(), std::vector<std::string>{"settings.json"});
      continue;
    }
    ASSERT_TRUE(removed->has_value());
    EXPECT_EQ(read(**removed), c.before);
    // The expected text is parsed and laid out again so that the table can stay compact. Key order
    // still counts, because the comparison is made on text.
    EXPECT_EQ(read(file()), pretty(json::parse(*c.after)));
  }
}

TEST_F(HooksTest, StatusLineIsWrittenForNoneAndOursButNeverReplacesTheUsersOwn) {
  const std::string current = "\"/opt/Tollvane/tollvane\" --statusline";
  struct Case {
    const char* name;
    std::string before;  // empty: no file
    std::optional<std::string> after;
    bool error = false;
  };
  const std::string ours_now = R"({"type":"command","command":"\"/opt/Tollvane/tollvane\" --statusline","padding":0})";
  // The key keeps its position when it is already there, even with a null value, and is appended
  // otherwise. An unset "after" means the file stays untouched, either because it is already
  // current or because the status line is the user's.
  const std::vector<Case> cases = {
      {"no file", "", R"({"statusLine":)" + ours_now + "}"},
      {"appended at the end", R"({"a":1})", R"({"a":1,"statusLine":)" + ours_now + "}"},
      {"null replaced in place", R"({"statusLine":null,"a":1})", R"({"statusLine":)" + ours_now + R"(,"a":1})"},
      {"old own command replaced in place",
       R"({"statusLine":{"type":"command","command":"\"/old/tollvane\" --statusline","padding":0},"a":1})",
       R"({"statusLine":)" + ours_now + R"(,"a":1})"},
      {"already current", R"({"statusLine":)" + ours_now + "}", std::nullopt},
      {"user's own", R"({"statusLine":{"type":"command","command":"~/line.sh"}})", std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    if (!c.before.empty()) write(file(), c.before);
    auto installed = install_statusline_in(folder_, test::kTestExe);
    if (c.error) {
      ASSERT_FALSE(installed.ok());
      EXPECT_EQ(installed.error(),
                "이미 직접 만든 상태줄이 있어서 바꾸지 않았어요. 한도 표시는 그 상태줄에서 `tollvane --statusline` "
                "을 함께 부르면 돼요.");
    } else {
      ASSERT_TRUE(installed.ok()) << installed.error();
    }
    // Covers both the refusal and the case with nothing to change, so neither may leave a backup
    // or marker.
    if (!c.after) {
      EXPECT_EQ(read(file()), c.before);
      EXPECT_EQ(listing(), std::vector<std::string>{"settings.json"});
      continue;
    }
    EXPECT_EQ(read(file()), pretty(json::parse(*c.after)));
    // A backup path comes back exactly when there was a file to copy.
    EXPECT_EQ(installed->has_value(), !c.before.empty());
  }
  EXPECT_EQ(statusline_command(test::kTestExe), current);
}

TEST(StatuslineOwner, OursNeedsTheOptionAndAProductWord) {
  struct Case {
    std::string settings;
    StatuslineOwner owner;
  };
  // The option has to be in lower case, but a product word matches in any case: TOLLVANE.exe with
  // --statusline is ours, while tollvane with --STATUSLINE is not. A user's line that also calls
  // tollvane counts as ours, and hemlock does not pass for hemlar.
  const std::vector<Case> cases = {
      {R"({})", StatuslineOwner::none},
      {R"({"statusLine":null})", StatuslineOwner::none},
      {R"({"statusLine":{"command":"\"C:/Apps/TollVane/TOLLVANE.exe\" --statusline"}})", StatuslineOwner::ours},
      {R"({"statusLine":{"command":"~/line.sh && tollvane --statusline"}})", StatuslineOwner::ours},
      {R"({"statusLine":{"command":"\"/opt/tollvane\" --STATUSLINE"}})", StatuslineOwner::foreign},
      {R"({"statusLine":{"command":"~/line.sh --statusline"}})", StatuslineOwner::foreign},
      {R"({"statusLine":{"command":"\"/opt/Hemlar/hemlar\" --statusline"}})", StatuslineOwner::ours},
      {R"({"statusLine":{"command":"/usr/lib/BRISQUARN/run --statusline"}})", StatuslineOwner::ours},
      {R"({"statusLine":{"command":"/opt/hemlar/hemlar --STATUSLINE"}})", StatuslineOwner::foreign},
      {R"({"statusLine":{"command":"/opt/hemlock/line --statusline"}})", StatuslineOwner::foreign},
      {R"({"statusLine":{"type":"command"}})", StatuslineOwner::foreign},
      {R"({"statusLine":{"command":5}})", StatuslineOwner::foreign},
      {R"({"statusLine":"tollvane --statusline"})", StatuslineOwner::foreign},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_own_statusline(json::parse(c.settings)), c.owner) << c.settings;
  }
  // A root that is not an object has no status line at all, so the answer is none and not foreign.
  EXPECT_EQ(is_own_statusline(json::array()), StatuslineOwner::none);
}

// Two separate rules: the route segment in url or command is matched in exact case, while the
// forwarder form ignores case but needs both a product word and the --hook option. The URL under
// another key, or in something that is not an object, does not count.
TEST(OwnHookEntry, RouteSegmentInUrlOrCommandOrTheForwarderCommand) {
  EXPECT_TRUE(is_own_hook_entry(json{{"type", "http"}, {"url", kUrl}}));
  EXPECT_TRUE(is_own_hook_entry(json{{"type", "command"}, {"command", "x --hook-url " + kUrl}}));
  EXPECT_TRUE(is_own_hook_entry(json{{"type", "command"}, {"command", "\"/opt/Tollvane/tollvane\" --hook claude"}}));
  EXPECT_TRUE(is_own_hook_entry(json{{"type", "command"}, {"command", "'/opt/$x/TOLLVANE' --HOOK claude@work"}}));
  EXPECT_TRUE(is_own_hook_entry(json{{"type", "command"}, {"command", "\"/opt/Hemlar/hemlar\" --hook claude"}}));
  EXPECT_TRUE(is_own_hook_entry(json{{"type", "command"}, {"command", "/usr/lib/brisquarn/brisquarn --HOOK CLAUDE@w"}}));
  EXPECT_FALSE(is_own_hook_entry(json{{"type", "command"}, {"command", "~/bin/my-hook --hook claude"}}));
  EXPECT_FALSE(is_own_hook_entry(json{{"type", "command"}, {"command", "/opt/tollvane --statusline"}}));
  EXPECT_FALSE(is_own_hook_entry(json{{"type", "http"}, {"url", "http://127.0.0.1:1/BRISQUARN/claude/t"}}));
  EXPECT_FALSE(is_own_hook_entry(json{{"type", "command"}, {"note", kUrl}}));
  EXPECT_FALSE(is_own_hook_entry(json::array({kUrl})));
}

TEST(JsonHelpers, RemoveKeyMovesTheLastKeyAndEqualityIgnoresKeyOrder) {
  json object = json::parse(R"({"a":1,"hooks":2,"b":3,"c":4})");
  // The last key fills the gap, so c moves ahead of b. Removing b next just drops the end, and a
  // missing key changes nothing.
  remove_key(object, "hooks");
  EXPECT_EQ(object.dump(), R"({"a":1,"c":4,"b":3})");
  remove_key(object, "b");
  EXPECT_EQ(object.dump(), R"({"a":1,"c":4})");
  remove_key(object, "missing");
  EXPECT_EQ(object.dump(), R"({"a":1,"c":4})");

  EXPECT_TRUE(json_equal(json::parse(R"({"a":{"x":1,"y":[1,2]},"b":2})"), json::parse(R"({"b":2,"a":{"y":[1,2],"x":1}})")));
  // Key order is ignored at any depth, but the order of array elements is part of the value.
  EXPECT_FALSE(json_equal(json::parse(R"({"y":[1,2]})"), json::parse(R"({"y":[2,1]})")));
  EXPECT_FALSE(json_equal(json::parse(R"({"a":1})"), json::parse(R"({"a":1,"b":2})")));
  EXPECT_FALSE(json_equal(json::parse(R"({"a":1})"), json::parse(R"({"b":1})")));
}

TEST(HookUrl, DefaultAccountHasNoAccountWord) {
  // This account name is the default one, so the route says plain "claude". Another name is added
  // after an @, as in claude@work.
  EXPECT_EQ(hook_url(47821, "기본", "tok"), "http://127.0.0.1:47821/brisquarn/claude/tok");
  EXPECT_EQ(hook_url(5, "work", "tok"), "http://127.0.0.1:5/brisquarn/claude@work/tok");
}

// The command-line install takes no folder and finds it through HOME, so these tests run with a
// scratch home in place of the real one.
class CliInstallTest : public test::ScratchHomeTest {
 protected:
  void SetUp() override {
    ScratchHomeTest::SetUp();
    test::use_test_identity();
  }
};

TEST_F(CliInstallTest, InstallsIntoTheDefaultFolderOrNamesTheMissingHome) {
  auto installed = cli_install_hooks(4000, "tok");
  ASSERT_TRUE(installed.ok()) << installed.error();
  json settings = json::parse(read(default_claude() / "settings.json"));
  // Port 4000 appears in the expected URL but not in the forwarder command, which names just the
  // client.
  EXPECT_EQ(settings["hooks"]["Stop"][0].dump(), expected_group("Stop", "http://127.0.0.1:4000/brisquarn/claude/tok").dump());

  // The first install has already succeeded, so the failure below comes from the missing variable
  // alone.
  unset_env("HOME");
  auto homeless = cli_install_hooks(4000, "tok");
  ASSERT_FALSE(homeless.ok());
  EXPECT_EQ(homeless.error(), "홈 폴더를 찾을 수 없어요");
}

}  // namespace
}  // namespace tv::gate
