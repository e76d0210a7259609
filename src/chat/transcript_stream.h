#pragma once
// Reading the agents' JSON-lines files, plain or zstd-compressed ("….jsonl.zst"), as a stream:
// bytes, whole lines, or the last part of the file. Memory stays bounded whatever the file's
// size: a line longer than the reader's limit is passed over without being held, and a
// compressed file is decoded piece by piece, never into one buffer.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chat/zstd_stream.h"
#include "platform/fd.h"
#include "platform/result.h"

namespace tv::chat {

// What one compressed file may decode to at most; past it the file is refused, so a small
// file that expands without end (a "zstd bomb") costs bounded time.
inline constexpr std::uint64_t kMaxDecompressed = std::uint64_t{4} << 30;

// A file name ending in ".zst" holds zstd-compressed data.
bool is_zstd_name(const std::filesystem::path& path);

struct LogStreamOptions {
  std::uint64_t start = 0;                         // plain files: the byte offset to start at
  std::uint64_t maxDecompressed = kMaxDecompressed;  // compressed files: the cap on decoded bytes
};

// The bytes of a file, decoded when its name says zstd.
class LogStream {
 public:
  static Result<LogStream> open(const std::filesystem::path& path, const LogStreamOptions& options = {});

  LogStream(LogStream&&) noexcept;
  LogStream& operator=(LogStream&&) noexcept;
  ~LogStream();

  // Up to `size` bytes into `out`; 0 at the end. A compressed file whose last frame was cut
  // off (still being written) ends where its data ends.
  Result<std::size_t> read(char* out, std::size_t size);
  // The size of the file on disk, read from the open handle when it was opened.
  std::uint64_t file_size() const { return fileSize_; }
  bool compressed() const { return zstd_.has_value(); }

 private:
  LogStream() = default;
  Result<std::size_t> read_compressed(char* out, std::size_t size);
  // Up to `size` bytes of the file as they are on disk; 0 at its end.
  Result<std::size_t> read_some(char* out, std::size_t size);
  void close();

  platform::Fd file_;
  std::uint64_t fileSize_ = 0;
  std::optional<ZstdStream> zstd_;
  std::vector<char> input_;
  std::string_view pending_;  // undecoded input
  bool inputEnded_ = false;
  std::uint64_t decoded_ = 0;
  std::uint64_t maxDecompressed_ = kMaxDecompressed;
};

// One line, without its line feed. The text stays valid until the next call of `next`.
struct Line {
  std::string_view text;
  bool complete = true;  // false for a last piece that has no line feed (yet)
};

// Whole lines of a stream, one at a time; a line longer than `maxLine` bytes is passed over.
class LineReader {
 public:
  static constexpr std::size_t kBufferSize = std::size_t{1} << 20;

  LineReader(LogStream stream, std::size_t maxLine, std::uint64_t start = 0, std::size_t bufferSize = kBufferSize);

  // The next line; false at the end of the stream.
  Result<bool> next(Line& line);
  // The offset (in the decoded stream) just past the last complete line read or passed over:
  // where a later read of a growing file starts.
  std::uint64_t consumed() const { return consumed_; }
  // How many lines were longer than the limit.
  std::uint64_t passedOver() const { return passedOver_; }
  LogStream& stream() { return stream_; }

 private:
  Result<bool> refill();

  LogStream stream_;
  std::size_t maxLine_;
  std::size_t bufferSize_;
  std::unique_ptr<char[]> buffer_;  // left unset: most logs fill a small part of it
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  bool ended_ = false;
  std::string carry_;  // a line that runs over the end of the buffer
  std::uint64_t offset_ = 0;
  std::uint64_t consumed_ = 0;
  std::uint64_t passedOver_ = 0;
};

// The text of a file's last part.
struct TailText {
  std::string text;
  bool cut = false;        // the file (decoded, when compressed) was longer than the limit
  std::uint64_t size = 0;  // the file's size on disk
};

// The last `limit` bytes of a plain file, as text with invalid UTF-8 replaced by U+FFFD. When the
// file is longer, the first (partial) line is dropped up to and including its line feed, and
// without a line feed the text is empty. Errors are the system's own texts.
Result<TailText> read_tail(const std::filesystem::path& path, std::uint64_t limit);

// The same for a file that may be compressed: a compressed file is decoded as a stream and
// only its last `limit` decoded bytes are kept.
Result<TailText> read_log_tail(const std::filesystem::path& path, std::uint64_t limit,
                               std::uint64_t maxDecompressed = kMaxDecompressed);

// The bytes as text: unchanged when they are valid UTF-8, else with every invalid sequence
// replaced by U+FFFD.
std::string lossy_utf8(std::string bytes);

}  // namespace tv::chat
