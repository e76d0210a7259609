/*
 * Checks reading, repairing and writing config.json. parse_config turns text into a Config and
 * reports which random keys it had to draw; load_config builds on that with migrations, saves what
 * it changed, and replaces a broken file by defaults while keeping a copy. config_to_text fixes
 * the key order, number form and escapes of the written text. save_config replaces the file as a
 * whole, and update_config changes the latest saved state, also when several processes do so at
 * once. Most tests write a text, load it, and compare both the record and the bytes on disk.
 */
#include "core/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <functional>
#include <limits>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/config_text.h"
#include "platform/platform.h"
#include "support/child_process.h"

namespace {

namespace fs = std::filesystem;

// Fixed keys in the form that config_defaults draws: 32 lower-case hex digits for the token and
// the signing key, 24 for the member id.
const std::string kToken = "0123456789abcdef0123456789abcdef";
const std::string kMember = "aaaaaaaaaaaaaaaaaaaaaaaa";
const std::string kSignKey = "ffffffffffffffffffffffffffffffff";
// The three random keys, so that a file holding them needs no repair.
const std::string kIds = "\"token\":\"" + kToken + "\",\"memberId\":\"" + kMember +
                         "\",\"signKey\":\"" + kSignKey + "\"";

// Reads in binary, so comparisons see the exact bytes. A file that cannot be opened gives an empty
// string instead of an error.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream buf;
  buf << in.rdbuf();
  return buf.str();
}

// Returns the nine permission bits without the file type, or 0 if the file cannot be examined,
// which then fails a comparison with 0600 or 0700.
unsigned mode_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

bool is_lower_hex(const std::string& text, std::size_t size) {
  return text.size() == size && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// The search goes on behind the inserted text, so a replacement that contains `from` is not
// replaced again. `from` must not be empty, or the loop would not end.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The line of one top-level key in the written text, without its trailing comma.
std::string line_of(const std::string& text, const std::string& key) {
  // Top-level keys are indented by two spaces and nested ones by four or more, so the line feed
  // and exactly two spaces keep a team's memberId from matching. For a value spread over several
  // lines, just the first line is returned.
  auto start = text.find("\n  \"" + key + "\": ");
  if (start == std::string::npos) return {};
  auto end = text.find('\n', start + 1);
  std::string line = text.substr(start + 1, end - start - 1);
  if (!line.empty() && line.back() == ',') line.pop_back();
  return line;
}

// Gives a test its own root with a data folder that does not exist yet, so load_config has to
// create it unless write() did so before.
class ConfigFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = tv::platform::make_unique_temp_dir("tv-config-test");
    ASSERT_TRUE(made.ok()) << made.error();
    root_ = *made;
    dir_ = root_ / "data";
    // The default machine name is taken from this variable, so the expected texts do not depend on
    // the host.
    tv::platform::set_env("COMPUTERNAME", "작업 PC");
    // The notice is kept in the process, not in the folder, so one left by an earlier test is
    // taken out here.
    static_cast<void>(tv::take_pending_startup_notice());
  }

  void TearDown() override {
    std::error_code ec;
    // A test may have made the folder read-only, and remove_all could not empty it then. The error
    // codes keep a folder that was not created from throwing.
    fs::permissions(dir_, fs::perms::owner_all, ec);
    fs::remove_all(root_, ec);
  }

  fs::path file() const { return dir_ / "config.json"; }

  void write(const std::string& text) {
    fs::create_directories(dir_);
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // the test loads it.
    std::ofstream(file(), std::ios::binary) << text;
  }

  void reset_folder() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  std::vector<fs::path> broken_copies() const {
    std::vector<fs::path> copies;
    // Throws if the folder does not exist, so call it after a write or a load.
    for (const auto& entry : fs::directory_iterator(dir_)) {
      if (entry.path().filename().string().starts_with("config.json.broken-")) {
        copies.push_back(entry.path());
      }
    }
    return copies;
  }

  // The defaults of this environment with the random keys of `loaded`.
  static tv::Config defaults_like(const tv::Config& loaded) {
    // Two sets of defaults differ in their random keys. Copying those three lets a test compare
    // the whole record with ==, which also covers fields added later.
    tv::Config expected = tv::config_defaults();
    expected.token = loaded.token;
    expected.memberId = loaded.memberId;
    expected.signKey = loaded.signKey;
    return expected;
  }

  fs::path root_;
  fs::path dir_;
};

