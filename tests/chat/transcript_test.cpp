// The transcript helpers: the message record, cuts, time stamps, tails and the file lookup.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chat/transcript.h"
#include "chat/transcript_fixture.h"
#include "chat/transcript_stream.h"
#include "core/core_fixture.h"

namespace tv::test {
namespace {

using chat::Json;
using chat::Msg;

TEST(TranscriptMsgTest, EveryKeyIsWrittenInOrder) {
  // The values stand in the order role, kind, text, tool, ts, error. The JSON is compared as text,
  // so the key order counts too, and a missing tool must appear as null instead of being left out.
  Msg result{"user", "result", "ok", std::nullopt, 5, true};
  Msg tool{"assistant", "tool", "ls", "Bash", 0, false};
  Json page = Json::object();
  chat::write_msgs(page, "messages", {result, tool});
  EXPECT_EQ(page.dump(),
            R"({"messages":[{"role":"user","kind":"result","text":"ok","tool":null,"ts":5,"error":true},)"
            R"({"role":"assistant","kind":"tool","text":"ls","tool":"Bash","ts":0,"error":false}]})");
  // No messages, not truncated, size 42, unchanged: the flag is written next to an empty list.
  chat::TranscriptPage unchanged{{}, false, 42, true};
  EXPECT_EQ(chat::transcript_page_json(unchanged).dump(),
            R"({"messages":[],"truncated":false,"size":42,"unchanged":true})");
}

TEST(TranscriptClipTest, CutsWholeCharactersAndCountsTheRest) {
  struct Case {
    std::string text;
    std::size_t limit;
    std::string want;
  };
  // The limit counts characters, not bytes: "가나다라마" is 15 bytes but five characters, so a limit of
  // 2 leaves 3 to report. "ab\xFF" and "c" are separate literals because the c would otherwise be
  // read as another hex digit.
  const std::vector<Case> cases = {
      {"abc", 3, "abc"},
      {"abcd", 3, "abc\n… (1자 더)"},
      {"가나다라마", 2, "가나\n… (3자 더)"},
      {"", 0, ""},
      {"ab\xFF" "c", 2, "ab\n… (2자 더)"},       // an invalid byte counts as one character
      {"a\xFF", 5, "a\xEF\xBF\xBD"},             // and comes out as U+FFFD
  };
  for (const Case& c : cases) EXPECT_EQ(chat::clip_with_count(c.text, c.limit), c.want) << c.text;
  // One character over the limit is enough to add the note.
  std::string long_text(20001, 'x');
  EXPECT_EQ(chat::clip_with_count(long_text, 20000), std::string(20000, 'x') + "\n… (1자 더)");
}

TEST(TranscriptTimeTest, ReadsRfc3339StampsOnly) {
  struct Case {
    Json line;
    std::uint64_t want;
  };
  // 0 stands for no usable stamp. 19:00:01.9999+09:00 is 10:00:01.9999 in UTC, and the fraction is
  // cut to 999 ms, not rounded up. A number, another key or a line that is not an object also
  // gives 0.
  const std::vector<Case> cases = {
      {{{"timestamp", "2025-06-01T10:00:01.250Z"}}, 1748772001250},
      {{{"timestamp", "2025-06-01T10:00:01Z"}}, 1748772001000},
      {{{"timestamp", "2025-06-01T19:00:01.9999+09:00"}}, 1748772001999},
      {{{"timestamp", "2025-06-01t10:00:01z"}}, 1748772001000},
      {{{"timestamp", "2024-02-29T00:00:00Z"}}, 1709164800000},
      {{{"timestamp", "2025-02-29T00:00:00Z"}}, 0},  // no such day
      {{{"timestamp", "2025-06-01T10:00:01"}}, 0},   // no zone
      {{{"timestamp", "2025-06-01 10:00"}}, 0},
      {{{"timestamp", "1969-12-31T23:59:59Z"}}, 0},  // before 1970
      {{{"timestamp", 1748772001250}}, 0},
      {{{"time", "2025-06-01T10:00:01Z"}}, 0},
      {Json::array(), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(chat::json_timestamp_ms(c.line), c.want) << c.line.dump();
}

// Half of a surrogate pair has no UTF-8 form, so it becomes U+FFFD and the rest of the line still
// parses, while a full pair becomes one four-byte character. A line that cannot be parsed comes
// back as a discarded value, so callers have to test for that.
TEST(TranscriptJsonLineTest, LoneSurrogateEscapesReadAsReplacement) {
  EXPECT_EQ(chat::parse_json_line(R"({"t":"a\ud83d"})")["t"], "a\xEF\xBF\xBD");
  EXPECT_EQ(chat::parse_json_line(R"({"t":"\udc00b"})")["t"], "\xEF\xBF\xBD" "b");
  EXPECT_EQ(chat::parse_json_line(R"({"t":"\ud83d\ude00"})")["t"], "\xF0\x9F\x98\x80");
  EXPECT_EQ(chat::parse_json_line(R"({"t":"\\ud83d"})")["t"], "\\ud83d");  // an escaped backslash, no escape
  EXPECT_TRUE(chat::parse_json_line(R"({"t":"cut off)").is_discarded());
  EXPECT_TRUE(chat::parse_json_line("").is_discarded());
}

class TranscriptFileTest : public TempDirTest {};

TEST_F(TranscriptFileTest, TailDropsThePartialFirstLineOnlyWhenCut) {
  fs::path file = dir_ / "t.jsonl";
  write(file, "aaa\nbbb\ncc");  // 10 bytes
  struct Case {
    std::uint64_t limit;
    std::string text;
    bool cut;
  };
  // The file has 10 bytes. Limit 9 starts at byte 1 and drops "aa\n". Limit 6 starts at byte 4 and
  // drops "bbb\n", although that line is whole.
  const std::vector<Case> cases = {
      {10, "aaa\nbbb\ncc", false},  // exactly the limit: whole
      {11, "aaa\nbbb\ncc", false},
      {9, "bbb\ncc", true},   // the window starts inside "aaa"
      {6, "cc", true},        // the window starts on "bbb"'s first byte: still a partial line
      {2, "", true},          // no line feed in the window
  };
  for (const Case& c : cases) {
    auto tail = chat::read_tail(file, c.limit);
    ASSERT_TRUE(tail) << tail.error();
    EXPECT_EQ(tail->text, c.text) << c.limit;
    EXPECT_EQ(tail->cut, c.cut) << c.limit;
    // The size is that of the whole file, not of the tail.
    EXPECT_EQ(tail->size, 10u);
  }
}

TEST_F(TranscriptFileTest, TailReplacesInvalidUtf8AndReportsMissingFiles) {
  fs::path file = dir_ / "t.jsonl";
  // C3 needs a continuation byte and 28 is none, so C3 is replaced and "(" stays. E2 82 is one
  // cut-off character and gives one replacement. ED A0 80 would encode a surrogate, which UTF-8
  // forbids, so its three bytes are replaced one by one.
  write(file, "\xC3\x28ok\n\xE2\x82\n\xED\xA0\x80z");
  auto tail = chat::read_tail(file, 100);
  ASSERT_TRUE(tail);
  EXPECT_EQ(tail->text, "\xEF\xBF\xBD(ok\n\xEF\xBF\xBD\n\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDz");
  auto missing = chat::read_tail(dir_ / "none.jsonl", 100);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "그런 파일이나 폴더가 없어요");
}

TEST_F(TranscriptFileTest, ClaudeTranscriptIsAPlainFileUnderAProjectsFolder) {
  const std::string id = "0f7c2a9e-1b2d-4c3e-8f40-5a6b7c8d9e01";
  fs::path first = dir_ / "a";
  fs::path second = dir_ / "b";
  fs::create_directories(first / "projects" / "-home-me-x" / (id + ".jsonl"));  // a folder: no
  fs::create_directories(first / "projects" / "-home-me-y");
  fs::create_symlink(dir_ / "elsewhere.jsonl", first / "projects" / "-home-me-y" / (id + ".jsonl"));  // a link: no
  write_bytes(dir_ / "elsewhere.jsonl", "x\n");
  write_bytes(second / "projects" / "-home-me-z" / (id + ".jsonl"), "x\n");
  write_bytes(second / "projects" / "deep" / "more" / "other.jsonl", "x\n");
  // The roots are searched in order, and neither a missing root nor one without a match ends the
  // search. The first root has the id just as a folder and as a link, so the result comes from the
  // second.
  auto found = chat::find_claude_transcript({dir_ / "missing", first, second}, id);
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, second / "projects" / "-home-me-z" / (id + ".jsonl"));
  EXPECT_FALSE(chat::find_claude_transcript({second}, "other"));  // only direct subfolders
}

TEST_F(TranscriptFileTest, IdsThatCouldLeaveTheFolderFindNothing) {
  // Each of these names a file that exists, reached through the id's own path parts.
  write_bytes(dir_ / "acct" / "projects" / "p" / "x.jsonl", "x\n");
  write_bytes(dir_ / "acct" / "projects" / "p" / "..jsonl", "x\n");
  write_bytes(dir_ / "acct" / "secret.jsonl", "x\n");
  write_bytes(dir_ / "acct" / "projects" / "p" / "a b.jsonl", "x\n");
  // The last id is built with an explicit length of 3. As a plain literal it would end at the zero
  // byte and become "x", which is a valid id.
  for (const std::string& id : std::vector<std::string>{"../secret", "p/x", "/x", ".", "", "a b", "x.", "x\n", std::string("x\0y", 3)}) {
    EXPECT_FALSE(chat::find_claude_transcript({dir_ / "acct"}, id)) << id;
    EXPECT_FALSE(chat::find_codex_log(dir_ / "acct", id, {"p"})) << id;
  }
  // The same layout does give a result for a plain id, so the refusals above are not due to a
  // folder that was not searched.
  EXPECT_TRUE(chat::find_claude_transcript({dir_ / "acct"}, "x"));
}

}  // namespace
}  // namespace tv::test
