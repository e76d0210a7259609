#pragma once
// The lines of a transcript that may be replies, found in large blocks read straight into one
// buffer: each block is searched once for "usage", and only the lines that hold it are cut out
// and tested further, so the many lines that are not replies cost that one search.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "chat/transcript_stream.h"
#include "platform/result.h"

namespace tv::usage {

// The cheap test a line must pass before it is parsed: at least 21 bytes with its line feed,
// holding the strings "usage" and "assistant".
bool may_be_reply(std::string_view line);

// A longer line is passed over: no reply of a model is this long, and holding it would cost its
// size in memory.
inline constexpr std::size_t kMaxReplyLine = std::size_t{64} << 20;

class ReplyLines {
 public:
  static constexpr std::size_t kBlock = std::size_t{1} << 20;

  // `block`: the buffer's usual size, made on the first read and kept; it grows for one long
  // line up to `maxLine` + 1 bytes and shrinks back after that file. A line longer than
  // `maxLine` is passed over unread.
  ReplyLines() : ReplyLines(kMaxReplyLine) {}
  explicit ReplyLines(std::size_t maxLine, std::size_t block = kBlock);

  // Reads the stream (opened at `start`) to its end and hands every line that passes
  // `may_be_reply`, without its line feed and with kLinePadding readable bytes after it, to
  // `take`. Returns the offset just past the last whole line read or passed over; a last piece
  // without a line feed is left for a later read.
  Result<std::uint64_t> read(chat::LogStream& stream, std::uint64_t start,
                             const std::function<void(std::string_view)>& take);

 private:
  void allocate(std::size_t size);
  // The whole lines in [0, end) of the buffer.
  void search(std::size_t end, const std::function<void(std::string_view)>& take) const;

  std::size_t maxLine_;
  std::size_t block_;
  std::unique_ptr<char[]> buffer_;
  std::size_t size_ = 0;  // without the padding
};

}  // namespace tv::usage