// The exact text of a new file, with placeholders for the three random keys. A new setting or a
// changed default has to be entered here at its place in the order.
const char* const kDefaultText = R"json({
  "port": 47821,
  "token": "@TOKEN@",
  "waitSecs": 0,
  "waitV2": true,
  "notify": true,
  "notifyDone": false,
  "alwaysOnTop": false,
  "mini": false,
  "budgetKrw": 0.0,
  "budgetAlerted": "",
  "hooksWanted": false,
  "statuslineWanted": false,
  "extraClaudeDirs": [],
  "hiddenClaudeDirs": [],
  "machineName": "작업 PC",
  "themeId": "fantasy-quarn",
  "posterAuto": true,
  "themeChosen": false,
  "memberId": "@MEMBER@",
  "team": null,
  "phone": null,
  "sleepIdleMin": 0,
  "guideSeen": false,
  "quietUntil": 0,
  "quietHours": [],
  "codexWanted": false,
  "signKey": "@SIGNKEY@",
  "win": null,
  "trayHintShown": false,
  "uiScale": 1.0,
  "motion": "auto",
  "look": "game",
  "autoUpdate": true
})json";

TEST_F(ConfigFiles, FreshFolderGetsTheDefaultFile) {
  tv::Config loaded = tv::load_config(dir_);

  EXPECT_TRUE(is_lower_hex(loaded.token, 32)) << loaded.token;
  EXPECT_TRUE(is_lower_hex(loaded.signKey, 32)) << loaded.signKey;
  EXPECT_TRUE(is_lower_hex(loaded.memberId, 24)) << loaded.memberId;
  // Both have the same length, so equal values would mean that one draw was used twice.
  EXPECT_NE(loaded.token, loaded.signKey);
  EXPECT_EQ(loaded, defaults_like(loaded));

  std::string expected = replace_all(kDefaultText, "@TOKEN@", loaded.token);
  expected = replace_all(expected, "@MEMBER@", loaded.memberId);
  expected = replace_all(expected, "@SIGNKEY@", loaded.signKey);
  std::string text = slurp(file());
  EXPECT_EQ(text, expected);
  // 33 keys and two braces make 35 lines, so there are 34 line feeds and none after the closing
  // brace.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 34);
  EXPECT_EQ(text.find('\r'), std::string::npos);
  EXPECT_EQ(text.back(), '}');

  // The file holds keys, so the folder and the file are closed to other users.
  EXPECT_EQ(mode_of(dir_), 0700u);
  EXPECT_EQ(mode_of(file()), 0600u);
  EXPECT_FALSE(fs::exists(dir_ / "config.json.tmp"));
  EXPECT_TRUE(broken_copies().empty());
  EXPECT_FALSE(tv::take_pending_startup_notice());
}

TEST_F(ConfigFiles, NestedRecordsAreWrittenInFixedOrder) {
  // The keys are out of order on purpose, with unknown ones among them. Keys that are left out
  // have to come back with their defaults.
  const std::string input = R"json({
    "phone": {"created": 1700000000000, "member": "m1", "push": "always", "approve": true,
              "vapid": "V", "relay": "https://r", "code": "TP1.abc", "extra": 1},
    "team": {"talkers": ["t1"], "approvers": ["a1", "a2"],
             "pins": {"b": "kb", "a": "ka", "B": "kB"},
             "signSeed": "S", "memberId": "M", "shareFolders": true, "displayName": "민수",
             "code": "HM1.x", "relay": "https://relay", "unknown": {"x": [1, {"y": []}]}},
    "win": [10, -20, 1200, 800],
    "quietHours": [1380, 420],
    "extraClaudeDirs": ["/home/a/.claude", "C:\\Users\\b"],
    "token": "0123456789abcdef0123456789abcdef",
    "memberId": "aaaaaaaaaaaaaaaaaaaaaaaa",
    "signKey": "ffffffffffffffffffffffffffffffff",
    "waitV2": true
  })json";
  // Records follow the fixed order of their fields, while the pins are sorted by byte value, so
  // "B" comes before "a". Lists keep the order of the input, and the unknown keys are gone.
  const std::string expected = R"json({
  "port": 47821,
  "token": "0123456789abcdef0123456789abcdef",
  "waitSecs": 0,
  "waitV2": true,
  "notify": true,
  "notifyDone": false,
  "alwaysOnTop": false,
  "mini": false,
  "budgetKrw": 0.0,
  "budgetAlerted": "",
  "hooksWanted": false,
  "statuslineWanted": false,
  "extraClaudeDirs": [
    "/home/a/.claude",
    "C:\\Users\\b"
  ],
  "hiddenClaudeDirs": [],
  "machineName": "작업 PC",
  "themeId": "fantasy-quarn",
  "posterAuto": true,
  "themeChosen": false,
  "memberId": "aaaaaaaaaaaaaaaaaaaaaaaa",
  "team": {
    "relay": "https://relay",
    "code": "HM1.x",
    "displayName": "민수",
    "shareFolders": true,
    "memberId": "M",
    "signSeed": "S",
    "pins": {
      "B": "kB",
      "a": "ka",
      "b": "kb"
    },
    "approvers": [
      "a1",
      "a2"
    ],
    "talkers": [
      "t1"
    ]
  },
  "phone": {
    "code": "TP1.abc",
    "relay": "https://r",
    "vapid": "V",
    "approve": true,
    "push": "always",
    "member": "m1",
    "created": 1700000000000
  },
  "sleepIdleMin": 0,
  "guideSeen": false,
  "quietUntil": 0,
  "quietHours": [
    1380,
    420
  ],
  "codexWanted": false,
  "signKey": "ffffffffffffffffffffffffffffffff",
  "win": [
    10,
    -20,
    1200,
    800
  ],
  "trayHintShown": false,
  "uiScale": 1.0,
  "motion": "auto",
  "look": "game",
  "autoUpdate": true
})json";

  auto parsed = tv::parse_config(input);
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  EXPECT_EQ(tv::config_to_text(parsed->config), expected);

  // Reading the written text gives the same record, so a save followed by a load loses no known
  // setting.
  auto again = tv::parse_config(expected);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(again->config, parsed->config);
}

