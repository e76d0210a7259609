#include "views/line_marks.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>
#include <string>
#include <utility>

namespace tv::views {
namespace {

bool found_by_search(std::string_view line, std::string_view pattern) {
  return ::memmem(line.data(), line.size(), pattern.data(), pattern.size()) != nullptr;
}

const std::array<std::pair<Mark, std::string_view>, 22> kPatterns = {{
    {Mark::typeAssistant, "\"type\":\"assistant\""},
    {Mark::roleAssistant, "\"role\":\"assistant\""},
    {Mark::typeUser, "\"type\":\"user\""},
    {Mark::roleUser, "\"role\":\"user\""},
    {Mark::customTitle, "\"customTitle\""},
    {Mark::aiTitle, "\"aiTitle\""},
    {Mark::sidechain, "\"isSidechain\":true"},
    {Mark::toolResult, "\"tool_result\""},
    {Mark::isError, "\"is_error\":true"},
    {Mark::isMeta, "\"isMeta\":true"},
    {Mark::compactSummary, "\"isCompactSummary\":true"},
    {Mark::apiError, "\"isApiErrorMessage\":true"},
    {Mark::name, "\"name\":\""},
    {Mark::askUserQuestion, "\"name\":\"AskUserQuestion\""},
    {Mark::todoWrite, "\"name\":\"TodoWrite\""},
    {Mark::taskCreate, "\"name\":\"TaskCreate\""},
    {Mark::taskUpdate, "\"name\":\"TaskUpdate\""},
    {Mark::updatePlan, "update_plan\""},
    {Mark::cwdKey, "\"cwd\""},
    {Mark::gitBranchKey, "\"gitBranch\""},
    {Mark::sessionIdKey, "\"sessionId\""},
    {Mark::sessionIdTwice, ""},  // checked by count below
}};

// Read up to its feed, with more text after it, the line gives its own marks: none of the
// next line's patterns, nor one glued across the feed.
void expect_same_before_the_feed(const std::string& line, const LineMarks& marks) {
  const std::string next = "\"type\":\"assistant\",\"sessionId\":\"x\",\"timestamp\":\"2026\",update_plan\"";
  for (const std::string& after : {std::string("\n"), "\n" + next, "\n" + next + "\n" + next}) {
    FedLine fed = line_marks_to_feed(line + after);
    ASSERT_EQ(fed.feed, line.size()) << line;
    EXPECT_EQ(fed.marks.found, marks.found) << line;
    EXPECT_EQ(fed.marks.timestamp, marks.timestamp) << line;
    EXPECT_EQ(fed.marks.sessionId, marks.sessionId) << line;
  }
  EXPECT_EQ(line_marks_to_feed(line).feed, std::string_view::npos) << line;
}

// What the one pass must say about a line: exactly what a search of the whole line says.
void expect_same_as_searches(const std::string& line) {
  LineMarks marks = line_marks(line);
  for (const auto& [mark, pattern] : kPatterns) {
    if (pattern.empty()) continue;
    EXPECT_EQ(marks.has(mark), found_by_search(line, pattern)) << pattern << " in [" << line << "]";
  }
  std::size_t first = line.find("\"sessionId\"");
  bool twice = first != std::string::npos && line.find("\"sessionId\"", first + 1) != std::string::npos;
  EXPECT_EQ(marks.has(Mark::sessionIdTwice), twice) << line;
  EXPECT_EQ(marks.sessionId, first) << line;
  EXPECT_EQ(marks.timestamp, line.rfind("\"timestamp\":\"")) << line;
  expect_same_before_the_feed(line, marks);
}

TEST(LineMarksTest, TrickyLinesGiveWhatWholeLineSearchesGive) {
  const std::vector<std::string> lines = {
      "",
      "\"",
      "update_plan\"",  // the pattern at the very start: its quotation mark sits at 11
      "pdate_plan\"",
      "\"name\":\"name\":\"TodoWrite\"",
      "\"timestamp\":\"timestamp\":\"2026\"",  // two that share a quotation mark
      "\"type\":\"user",                       // cut at the end of the line
      "\"is_error\":tru",
      "\"isSidechain\":false,\"isSidechain\":true",
      "\\\"type\\\":\\\"assistant\\\"",  // escaped inside a text: no match
      "{\"sessionId\":\"a\",\"x\":\"sessionId\"}",
      std::string(63, 'x') + "\"type\":\"assistant\"",  // across the 64-byte blocks
      std::string(60, '"') + "\"role\":\"assistant\"" + std::string(70, '"'),
      std::string(127, ' ') + "\"aiTitle\"",
      // Patterns cut or ending right at the line's end, shorter and longer than eight bytes.
      "\"cwd\"",
      "\"cwd",
      "\"type\":\"",
      "\"type\":\"assistan",
      "x\"name\":\"TodoWrit",
      // A carriage return before the feed, UTF-8 beside the quotation marks, bytes past 0x7f.
      "{\"type\":\"user\",\"aiTitle\":\"\xea\xb0\x80\"}\r",
      "\xea\xb0\x80\"role\":\"user\"\xea\xb0\x80",
      "\"\xff\"\x80\"t\xe2\x80\xa6\"",
      // Escaped quotation marks, and a pattern that begins on one.
      "{\"text\":\"say \\\"hi\\\" \\\"cwd\\\"\",\"cwd\":\"/w\"}",
      // Across the 32-byte halves and the end of the last whole block.
      std::string(31, 'x') + "\"isApiErrorMessage\":true" + std::string(40, 'y'),
      std::string(95, 'x') + "\"sessionId\":\"s\",\"sessionId\"",
      std::string(60, 'x') + "\"timestamp\":\"2026\"",
      std::string(4000, 'z') + "\"name\":\"TaskUpdate\"" + std::string(4000, 'z') + "update_plan\"",
      // A quotation mark at a block's last byte, and lines that fill whole blocks.
      std::string(63, 'x') + "\"",
      std::string(45, 'x') + "\"sessionId\"" + std::string(8, 'x'),
      std::string(128, '"'),
  };
  for (const std::string& line : lines) expect_same_as_searches(line);
}

// Lines glued from the patterns, their pieces, quotation marks and filler, cut anywhere.
TEST(LineMarksTest, GeneratedLinesGiveWhatWholeLineSearchesGive) {
  std::vector<std::string> pieces = {"\"", "\"\"", ":", "true", "x", "   ", "update_plan", "\"timestamp\":\"",
                                     std::string(40, 'w'), "\\\"", "\xe2\x80\xa6", "\"t", "\"n", "\"i", "\"s"};
  for (const auto& [mark, pattern] : kPatterns) {
    if (pattern.empty()) continue;
    pieces.emplace_back(pattern);
    pieces.emplace_back(pattern.substr(0, pattern.size() / 2));
    pieces.emplace_back(pattern.substr(pattern.size() / 2));
  }
  std::mt19937 random(20261220);
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
  std::uniform_int_distribution<int> count(1, 30);
  for (int round = 0; round < 5000; ++round) {
    std::string line;
    for (int n = count(random); n > 0; --n) line += pieces[pick(random)];
    line.resize(std::uniform_int_distribution<std::size_t>(0, line.size())(random));
    expect_same_as_searches(line);
    if (HasFailure()) return;
  }
}

TEST(LineMarksTest, WordSearchFindsTheWordAnywhere) {
  const std::string word = "has answered your question";
  for (std::size_t before : {0u, 1u, 15u, 16u, 17u, 100u}) {
    for (std::size_t after : {0u, 1u, 15u, 40u}) {
      std::string text = std::string(before, 'q') + word + std::string(after, 'w');
      EXPECT_TRUE(holds_word(text, word, 7, 18)) << before << " " << after;
      // One byte off anywhere in the word: no match.
      for (std::size_t at = 0; at < word.size(); ++at) {
        std::string bent = text;
        bent[before + at] = '#';
        EXPECT_FALSE(holds_word(bent, word, 7, 18)) << before << " " << after << " " << at;
      }
    }
  }
  EXPECT_FALSE(holds_word("has answered your questio", word, 7, 18));
  EXPECT_TRUE(holds_word("x\\u", "\\u", 0, 1));
  EXPECT_FALSE(holds_word("\\", "\\u", 0, 1));
}

}  // namespace
}  // namespace tv::views
