// Linux implementation of the operating-system seam.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <utility>

#include "platform/os_error.h"

#include "platform/platform.h"

namespace tv::platform {
namespace {

// The error number is a parameter, not read from errno here, so a caller can save it before
// cleanup calls such as close or unlink overwrite it.
std::string errno_text(const std::string& what, const fs::path& path, int err) {
  return what + " " + path.string() + ": " + os_error_text(err);
}

// Only an absolute value counts. Unset, empty and relative values all give nullopt, which lets
// data_home, cache_home and temp_dir go on to their fallback.
std::optional<fs::path> env_path(const char* name) {
  auto value = env(name);
  if (!value || value->empty() || (*value)[0] != '/') return std::nullopt;
  return fs::path(*value);
}

std::optional<fs::path> under_home(const char* relative) {
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / relative;
}

// write may take fewer bytes than asked, so the loop moves on by what was taken: of 10 bytes with
// 4 accepted, the next call offers the remaining 6. A signal that interrupts the call before any
// byte was taken only repeats it. Empty text succeeds without a call.
Status write_all(int fd, std::string_view text) {
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return ok_status();
}

// One mutex for env, set_env and unset_env, because setenv and unsetenv may move or free the
// storage that getenv points into. It protects only access through these three functions, and it
// is not recursive, so none of them may call another while holding it.
std::mutex& env_lock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

std::optional<std::string> env(const char* name) {
  std::lock_guard hold(env_lock());
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  // The copy is made while the lock is still held; the raw pointer could be invalidated by the
  // next set_env.
  return std::string(value);
}

void set_env(const char* name, const std::string& value) {
  std::lock_guard hold(env_lock());
  ::setenv(name, value.c_str(), 1);
}

void unset_env(const char* name) {
  std::lock_guard hold(env_lock());
  ::unsetenv(name);
}

std::optional<std::string> host_name() {
  char buf[256] = {};
  // gethostname may leave a truncated name without a terminator. Offering one byte less than the
  // zeroed buffer keeps the last byte zero, so the string built from it always ends.
  if (::gethostname(buf, sizeof buf - 1) != 0) return std::nullopt;
  return std::string(buf);
}

std::optional<fs::path> home_dir() { return env_path("HOME"); }

std::optional<fs::path> data_home() {
  if (auto p = env_path("XDG_DATA_HOME")) return p;
  return under_home(".local/share");
}

std::optional<fs::path> cache_home() {
  if (auto p = env_path("XDG_CACHE_HOME")) return p;
  return under_home(".cache");
}

fs::path temp_dir() {
  if (auto p = env_path("TMPDIR")) return *p;
  return fs::path("/tmp");
}

// Succeeds for a folder that already exists, so it can be called on each start. Only the last
// component is made private; missing parents get the default permissions.
Status make_private_dir(const fs::path& dir) {
  std::error_code ec;
  // The error code is not looked at: if a parent is still missing, the mkdir below fails and
  // reports it.
  if (dir.has_parent_path()) fs::create_directories(dir.parent_path(), ec);
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail(errno_text("폴더를 만들지 못했어요", dir, errno));
  }
  struct stat st {};
  // EEXIST says only that the name is taken, perhaps by a file. lstat does not follow links, so a
  // link to a folder is refused here too.
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return fail("폴더가 아니에요: " + dir.string());
  }
  // An existing folder of this user is narrowed when group or others have any permission: 0755 &
  // 077 is 055, not zero, so it becomes 0700. With 0700 the result is 0 and nothing changes.
  if (st.st_uid == ::getuid() && (st.st_mode & 077) != 0) ::chmod(dir.c_str(), 0700);
  return ok_status();
}

Result<fs::path> make_unique_temp_dir(std::string_view prefix) {
  std::string pattern = (temp_dir() / (std::string(prefix) + "-XXXXXX")).string();
  // mkdtemp replaces the six X characters in place, so after success `pattern` holds the real
  // name. The folder is created with mode 0700.
  if (::mkdtemp(pattern.data()) == nullptr) {
    return fail(errno_text("임시 폴더를 만들지 못했어요", pattern, errno));
  }
  return fs::path(pattern);
}