struct BrokenCase {
  const char* name;
  std::string text;
  // parse_config accepts a token that is too short, and load_config is the one that refuses the
  // file. In the other cases parsing itself fails.
  bool parses;  // only the token is at fault
};

// One bad value is enough to set the whole file aside: good settings next to it, such as
// hooksWanted in the first case, are not carried over but stay readable in the copy.
TEST_F(ConfigFiles, BrokenFilesAreSetAsideAndReplacedByDefaults) {
  // Values are checked by their written form as well as their range: 5.0 and 1e2 are refused for
  // integers, and 2147483648 is one above the largest 32-bit window value.
  const std::vector<BrokenCase> cases = {
      {"short token", R"({"token":"abc","hooksWanted":true})", true},
      {"empty token", R"({"token":""})", true},
      {"token of 15 bytes", R"({"token":"0123456789abcde"})", true},
      {"port out of range", R"({"port":70000})", false},
      {"port as text", R"({"port":"47821"})", false},
      {"negative wait", R"({"waitSecs":-1})", false},
      {"integer with fraction", R"({"waitSecs":5.0})", false},
      {"integer with exponent", R"({"sleepIdleMin":1e2})", false},
      {"float given as null", R"({"uiScale":null})", false},
      {"number that overflows", R"({"budgetKrw":1e999})", false},
      {"boolean as number", R"({"notify":1})", false},
      {"negative quiet hour", R"({"quietHours":[60,-1]})", false},
      {"window value as text", R"({"win":["a",1,2,3]})", false},
      {"window value beyond 32 bits", R"({"win":[2147483648,0,400,280]})", false},
      {"duplicated key", R"({"notify":true,"notify":false})", false},
      {"duplicated team key", R"({"team":{"code":"a","code":"b"}})", false},
      {"duplicated phone key", R"({"phone":{"push":"off","push":"always"}})", false},
      {"text after the object", "{} x", false},
      {"second object", "{}{}", false},
      {"comment", "{/* c */}", false},
      {"cut short", R"({"port":47821,)", false},
      {"top-level array", "[47821]", false},
      {"byte-order mark", "\xEF\xBB\xBF{}", false},
      {"invalid UTF-8", "{\"machineName\":\"\xff\"}", false},
      {"team as list", R"({"team":[]})", false},
      {"team approvers null", R"({"team":{"approvers":null}})", false},
      {"team shareFolders as text", R"({"team":{"shareFolders":"yes"}})", false},
      {"pin value not text", R"({"team":{"pins":{"m":1}}})", false},
      {"phone created negative", R"({"phone":{"created":-5}})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, the copies of earlier cases would add up and the count of one below would
    // fail.
    reset_folder();
    write(c.text);
    EXPECT_EQ(tv::parse_config(c.text).ok(), c.parses);

    tv::Config loaded = tv::load_config(dir_);

    EXPECT_EQ(loaded, defaults_like(loaded));
    EXPECT_TRUE(is_lower_hex(loaded.token, 32));
    EXPECT_EQ(slurp(file()), tv::config_to_text(loaded));
    auto copies = broken_copies();
    ASSERT_EQ(copies.size(), 1u);
    // The name ends in eight digits, a dash and six digits.
    EXPECT_TRUE(std::regex_match(copies[0].filename().string(),
                                 std::regex(R"(config\.json\.broken-\d{8}-\d{6})")));
    // The copy holds the original bytes, so the user can still recover settings from it.
    EXPECT_EQ(slurp(copies[0]), c.text);
    EXPECT_EQ(mode_of(copies[0]), 0600u);
    // Taking the notice clears it, so the second call finds none and the user is told once.
    EXPECT_EQ(tv::take_pending_startup_notice(), copies[0].string());
    EXPECT_FALSE(tv::take_pending_startup_notice());
  }
}

// A file with nothing but white space has no settings to rescue, so it is filled with defaults
// without a copy or a notice.
TEST_F(ConfigFiles, EmptyOrBlankFileGetsDefaultsWithoutNotice) {
  for (const std::string text : {"", " \n\t\r\n "}) {
    reset_folder();
    write(text);
    tv::Config loaded = tv::load_config(dir_);
    EXPECT_EQ(loaded, defaults_like(loaded));
    EXPECT_EQ(slurp(file()), tv::config_to_text(loaded));
    EXPECT_TRUE(broken_copies().empty());
    EXPECT_FALSE(tv::take_pending_startup_notice());
  }
}

TEST_F(ConfigFiles, UnreadableFileIsMovedAside) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads files of any mode";
  const std::string text = "{" + kIds + ",\"hooksWanted\":true}";
  write(text);
  // Moving a file needs rights on its folder, not on the file, so it can be set aside even though
  // it cannot be read.
  fs::permissions(file(), fs::perms::none);

  tv::Config loaded = tv::load_config(dir_);

  EXPECT_EQ(loaded, defaults_like(loaded));
  auto copies = broken_copies();
  ASSERT_EQ(copies.size(), 1u);
  // The copy is still unreadable after the move, so the test has to allow reading before it
  // compares the bytes.
  fs::permissions(copies[0], fs::perms::owner_read);
  EXPECT_EQ(slurp(copies[0]), text);
  EXPECT_EQ(tv::take_pending_startup_notice(), copies[0].string());
  EXPECT_EQ(slurp(file()), tv::config_to_text(loaded));
}

