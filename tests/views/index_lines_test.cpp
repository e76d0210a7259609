/*
 * Compares two ways of reading transcript lines: scan_transcript_lines runs once with the module's
 * IndexLineReader and once with a null reader, which leaves the parsing to nlohmann. Both runs
 * start from the same three goals, and the resulting FileIdx records must be equal as a whole.
 * Equality alone would also hold if both were wrong in the same way, so later tests pin the texts
 * and goal states and ask the reader directly which lines it takes. The reader is made before each
 * test and serves all its lines, so anything left over from one line could show up in the next.
 */
#include "views/index_lines.h"

#include <gtest/gtest.h>

#include "core/ids.h"
#include "core/journal.h"
#include "transcript_lines.h"
#include "views/scanner.h"

namespace tv::views {
namespace {

using test::stamp;

// One time for every line built by the helpers below, so that a difference between two records
// comes from the content.
const std::string kAt = stamp(10, 0, 0);

// Splices raw JSON text into the line without escaping it. That lets the cases hold what a JSON
// library would not write out, such as repeated keys, lone surrogates or broken syntax. The
// closing newline makes it a complete line.
std::string user(const std::string& rest) {
  return R"({"type":"user","sessionId":"s1",)" + rest + R"(,"timestamp":")" + kAt + "\"}\n";
}
std::string user_says(const std::string& content) { return user(R"("message":{"role":"user","content":)" + content + "}"); }
// The text in extra goes in front of the message field as it is, so it must bring its own trailing
// comma.
std::string reply(const std::string& content, const std::string& extra = "") {
  return R"({"type":"assistant","sessionId":"s1",)" + extra + R"("message":{"role":"assistant","content":)" + content +
         R"(},"timestamp":")" + kAt + "\"}\n";
}
// Wraps the raw input in a TaskUpdate call, which changes one goal of the list that scan() sets
// up.
std::string todo(const std::string& input) {
  return reply(R"([{"type":"tool_use","id":"t","name":"TaskUpdate","input":)" + input + "}]");
}

// The lines the index reads whole, each read by the module's reader and by nlohmann alone:
// the records must come out the same, whatever the line holds.
class IndexLinesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = make_index_line_reader();
    ASSERT_TRUE(made) << made.error();
    reader_ = std::move(*made);
  }

  // Scans the lines after a goal list of three with the ids "1", "3" and "0".
  FileIdx scan(const std::vector<std::string>& lines, IndexLineReader* reader) {
    FileIdx record;
    // The ids differ from the positions: id "3" is the second goal and id "0" the third. An update
    // that took the id as an index would change the wrong goal and be noticed.
    record.goals = {Goal{.id = "1", .text = "a", .status = "pending"}, Goal{.id = "3", .text = "b", .status = "pending"},
                    Goal{.id = "0", .text = "c", .status = "pending"}};
    // One call per line on the same record, so goals and events build up over the lines as in a
    // growing transcript.
    for (const std::string& line : lines) scan_transcript_lines(record, line, reader);
    return record;
  }

  // Hands back the record of the module's reader, so a caller can go on to check actual values
  // after the two were found equal. The label names the case in a failure.
  FileIdx expect_same(const std::vector<std::string>& lines, const std::string& label) {
    FileIdx fast = scan(lines, reader_.get());
    FileIdx plain = scan(lines, nullptr);
    EXPECT_EQ(fast, plain) << label;
    return fast;
  }

  std::unique_ptr<IndexLineReader> reader_;
};

