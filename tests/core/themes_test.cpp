/*
 * Checks theme files from text to disk: validation of the JSON, reduction of the id to a file
 * name, then storing, listing and deleting. The reduced id ties these steps together, because the
 * store names the file by it and delete has to arrive at the same name from the id as the user
 * wrote it. The store tests run on a temporary folder with a Core built on it, and a fake app
 * records the events that a delete sends.
 */
#include "core/themes.h"

#include <gtest/gtest.h>

#include "core/config.h"
#include "core/core.h"
#include "core/core_fixture.h"
#include "core/journal.h"

namespace tv {
namespace {

namespace fs = std::filesystem;

// The id is pasted in as raw JSON, so callers pass the quotes too, and extra must start with a
// comma. For example, theme(R"("ok")") gives {"schema":1,"id":"ok","name":"Forest"}.
std::string theme(const std::string& id_json, const std::string& extra = "") {
  return R"({"schema":1,"id":)" + id_json + R"(,"name":"Forest")" + extra + "}";
}

TEST(ValidateTheme, RefusesWithTheRuleThatFailsFirst) {
  struct Case {
    std::string text;
    std::string error;
  };
  // The schema must be the integer 1, so 1.0 and "1" fail as well. The id rules look at the
  // reduced id: "숲속" has no allowed character left and is too short, and "fantasy-quarn " loses
  // its space and then equals a built-in id. The code patterns are found in any letter case, in
  // keys as well as values.
  const std::vector<Case> cases = {
      {"[1]", "테마는 JSON 객체여야 해요"},
      {R"({"id":"a1","name":"n"})", "schema 가 1 이 아니에요(docs/THEMES.md 형식)"},
      {R"({"schema":1.0,"id":"a1","name":"n"})", "schema 가 1 이 아니에요(docs/THEMES.md 형식)"},
      {R"({"schema":"1","id":"a1","name":"n"})", "schema 가 1 이 아니에요(docs/THEMES.md 형식)"},
      {R"({"schema":1,"id":7,"name":"n"})", "id 가 없어요"},
      {R"({"schema":1,"name":"n"})", "id 가 없어요"},
      {theme(R"("숲속")"), "id 는 영문·숫자·-_ 2자 이상이어야 해요"},
      {theme(R"("a")"), "id 는 영문·숫자·-_ 2자 이상이어야 해요"},
      {theme(R"("fantasy-quarn ")"), "기본 테마와 같은 id 는 쓸 수 없어요(다른 id 로 바꿔 주세요)"},
      {theme(R"("joseon-court")"), "기본 테마와 같은 id 는 쓸 수 없어요(다른 id 로 바꿔 주세요)"},
      {R"({"schema":1,"id":"ok","name":"   "})", "name 이 없어요"},
      {R"({"schema":1,"id":"ok"})", "name 이 없어요"},
      {theme(R"("ok")", R"(,"bg":"JavaScript:void")"), "테마에 코드처럼 보이는 내용이 있어 받지 않았어요"},
      {theme(R"("ok")", R"(,"x":"<SCRIPT>")"), "테마에 코드처럼 보이는 내용이 있어 받지 않았어요"},
      {theme(R"("ok")", R"(,"OnError=":1)"), "테마에 코드처럼 보이는 내용이 있어 받지 않았어요"},
      {theme(R"("ok")", R"(,"x":"onload=")"), "테마에 코드처럼 보이는 내용이 있어 받지 않았어요"},
  };
  for (const auto& c : cases) {
    auto result = validate_theme(c.text);
    ASSERT_FALSE(result.ok()) << c.text;
    EXPECT_EQ(result.error(), c.error) << c.text;
  }
}

TEST(ValidateTheme, AcceptsWhatTheRulesAllow) {
  // Built-in ids are compared with case, so "Fantasy-Quarn" counts as a different id.
  for (const std::string& text : {theme(R"("Fantasy-Quarn")"), theme(R"("ok")", R"(,"x":"onload =")")}) {
    EXPECT_TRUE(validate_theme(text).ok()) << text;
  }
  auto valid = validate_theme(theme(R"("Dark Forest!")", R"(,"colors":{"bg":"#000"})"));
  ASSERT_TRUE(valid.ok());
  // The result carries both forms: the reduced id for naming the file, and the object with the id
  // as written.
  EXPECT_EQ(valid->id, "DarkForest");
  EXPECT_EQ(valid->object["id"], "Dark Forest!");
}

TEST(ValidateTheme, SizeLimitAndParseFaults) {
  std::string base = theme(R"("ok")", R"(,"pad":")");
  // Subtracts 2 for the closing quote and brace, so the text ends exactly on the limit, which is
  // still accepted.
  std::string exact = base + std::string(kThemeMaxBytes - base.size() - 2, 'x') + "\"}";
  ASSERT_EQ(exact.size(), kThemeMaxBytes);
  EXPECT_TRUE(validate_theme(exact).ok());
  // Subtracting 1 instead gives one byte too many. The message still says 256KB for it because
  // sizes are shown in whole KB.
  std::string over = base + std::string(kThemeMaxBytes - base.size() - 1, 'x') + "\"}";
  auto refused = validate_theme(over);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "테마 파일이 너무 커요(256KB, 최대 256KB)");

  auto bad = validate_theme("{\"schema\":1,\n  nope}");
  ASSERT_FALSE(bad.ok());
  // The first line takes 12 bytes, its newline is the 13th, the two spaces are 14 and 15, and "n"
  // is 16. The "o" at 17 is the first byte that cannot continue "null".
  EXPECT_EQ(bad.error(), "JSON 이 아니에요: 17번째 바이트에서 읽지 못했어요");
}

TEST(ReduceThemeId, KeepsTheAllowedCharactersUpToForty) {
  EXPECT_EQ(reduce_theme_id("Dark Forest!"), "DarkForest");
  EXPECT_EQ(reduce_theme_id("a_b-c.d"), "a_b-cd");
  // Of the 46 characters only the first 40 stay, so the final z is lost.
  EXPECT_EQ(reduce_theme_id(std::string(45, 'k') + "z"), std::string(40, 'k'));
}

class ThemeStoreTest : public test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // Needs dir_, so the base SetUp has to run first.
    core_ = std::make_unique<Core>(dir_, config_defaults(), Journal{});
  }
  void TearDown() override {
    // Releases the Core before the base class tears down, in the reverse order of SetUp.
    core_.reset();
    TempDirTest::TearDown();
  }
  fs::path themes() const { return dir_ / "themes"; }

