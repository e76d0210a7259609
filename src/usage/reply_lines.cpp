/*
 * Cuts a log stream into whole lines and hands on those that look like a model's reply, without
 * parsing them. `read` fills one buffer, keeps an unfinished line at its front and gives `search`
 * just the part that ends in a line feed; `search` passes views into that buffer to the caller. A
 * view is valid only during the call of `take`, since later steps move or overwrite the bytes.
 */
#include "usage/reply_lines.h"

#include <string.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "core/word_search.h"
#include "usage/line_seam.h"

namespace tv::usage {
namespace {

constexpr std::size_t kMinLine = 21;  // with its line feed
constexpr std::string_view kUsage = "\"usage\"";
constexpr std::string_view kAssistant = "\"assistant\"";

using tv::find_word;

bool holds(std::string_view text, std::string_view word, std::size_t a, std::size_t b) {
  return holds_word(text, word, a, b);
}

bool long_enough(std::string_view line) { return line.size() + 1 >= kMinLine; }

}  // namespace

bool may_be_reply(std::string_view line) {
  return long_enough(line) && holds(line, kUsage, 1, 4) && holds(line, kAssistant, 1, 9);
}

ReplyLines::ReplyLines(std::size_t maxLine, std::size_t block)
    : maxLine_(maxLine), block_(std::clamp<std::size_t>(block, 1, maxLine + 1)) {}

void ReplyLines::allocate(std::size_t size) {
  buffer_ = std::make_unique<char[]>(size + kLinePadding);
  size_ = size;
}

void ReplyLines::search(std::size_t end, const std::function<void(std::string_view)>& take) const {
  const char* text = buffer_.get();
  std::size_t at = 0;
  while (at < end) {
    std::size_t hit = find_word(std::string_view(text + at, end - at), kUsage, 1, 4);
    if (hit == std::string_view::npos) return;
    hit += at;
    // `at` is the start of a line on every pass, so with no feed before the hit the line begins
    // there.
    const void* before = ::memrchr(text + at, '\n', hit - at);
    const std::size_t begin = before ? static_cast<std::size_t>(static_cast<const char*>(before) - text) + 1 : at;
    // The searched part ends with a line feed, so the line's own lies within it.
    const auto* feed = static_cast<const char*>(std::memchr(text + hit, '\n', end - hit));
    const std::size_t stop = static_cast<std::size_t>(feed - text);
    std::string_view line(text + begin, stop - begin);
    if (long_enough(line) && holds(line, kAssistant, 1, 9)) take(line);
    // Going on after the line's feed hands over a line that holds the word twice just once.
    at = stop + 1;
  }
}

Result<std::uint64_t> ReplyLines::read(chat::LogStream& stream, std::uint64_t start,
                                       const std::function<void(std::string_view)>& take) {
  if (!buffer_) allocate(block_);
  std::uint64_t base = start;  // the offset of the buffer's first byte
  std::uint64_t consumed = start;
  std::size_t held = 0;   // the start of an unfinished line, at the front of the buffer
  bool passing = false;   // inside a line longer than the limit: its bytes are dropped
  while (true) {
    // A full buffer without a feed holds part of a longer line. With the default sizes it doubles
    // from 1 MiB to 64 MiB, then grows to 64 MiB + 1 byte, room for the longest allowed line and
    // its feed; if that fills too, the line is dropped.
    if (held == size_) {
      if (size_ <= maxLine_) {
        auto grown = std::make_unique<char[]>(std::min(size_ * 2, maxLine_ + 1) + kLinePadding);
        std::memcpy(grown.get(), buffer_.get(), held);
        size_ = std::min(size_ * 2, maxLine_ + 1);
        buffer_ = std::move(grown);
      } else {
        passing = true;
        // `consumed` stays at the line's start, so if the stream ends before its feed, a read from
        // the returned offset meets the line again.
        base += held;
        held = 0;
      }
    }
    auto got = stream.read(buffer_.get() + held, size_ - held);
    if (!got) return Error{got.error()};
    if (*got == 0) break;
    char* data = buffer_.get();
    std::size_t from = held;  // where this read's bytes begin
    std::size_t end = held + *got;
    if (passing) {
      const auto* feed = static_cast<const char*>(std::memchr(data, '\n', end));
      if (feed == nullptr) {
        base += end;
        held = 0;
        continue;
      }
      const std::size_t after = static_cast<std::size_t>(feed - data) + 1;
      passing = false;
      base += after;
      consumed = base;
      end -= after;
      std::memmove(data, data + after, end);
      from = 0;
    }
    // Bytes before `from` were looked through on an earlier pass and hold no feed.
    const void* last_feed = ::memrchr(data + from, '\n', end - from);
    if (last_feed == nullptr) {
      held = end;
      continue;
    }
    // With 100 bytes in the buffer and the last feed at index 79, 80 bytes are searched and the
    // other 20 move to the front.
    const std::size_t whole = static_cast<std::size_t>(static_cast<const char*>(last_feed) - data) + 1;
    search(whole, take);
    base += whole;
    consumed = base;
    held = end - whole;
    std::memmove(data, data + whole, held);
  }
  if (size_ != block_) allocate(block_);
  return consumed;
}

}  // namespace tv::usage