// An empty object is a valid file, unlike a blank one, but the result is the same here: missing
// keys are drawn, the waitV2 mark is set and the file is rewritten.
TEST_F(ConfigFiles, EmptyObjectResetsTheWaitLimit) {
  write("{}");
  tv::Config loaded = tv::load_config(dir_);
  EXPECT_EQ(loaded.waitSecs, 0u);
  EXPECT_TRUE(loaded.waitV2);
  EXPECT_EQ(loaded, defaults_like(loaded));
  EXPECT_EQ(slurp(file()), tv::config_to_text(loaded));
  EXPECT_TRUE(broken_copies().empty());
  EXPECT_FALSE(tv::take_pending_startup_notice());
}

TEST_F(ConfigFiles, WaitLimitIsResetOnlyOnce) {
  // Without the waitV2 mark the saved limit of 600 is reset to 0. The mark is then stored, so a
  // limit chosen later is kept.
  write("{" + kIds + ",\"waitSecs\":600}");
  EXPECT_EQ(tv::load_config(dir_).waitSecs, 0u);

  const std::string marked = "{" + kIds + ",\"waitSecs\":600,\"waitV2\":true}";
  write(marked);
  tv::Config loaded = tv::load_config(dir_);
  EXPECT_EQ(loaded.waitSecs, 600u);
  // The input is compact, so a rewrite in the indented form would show up in this comparison.
  EXPECT_EQ(slurp(file()), marked) << "a file needing no repair is not rewritten";
}

// A key drawn during a load has to be on disk when the load returns. Otherwise the next load would
// draw another one.
TEST_F(ConfigFiles, DrawnKeysAreSavedAtOnce) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"no token", R"({"memberId":"m","signKey":"k","waitV2":true})"},
      {"no memberId", "{\"token\":\"" + kToken + "\",\"signKey\":\"k\",\"waitV2\":true}"},
      {"no signKey", "{\"token\":\"" + kToken + "\",\"memberId\":\"m\",\"waitV2\":true}"},
      {"memberId only inside the team",
       "{\"token\":\"" + kToken +
           R"(","signKey":"k","waitV2":true,"team":{"memberId":"t","signSeed":"s"}})"},
  };
  // The last case has a memberId inside the team, which does not stand in for the missing
  // top-level one.
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    write(text);
    tv::Config loaded = tv::load_config(dir_);
    auto on_disk = tv::parse_config(slurp(file()));
    ASSERT_TRUE(on_disk.ok());
    EXPECT_EQ(on_disk->config, loaded);
    // Reading the saved file again draws nothing, so the keys are now fixed.
    EXPECT_FALSE(on_disk->drawn.any());
  }
}