// Either fills the whole buffer or ends the process; there is no error to return, so callers never
// go on with bytes that were not filled. getrandom may deliver fewer bytes than asked, hence the
// loop.
void secure_random(void* out, std::size_t size) {
  auto* p = static_cast<unsigned char*>(out);
  while (size > 0) {
    ssize_t n = ::getrandom(p, size, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::fputs("secure random source failed\n", stderr);
      std::abort();
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
}

// Raises the soft limit to the hard one, which needs no privilege. The limit belongs to the
// process and is inherited by programs it starts afterwards. When the two are already equal
// nothing is changed.
Status raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
    if (limit.rlim_cur >= limit.rlim_max) return ok_status();
    limit.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &limit) == 0) return ok_status();
  }
  return fail(std::string("열 수 있는 파일 수 한도를 올리지 못했어요: ") + os_error_text(errno));
}

std::uint64_t now_ms() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  // A clock set before 1970 gives a negative count, which would become a huge unsigned number; it
  // is reported as 0.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::string local_time_text(std::uint64_t unix_ms, const char* format) {
  std::time_t secs = static_cast<std::time_t>(unix_ms / 1000);
  std::tm local {};
  ::localtime_r(&secs, &local);
  char buf[128];
  // strftime returns 0 when the result and its terminator do not fit in 128 bytes, so a format
  // that expands too far gives an empty string, not a cut one.
  std::size_t n = std::strftime(buf, sizeof buf, format, &local);
  return std::string(buf, n);
}

std::string local_now_text(const char* format) { return local_time_text(now_ms(), format); }

LocalDate local_today() {
  std::time_t secs = static_cast<std::time_t>(now_ms() / 1000);
  std::tm local {};
  ::localtime_r(&secs, &local);
  // tm counts years from 1900 and months from 0, so 124 and 0 become 2024 and 1. The weekday is
  // passed on as it is, with 0 for Sunday.
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_wday};
}

// Finds the first moment of a local day by asking mktime three times, with daylight time claimed,
// denied and left open, and keeping the earliest answer that still falls on that day. This also
// covers days on which the clock change skips or repeats midnight. Returns 0 when no answer fits
// or the moment lies before 1970.
std::uint64_t local_midnight_ms(int year, int month, int day) {
  std::optional<std::time_t> earliest;
  for (int dst : {1, 0, -1}) {
    // Built anew for each try because mktime rewrites its argument with normalized values.
    std::tm t {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_isdst = dst;
    std::time_t at = ::mktime(&t);
    if (at == static_cast<std::time_t>(-1)) continue;
    std::tm back {};
    ::localtime_r(&at, &back);
    // A wrong daylight claim moves the answer by the size of the shift. With a one-hour shift,
    // claiming daylight time in winter gives 23:00 of the day before, which is dropped here;
    // denying it in summer gives 01:00 of the right day, which loses to the 00:00 of the first
    // try.
    bool same_day = back.tm_year == year - 1900 && back.tm_mon == month - 1 && back.tm_mday == day;
    if (same_day && (!earliest || at < *earliest)) earliest = at;
  }
  if (!earliest || *earliest < 0) return 0;
  return static_cast<std::uint64_t>(*earliest) * 1000;
}

Result<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(errno_text("파일을 읽지 못했어요", path, errno));
  std::ostringstream buf;
  buf << in.rdbuf();
  if (in.bad()) return fail(errno_text("파일을 읽지 못했어요", path, errno));
  return buf.str();
}

