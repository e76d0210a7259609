/*
 * Checks how the diary is turned into JSON and back, how a rebuilt diary is merged into the stored
 * one, and how the file is loaded and saved. The order is load, merge, save: loading also notes
 * whether the file was unreadable, and saving uses that note together with the stored days. An
 * unreadable file is therefore moved aside rather than overwritten, and an unchanged diary is not
 * written again. The file tests work in a temporary directory and pass the time in, so that the
 * name of a moved copy can be predicted.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/core_fixture.h"
#include "platform/platform.h"
#include "usage/diary_store.h"
#include "views/timeline_fixture.h"

namespace tv::usage {
namespace {

namespace fs = std::filesystem;

// The points are a fixed number and not worked out from the other fields, since storing must hand
// back what it was given. Fields not set here stay at zero.
Day day(std::string date, std::int64_t work) {
  Day d;
  d.date = std::move(date);
  d.workMs = work;
  d.prompts = 2;
  d.folders = {{"app", work}};
  d.titles = {"fix it"};
  d.xp = 7;
  return d;
}

// One bad value refuses the whole text instead of dropping a single day, so a partly read diary
// cannot pass for a complete one.
TEST(DiaryParse, WhatReadsAndWhatMakesTheWholeFileUnreadable) {
  struct Case {
    const char* name;
    std::string text;
    bool reads;
  } cases[] = {
      {"object", R"({"version":1,"days":{"2026-01-02":{"date":"2026-01-02","workMs":5}}})", true},
      {"array form", R"( [1,{"2026-01-02":{"date":"2026-01-02"}}] )", true},
      {"other keys skipped", R"({"x":0,"version":1,"days":{}})", true},
      {"version 2", R"({"version":2,"days":{}})", false},
      {"no days", R"({"version":1})", false},
      {"repeated top key", R"({"version":1,"version":1,"days":{}})", false},
      {"repeated day key", R"({"version":1,"days":{"d":{"workMs":1,"workMs":2}}})", false},
      {"folder of three", R"({"version":1,"days":{"d":{"folders":[["a",1,2]]}}})", false},
      {"folder ms as text", R"({"version":1,"days":{"d":{"folders":[["a","1"]]}}})", false},
      {"prompts beyond u32", R"({"version":1,"days":{"d":{"prompts":4294967296}}})", false},
      {"negative count", R"({"version":1,"days":{"d":{"prompts":-1}}})", false},
      {"fraction", R"({"version":1,"days":{"d":{"workMs":1.5}}})", false},
      {"trailing text", R"({"version":1,"days":{}} x)", false},
      {"not UTF-8", "{\"version\":1,\"days\":{\"d\":{\"titles\":[\"\xff\"]}}}", false},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_diary(c.text).has_value(), c.reads) << c.name;
}

// Read in one linear pass: a parser that walks the parent at every closing bracket would take
// hours over this day's folders.
TEST(DiaryParse, ADayOfManySmallFoldersIsRead) {
  // Walking the folders already read at each closing bracket would take about 300,000 × 150,000 =
  // 45 billion steps.
  constexpr int kFolders = 300'000;
  std::string text = R"({"version":1,"days":{"2026-01-02":{"date":"2026-01-02","folders":[)";
  for (int i = 0; i < kFolders; ++i) text += (i ? ",[\"p" : "[\"p") + std::to_string(i) + "\"," + std::to_string(i) + "]";
  text += "]}}}";
  auto diary = parse_diary(text);
  ASSERT_TRUE(diary.has_value());
  const Day& d = diary->at("2026-01-02");
  ASSERT_EQ(d.folders.size(), static_cast<std::size_t>(kFolders));
  EXPECT_EQ(d.folders.back(), (std::pair<std::string, std::int64_t>{"p299999", 299'999}));

  // The text ends in three closing braces, for the day, the days and the whole. Inserting before
  // them puts the second "date" inside the day, after its folders.
  text.insert(text.size() - 3, R"(,"date":"again")");  // a repeated key after all of them
  EXPECT_FALSE(parse_diary(text).has_value());
}

TEST(DiaryParse, MissingFieldsReadAsZeroAndUnknownOnesAreDropped) {
  auto diary = parse_diary(R"({"version":1,"days":{"2026-01-02":{"date":"2026-01-02","workMs":5,"mood":"good"}}})");
  ASSERT_TRUE(diary);
  Day expected;
  expected.date = "2026-01-02";
  expected.workMs = 5;
  EXPECT_EQ(diary->at("2026-01-02"), expected);
  // An unknown field is lost for good once the diary is written back.
  EXPECT_EQ(diary_json(*diary).find("mood"), std::string::npos);
}

TEST(DiaryJson, CompactWithKeysInTableOrder) {
  Diary d{{"2026-01-02", day("2026-01-02", 60)}};
  EXPECT_EQ(diary_json(d),
            R"({"version":1,"days":{"2026-01-02":{"date":"2026-01-02","workMs":60,"prompts":2,"questions":0,)"
            R"("errors":0,"decisions":0,"allowed":0,"denied":0,"commits":0,"sessions":0,"folders":[["app",60]],)"
            R"("titles":["fix it"],"first":0,"last":0,"xp":7}}})");
  EXPECT_EQ(parse_diary(diary_json(d)), std::optional<Diary>(d));
}

TEST(DiaryMerge, NoDayIsLostAndRecentRebuiltDaysHold) {
  // Dates written as year, month and day sort as text in calendar order, so a plain string serves
  // as the cut.
  const std::string cut = "2026-09-22";
  Diary stored{
      {"2026-01-01", day("2026-01-01", 100)},  // long past: stays forever
      {"2026-09-21", day("2026-09-21", 100)},  // before the cut: only partly rebuilt, the stored day stays
      {"2026-11-20", day("2026-11-20", 100)},  // rebuild has nothing: transcripts gone, kept
      {"2026-12-01", day("2026-12-01", 100)},  // both: the rebuilt day holds
  };
  Diary rebuilt{
      {"2026-09-20", day("2026-09-20", 1)},
      {"2026-09-21", day("2026-09-21", 1)},
      {"2026-12-01", day("2026-12-01", 5)},
      {"2026-12-19", day("2026-12-19", 5)},
  };
  Diary merged = merge_diary(stored, rebuilt, cut);
  std::map<std::string, std::int64_t> work;
  for (const auto& [date, d] : merged) work[date] = d.workMs;
  // From the cut on, the rebuilt day wins even with less work: 5 replaces 100 on December 1.
  // Before the cut a rebuilt day just fills a gap, as on September 20, while the stored 100 of
  // September 21 stays.
  EXPECT_EQ(work, (std::map<std::string, std::int64_t>{{"2026-01-01", 100}, {"2026-09-20", 1}, {"2026-09-21", 100},
                                                        {"2026-11-20", 100}, {"2026-12-01", 5}, {"2026-12-19", 5}}));
}

class DiaryFileTest : public test::TempDirTest {
 protected:
  fs::path file() const { return dir_ / "diary.json"; }
  std::vector<std::string> broken_copies() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) {
      std::string n = e.path().filename().string();
      if (n.starts_with("diary.json.broken-")) names.push_back(n);
    }
    return names;
  }
  const std::int64_t now = 1'797'748'200'000;  // 2026-12-20 15:30 +09:00
};

TEST_F(DiaryFileTest, NothingToSaveWritesNothingAndDaysCreateThePrivateFile) {
  // A missing file counts as an empty diary and not as a broken one, so there is nothing to move
  // aside.
  StoredDiary none = load_diary(dir_);
  EXPECT_FALSE(none.broken);
  save_diary(dir_, none, {}, now);
  EXPECT_FALSE(fs::exists(file()));
  Diary days{{"2026-12-20", day("2026-12-20", 9)}};
  save_diary(dir_, none, days, now);
  EXPECT_EQ(read(file()), diary_json(days));
  // The file may be read and written by its owner and by nobody else. The mask leaves bits outside
  // the ordinary permissions out of the comparison.
  EXPECT_EQ(fs::status(file()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_FALSE(fs::exists(dir_ / "diary.json.tmp"));
}

TEST_F(DiaryFileTest, AnUnchangedDiaryLeavesTheFileUntouched) {
  Diary days{{"2026-12-20", day("2026-12-20", 9)}};
  write(file(), diary_json(days));
  auto old = fs::file_time_type::clock::now() - std::chrono::hours(48);
  // Set two days back, so that any rewrite would show as a newer time.
  fs::last_write_time(file(), old);
  StoredDiary stored = load_diary(dir_);
  ASSERT_EQ(stored.days, days);
  // The merge yields the days that are already stored, and this equality is what lets the save
  // skip the write.
  save_diary(dir_, stored, merge_diary(stored.days, days, "2026-09-22"), now);
  EXPECT_EQ(fs::last_write_time(file()), old);
}

TEST_F(DiaryFileTest, AnUnreadableFileIsMovedAsideBeforeTheSave) {
  // The copy is named after local time, so the zone must be fixed for 15:30 to appear as 153000.
  test::LocalZone zone("Asia/Seoul");
  // The first text is sound JSON of a version that is not read, the second is not JSON at all.
  // Both must be kept byte for byte.
  for (std::string text : {std::string(R"({"version":2,"days":{"2020-01-01":{}}})"), std::string("{broken")}) {
    write(file(), text);
    StoredDiary stored = load_diary(dir_);
    EXPECT_TRUE(stored.broken);
    EXPECT_TRUE(stored.days.empty());
    save_diary(dir_, stored, {}, now);  // nothing to save: the file stays where it is
    EXPECT_EQ(read(file()), text);
    Diary days{{"2026-12-20", day("2026-12-20", 9)}};
    save_diary(dir_, stored, days, now);
    EXPECT_EQ(read(dir_ / "diary.json.broken-20261220-153000"), text);
    EXPECT_EQ(read(file()), diary_json(days));
    // Both rounds use the same moment and thus the same copy name, so the first copy has to go
    // before the second round.
    fs::remove(dir_ / "diary.json.broken-20261220-153000");
  }
  // With the expected copies removed, anything left would be one made under another name.
  EXPECT_TRUE(broken_copies().empty());
}

}  // namespace
}  // namespace tv::usage
