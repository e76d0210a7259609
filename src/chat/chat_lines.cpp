/*
 * Cuts the bytes of a pipe into lines and hands each one to a callback on the calling thread.
 * read_lines fetches pieces and feeds them to a LineBuffer, which carries an unfinished line over
 * to the next piece: "ab\ncd" followed by "e\n" gives "ab" and "cde".
 */
#include "chat/chat_lines.h"

#include "core/ids.h"

namespace tv::chat {
namespace {

constexpr std::size_t kReadPiece = 8192;

std::string_view without_cr(std::string_view text) {
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  return text;
}

// One line, or the end of one that grew past the limit and is passed over.
class LineBuffer {
 public:
  explicit LineBuffer(const std::function<void(std::string_view)>& line) : line_(line) {}

  void take(std::string_view piece) {
    while (!piece.empty()) {
      std::size_t feed = piece.find('\n');
      std::string_view part = piece.substr(0, feed);
      if (!skipping_) {
        // Tested before the append, so pending_ never grows past the limit. Once skipping starts,
        // the rest of that line is dropped up to its line feed.
        if (pending_.size() + part.size() > kLongestLine) {
          skipping_ = true;
          pending_.clear();
          // clear alone would keep the capacity, which can be close to 32 MiB here.
          pending_.shrink_to_fit();
        } else {
          pending_.append(part);
        }
      }
      if (feed == std::string_view::npos) return;
      finish();
      piece.remove_prefix(feed + 1);
    }
  }

  void finish() {
    // UTF-8 is checked on the whole line, because a piece can end in the middle of a character.
    if (!skipping_) line_(valid_utf8(without_cr(pending_)));
    skipping_ = false;
    pending_.clear();
  }

  bool empty() const { return pending_.empty() && !skipping_; }

 private:
  const std::function<void(std::string_view)>& line_;
  std::string pending_;
  bool skipping_ = false;
};

}  // namespace

void read_lines(int fd, int stop_fd, const std::function<void(std::string_view)>& line) {
  LineBuffer buffer(line);
  std::string piece;
  while (true) {
    platform::ReadEnd got = platform::read_or_stop(fd, stop_fd, piece, kReadPiece);
    if (got == platform::ReadEnd::data) {
      buffer.take(piece);
      continue;
    }
    // After a stop or a failed read the unfinished line is dropped, since it may be cut short.
    if (got == platform::ReadEnd::end && !buffer.empty()) buffer.finish();
    return;
  }
}

}  // namespace tv::chat
