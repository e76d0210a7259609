// Linux implementation of the small file reads.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "platform/os_error.h"

#include "platform/peek.h"

namespace tv::platform {
namespace {

constexpr std::size_t kStep = 8192;

std::string open_error(const std::filesystem::path& path, int err) {
  return "파일을 읽지 못했어요 " + path.string() + ": " + os_error_text(err);
}

// Owns one descriptor and closes it on every return path. Copying is deleted because two owners
// would close the same number twice. A failed open leaves -1, and the caller must read errno
// before another call changes it.
class Fd {
 public:
  explicit Fd(const std::filesystem::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// One read of up to `size` bytes; 0 at the end.
ssize_t read_some(int fd, char* out, std::size_t size) {
  ssize_t got = 0;
  do {
    got = ::read(fd, out, size);
  } while (got < 0 && errno == EINTR);
  return got;
}

}  // namespace

Result<std::string> read_file_head(const std::filesystem::path& path, std::size_t max_bytes) {
  Fd fd(path);
  if (fd.get() < 0) return fail(open_error(path, errno));
  std::string out;
  std::array<char, kStep> buf{};
  while (out.size() < max_bytes) {
    // Never asks for more than is still allowed: with max_bytes 10000 the reads ask for 8192 and
    // then 1808. A limit of 0 opens the file and returns an empty string.
    std::size_t wanted = std::min(buf.size(), max_bytes - out.size());
    ssize_t got = read_some(fd.get(), buf.data(), wanted);
    if (got < 0) return fail(open_error(path, errno));
    out.append(buf.data(), static_cast<std::size_t>(got));
    // A file reads short only at its end: no further call to learn that.
    if (static_cast<std::size_t>(got) < wanted) break;
  }
  return out;
}

Result<std::string> read_first_line(const std::filesystem::path& path, std::size_t max_bytes) {
  Fd fd(path);
  if (fd.get() < 0) return fail(open_error(path, errno));
  std::string out;
  std::array<char, kStep> buf{};
  for (;;) {
    ssize_t got = read_some(fd.get(), buf.data(), buf.size());
    if (got < 0) return fail(open_error(path, errno));
    if (got == 0) return out;
    std::string_view chunk(buf.data(), static_cast<std::size_t>(got));
    std::size_t feed = chunk.find('\n');
    // Without a feed, find gives npos and the whole chunk is taken. A carriage return before the
    // feed is kept.
    out.append(chunk.substr(0, feed));
    // Checked after appending, so a line of exactly max_bytes passes, and `out` may exceed the
    // limit by up to one step before the failure.
    if (out.size() > max_bytes) return fail("첫 줄이 너무 길어요 " + path.string());
    if (feed != std::string_view::npos) return out;
  }
}

std::optional<std::uint64_t> file_modified_ms(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  // A negative time cast to unsigned would become a huge one.
  if (st.st_mtim.tv_sec < 0) return 0;
  // 12 s and 345,678,901 ns give 12345; the fraction of a millisecond is cut off.
  return static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000 +
         static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 1'000'000;
}

bool is_regular_file(const std::filesystem::path& path) {
  struct stat st {};
  // A failed stat, as for a missing file or a dangling link, gives false and not an error.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace tv::platform
