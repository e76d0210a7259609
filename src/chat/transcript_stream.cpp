/*
 * Turns plain or zstd-compressed logs into bytes, lines or a final window of text. LogStream hides
 * whether bytes come from disk or through the decoder; LineReader cuts them into lines, and
 * stream_tail keeps only the newest. read_log_tail goes by the file name: read_tail seeks near the
 * end of a plain file, while a compressed one is decoded from its start. Both finish in
 * window_text, so partial first lines and invalid UTF-8 are treated alike.
 */
#include "chat/transcript_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/ids.h"
#include "core/log.h"
#include "core/utf8.h"
#include "platform/text_format.h"

namespace tv::chat {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTooLarge = "기록 파일이 너무 커서 읽지 않았어요(압축을 풀면 {}MB 넘음)";
constexpr std::size_t kTailChunk = std::size_t{1} << 20;

Error system_error() { return fail(system_error_text("transcript", errno)); }

// The text of a window of a file's bytes: the partial first line dropped when the window does
// not start at the file's start.
std::string window_text(std::string bytes, bool cut) {
  if (cut) {
    // The cut can also split a UTF-8 character. Erasing through the feed before lossy_utf8 removes
    // the split character instead of showing it as U+FFFD.
    std::size_t feed = bytes.find('\n');
    if (feed == std::string::npos) return {};
    bytes.erase(0, feed + 1);
  }
  return lossy_utf8(std::move(bytes));
}

// The last `limit` bytes of a stream, decoded straight into a ring so that nothing but the
// window is ever held.
Result<TailText> stream_tail(LogStream& stream, std::uint64_t limit) {
  // A small window reads in small chunks, so that its ring stays small too.
  const std::size_t chunk = std::clamp<std::size_t>(static_cast<std::size_t>(limit), 4096, kTailChunk);
  // The spare chunk lets a read fill its whole room without touching the newest limit bytes
  // already held.
  const std::size_t ring_size = static_cast<std::size_t>(limit) + chunk;
  // Left unset: only what the stream writes is ever read back.
  auto ring = std::make_unique_for_overwrite<char[]>(ring_size);
  std::uint64_t total = 0;
  while (true) {
    // This is below ring_size, so the size asked for is never zero and a result of 0 means the
    // end. A read stops at the ring's edge and the next one wraps.
    std::size_t at = static_cast<std::size_t>(total % ring_size);
    auto got = stream.read(ring.get() + at, std::min(chunk, ring_size - at));
    if (!got) return Error{got.error()};
    if (*got == 0) break;
    total += *got;
  }
  TailText tail;
  tail.size = stream.file_size();
  tail.cut = total > limit;
  std::size_t kept = static_cast<std::size_t>(std::min(total, limit));
  // With a limit of 4 MiB the ring is 5 MiB. After 12 MiB, start is (12 - 4) % 5 = 3 MiB, so 2 MiB
  // come from there up to the edge and the other 2 MiB from the ring's beginning.
  std::size_t start = static_cast<std::size_t>((total - kept) % ring_size);
  std::string bytes;
  bytes.reserve(kept);
  std::size_t first = std::min(kept, ring_size - start);
  bytes.append(ring.get() + start, first);
  bytes.append(ring.get(), kept - first);
  ring.reset();
  tail.text = window_text(std::move(bytes), tail.cut);
  return tail;
}

}  // namespace

bool is_zstd_name(const fs::path& path) { return path.filename().string().ends_with(".zst"); }

std::string lossy_utf8(std::string bytes) {
  if (is_valid_utf8(bytes)) return bytes;
  return valid_utf8(bytes);
}

// ---- LogStream ----

LogStream::LogStream(LogStream&& other) noexcept { *this = std::move(other); }

LogStream& LogStream::operator=(LogStream&& other) noexcept {
  if (this == &other) return *this;
  close();
  file_ = std::move(other.file_);
  fileSize_ = other.fileSize_;
  zstd_ = std::move(other.zstd_);
  // A moved-from optional still holds a value; without the reset the other stream would go on
  // reporting itself as compressed.
  other.zstd_.reset();
  // pending_ points into input_, so its offset is taken before the buffer moves and the view is
  // rebuilt on the new owner.
  std::size_t offset = other.pending_.empty() ? 0 : static_cast<std::size_t>(other.pending_.data() - other.input_.data());
  std::size_t left = other.pending_.size();
  input_ = std::move(other.input_);
  pending_ = left ? std::string_view(input_.data() + offset, left) : std::string_view();
  other.pending_ = {};
  inputEnded_ = other.inputEnded_;
  decoded_ = other.decoded_;
  maxDecompressed_ = other.maxDecompressed_;
  return *this;
}

LogStream::~LogStream() { close(); }

void LogStream::close() { file_.reset(); }

Result<LogStream> LogStream::open(const fs::path& path, const LogStreamOptions& options) {
  LogStream stream;
  stream.file_ = platform::Fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!stream.file_.open()) return system_error();
  struct stat status {};
  if (::fstat(stream.file_.get(), &status) != 0) return system_error();
  stream.fileSize_ = static_cast<std::uint64_t>(status.st_size);
  stream.maxDecompressed_ = options.maxDecompressed;
  std::uint64_t start = 0;
  if (is_zstd_name(path)) {
    auto decoder = ZstdStream::make();
    if (!decoder) return Error{decoder.error()};
    stream.zstd_.emplace(std::move(*decoder));
    stream.input_.resize(ZstdStream::input_size());
  } else {
    // A start past the end, as after a file shrank, is pulled back to the size just read.
    // Compressed files ignore start, since decoding begins at the first frame.
    start = std::min(options.start, stream.fileSize_);
  }
  if (start > 0 && ::lseek(stream.file_.get(), static_cast<off_t>(start), SEEK_SET) < 0) return system_error();
  return stream;
}

