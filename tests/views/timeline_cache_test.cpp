/*
 * Pins down the cache's JSON text and how strictly it is read back. A map of paths to FileIdx
 * records goes through cache_text and returns through parse_cache, which gives either the complete
 * map or nothing, so one faulty record costs the whole file. The tables mark out that line:
 * unknown keys and a path named twice are allowed, while a missing required key, a wrong type or a
 * key repeated inside an object is not. The last test does the same round trip on disk with
 * save_cache and load_cache.
 */
#include "views/timeline_cache.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "core/core_fixture.h"

namespace tv::views {
namespace {

namespace fs = std::filesystem;

// The values differ from the defaults, so a field lost in writing or reading shows up as an
// unequal record. first is negative to prove the sign survives, the titles hold text beyond ASCII,
// and the event has quotation marks that need escaping.
FileIdx full_entry() {
  FileIdx f;
  f.offset = 4096;
  f.sid = "abc";
  f.cwd = "/w/app";
  f.branch = "main";
  f.title = "제목";
  f.ai_title = "ai";
  f.account = "기본";
  f.first = -5;
  f.last = 1772532000000;
  f.spans = {{1, 2}, {3, 4}};
  f.events = {Ev{.ts = 7, .k = "prompt", .text = "hi \"there\""}};
  f.goals = {Goal{.id = "1", .text = "g", .status = "pending"}};
  f.goals_at = 9;
  f.goal_seq = 2;
  return f;
}

TEST(TimelineCacheTest, WritesCompactRecordsInKeyOrderAndReadsThemBack) {
  // An empty index is still a valid document with its version, not an empty text, which
  // parse_cache refuses.
  EXPECT_EQ(cache_text({}), R"({"version":3,"files":{}})");
  IndexFiles files{{"/h/.claude/projects/p/abc.jsonl", full_entry()}};
  std::string text = cache_text(files);
  // Compared as exact text, so a change of key order, spacing or escaping fails here even if the
  // result would still parse to the same records. Spans are written as bare pairs, and text beyond
  // ASCII stays unescaped.
  EXPECT_EQ(text, R"({"version":3,"files":{"/h/.claude/projects/p/abc.jsonl":{"offset":4096,"sid":"abc","cwd":"/w/app",)"
                  R"("branch":"main","title":"제목","ai_title":"ai","account":"기본","first":-5,"last":1772532000000,)"
                  R"("spans":[[1,2],[3,4]],"events":[{"ts":7,"k":"prompt","text":"hi \"there\""}],)"
                  R"("goals":[{"id":"1","text":"g","status":"pending"}],"goals_at":9,"goal_seq":2}}})");
  std::optional<IndexFiles> back = parse_cache(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, files);
}

TEST(TimelineCacheTest, OptionalFieldsMayBeMissingAndUnknownOnesAreDropped) {
  // Unknown keys stand at two levels, "extra" beside "files" and "future" inside a record. The
  // record leaves out ai_title, goals, goals_at and goal_seq, which then read as empty or 0.
  std::string text = R"({"version":3,"extra":1,"files":{"/p/a.jsonl":{"offset":1,"sid":"s","cwd":"","branch":"",)"
                     R"("title":"","account":"a","first":0,"last":0,"spans":[],"events":[],"future":{"x":1}}}})";
  std::optional<IndexFiles> files = parse_cache(text);
  ASSERT_TRUE(files);
  const FileIdx& f = files->at("/p/a.jsonl");
  EXPECT_EQ(f.ai_title, "");
  EXPECT_TRUE(f.goals.empty());
  EXPECT_EQ(f.goals_at, 0);
  EXPECT_EQ(f.goal_seq, 0u);
  // Nothing of an unknown key is kept for writing, so loading and saving a cache loses it.
  EXPECT_EQ(cache_text(*files).find("future"), std::string::npos);
}

TEST(TimelineCacheTest, AnyFaultRejectsTheWholeFile) {
  // The smallest record that is accepted; no_events is the same without its "events", which makes
  // it invalid.
  const std::string entry = R"({"offset":1,"sid":"s","cwd":"","branch":"","title":"","account":"a","first":0,"last":0,"spans":[],"events":[]})";
  const std::string no_events = R"({"offset":1,"sid":"s","cwd":"","branch":"","title":"","account":"a","first":0,"last":0,"spans":[]})";
  // The faults range from the frame to single values: a wrong, missing, repeated or quoted
  // version, a sound record beside one without events, a negative offset, a fraction as time, a
  // span of one number, and an event or goal lacking a member. 4294967296 is 2^32, one more than
  // an unsigned 32-bit goal_seq can hold. The last three are a path that is not UTF-8, a cut
  // document and an empty text.
  const std::vector<std::string> bad = {
      R"({"version":2,"files":{}})",
      R"({"files":{}})",
      R"({"version":3})",
      R"({"version":3,"version":3,"files":{}})",
      R"({"version":"3","files":{}})",
      R"({"version":3,"files":{"/a":)" + entry + R"(,"/b":)" + no_events + "}}",
      R"({"version":3,"files":{"/a":{"offset":-1,"sid":"s","cwd":"","branch":"","title":"","account":"a","first":0,"last":0,"spans":[],"events":[]}}})",
      R"({"version":3,"files":{"/a":{"offset":1,"offset":2,"sid":"s","cwd":"","branch":"","title":"","account":"a","first":0,"last":0,"spans":[],"events":[]}}})",
      R"({"version":3,"files":{"/a":{"offset":1,"sid":"s","cwd":"","branch":"","title":"","account":"a","first":0.5,"last":0,"spans":[],"events":[]}}})",
      R"({"version":3,"files":{"/a":{"offset":1,"sid":"s","cwd":"","branch":"","title":"","account":"a","first":0,"last":0,"spans":[[1]],"events":[]}}})",
      R"({"version":3,"files":{"/a":{"offset":1,"sid":"s","cwd":"","branch":"","title":"","account":"a","first":0,"last":0,"spans":[],"events":[{"ts":1,"k":"prompt"}]}}})",
      R"({"version":3,"files":{"/a":{"offset":1,"sid":"s","cwd":"","branch":"","title":"","account":"a","first":0,"last":0,"spans":[],"events":[],"goals":[{"id":"1","text":"t"}]}}})",
      R"({"version":3,"files":{"/a":{"offset":1,"sid":"s","cwd":"","branch":"","title":"","account":"a","first":0,"last":0,"spans":[],"events":[],"goal_seq":4294967296}}})",
      "{\"version\":3,\"files\":{\"/a\xff\":" + entry + "}}",
      R"({"version":3,"files":{})",
      "",
  };
  for (const std::string& text : bad) EXPECT_FALSE(parse_cache(text)) << text;
  // A path named twice keeps its later value.
  std::string later = R"({"version":3,"files":{"/a":)" + entry + R"(,"/a":)" +
                      R"({"offset":9,"sid":"s","cwd":"","branch":"","title":"","account":"a","first":0,"last":0,"spans":[],"events":[]}}})";
  std::optional<IndexFiles> files = parse_cache(later);
  ASSERT_TRUE(files);
  EXPECT_EQ(files->at("/a").offset, 9u);
}