namespace {

// "<stem>.<pid>-XXXXXX": unique per writer, and the pid tells a stray of a dead writer from
// the file of a live one.
std::string temp_pattern(const fs::path& stem) {
  return stem.string() + "." + std::to_string(::getpid()) + "-XXXXXX";
}

// Signal 0 delivers nothing and only checks the target. Any error other than ESRCH, such as EPERM
// for another user's process, still means that the process exists.
bool process_alive(long pid) { return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH; }

// The pid of a temporary file named after `stem`, when the name has that form.
std::optional<long> temp_owner(std::string_view stem_name, std::string_view name) {
  // The character after the stem must be a dot and something must follow it, so a file that merely
  // begins with the same letters is not taken for a temporary one.
  if (!name.starts_with(stem_name) || name.size() <= stem_name.size() + 1 || name[stem_name.size()] != '.') {
    return std::nullopt;
  }
  std::string_view rest = name.substr(stem_name.size() + 1);
  std::size_t dash = rest.find('-');
  // Six characters must follow the first dash, as mkostemp leaves them. For the stem "a.tmp" and
  // the name "a.tmp.4321-x7Kq2Z", `rest` is "4321-x7Kq2Z" with the dash at 4, and 11 - 4 - 1 = 6.
  if (dash == 0 || dash == std::string_view::npos || rest.size() - dash - 1 != 6) return std::nullopt;
  std::string_view digits = rest.substr(0, dash);
  // At most nine digits, so stol cannot overflow and the number also fits a pid_t.
  if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  return std::stol(std::string(digits));
}

// Makes a new or changed directory entry durable; syncing the file itself does not cover its name.
// It is best effort: the file is already in place, so a failure here is not reported. A bare file
// name has an empty parent, which stands for the current folder.
void sync_folder(const fs::path& file) {
  fs::path folder = file.parent_path();
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// A whole, synced temporary file beside its target; its name comes back in `tmp_name`. The
// file is new (O_EXCL) and a link planted at the name is never followed.
Status write_temp(const fs::path& stem, std::string_view text, unsigned mode, std::string& tmp_name) {
  tmp_name = temp_pattern(stem);
  // mkostemp fills in the X characters of `tmp_name` and creates the file with mode 0600. The
  // wanted mode is set afterwards with fchmod, which the umask does not reduce.
  int fd = ::mkostemp(tmp_name.data(), O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return fail(errno_text("파일을 쓰지 못했어요", tmp_name, errno));
  ::fchmod(fd, static_cast<mode_t>(mode));
  Status written = write_all(fd, text);
  // The data must reach the disk before the caller gives the file its final name; otherwise a
  // crash could leave that name on an incomplete file. Each errno is saved at once because the
  // next call may overwrite it.
  bool synced = written.ok() && ::fsync(fd) == 0;
  int sync_err = errno;
  bool closed = ::close(fd) == 0;
  int close_err = errno;
  if (written.ok() && synced && closed) return ok_status();
  ::unlink(tmp_name.c_str());
  if (!written.ok()) return fail("파일을 쓰지 못했어요 " + tmp_name + ": " + written.error());
  return fail(errno_text("파일을 쓰지 못했어요", tmp_name, synced ? close_err : sync_err));
}

}  // namespace

// Replaces `path` in one step: readers see either the old content or the whole new one. `tmp` is
// only a stem to which write_temp adds the pid and a random part, and it must lie on the same
// filesystem as `path`, since rename cannot cross filesystems. On failure the old file stays and
// the temporary one is removed.
Status write_file_atomic(const fs::path& path, const fs::path& tmp, std::string_view text,
                         unsigned mode) {
  std::string tmp_name;
  if (Status written = write_temp(tmp, text, mode, tmp_name); !written) return written;
  if (::rename(tmp_name.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp_name.c_str());
    return fail(errno_text("파일을 바꾸지 못했어요", path, err));
  }
  sync_folder(path);
  return ok_status();
}

// Like write_file_atomic, but never replaces anything: link fails with EEXIST when the name is
// taken, where rename would overwrite. That case returns false and is not an error, so of several
// writers racing for one name exactly one gets true.
Result<bool> write_file_new(const fs::path& path, const fs::path& tmp, std::string_view text, unsigned mode) {
  std::string tmp_name;
  if (Status written = write_temp(tmp, text, mode, tmp_name); !written) return fail(written.error());
  bool linked = ::link(tmp_name.c_str(), path.c_str()) == 0;
  // Saved before the unlink, which runs in both cases: after a successful link the content lives
  // on under `path`, and only the second name goes away.
  int err = errno;
  ::unlink(tmp_name.c_str());
  if (!linked && err == EEXIST) return false;
  if (!linked) return fail(errno_text("파일을 쓰지 못했어요", path, err));
  sync_folder(path);
  return true;
}

// Clears what write_temp left behind when its process died between creating and renaming. `tmp`
// must be the same stem the writers pass. Files of running processes are kept, and so is a stray
// whose pid has since been given to another process.
void remove_dead_temps(const fs::path& tmp) {
  fs::path folder = tmp.parent_path().empty() ? fs::path(".") : tmp.parent_path();
  auto names = list_dir(folder);
  if (!names) return;
  std::string stem_name = tmp.filename().string();
  for (const std::string& name : *names) {
    auto owner = temp_owner(stem_name, name);
    if (owner && !process_alive(*owner)) ::unlink((folder / name).c_str());
  }
}

// Waits without a time limit until the lock is free. The flock belongs to this one opening of the
// file, so two calls exclude each other even within one process. Close-on-exec keeps a program
// started later from inheriting the descriptor and holding the lock on.
Result<FileLock> lock_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail(errno_text("잠금 파일을 열지 못했어요", path, errno));
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    int err = errno;
    ::close(fd);
    return fail(errno_text("잠금 파일을 잠그지 못했어요", path, err));
  }
  return FileLock(fd);
}