TEST_F(ConfigFiles, ParseReportsWhichKeysWereDrawn) {
  auto empty = tv::parse_config("{}");
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->drawn.token && empty->drawn.memberId && empty->drawn.signKey);
  // Parsing reports the mark as it stands in the text, here missing and so false, although
  // config_defaults has true. load_config relies on this to see that the wait limit still needs
  // its reset.
  EXPECT_FALSE(empty->config.waitV2);
  EXPECT_EQ(empty->config.machineName, "작업 PC");
  EXPECT_TRUE(is_lower_hex(empty->config.token, 32));

  auto full = tv::parse_config("{" + kIds + "}");
  ASSERT_TRUE(full.ok());
  EXPECT_FALSE(full->drawn.any());
  EXPECT_EQ(full->config.token, kToken);
}

TEST_F(ConfigFiles, EveryMigrationHappensInOneLoad) {
  // The wait mark is missing, and the team has neither a member id nor a signing seed, so one load
  // has several repairs to make.
  write("{" + kIds + R"(,"waitSecs":90,"team":{}})");
  tv::Config loaded = tv::load_config(dir_);

  EXPECT_EQ(loaded.waitSecs, 0u);
  EXPECT_TRUE(loaded.waitV2);
  ASSERT_TRUE(loaded.team);
  // An empty team member id is filled from the top-level one, not drawn anew.
  EXPECT_EQ(loaded.team->memberId, kMember);
  // 43 characters and one "=" are the base64 form of 32 bytes.
  EXPECT_TRUE(std::regex_match(loaded.team->signSeed, std::regex("[A-Za-z0-9+/]{43}=")))
      << loaded.team->signSeed;

  std::string text = slurp(file());
  EXPECT_EQ(text, tv::config_to_text(loaded));
  EXPECT_NE(text.find("    \"pins\": {},\n    \"approvers\": [],\n"), std::string::npos);

  tv::Config again = tv::load_config(dir_);
  // The second load finds nothing to repair: the seed stays the same and the text is unchanged.
  EXPECT_EQ(again, loaded);
  EXPECT_EQ(slurp(file()), text);
}

struct AcceptedCase {
  const char* name;
  std::string text;
  // Called after parsing has succeeded. An ASSERT inside it leaves just this function, not the
  // loop over the cases.
  std::function<void(const tv::Config&)> check;
};