TEST_F(IndexLinesTest, KeptLinesReadAsNlohmannReadsThem) {
  // Some cases sit on the edges of number types: 18446744073709551615 is the largest unsigned
  // 64-bit value, 100000000000000000000 lies beyond it, and 1e400 is beyond the range of a double.
  // The deep input nests 2000 arrays inside a field next to the ones that matter. The last group
  // is not valid JSON or not valid UTF-8, and there the two readers must agree as well.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"escapes", user_says(R"("tab\there \"quoted\" \/ \u00e9 \ud83d\ude00 \u0000 end")")},
      {"lone surrogate", user_says(R"("cut \ud83d here")")},
      {"lone low surrogate in a result",
       user(R"("message":{"role":"user","content":[{"type":"tool_result","is_error":true,"content":"x\udc00y"}]})")},
      {"text items", user_says(R"([{"type":"text","text":"one"},{"type":"image"},{"text":"no type"},5,{"type":"text","text":7},{"type":"text","text":"two"}])")},
      {"content named twice", user(R"("message":{"role":"user","content":"first","content":[{"type":"text","text":"last"}]})")},
      {"cwd named twice", user(R"("cwd":"/a","cwd":"/b","gitBranch":null,"message":{"role":"user","content":"hi"})")},
      {"cwd not a text", user(R"("cwd":5,"gitBranch":"dev","message":{"role":"user","content":"hi"})")},
      {"identity in a nested record", user(R"("meta":{"cwd":"/deep"},"message":{"role":"user","content":"hi"})")},
      {"results", user(R"("message":{"role":"user","content":[{"type":"tool_result","is_error":true,"content":[{"type":"text","text":"a"},{"text":"b"},"c",{"text":1}]},)"
                       R"({"type":"tool_result","is_error":"true","content":"not an error"},{"type":"tool_result","is_error":true},)"
                       R"({"type":"tool_result","is_error":true,"is_error":false,"content":"last flag wins"},)"
                       R"({"type":"tool_result","content":"User has answered your questions: \"db\"=\"pg\""}]})")},
      {"api error", reply(R"("Overloaded \u2014 retry")", R"("isApiErrorMessage":true,)")},
      {"questions", reply(R"([{"type":"tool_use","name":"AskUserQuestion","input":{"questions":[{"question":"Which?"}]}},)"
                          R"({"name":"AskUserQuestion","input":{"questions":[]}},{"name":"AskUserQuestion","input":{"questions":[5]}},)"
                          R"({"name":"AskUserQuestion","input":{"questions":[{"question":["x"]}]}},{"name":"AskUserQuestion"}])")},
      {"task id 3", todo(R"({"taskId":3,"status":"done","subject":"renamed"})")},
      {"task id 3.0", todo(R"({"taskId":3.0,"status":"done"})")},
      {"task id -0", todo(R"({"taskId":-0,"status":"done"})")},
      {"task id -0.0", todo(R"({"taskId":-0.0,"status":"done"})")},
      {"task id 1e2", todo(R"({"taskId":1e2,"status":"done"})")},
      {"task id past 64 bits", todo(R"({"taskId":100000000000000000000,"status":"done"})")},
      {"task id past doubles", todo(R"({"taskId":1e400,"status":"done"})")},
      {"task id largest unsigned", todo(R"({"taskId":18446744073709551615,"status":"deleted"})")},
      {"task id negative", todo(R"({"taskId":-3,"status":"done"})")},
      {"task id named twice", todo(R"({"taskId":"1","taskId":"3","status":"in_progress"})")},
      {"input named twice", reply(R"([{"type":"tool_use","name":"TaskUpdate","input":{"taskId":"1","status":"done"},"input":{"taskId":"0","status":"done"}}])")},
      {"to-do list", reply(R"([{"type":"tool_use","name":"TodoWrite","input":{"todos":[{"content":"a","status":"completed"},{"content":" ","activeForm":"b"},{},7,{"content":"c\n","status":"in_progress"}]}}])")},
      {"plan", reply(R"([{"type":"tool_use","name":"x__update_plan","input":{"items":[{"content":"p"},{"content":"q"}],"advance":true,"done":[2,2.0,"1",-1],"start":1}}])")},
      {"plan without object", reply(R"([{"type":"tool_use","name":"update_plan","input":[1,2]}])")},
      {"tool use without input", reply(R"([{"type":"tool_use","name":"TodoWrite"},{"type":"text","name":"TodoWrite","input":{"todos":[]}}])")},
      {"deep input", todo(R"({"taskId":"1","status":"done","x":)" + std::string(2000, '[') + std::string(2000, ']') + "}")},
      {"byte order mark", "\xEF\xBB\xBF" + user_says(R"("after a mark")")},
      {"trailing carriage return",
       [] {
         std::string line = user_says(R"("windows")");
         // The index size() - 1 is that of the final newline, so the carriage return lands just
         // before it and the line ends in CR LF.
         line.insert(line.size() - 1, "\r");
         return line;
       }()},
      {"array of a line", "[" + user_says(R"("in an array")").substr(0, user_says(R"("in an array")").size() - 1) + "]\n"},
      {"cut", user_says(R"("never closed)")},
      {"trailing comma", user_says(R"("x",)")},
      {"raw tab", user_says("\"a\tb\"")},
      {"bad utf-8", user_says("\"\xff\xfe\"")},
      {"encoded surrogate", user_says("\"\xed\xa0\x80\"")},
  };
  // Each case is scanned alone on a new record, so a broken line cannot hide the effect of
  // another.
  for (const auto& [label, line] : cases) expect_same({line}, label);
}

