// Reading plain and zstd-compressed logs as streams: lines, offsets, limits and bad data.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chat/transcript_fixture.h"
#include "chat/transcript_stream.h"
#include "core/core_fixture.h"

namespace tv::test {
namespace {

struct ReadLines {
  std::vector<std::string> complete;
  std::optional<std::string> last;  // a last piece without a line feed
  // Counted from the start of the decoded text. Skipped lines are included, an unfinished last
  // piece is not: with "partial" at the end it is 7 below the text size.
  std::uint64_t consumed = 0;
  std::uint64_t passedOver = 0;
};

// Drives LineReader to its end. The first error from opening or reading is returned and lines
// gathered before it are dropped. `options.start` goes to both the stream and the reader, so the
// stream begins there and the reader counts from there.
Result<ReadLines> read_lines(const fs::path& path, std::size_t max_line, chat::LogStreamOptions options = {}) {
  auto stream = chat::LogStream::open(path, options);
  if (!stream) return Error{stream.error()};
  chat::LineReader reader(std::move(*stream), max_line, options.start);
  ReadLines out;
  chat::Line line;
  while (true) {
    // next() has three outcomes: an error, false at the end, or true with `line` filled. The text
    // is copied into `out` before the next round reuses `line`.
    auto more = reader.next(line);
    if (!more) return Error{more.error()};
    if (!*more) break;
    if (line.complete) {
      out.complete.emplace_back(line.text);
    } else {
      out.last = std::string(line.text);
    }
  }
  out.consumed = reader.consumed();
  out.passedOver = reader.passedOver();
  return out;
}

class TranscriptStreamTest : public TempDirTest {};

// The x line starts at byte 6 and ends at kBufferSize + 3, so it crosses the end of the first
// buffer by three bytes.
TEST_F(TranscriptStreamTest, PlainAndCompressedFilesGiveTheSameLines) {
  // Lines across the reader's 1 MiB buffer, one longer than the limit, and a cut-off last one.
  std::string text = "first\n" + std::string(chat::LineReader::kBufferSize - 3, 'x') + "\nshort\n" +
                     std::string(5000, 'L') + "\nlast\npartial";
  write_bytes(dir_ / "a.jsonl", text);
  write_bytes(dir_ / "a.jsonl.zst", zstd_bytes(text));
  for (const char* name : {"a.jsonl", "a.jsonl.zst"}) {
    auto lines = read_lines(dir_ / name, 4096);
    ASSERT_TRUE(lines) << lines.error();
    EXPECT_EQ(lines->complete, (std::vector<std::string>{"first", "short", "last"})) << name;
    EXPECT_EQ(lines->last, "partial") << name;
    EXPECT_EQ(lines->passedOver, 2u) << name;
    EXPECT_EQ(lines->consumed, text.size() - std::string("partial").size()) << name;
  }
  // With room for two buffers no line is over the limit, so the x and L lines join the three short
  // ones.
  auto plain = read_lines(dir_ / "a.jsonl", chat::LineReader::kBufferSize * 2);
  ASSERT_TRUE(plain);
  ASSERT_EQ(plain->complete.size(), 5u);
  EXPECT_EQ(plain->complete[1].size(), chat::LineReader::kBufferSize - 3);  // carried over the buffer's end
}

TEST_F(TranscriptStreamTest, PlainFilesStartAtAnOffset) {
  write_bytes(dir_ / "a.jsonl", "one\ntwo\nthree\n");
  // Offset 4 is the byte after "one\n". `consumed` goes on from there: 4 + 4 + 6 = 14, the file
  // size, not the 10 bytes read.
  auto lines = read_lines(dir_ / "a.jsonl", 100, {4, chat::kMaxDecompressed});
  ASSERT_TRUE(lines);
  EXPECT_EQ(lines->complete, (std::vector<std::string>{"two", "three"}));
  EXPECT_EQ(lines->consumed, 14u);
}

TEST_F(TranscriptStreamTest, ALineOf64MiBIsPassedOverAndNeverHeld) {
  const std::uint64_t huge = std::uint64_t{64} << 20;
  std::string text = "before\n" + std::string(huge, 'x') + "\nafter\n";
  write_bytes(dir_ / "big.jsonl", text);
  write_bytes(dir_ / "big.jsonl.zst", zstd_bytes(text, 1));
  text = {};
  for (const char* name : {"big.jsonl", "big.jsonl.zst"}) {
    auto lines = read_lines(dir_ / name, 4 << 20);
    ASSERT_TRUE(lines) << lines.error();
    EXPECT_EQ(lines->complete, (std::vector<std::string>{"before", "after"})) << name;
    EXPECT_EQ(lines->passedOver, 1u);
    // The last 4 MiB hold x bytes and then "\nafter\n". What stands before the first line feed is
    // dropped as a partial line, so "after\n" is left.
    auto tail = chat::read_log_tail(dir_ / name, 4 << 20);
    ASSERT_TRUE(tail) << tail.error();
    EXPECT_EQ(tail->text, "after\n") << name;
    EXPECT_TRUE(tail->cut);
    EXPECT_EQ(tail->size, chat::LogStream::open(dir_ / name)->file_size());
  }
}

TEST_F(TranscriptStreamTest, CompressedTailIsTheDecodedTail) {
  std::string text;
  for (int i = 0; i < 5000; ++i) text += numbered("line ", i) + "\n";
  write_bytes(dir_ / "a.jsonl", text);
  write_bytes(dir_ / "a.jsonl.zst", zstd_bytes(text));
  // The limit counts decoded bytes for both files. The third value equals the decoded size, so
  // there the whole text fits.
  for (std::uint64_t limit : {std::uint64_t{100}, std::uint64_t{4096}, std::uint64_t{text.size()}}) {
    auto plain = chat::read_log_tail(dir_ / "a.jsonl", limit);
    auto packed = chat::read_log_tail(dir_ / "a.jsonl.zst", limit);
    ASSERT_TRUE(plain && packed);
    EXPECT_EQ(packed->text, plain->text) << limit;
    EXPECT_EQ(packed->cut, plain->cut) << limit;
    EXPECT_LT(packed->size, plain->size);  // the size on disk
  }
}

TEST_F(TranscriptStreamTest, ABombStopsAtTheCap) {
  write_zstd_zeros(dir_ / "bomb.jsonl.zst", std::uint64_t{64} << 20);
  EXPECT_LT(fs::file_size(dir_ / "bomb.jsonl.zst"), 64u * 1024);
  const std::string too_large = "기록 파일이 너무 커서 읽지 않았어요(압축을 풀면 16MB 넘음)";
  auto tail = chat::read_log_tail(dir_ / "bomb.jsonl.zst", 4 << 20, std::uint64_t{16} << 20);
  ASSERT_FALSE(tail);
  EXPECT_EQ(tail.error(), too_large);
  // The cap counts decoded bytes even when they are skipped: the zeros hold no line feed and run
  // far past the 1024-byte line limit.
  auto lines = read_lines(dir_ / "bomb.jsonl.zst", 1024, {0, std::uint64_t{16} << 20});
  ASSERT_FALSE(lines);
  EXPECT_EQ(lines.error(), too_large);
  EXPECT_TRUE(chat::read_log_tail(dir_ / "bomb.jsonl.zst", 4 << 20, std::uint64_t{64} << 20));  // exactly the cap
}

TEST_F(TranscriptStreamTest, BadCompressedDataFailsAndACutFrameEndsWhereItsDataEnds) {
  std::string text;
  for (int i = 0; i < 200000; ++i) text += numbered("{\"n\":", i) + "}\n";
  std::string packed = zstd_bytes(text);
  // Plain text under a .zst name is not read as plain text; it goes to the decoder, which finds no
  // frame.
  write_bytes(dir_ / "plain-named.jsonl.zst", text);
  auto not_zstd = chat::read_log_tail(dir_ / "plain-named.jsonl.zst", 1 << 20);
  ASSERT_FALSE(not_zstd);
  EXPECT_EQ(not_zstd.error(), "압축된 기록을 풀지 못했어요: Unknown frame descriptor");

  std::string corrupt = packed;
  // A zstd frame header takes at most 18 bytes, so starting at 20 damages the data behind it. XOR
  // with a nonzero value changes each byte it touches. `size() - 8` is unsigned and relies on the
  // packed text being longer than 8 bytes.
  for (std::size_t i = 20; i < corrupt.size() - 8; i += 7) corrupt[i] = static_cast<char>(corrupt[i] ^ 0x5A);
  write_bytes(dir_ / "corrupt.jsonl.zst", corrupt);
  auto broken = chat::read_log_tail(dir_ / "corrupt.jsonl.zst", 1 << 20);
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().starts_with("압축된 기록을 풀지 못했어요: ")) << broken.error();

  // Input that runs out inside a frame counts as the end, not as an error, so the lines decoded up
  // to there are kept.
  write_bytes(dir_ / "cut.jsonl.zst", packed.substr(0, packed.size() / 2));
  auto cut = read_lines(dir_ / "cut.jsonl.zst", 1024);
  ASSERT_TRUE(cut) << cut.error();
  ASSERT_FALSE(cut->complete.empty());
  EXPECT_EQ(cut->complete.front(), "{\"n\":0}");
  EXPECT_LT(cut->complete.size(), 200000u);
}

}  // namespace
}  // namespace tv::test
