// Linux implementation of the process queries: /proc.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/procs.h"

namespace tv::platform {
namespace {

// Answers questions about other processes by parsing text files under /proc. process_stat turns
// one read of a stat file into a ProcessStat, and the stat_ functions derive liveness, start time
// and memory from that value, so a caller can take several facts from the same snapshot. Start
// times are built from the boot time plus the process's ticks and then moved to the file-time
// scale by this offset. A process that vanishes midway simply yields nothing.
constexpr std::uint64_t kFiletimeUnixEpoch = 116'444'736'000'000'000ULL;

// A /proc file is small and generated on read: one read into a fixed buffer does.
std::optional<std::string> read_small(const char* path) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::array<char, 4096> buf{};
  ssize_t got = 0;
  do {
    got = ::read(fd, buf.data(), buf.size());
  } while (got < 0 && errno == EINTR);
  ::close(fd);
  // An empty file counts as unreadable, so a caller that gets a text has at least one byte.
  if (got <= 0) return std::nullopt;
  return std::string(buf.data(), static_cast<std::size_t>(got));
}

// The fields after "pid (comm) ", split at single spaces; the name may hold both.
std::optional<ProcessStat> parse_stat(std::string_view text) {
  // The last parenthesis ends the name even if the name contains one: in "42 (a) b) S 1" the rest
  // starts at "S 1".
  std::size_t close = text.rfind(')');
  if (close == std::string_view::npos || close + 2 >= text.size()) return std::nullopt;
  std::string_view rest = text.substr(close + 2);
  ProcessStat out;
  // Field 3 is the state; 4 the parent, 22 the start time, 24 the resident set.
  unsigned field = 3;
  while (!rest.empty() && field <= 24) {
    std::size_t space = rest.find(' ');
    std::string_view word = rest.substr(0, space);
    std::uint64_t number = 0;
    // Negative fields do not parse as unsigned and are passed over; the fields needed here are not
    // negative.
    bool numeric = std::from_chars(word.data(), word.data() + word.size(), number).ec == std::errc();
    if (field == 3 && !word.empty()) out.state = word[0];
    if (field == 4 && numeric) out.parent = static_cast<std::uint32_t>(number);
    if (field == 22 && numeric) out.startTicks = number;
    if (field == 24 && numeric) out.rssPages = number;
    // Leaves before the increment, so a text whose last word is field 24 still passes the check
    // below, while one that ends at field 23 fails it.
    if (space == std::string_view::npos) break;
    rest.remove_prefix(space + 1);
    ++field;
  }
  if (field < 24) return std::nullopt;
  return out;
}

std::optional<std::uint64_t> boot_time_secs() {
  int fd = ::open("/proc/stat", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  std::array<char, 8192> buf{};
  // Read to the end because this file can be larger than the buffer.
  for (;;) {
    ssize_t got = ::read(fd, buf.data(), buf.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buf.data(), static_cast<std::size_t>(got));
  }
  ::close(fd);
  // The leading newline ties the match to the start of a line; the 7 below is the length of this
  // pattern.
  std::size_t at = text.find("\nbtime ");
  if (at == std::string::npos) return std::nullopt;
  const char* first = text.data() + at + 7;
  std::uint64_t secs = 0;
  if (std::from_chars(first, text.data() + text.size(), secs).ec != std::errc()) return std::nullopt;
  return secs;
}

std::string stat_path(std::uint32_t pid) { return "/proc/" + std::to_string(pid) + "/stat"; }

}  // namespace

std::optional<ProcessStat> process_stat(std::uint32_t pid) {
  if (pid == 0) return std::nullopt;
  auto text = read_small(stat_path(pid).c_str());
  if (!text) return std::nullopt;
  return parse_stat(*text);
}

bool process_alive(std::uint32_t pid) {
  auto stat = process_stat(pid);
  return stat && stat_running(*stat);
}

std::optional<std::uint64_t> process_start_filetime(std::uint32_t pid) {
  auto stat = process_stat(pid);
  if (!stat) return std::nullopt;
  return stat_start_filetime(*stat);
}

bool stat_running(const ProcessStat& stat) { return stat.state != 'Z' && stat.state != 'X' && stat.state != 'x'; }

std::optional<std::uint64_t> stat_start_filetime(const ProcessStat& stat) {
  // Read once per process, so the same process gives the same start time on every call; a failed
  // read is kept too.
  static const std::optional<std::uint64_t> boot = boot_time_secs();
  static const long ticks_per_sec = ::sysconf(_SC_CLK_TCK);
  if (!boot || ticks_per_sec <= 0) return std::nullopt;
  auto hz = static_cast<std::uint64_t>(ticks_per_sec);
  // Multiplying before dividing keeps the milliseconds: 1,234 ticks at 100 per second give 12,340
  // ms, where dividing first would give 12,000.
  return unix_ms_to_filetime(*boot * 1000 + stat.startTicks * 1000 / hz);
}

std::uint64_t stat_rss_bytes(const ProcessStat& stat) {
  static const long page = ::sysconf(_SC_PAGESIZE);
  return stat.rssPages * static_cast<std::uint64_t>(page > 0 ? page : 4096);
}

bool any_process_named(std::string_view name) {
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return false;
  bool found = false;
  while (!found) {
    dirent* item = ::readdir(proc);
    if (item == nullptr) break;
    std::string_view pid(item->d_name);
    // Only the all-digit entries of /proc are processes.
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string_view::npos) continue;
    auto comm = read_small(("/proc/" + std::string(pid) + "/comm").c_str());
    if (!comm) continue;
    std::string_view text(*comm);
    // The kernel ends the name with a newline, which would defeat the exact comparison.
    if (text.ends_with('\n')) text.remove_suffix(1);
    found = text == name;
  }
  ::closedir(proc);
  return found;
}

// One millisecond is 10,000 units: 1,000 ms becomes 116,444,736,010,000,000.
std::uint64_t unix_ms_to_filetime(std::uint64_t unix_ms) { return unix_ms * 10'000 + kFiletimeUnixEpoch; }

}  // namespace tv::platform
