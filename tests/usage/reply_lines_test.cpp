// The reply lines of a transcript found block by block: the same lines, and the same place to
// read on from, as a plain split of the whole text, whatever the block size.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/core_fixture.h"
#include "usage/line_seam.h"
#include "usage/reply_lines.h"
#include "usage/usage_fixture.h"

namespace tv::usage {
namespace {

struct Split {
  std::vector<std::string> taken;
  std::uint64_t consumed = 0;
};

// What a line-by-line reading of the text from `start` gives.
Split plain_split(const std::string& text, std::size_t start, std::size_t max_line) {
  Split out{{}, start};
  for (std::size_t at = start;;) {
    std::size_t feed = text.find('\n', at);
    if (feed == std::string::npos) break;
    std::string_view line(text.data() + at, feed - at);
    if (line.size() <= max_line && may_be_reply(line)) out.taken.emplace_back(line);
    at = feed + 1;
    out.consumed = at;
  }
  return out;
}

class ReplyLinesTest : public test::TempDirTest {
 protected:
  Split read(const std::string& text, std::size_t start, std::size_t max_line, std::size_t block) {
    const auto path = dir_ / "t.jsonl";
    test::write_file(path, text);
    auto stream = chat::LogStream::open(path, {start, chat::kMaxDecompressed});
    EXPECT_TRUE(stream.ok());
    ReplyLines lines(max_line, block);
    Split out;
    auto consumed = lines.read(*stream, start, [&](std::string_view line) {
      // The padding after the line must be there to read (the sanitizer says when it is not).
      volatile char last = 0;
      for (std::size_t i = 0; i < kLinePadding; ++i) last = line.data()[line.size() + i];
      (void)last;
      out.taken.emplace_back(line);
    });
    EXPECT_TRUE(consumed.ok());
    out.consumed = consumed.ok() ? *consumed : 0;
    return out;
  }
};

std::string reply(std::size_t size) {
  std::string text = R"({"type":"assistant","message":{"usage":{}},"text":")";
  text.resize(size > text.size() + 2 ? size - 2 : text.size(), 'x');
  return text + "\"}";
}

TEST_F(ReplyLinesTest, SameLinesAsAPlainSplit) {
  constexpr std::size_t kMaxLine = 120;
  std::string text;
  text += reply(60) + "\n";
  text += "\n\n";
  text += R"({"type":"user","message":{"content":"usage of the assistant"}})" "\n";
  text += R"({"usage":1} "assistant")" "\n";
  text += R"("usage" "assistant")" "\n";  // 20 bytes with its line feed: too short
  text += reply(kMaxLine) + "\n";         // at the limit: read
  text += reply(kMaxLine + 1) + "\n";     // over it: passed over
  text += std::string(500, 'y') + "\"usage\"" + std::string(300, 'z') + "\n";
  text += reply(400) + "\n";
  text += R"({"type":"assistant","usage":2,"no":"line feed"})" "\n" + reply(90) + "\n";
  const std::size_t second_line = reply(60).size() + 1;
  for (const std::string& tail : {std::string(), reply(80).substr(0, 50), reply(kMaxLine + 50)}) {
    const std::string whole = text + tail;
    for (std::size_t start : {std::size_t{0}, second_line}) {
      const Split want = plain_split(whole, start, kMaxLine);
      ASSERT_GE(want.taken.size(), 4u);
      for (std::size_t block : {1u, 5u, 16u, 64u, 121u, 700u, 1u << 20}) {
        SCOPED_TRACE(testing::Message() << "tail " << tail.size() << ", start " << start << ", block " << block);
        Split got = read(whole, start, kMaxLine, block);
        EXPECT_EQ(got.taken, want.taken);
        EXPECT_EQ(got.consumed, want.consumed);
      }
    }
  }
}

// A line longer than any block is passed over whole, and reading goes on after it.
TEST_F(ReplyLinesTest, OverlongLineIsPassedOverWithoutBreakingTheNext) {
  const std::string text = reply(5000) + "\n" + reply(100) + "\n" + reply(3000);
  Split got = read(text, 0, 1000, 64);
  EXPECT_EQ(got.taken, std::vector<std::string>{reply(100)});
  EXPECT_EQ(got.consumed, 5000u + 1 + 100 + 1);
}

}  // namespace
}  // namespace tv::usage