// The source is left with -1, so only one object closes the descriptor.
FileLock::FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    // A lock already held is given up before the new one is taken over.
    release();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FileLock::~FileLock() { release(); }

void FileLock::release() {
  // There is no explicit unlock: closing the descriptor drops the lock. Setting -1 afterwards
  // makes a second release harmless.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Status append_file(const fs::path& path, std::string_view text, unsigned mode) {
  // `mode` matters only when the file is created here, and the umask applies to it. O_APPEND puts
  // each write at the current end, even when another process has added to the file since.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return fail(errno_text("파일을 쓰지 못했어요", path, errno));
  Status written = write_all(fd, text);
  ::close(fd);
  if (!written.ok()) return fail("파일을 쓰지 못했어요 " + path.string() + ": " + written.error());
  return ok_status();
}

Status move_file(const fs::path& from, const fs::path& to) {
  // An existing file at `to` is replaced. rename does not copy, so a target on another filesystem
  // fails.
  if (::rename(from.c_str(), to.c_str()) != 0) {
    return fail(errno_text("파일을 옮기지 못했어요", to, errno));
  }
  return ok_status();
}

std::optional<std::uint64_t> file_size(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

std::optional<PlainFile> plain_file(const fs::path& path) {
  struct stat st {};
  // lstat looks at the link itself, so a link to a regular file gives nullopt, unlike in
  // file_size, which follows it.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::int64_t ms = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
  return PlainFile{.size = static_cast<std::uint64_t>(st.st_size), .writtenMs = ms};
}

namespace {

FileInfo info_of(const struct stat& st) {
  FileInfo info;
  info.regular = S_ISREG(st.st_mode);
  info.size = static_cast<std::uint64_t>(st.st_size);
  info.modifiedMs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
  return info;
}

// Takes over `dir_fd`: closedir closes it through `listing`, or the failure branch does. Entries
// are opened relative to that descriptor, so a folder renamed during the walk does not lead
// elsewhere. One descriptor stays open per level of nesting.
void walk_dir(int dir_fd, const fs::path& dir, const std::function<bool(std::string_view)>& wanted,
              const std::function<void(const fs::path&, const FileInfo&)>& visit) {
  DIR* listing = ::fdopendir(dir_fd);
  if (listing == nullptr) {
    ::close(dir_fd);
    return;
  }
  std::unique_ptr<DIR, int (*)(DIR*)> owned(listing, ::closedir);
  while (dirent* entry = ::readdir(listing)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    // Some filesystems do not report a type. For those the entry is tried as a folder, and
    // O_DIRECTORY makes the open fail for anything else, which then goes on as a file.
    bool maybe_dir = entry->d_type == DT_DIR || entry->d_type == DT_UNKNOWN;
    if (maybe_dir) {
      // O_NOFOLLOW keeps the walk out of linked folders, so a link pointing back up cannot make it
      // endless.
      int child = ::openat(::dirfd(listing), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child >= 0) {
        walk_dir(child, dir / name, wanted, visit);
        continue;
      }
    }
    if (!wanted(name)) continue;
    struct stat st {};
    // Links are followed here, so a linked file is visited with the size and time of its target,
    // and a dangling link is skipped.
    if (::fstatat(::dirfd(listing), entry->d_name, &st, 0) != 0) continue;
    visit(dir / name, info_of(st));
  }
}

}  // namespace

void walk_files(const fs::path& root, const std::function<bool(std::string_view)>& wanted,
                const std::function<void(const fs::path&, const FileInfo&)>& visit) {
  // The root itself may be a link, unlike the folders below it. A root that cannot be opened
  // simply yields no visits.
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) walk_dir(fd, root, wanted, visit);
}