Result<std::size_t> LogStream::read(char* out, std::size_t size) {
  if (zstd_) return read_compressed(out, size);
  return read_some(out, size);
}

Result<std::size_t> LogStream::read_some(char* out, std::size_t size) {
  for (;;) {
    ssize_t got = ::read(file_.get(), out, size);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return system_error();
  }
}

// Loops until output appears, because the decoder can take input, such as a frame header, without
// producing a byte, and returning 0 then would look like the end.
Result<std::size_t> LogStream::read_compressed(char* out, std::size_t size) {
  while (true) {
    if (pending_.empty() && !inputEnded_) {
      Result<std::size_t> got = read_some(input_.data(), input_.size());
      if (!got) return Error{got.error()};
      // The end of the file does not stop the loop yet: decode runs once more on empty input to
      // hand out bytes it still holds.
      inputEnded_ = *got == 0;
      pending_ = std::string_view(input_.data(), *got);
    }
    std::size_t unused = pending_.size();
    std::span<char> room(out, size);
    Status decoded = zstd_->decode(pending_, room);
    if (!decoded) return Error{decoded.error()};
    std::size_t produced = size - room.size();
    if (produced > 0) {
      decoded_ += produced;
      // Exactly the maximum is allowed, one byte more fails the read. The shift gives MiB for the
      // message: 4096 for the default cap.
      if (decoded_ > maxDecompressed_) return fail(fill(kTooLarge, maxDecompressed_ >> 20));
      return produced;
    }
    // Nothing came out of an empty input: everything decoded has been handed out. Input the
    // decoder neither takes nor turns into output cannot be read on.
    if ((pending_.empty() && inputEnded_) || (unused > 0 && pending_.size() == unused)) return std::size_t{0};
  }
}

// ---- LineReader ----

LineReader::LineReader(LogStream stream, std::size_t maxLine, std::uint64_t start, std::size_t bufferSize)
    : stream_(std::move(stream)),
      maxLine_(maxLine),
      bufferSize_(std::max<std::size_t>(bufferSize, 1)),
      buffer_(std::make_unique_for_overwrite<char[]>(bufferSize_)),
      offset_(start),
      consumed_(start) {}

// Overwrites the buffer, so it may run only once pos_ has reached end_. A read of 0 sets ended_,
// and next then stops asking the stream.
Result<bool> LineReader::refill() {
  auto got = stream_.read(buffer_.get(), bufferSize_);
  if (!got) return Error{got.error()};
  pos_ = 0;
  end_ = *got;
  ended_ = end_ == 0;
  return !ended_;
}

Result<bool> LineReader::next(Line& line) {
  carry_.clear();
  bool too_long = false;
  while (true) {
    if (pos_ == end_) {
      auto more = ended_ ? Result<bool>(false) : refill();
      if (!more) return Error{more.error()};
      if (!*more) {
        // A rest without a feed comes out as incomplete and consumed_ stays before it. For
        // "ab\ncd" read from 0, offset_ ends at 5 but consumed_ at 3, so a later read can take
        // "cd" whole.
        if (too_long || carry_.empty()) return false;
        line = Line{carry_, false};
        return true;
      }
    }
    const char* begin = buffer_.get() + pos_;
    std::size_t avail = end_ - pos_;
    const void* feed = std::memchr(begin, '\n', avail);
    std::size_t piece = feed ? static_cast<std::size_t>(static_cast<const char*>(feed) - begin) : avail;
    // Stays true until the line's feed, because carry_ is emptied meanwhile and its size no longer
    // tells the length. A line of exactly maxLine_ bytes passes.
    too_long = too_long || carry_.size() + piece > maxLine_;
    if (!feed) {
      if (too_long) {
        carry_.clear();
      } else {
        carry_.append(begin, piece);
      }
      pos_ = end_;
      offset_ += piece;
      continue;
    }
    pos_ += piece + 1;
    offset_ += piece + 1;
    consumed_ = offset_;
    if (too_long) {
      ++passedOver_;
      carry_.clear();
      too_long = false;
      continue;
    }
    if (carry_.empty()) {
      line = Line{std::string_view(begin, piece), true};
    } else {
      carry_.append(begin, piece);
      line = Line{carry_, true};
    }
    return true;
  }
}

// ---- tails ----

Result<TailText> read_tail(const fs::path& path, std::uint64_t limit) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return system_error();
  // Closes the file on every return below; the error is built from errno before fclose runs.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> owned(file, std::fclose);
  if (std::fseek(file, 0, SEEK_END) != 0) return system_error();
  long end = std::ftell(file);
  if (end < 0) return system_error();
  TailText tail;
  tail.size = static_cast<std::uint64_t>(end);
  tail.cut = tail.size > limit;
  std::uint64_t start = tail.cut ? tail.size - limit : 0;
  if (std::fseek(file, static_cast<long>(start), SEEK_SET) != 0) return system_error();
  // The agent may be appending: read what the size said, no more.
  std::string bytes(static_cast<std::size_t>(tail.size - start), '\0');
  std::size_t got = std::fread(bytes.data(), 1, bytes.size(), file);
  if (got < bytes.size() && std::ferror(file)) return system_error();
  bytes.resize(got);
  tail.text = window_text(std::move(bytes), tail.cut);
  return tail;
}

Result<TailText> read_log_tail(const fs::path& path, std::uint64_t limit, std::uint64_t maxDecompressed) {
  if (!is_zstd_name(path)) return read_tail(path, limit);
  auto stream = LogStream::open(path, LogStreamOptions{0, maxDecompressed});
  if (!stream) return Error{stream.error()};
  return stream_tail(*stream, limit);
}

}  // namespace tv::chat
