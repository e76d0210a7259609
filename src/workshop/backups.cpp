// Dated copies of the files the workshop changes.
#include "workshop/backups.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <system_error>
#include <vector>

#include "platform/child.h"
#include "platform/fd.h"
#include "workshop/folders.h"

namespace tv::workshop {

namespace fs = std::filesystem;

namespace {

// Copies a file into a folder for its kind under `backups`, then removes the oldest copies of that
// name beyond the kind's limit. backup_file checks the source, makes the folders, copies and
// prunes in that order; a failure before the prune returns none, so a failed copy does not cost an
// older one. copy_name and is_copy_of hold the two halves of one name format and must change
// together, since pruning finds and orders copies by name alone.
constexpr std::size_t kStampSize = 15;  // "%Y%m%d-%H%M%S"
// Keeps the count at the three digits is_copy_of expects; with the uncounted first name, one
// second has room for 1000 copies of a name.
constexpr int kMaxSameSecond = 999;

// Zero-padded fields from year down to second, so stamps compared as text follow the local clock's
// reading.
std::string local_stamp() {
  std::time_t now = std::time(nullptr);
  std::tm local {};
  localtime_r(&now, &local);
  char buf[32];
  std::size_t n = std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &local);
  return std::string(buf, n);
}

bool all_digits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "<stamp>-<name>" or, for later copies of the same second, "<stamp>.<nnn>-<name>"; "-" sorts
// before ".", so name order stays time order.
bool is_copy_of(std::string_view entry, std::string_view name) {
  // Keeps the slices below in range and leaves at least one character between stamp and name: for
  // "a.md" an entry needs 15 + 1 + 4 = 20.
  if (entry.size() < kStampSize + 1 + name.size() || !entry.ends_with(name)) return false;
  std::string_view stamp = entry.substr(0, kStampSize);
  if (!all_digits(stamp.substr(0, 8)) || stamp[8] != '-' || !all_digits(stamp.substr(9))) return false;
  // What lies between stamp and name decides. For "a.md", ".002-" matches, while a copy of
  // "b-a.md" leaves "-b-" and is not taken for one of its copies.
  std::string_view middle = entry.substr(kStampSize, entry.size() - kStampSize - name.size());
  if (middle == "-") return true;
  return middle.size() == 5 && middle[0] == '.' && all_digits(middle.substr(1, 3)) && middle[4] == '-';
}

std::string copy_name(const std::string& stamp, int n, const std::string& name) {
  if (n == 0) return stamp + "-" + name;
  char count[8];
  std::snprintf(count, sizeof count, ".%03d", n);
  return stamp + count + "-" + name;
}

// The folder, made owner-only: the copies hold the agents' tokens.
bool make_private_dir(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (!fs::is_directory(dir, ec)) return false;
  // Set on each call: a new folder's mode depends on the umask, and an existing one may be wider.
  return ::chmod(dir.c_str(), 0700) == 0;
}

// Never replaces a file: a name taken by a copy of the same second gets the next count.
std::optional<fs::path> copy_without_widening(const fs::path& source, mode_t mode, const fs::path& folder,
                                              const std::string& name) {
  platform::Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return std::nullopt;
  std::string stamp = local_stamp();
  for (int n = 0; n <= kMaxSameSecond; ++n) {
    fs::path target = folder / copy_name(stamp, n, name);
    // O_EXCL tests for a free name and creates the file in one step. The mask drops group and
    // other bits, so a 0644 source gives a 0600 copy.
    platform::Fd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode & 0600));
    if (out.get() < 0) {
      if (errno == EEXIST) continue;
      return std::nullopt;
    }
    char buf[65536];
    // Each way out of this loop returns, so names skipped as taken have not moved the source's
    // read position.
    while (true) {
      ssize_t got = ::read(in.get(), buf, sizeof buf);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 || (got > 0 && !platform::write_all(out.get(), std::string_view(buf, static_cast<std::size_t>(got))))) {
        // A partial copy is removed, or prune would count it as a whole one.
        out.reset();
        std::error_code ec;
        fs::remove(target, ec);
        return std::nullopt;
      }
      if (got == 0) return target;
    }
  }
  return std::nullopt;
}

void prune(const fs::path& folder, const std::string& name, std::size_t kept) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  std::vector<fs::path> copies;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    std::error_code type_ec;
    if (!fs::is_regular_file(it->path(), type_ec)) continue;
    if (is_copy_of(path_text(it->path().filename()), name)) copies.push_back(it->path());
  }
  // Also keeps the unsigned subtraction below from wrapping. With 33 copies and 30 kept, the first
  // 3 go.
  if (copies.size() <= kept) return;
  // The copies share one folder, so path order is name order, oldest first.
  std::sort(copies.begin(), copies.end());
  for (std::size_t i = 0; i < copies.size() - kept; ++i) fs::remove(copies[i], ec);
}

}  // namespace

// The limit holds for each file name, not for the kind's folder as a whole.
std::size_t backups_kept(std::string_view kind) { return kind == "mcp" ? 10 : 30; }

std::optional<std::string> backup_file(const fs::path& data_dir, std::string_view kind, const fs::path& source,
                                       std::string_view copy_as) {
  struct stat st {};
  if (::stat(source.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return std::nullopt;
  std::string name = copy_as.empty() ? path_text(source.filename()) : std::string(copy_as);
  if (name.empty()) return std::nullopt;
  fs::path folder = data_dir / "backups" / std::string(kind);
  if (!make_private_dir(data_dir / "backups") || !make_private_dir(folder)) return std::nullopt;
  std::optional<fs::path> copy = copy_without_widening(source, st.st_mode, folder, name);
  if (!copy) return std::nullopt;
  // The new copy already exists here and counts among those kept.
  prune(folder, name, backups_kept(kind));
  return path_text(*copy);
}

}  // namespace tv::workshop