// Looks at one folder without descending and leaves out links. The name given to `visit` points
// into the directory entry, so it must be copied if it is needed after the callback returns.
void list_plain_files(const fs::path& dir, const std::function<bool(std::string_view)>& wanted,
                      const std::function<void(std::string_view, const PlainFile&)>& visit) {
  DIR* listing = ::opendir(dir.c_str());
  if (listing == nullptr) return;
  std::unique_ptr<DIR, int (*)(DIR*)> owned(listing, ::closedir);
  while (dirent* entry = ::readdir(listing)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == ".." || !wanted(name)) continue;
    struct stat st {};
    if (::fstatat(::dirfd(listing), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    std::int64_t ms = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
    visit(name, PlainFile{.size = static_cast<std::uint64_t>(st.st_size), .writtenMs = ms});
  }
}

std::optional<FileInfo> file_info(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return info_of(st);
}

// Meant for comparing two looks at a path: a file swapped in by rename shows another inode, and
// the change time moves even when the modification time was set back.
std::optional<FileStamp> file_stamp(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  auto ns = [](const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; };
  return FileStamp{.device = static_cast<std::uint64_t>(st.st_dev),
                   .inode = static_cast<std::uint64_t>(st.st_ino),
                   .size = static_cast<std::uint64_t>(st.st_size),
                   .modifiedNs = ns(st.st_mtim),
                   .changedNs = ns(st.st_ctim)};
}

bool path_exists(const fs::path& path) {
  struct stat st {};
  // Only ENOENT counts as absent. A dangling link exists, and so does, for the caller, a path that
  // could not be examined, for example for lack of permission.
  return ::lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

PlainRead read_plain_file(const fs::path& path, std::uint64_t limit) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {};
  if (!S_ISREG(st.st_mode)) return {.kind = PlainKind::other};
  if (static_cast<std::uint64_t>(st.st_size) > limit) return {.kind = PlainKind::too_large, .size = static_cast<std::uint64_t>(st.st_size)};
  // O_NOFOLLOW and the second look at the open file close the gap in which the name could be
  // swapped for a link or a pipe.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return {};
  PlainRead out{.kind = PlainKind::regular};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > limit) {
    ::close(fd);
    return {.kind = PlainKind::other};
  }
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return {};
    }
    if (n == 0) break;
    out.bytes.append(buf, static_cast<std::size_t>(n));
    // The file may have grown since its size was checked, so the limit is enforced on the bytes
    // really read. The reported size is then the amount read so far, not the full length. Exactly
    // `limit` bytes are still accepted.
    if (out.bytes.size() > limit) {
      ::close(fd);
      return {.kind = PlainKind::too_large, .size = out.bytes.size()};
    }
  }
  ::close(fd);
  out.size = out.bytes.size();
  return out;
}