TEST(ConfigParse, AcceptsValuesOfTheRightType) {
  // Integers go up to the limit of their type, such as 65535 for the port. A window without four
  // numbers is read as no window, while one holding a text is refused. A repeated key is an error
  // for known fields but not for unknown keys or pins, where the last pin wins: "m" becomes "b".
  const std::vector<AcceptedCase> cases = {
      {"largest port", R"({"port":65535})", [](auto& c) { EXPECT_EQ(c.port, 65535); }},
      {"largest wait", R"({"waitSecs":18446744073709551615})",
       [](auto& c) { EXPECT_EQ(c.waitSecs, 18446744073709551615u); }},
      {"largest idle minutes", R"({"sleepIdleMin":4294967295})",
       [](auto& c) { EXPECT_EQ(c.sleepIdleMin, 4294967295u); }},
      {"integer for a float", R"({"budgetKrw":50000})",
       [](auto& c) { EXPECT_EQ(c.budgetKrw, 50000.0); }},
      {"window", R"({"win":[10,-20,1200,800]})",
       [](auto& c) { EXPECT_EQ(c.win, (std::array<std::int32_t, 4>{10, -20, 1200, 800})); }},
      {"window of three numbers", R"({"win":[10,20,1200]})", [](auto& c) { EXPECT_FALSE(c.win); }},
      {"empty window", R"({"win":[]})", [](auto& c) { EXPECT_FALSE(c.win); }},
      {"nulls", R"({"team":null,"phone":null,"win":null})",
       [](auto& c) { EXPECT_FALSE(c.team || c.phone || c.win); }},
      {"empty team", R"({"team":{}})", [](auto& c) { EXPECT_EQ(c.team, tv::TeamCfg{}); }},
      {"phone with only a code", R"({"phone":{"code":"TP1.x"}})",
       [](auto& c) {
         ASSERT_TRUE(c.phone);
         EXPECT_EQ(c.phone->code, "TP1.x");
         EXPECT_FALSE(c.phone->approve);
         EXPECT_EQ(c.phone->push, "");
         EXPECT_EQ(c.phone->created, 0u);
       }},
      {"repeated unknown keys and pins",
       R"({"x":1,"x":2,"team":{"pins":{"m":"a","m":"b"},"y":{"z":[1,{"w":null,"w":0}]}}})",
       [](auto& c) {
         ASSERT_TRUE(c.team);
         EXPECT_EQ(c.team->pins.at("m"), "b");
       }},
      {"same key in different objects",
       R"({"code":1,"memberId":"top","team":{"code":"a","memberId":"t"},"phone":{"code":"b"}})",
       [](auto& c) {
         EXPECT_EQ(c.memberId, "top");
         EXPECT_EQ(c.team->code, "a");
         EXPECT_EQ(c.phone->code, "b");
       }},
      {"white space around", " \n\t{\"motion\":\"anything\"}\r\n ",
       [](auto& c) { EXPECT_EQ(c.motion, "anything"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = tv::parse_config(c.text);
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    c.check(parsed->config);
  }
}

// Another key stands between the two, so repeats are found across the whole object and not just
// side by side.
TEST(ConfigParse, RepeatedKeyNamesTheKey) {
  auto parsed = tv::parse_config(R"({"look":"game","port":1,"look":"soft"})");
  ASSERT_FALSE(parsed.ok());
  EXPECT_EQ(parsed.error(), "duplicate field `look`");
}

// Config has no place for keys it does not know, so they are lost when the text is built from the
// record again.
TEST_F(ConfigFiles, UnknownKeysAreGoneAfterTheNextSave) {
  write("{" + kIds +
        R"(,"old":{"a":[1,{"b":[]}]},"team":{"memberId":"t","signSeed":"s","gone":true}})");
  tv::Config loaded = tv::load_config(dir_);
  ASSERT_TRUE(tv::save_config(dir_, loaded).ok());
  std::string text = slurp(file());
  EXPECT_EQ(text.find("\"old\""), std::string::npos);
  EXPECT_EQ(text.find("\"gone\""), std::string::npos);
}

TEST_F(ConfigFiles, NumbersKeepTheirFormThroughALoad) {
  // The waitV2 mark is missing, so the load rewrites the file and the written form of the numbers
  // can be checked. An integer given for a float gets ".0", while 1e16 keeps its exponent.
  write("{" + kIds + R"(,"budgetKrw":50000,"uiScale":1e16})");
  tv::Config loaded = tv::load_config(dir_);
  std::string text = slurp(file());
  EXPECT_EQ(line_of(text, "budgetKrw"), "  \"budgetKrw\": 50000.0");
  EXPECT_EQ(line_of(text, "uiScale"), "  \"uiScale\": 1e16");
  EXPECT_EQ(loaded.uiScale, 1e16);
}

TEST(ConfigText, FloatsInShortestFormWithFractionOrExponent) {
  // 1e15 is still written out in full, and from 1e16 on an exponent is used. On the small side
  // 0.00001 is written out and 1e-7 is not. The digits are the fewest that read back to the same
  // double, so 12345678901234567890 becomes 1.2345678901234567e19.
  const std::vector<std::pair<double, std::string>> cases = {
      {1.0, "1.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {250000.0, "250000.0"},
      {1e16, "1e16"},
      {1e15, "1000000000000000.0"},
      {1234567890123456.0, "1234567890123456.0"},
      {12345678901234567890.0, "1.2345678901234567e19"},
      {0.1, "0.1"},
      {-2.5, "-2.5"},
      {123456.789, "123456.789"},
      {0.00001, "0.00001"},
      {0.000123, "0.000123"},
      {1e-7, "1e-7"},
      {1.25e-7, "1.25e-7"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {5e-324, "5e-324"},
  };
  tv::Config config;
  for (const auto& [value, form] : cases) {
    config.uiScale = value;
    std::string text = tv::config_to_text(config);
    EXPECT_EQ(line_of(text, "uiScale"), "  \"uiScale\": " + form);
    auto back = tv::parse_config(text);
    ASSERT_TRUE(back.ok()) << form;
    // 0.0 and -0.0 compare equal, so the sign of zero is checked by the text above and not by this
    // line.
    EXPECT_EQ(back->config.uiScale, value) << form;
  }
}

// JSON has no form for infinity or NaN, and writing them as they are would make the next load
// refuse the file.
TEST(ConfigText, NonFiniteFloatIsWrittenAsZero) {
  tv::Config config;
  config.budgetKrw = std::numeric_limits<double>::infinity();
  config.uiScale = std::numeric_limits<double>::quiet_NaN();
  std::string text = tv::config_to_text(config);
  EXPECT_EQ(line_of(text, "budgetKrw"), "  \"budgetKrw\": 0.0");
  EXPECT_EQ(line_of(text, "uiScale"), "  \"uiScale\": 0.0");
  EXPECT_TRUE(tv::parse_config(text).ok());
}

TEST(ConfigText, TextsAreEscapedAsJson) {
  tv::Config config;
  config.machineName = "q\"b\\s/\n\r\t\b\f\x01\x1f\x7f한 PC";
  std::string text = tv::config_to_text(config);
  EXPECT_EQ(line_of(text, "machineName"),
            R"(  "machineName": "q\"b\\s/\n\r\t\b\f\u0001\u001f)" "\x7f한 PC\"");
  auto back = tv::parse_config(text);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->config.machineName, config.machineName);

  // An invalid byte is replaced by U+FFFD. The name changes, but the file remains valid UTF-8 and
  // can be loaded again.
  config.machineName = "pc\xff";
  text = tv::config_to_text(config);
  EXPECT_EQ(line_of(text, "machineName"), "  \"machineName\": \"pc\xEF\xBF\xBD\"");
  EXPECT_TRUE(tv::parse_config(text).ok());
}

TEST_F(ConfigFiles, FailedSaveIsReportedAndKeepsTheOldFile) {
  // The text needs no repair, so load_config leaves the file alone and it can be compared byte for
  // byte after the failed save.
  const std::string old = "{" + kIds + ",\"waitV2\":true,\"mini\":true}";
  write(old);
  tv::Config changed = tv::load_config(dir_);
  changed.mini = false;

  // The limit lasts just as long as this inner function, so it is lifted before the checks below
  // run.
  tv::Status saved = [&] {
    tv::test::FileSizeLimit limit(16);  // the temporary file cannot be written whole
    return tv::save_config(dir_, changed);
  }();

  EXPECT_FALSE(saved.ok());
  EXPECT_FALSE(saved.error().empty());
  EXPECT_EQ(slurp(file()), old);
  // The failed attempt must not leave a temporary file behind either.
  for (const auto& entry : fs::directory_iterator(dir_)) {
    EXPECT_FALSE(entry.path().filename().string().starts_with("config.json.tmp")) << entry.path();
  }
}

// Two processes save in a loop while a third loads: each writer has its own temporary file, so
// no save fails and no load ever sees a cut or mixed text (which would reset every setting).
TEST_F(ConfigFiles, TwoWritersAndAReaderNeverBreakTheFile) {
  write("{" + kIds + ",\"waitV2\":true}");
  constexpr int kRounds = 300;
  auto writer = [&](const char* name) {
    // `name` is captured by value because it is a parameter of the outer function, which has
    // returned by the time the child runs this.
    return [&, name] {
      int failed = 0;
      tv::Config config = tv::load_config(dir_);
      for (int i = 0; i < kRounds; ++i) {
        config.machineName = name;
        // The list has 0 to 39 entries of 64 bytes, so the length of the text changes with each
        // save and a mix of a long and a short text would not parse.
        config.extraClaudeDirs.assign(static_cast<std::size_t>(i % 40), std::string(64, 'd'));
        if (!tv::save_config(dir_, config)) ++failed;
      }
      // Capped so the count fits into the eight bits of a process exit status, where 256 failures
      // would look like 0.
      return std::min(failed, 100);
    };
  };
  auto reader = [&] {
    int broken = 0;
    for (int i = 0; i < kRounds; ++i) {
      tv::Config loaded = tv::load_config(dir_);
      // The file carries a known token from the start. Another one means that the load fell back
      // to defaults, and a notice means that it set the file aside.
      if (loaded.token != kToken || tv::take_pending_startup_notice()) ++broken;
    }
    return std::min(broken, 100);
  };
  pid_t a = tv::test::fork_child(writer("A"));
  pid_t b = tv::test::fork_child(writer("B"));
  pid_t c = tv::test::fork_child(reader);

  // EXPECT is used rather than ASSERT, so the other children are still waited for when one check
  // fails.
  EXPECT_EQ(tv::test::wait_child(a), 0) << "failed saves of writer A";
  EXPECT_EQ(tv::test::wait_child(b), 0) << "failed saves of writer B";
  EXPECT_EQ(tv::test::wait_child(c), 0) << "loads that found a broken file";
  auto parsed = tv::parse_config(slurp(file()));
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  EXPECT_EQ(parsed->config.token, kToken);
  EXPECT_TRUE(broken_copies().empty());
}

// Each process changes its own field through update_config; none of the changes is lost.
TEST_F(ConfigFiles, UpdatesOfTwoProcessesAreAllKept) {
  write("{" + kIds + ",\"waitV2\":true}");
  constexpr int kRounds = 150;
  // Makes the body of one child: `idle` picks which of the two counters it raises, so the
  // processes share the file but not a field.
  auto counter = [&](bool idle) {
    return [&, idle] {
      int failed = 0;
      for (int i = 0; i < kRounds; ++i) {
        // The function receives the state as last saved, not a copy from the start of the loop. If
        // reading and saving were not one step, a process could write back an old value of the
        // other's counter.
        tv::Status updated = tv::update_config(dir_, [idle](tv::Config& latest) {
          if (idle) {
            ++latest.sleepIdleMin;
          } else {
            ++latest.quietUntil;
          }
          return tv::ok_status();
        });
        if (!updated) ++failed;
      }
      return std::min(failed, 100);
    };
  };
  pid_t a = tv::test::fork_child(counter(true));
  pid_t b = tv::test::fork_child(counter(false));
  EXPECT_EQ(tv::test::wait_child(a), 0);
  EXPECT_EQ(tv::test::wait_child(b), 0);

  tv::Config loaded = tv::load_config(dir_);
  // Each counter has to reach 150; one lost update would leave it lower.
  EXPECT_EQ(loaded.sleepIdleMin, static_cast<std::uint32_t>(kRounds));
  EXPECT_EQ(loaded.quietUntil, static_cast<std::uint64_t>(kRounds));
}

TEST_F(ConfigFiles, RefusedUpdateSavesNothing) {
  const std::string old = "{" + kIds + ",\"waitV2\":true}";
  write(old);
  tv::Status updated = tv::update_config(dir_, [](tv::Config& latest) -> tv::Status {
    // The record is changed before the refusal, which shows that an error also discards changes
    // already made to it.
    latest.mini = true;
    return tv::fail("이미 팀이 있어요");
  });
  ASSERT_FALSE(updated.ok());
  EXPECT_EQ(updated.error(), "이미 팀이 있어요");
  EXPECT_EQ(slurp(file()), old);
}

TEST_F(ConfigFiles, SaveIntoReadOnlyFolderFails) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into folders of any mode";
  const std::string old = "{" + kIds + ",\"waitV2\":true}";
  write(old);
  // Files in the folder can still be read, but none can be created or replaced there. TearDown
  // gives the rights back.
  fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);

  tv::Status saved = tv::save_config(dir_, tv::config_defaults());

  EXPECT_FALSE(saved.ok());
  EXPECT_EQ(slurp(file()), old);
}

struct MachineNameCase {
  const char* computer_name;  // nullptr: not set
  const char* host_name;
  std::string expected;
};

// COMPUTERNAME comes before HOSTNAME. If it is set but blank, the fixed fallback name is used and
// HOSTNAME is not asked. A name with other characters keeps its outer spaces.
TEST(ConfigDefaults, MachineNameFromTheEnvironment) {
  const std::vector<MachineNameCase> cases = {
      {"PC-1", "box", "PC-1"},
      {"  pc  ", "box", "  pc  "},
      {"  ", "box", "이 PC"},
      {"", "box", "이 PC"},
      {nullptr, "box ", "box "},
      {nullptr, "\t", "이 PC"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    // Each round sets or clears the variable, because the value of the round before would
    // otherwise remain in the process.
    if (c.computer_name) {
      tv::platform::set_env("COMPUTERNAME", c.computer_name);
    } else {
      tv::platform::unset_env("COMPUTERNAME");
    }
    tv::platform::set_env("HOSTNAME", c.host_name);
    EXPECT_EQ(tv::config_defaults().machineName, c.expected);
  }
}

TEST(ConfigDefaults, KernelHostNameWhenNeitherVariableIsSet) {
  tv::platform::unset_env("COMPUTERNAME");
  tv::platform::unset_env("HOSTNAME");
  auto kernel = tv::platform::host_name();
  ASSERT_TRUE(kernel);
  // An empty name from the kernel also gives the fallback name.
  std::string expected = kernel->empty() ? "이 PC" : *kernel;
  EXPECT_EQ(tv::config_defaults().machineName, expected);
}

// The keys are drawn per call and not once per process, so two installations do not share them.
TEST(ConfigDefaults, EachRecordDrawsNewKeys) {
  tv::Config a = tv::config_defaults();
  tv::Config b = tv::config_defaults();
  EXPECT_NE(a.token, b.token);
  EXPECT_NE(a.memberId, b.memberId);
  EXPECT_NE(a.signKey, b.signKey);
  EXPECT_TRUE(a.waitV2 && a.notify && a.posterAuto && a.autoUpdate);
}

}  // namespace