// Records are read as the text is checked; only the last record of a path counts, but a
// repeated key anywhere spoils the file, and members of unknown keys are never taken as ours.
TEST(TimelineCacheTest, ReadsRecordsInPlaceWithTheLastOfAPathCounting) {
  // Ends with a comma, so the pieces below can go on with spans and events and still form one
  // object.
  const std::string head = R"("offset":1,"sid":"s","cwd":"","branch":"","title":"","account":"a","first":0,"last":0,)";
  const std::string good = "{" + head + R"("spans":[[1,2]],"events":[{"ts":1,"k":"prompt","text":"t"}]})";
  const std::string broken = "{" + head + R"("spans":[[1]],"events":[]})";
  std::string many_keys;
  // Twenty distinct keys, u0 to u19, again ending with a comma so that one more can follow. Adding
  // "u3" repeats a key and spoils the file; adding "u99" does not, which shows the check also
  // works in an object with many keys.
  for (int i = 0; i < 20; ++i) many_keys += "\"u" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  struct Case {
    std::string files;
    bool accepted;
  };
  // A record of the wrong shape is forgiven if a good one for the same path follows, but not if it
  // comes last. A key repeated inside the replaced record is not forgiven. Members named "events",
  // "spans" or "ts" inside an unknown key may have any shape, while an object given as an event's
  // own text is refused.
  const std::vector<Case> cases = {
      {R"("/a":)" + broken + R"(,"/a":)" + good, true},
      {R"("/a":)" + good + R"(,"/a":)" + broken, false},
      {R"("/a":7,"/a":)" + good, true},
      {R"("/a":)" + good + R"(,"/a":[])", false},
      {R"("/a":{"offset":1,"offset":1},"/a":)" + good, false},
      {R"("/a":{)" + head + R"("future":{"events":5,"spans":{"x":[1]}},"spans":[],"events":[]})", true},
      {R"("/a":{)" + head + R"("events":[{"ts":1,"k":"p","text":"t","more":{"ts":"x"}}],"spans":[]})", true},
      {R"("/a":{)" + head + R"("future":{)" + many_keys + R"("u3":1},"spans":[],"events":[]})", false},
      {R"("/a":{)" + head + R"("future":{)" + many_keys + R"("u99":1},"spans":[],"events":[]})", true},
      {R"("/a":{)" + head + R"("spans":[],"events":[{"ts":1,"k":"p","text":{"t":"x"}}]})", false},
  };
  for (const Case& c : cases) {
    std::string text = R"({"version":3,"files":{)" + c.files + "}}";
    std::optional<IndexFiles> files = parse_cache(text);
    EXPECT_EQ(files.has_value(), c.accepted) << text;
    // Holds for the accepted cases where the good record comes second. Exactly one event shows
    // that its values were taken and that nothing from the earlier one was mixed in.
    if (files && c.files.ends_with(good)) {
      EXPECT_EQ(files->at("/a").events.size(), 1u) << text;
    }
  }
}

class TimelineCacheFileTest : public test::TempDirTest {};

TEST_F(TimelineCacheFileTest, SavesWholeForTheUserOnly) {
  fs::path path = dir_ / "timeline-cache.json";
  // A cache that doesn't exist yet loads as no value, just like one that can't be parsed.
  EXPECT_FALSE(load_cache(path));
  IndexFiles files{{"/p/a.jsonl", full_entry()}};
  ASSERT_TRUE(save_cache(path, files).ok());
  struct stat info{};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // The mask leaves only the permission bits: read and write for the owner, nothing for group or
  // others, since the cache holds prompt texts.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(load_cache(path), files);
  // The cache must be the one entry in the directory, so a helper file left behind by the save
  // would fail here.
  for (const auto& item : fs::directory_iterator(dir_)) EXPECT_EQ(item.path().filename(), "timeline-cache.json");
}

}  // namespace
}  // namespace tv::views