Result<std::optional<std::string>> read_file_if_exists(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // A missing file is a success holding nullopt, which the caller can tell apart from an empty
    // file, a success holding an empty string. Every other open failure is an error.
    if (errno == ENOENT) return std::optional<std::string>{};
    return fail(errno_text("파일을 읽지 못했어요", path, errno));
  }
  std::string text;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return fail(errno_text("파일을 읽지 못했어요", path, err));
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return std::optional<std::string>(std::move(text));
}

Status copy_file_new(const fs::path& from, const fs::path& to, unsigned mode) {
  // The source is read completely first, so an unreadable one leaves no new file at `to`.
  auto text = read_file(from);
  if (!text) return fail(text.error());
  // O_EXCL makes an existing target fail, even if it is only a link; nothing is overwritten.
  int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                  static_cast<mode_t>(mode));
  if (fd < 0) return fail(errno_text("파일을 쓰지 못했어요", to, errno));
  ::fchmod(fd, static_cast<mode_t>(mode));
  Status written = write_all(fd, *text);
  bool closed = ::close(fd) == 0;
  if (!written.ok()) return fail("파일을 쓰지 못했어요 " + to.string() + ": " + written.error());
  if (!closed) return fail(errno_text("파일을 쓰지 못했어요", to, errno));
  return ok_status();
}

Status remove_file(const fs::path& path) {
  // Removes a link itself, not its target. A missing file is an error here.
  if (::unlink(path.c_str()) != 0) return fail(errno_text("파일을 지우지 못했어요", path, errno));
  return ok_status();
}

Status make_dirs(const fs::path& dir) {
  std::error_code ec;
  // Folders that already exist are not an error.
  fs::create_directories(dir, ec);
  if (ec) return fail("폴더를 만들지 못했어요 " + dir.string() + ": " + os_error_text(ec));
  return ok_status();
}

std::optional<std::vector<std::string>> list_dir(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return std::nullopt;
  std::vector<std::string> names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    names.push_back(it->path().filename().string());
  }
  return names;
}

bool is_dir(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<unsigned> file_mode(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  // Drops the file type and keeps the permissions with the setuid, setgid and sticky bits: 0100644
  // becomes 0644.
  return static_cast<unsigned>(st.st_mode & 07777);
}

std::optional<fs::path> link_target(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_symlink(fs::symlink_status(path, ec)) || ec) return std::nullopt;
  fs::path target = fs::weakly_canonical(path, ec);
  if (ec) return std::nullopt;
  return target;
}

// Once the file has been replaced (an update moved a new one over it), the link reads
// "<path> (deleted)"; the new file at the original path is the one to name.
Result<fs::path> exe_path() {
  static constexpr std::string_view kDeleted = " (deleted)";
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(os_error_text(ec));
  const std::string& text = p.native();
  if (text.ends_with(kDeleted)) {
    fs::path replaced(text.substr(0, text.size() - kDeleted.size()));
    // If nothing is at the original path any more, the link's text is returned unchanged, suffix
    // included.
    if (fs::exists(replaced, ec)) return replaced;
  }
  return p;
}

Result<void*> load_module(const fs::path& path) {
  // RTLD_NOW resolves the library's functions at once, so a missing dependency fails here and not
  // at some later call. RTLD_LOCAL keeps its symbols from serving libraries loaded afterwards.
  void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    const char* why = ::dlerror();
    return fail(why != nullptr ? why : path.string());
  }
  return module;
}

Result<void*> module_symbol(void* module, const char* name) {
  ::dlerror();
  void* symbol = ::dlsym(module, name);
  // A symbol whose address is null counts as not found, so bind_symbol never stores a null pointer
  // in its slot.
  if (symbol == nullptr) return fail(std::string("symbol ") + name + " not found");
  return symbol;
}

}  // namespace tv::platform