  test::FakeApp app_;
  std::unique_ptr<Core> core_;
};

TEST_F(ThemeStoreTest, StoresUnderTheReducedIdWithTheObjectUnchanged) {
  auto id = store_theme(dir_, R"({"schema":1,"id":"Dark Forest!","name":"숲","z":[1,2],"a":{}})");
  ASSERT_TRUE(id.ok()) << id.error();
  EXPECT_EQ(*id, "DarkForest");
  // Keys keep the order of the input instead of being sorted, the id stays unreduced inside the
  // file, and the indent is two spaces with no newline at the end.
  EXPECT_EQ(read(themes() / "DarkForest.json"),
            "{\n  \"schema\": 1,\n  \"id\": \"Dark Forest!\",\n  \"name\": \"숲\",\n  \"z\": [\n    1,\n    2\n  ],\n"
            "  \"a\": {}\n}");
  EXPECT_EQ(platform::list_dir(themes())->size(), 1u) << "no temporary file is left behind";

  auto refused = store_theme(dir_, theme(R"("x")"));
  EXPECT_FALSE(refused.ok());
}

TEST_F(ThemeStoreTest, ListingNeverMakesTheFolder) {
  EXPECT_EQ(list_themes(dir_), "[]");
  EXPECT_FALSE(fs::exists(themes()));
}

TEST_F(ThemeStoreTest, ListsValidJsonFilesSortedByIdThenText) {
  fs::create_directories(themes());
  write(themes() / "b.json", theme(R"("same")", R"(,"v":2)"));
  write(themes() / "a.json", theme(R"("same")", R"(,"v":1)"));
  write(themes() / "c.json", theme(R"("aa")"));
  write(themes() / "upper.JSON", theme(R"("upper")"));
  write(themes() / ".json", theme(R"("dotonly")"));
  write(themes() / "broken.json", "{");
  write(themes() / "builtin.json", theme(R"("joseon-court")"));
  fs::create_directories(themes() / "folder.json");
  // Three of the eight entries are themes to list: "aa" sorts first, and the two "same" themes are
  // ordered by their text, "v":1 before "v":2. Left out are the upper-case extension, the name
  // that is only an extension, the broken JSON, the built-in id and the folder.
  EXPECT_EQ(list_themes(dir_), "[" + theme(R"("aa")") + "," + theme(R"("same")", R"(,"v":1)") + "," +
                                   theme(R"("same")", R"(,"v":2)") + "]");
}

TEST_F(ThemeStoreTest, DeleteRemovesTheFileAndFallsBackFromTheChosenTheme) {
  ASSERT_TRUE(store_theme(dir_, theme(R"("Dark Forest!")")).ok());
  // The lock is a temporary that ends with this statement, so it is not held while delete_theme
  // runs.
  core_->config.lock()->themeId = "DarkForest";
  ASSERT_TRUE(delete_theme(*core_, app_.handle(), "Dark Forest!").ok());
  EXPECT_FALSE(fs::exists(themes() / "DarkForest.json"));
  EXPECT_EQ(core_->config.lock()->themeId, "fantasy-quarn");
  // Reads the settings back from disk, to show that the fallback was saved and not only changed in
  // memory.
  EXPECT_EQ(load_config(dir_).themeId, "fantasy-quarn");
  ASSERT_EQ(app_.emitted.size(), 2u);
  EXPECT_EQ(app_.emitted[0].event, "quarn://themes");
  EXPECT_EQ(app_.emitted[1].event, "quarn://prefs");
  EXPECT_EQ(app_.emitted[1].payload, "null");
}

// Storing cuts the 50 characters to 40 for the file name. Delete gets the full id and must cut it
// the same way, or the file would stay.
TEST_F(ThemeStoreTest, DeleteOfALongIdFindsTheFileTheStoreWrote) {
  std::string long_id = std::string(50, 'q');
  ASSERT_TRUE(store_theme(dir_, theme("\"" + long_id + "\"")).ok());
  ASSERT_TRUE(fs::exists(themes() / (std::string(40, 'q') + ".json")));
  ASSERT_TRUE(delete_theme(*core_, app_.handle(), long_id).ok());
  EXPECT_EQ(list_themes(dir_), "[]");
}

// A missing file counts as deleted, and both events are still sent, but a chosen theme with
// another id is left alone.
TEST_F(ThemeStoreTest, DeleteOfAMissingThemeSucceedsAndKeepsAnotherChoice) {
  core_->config.lock()->themeId = "other";
  ASSERT_TRUE(delete_theme(*core_, app_.handle(), "nothing").ok());
  EXPECT_EQ(core_->config.lock()->themeId, "other");
  EXPECT_EQ(app_.emitted.size(), 2u);
}

TEST_F(ThemeStoreTest, DeleteFailureIsReportedWithoutEvents) {
  // A folder with something in it stands where the theme file would be, so the removal fails
  // without any need to change permissions.
  fs::create_directories(themes() / "stuck.json" / "inside");
  auto deleted = delete_theme(*core_, app_.handle(), "stuck");
  EXPECT_FALSE(deleted.ok());
  EXPECT_TRUE(app_.emitted.empty());
}

}  // namespace
}  // namespace tv