TEST_F(IndexLinesTest, WhatBothReadersTake) {
  // The module reads the first; the lone surrogate is left to nlohmann, which mends it.
  EXPECT_TRUE(reader_->prompt(user_says(R"("a")")));
  EXPECT_FALSE(reader_->prompt(user_says(R"("cut \ud83d here")")));
  FileIdx escaped = expect_same({user_says(R"("a \"b\" \u00e9\ud83d\ude00")")}, "escapes");
  ASSERT_EQ(escaped.events.size(), 1u);
  EXPECT_EQ(escaped.events[0].text, "a \"b\" é😀");
  FileIdx lone = expect_same({user_says(R"("cut \ud83d here")")}, "lone");
  ASSERT_EQ(lone.events.size(), 1u);
  // The three bytes are U+FFFD in UTF-8: the lone surrogate becomes one replacement character and
  // the text around it stays.
  EXPECT_EQ(lone.events[0].text, "cut \xEF\xBF\xBD here");
  // With a repeated key the last value counts, both at the top level and inside the message.
  FileIdx twice = expect_same({user(R"("cwd":"/a","cwd":"/b","message":{"role":"user","content":"x","content":"y"})")}, "twice");
  EXPECT_EQ(twice.cwd, "/b");
  ASSERT_EQ(twice.events.size(), 1u);
  EXPECT_EQ(twice.events[0].text, "y");
  // The numbers are matched with the text ids: 3 finds the goal "3" at position 1, and -0 finds
  // the goal "0" at position 2. The status "done" is stored as "completed".
  FileIdx goals = expect_same({todo(R"({"taskId":3,"status":"done"})"), todo(R"({"taskId":-0,"status":"in_progress"})")}, "ids");
  EXPECT_EQ(goals.goals[1].status, "completed");
  EXPECT_EQ(goals.goals[2].status, "in_progress");
}

TEST_F(IndexLinesTest, HugeLinesReadTheSame) {
  std::string big((4 << 20) + 4096, 'b');  // past the reader's shared parser
  // The key-like word stands at the very end, some four million characters behind the place where
  // the kept text is cut.
  std::string line = user(R"("message":{"role":"user","content":[{"type":"tool_result","is_error":true,"content":")" + big +
                          R"( sk-0123456789abcdefgh"}]})");
  // Asks the reader directly: were it to refuse the line, the comparison below would still pass,
  // with nlohmann on both sides.
  EXPECT_TRUE(reader_->tool_results(line));
  FileIdx record = expect_same({line, user_says(R"("small after it")")}, "huge");
  ASSERT_EQ(record.events.size(), 2u);
  EXPECT_EQ(record.events[0].text, std::string(240, 'b') + "…");
  // A small line after the huge one shows that the same reader goes on working.
  EXPECT_EQ(record.events[1].text, "small after it");
}

// Long texts are masked only as far as they are kept: the cut must be that of masking the
// whole text, also where a secret, wide characters or blanks meet the cut.
TEST_F(IndexLinesTest, KeptTextsAreCutAsIfMaskedWhole) {
  // The texts are laid out around a cut at 240 characters. In the first the secret covers
  // positions 231 to 251 and so crosses the cut; in the second the password option starts at 251,
  // just behind it. In the third the secret alone is longer than the limit, so masking can move
  // the words after it to the front. The fourth begins with more blanks than the limit.
  const std::vector<std::string> texts = {
      std::string(230, 'a') + " sk-0123456789abcdefgh " + std::string(600, 'z'),
      std::string(250, 'a') + " --password hunter2 " + std::string(600, 'z'),
      "--password " + std::string(400, 'p') + " rest " + std::string(300, 'r'),
      std::string(400, ' ') + "start " + std::string(300, 'x') + " end",
      [] {
        std::string korean;
        // Each round adds two characters but four bytes, so a cut that counted bytes would fall
        // far too early.
        for (int i = 0; i < 400; ++i) korean += "가 ";
        return korean;
      }(),
      "Bearer " + std::string(2000, 't') + " tail",
      std::string(1000, 'w'),
  };
  for (const std::string& text : texts) {
    nlohmann::ordered_json content = nlohmann::ordered_json::array({{{"type", "tool_result"}, {"is_error", true}, {"content", text}}});
    // The label takes 40 bytes, which for the Korean text is ten whole rounds and splits no
    // character.
    FileIdx record = expect_same({test::user_line(content, kAt)}, text.substr(0, 40));
    ASSERT_EQ(record.events.size(), 1u) << text.substr(0, 40);
    // The expected text is made the slow way, by masking everything first and cutting afterwards.
    EXPECT_EQ(record.events[0].text, truncate_chars(redact_secrets(text), kEventLimit)) << text.substr(0, 40);
  }
}

}  // namespace
}  // namespace tv::views
