// Linux pseudo-terminals: openpty, fork, login_tty and execve. Everything the child needs is
// built before the fork; after it only async-signal-safe calls run.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/desktop.h"
#include "platform/os_error.h"
#include "platform/platform.h"
#include "platform/pty.h"
#include "platform/spawn_linux.h"

namespace tv::platform {
namespace {

// Starts a program on a new pseudo-terminal and gives the caller its master side to read, write
// and resize. pty_start forks, and the child reports a failed start through a close-on-exec pipe,
// so the parent knows the outcome before it returns. PtyMaster is non-blocking: its methods wait
// in poll, and an eventfd lets another thread end a reader's wait. At the end of a child's life
// pty_wait_exit comes first and pty_reap last, which keeps the pid valid for pty_kill in between.
std::string errno_text(int err) { return os_error_text(err); }

struct winsize window_size(std::uint16_t rows, std::uint16_t cols) {
  struct winsize size {};
  size.ws_row = rows;
  size.ws_col = cols;
  return size;
}

// Sets the variable to -1, so closing it twice does nothing the second time.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// In the forked child: the default signal actions and an empty mask, whatever the app uses.
void reset_signals() {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  // Ignored signals stay ignored across execve. Without this the program would inherit the SIG_IGN
  // that ignore_sigpipe sets in the app.
  for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD, SIGTSTP, SIGTTIN, SIGTTOU}) ::sigaction(sig, &dfl, nullptr);
  sigset_t none;
  // The blocked set survives execve as well.
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

// Runs in the forked child. A failure to start is written to `error_fd` as its errno.
[[noreturn]] void run_child(int slave, int error_fd, const char* program, char* const* argv, char* const* envp,
                            const char* cwd) {
  reset_signals();
  int err = 0;
  // Makes the child a session leader with the slave as controlling terminal and as descriptors 0,
  // 1 and 2. An empty cwd leaves the app's own working folder in place.
  if (::login_tty(slave) != 0) {
    err = errno;
  } else if (cwd[0] != '\0' && ::chdir(cwd) != 0) {
    err = errno;
  } else {
    ::execve(program, argv, envp);
    // Reached only when execve failed; on success it does not return, and close-on-exec shuts
    // error_fd without a byte written.
    err = errno;
  }
  static_cast<void>(::write(error_fd, &err, sizeof err));
  ::_exit(127);
}

// Nothing when the descriptor had nothing after all (it does not block).
std::optional<PtyMaster::ReadResult> read_once(int fd, std::span<char> buffer) {
  for (;;) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n > 0) return PtyMaster::ReadResult{PtyMaster::ReadEnd::data, static_cast<std::size_t>(n)};
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return std::nullopt;
    // Both end of file and errors such as EIO, which Linux gives once the slave side is closed,
    // land here.
    return PtyMaster::ReadResult{PtyMaster::ReadEnd::closed, 0};
  }
}

// The session id of a process from /proc/PID/stat ("pid (name) state ppid pgrp session ...").
std::optional<std::uint32_t> session_of(const std::string& stat) {
  // The name may contain spaces and parentheses, so scanning starts after the last one. "42 (sh) S
  // 1 40 39" gives session 39.
  auto close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  unsigned long fields[3] = {};
  char state = 0;
  if (std::sscanf(stat.c_str() + close + 1, " %c %lu %lu %lu", &state, &fields[0], &fields[1], &fields[2]) != 4) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(fields[2]);
}

// Every other process whose session the child leads.
std::vector<std::uint32_t> session_members(std::uint32_t leader) {
  std::vector<std::uint32_t> members;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    auto pid = static_cast<std::uint32_t>(std::strtoul(name.c_str(), nullptr, 10));
    // Left out because pty_kill has already signalled the leader.
    if (pid == leader) continue;
    auto stat = read_file(it->path() / "stat");
    // A process that ended since the listing has no readable stat and is passed over.
    if (stat && session_of(*stat) == leader) members.push_back(pid);
  }
  return members;
}

}  // namespace

PtyMaster::~PtyMaster() {
  close_fd(fd_);
  close_fd(wake_fd_);
}

Status PtyMaster::write_all(std::string_view bytes, int patience_ms) {
  // One deadline covers the whole call, however many partial writes it takes. With a patience of
  // 3,000 ms and 2,000 gone, the next poll waits at most 1,000.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(patience_ms);
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // EAGAIN means the terminal's input buffer is full; it alone leads on to the wait below.
    if (n < 0 && errno != EAGAIN) return fail(errno_text(errno));
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Tested after the write, so even a patience of 0 makes one attempt.
    if (left.count() <= 0) return fail(kPtyStuckText);
    // The result of the poll is not needed: the loop writes again, and the deadline decides when
    // to give up.
    struct pollfd out {fd_, POLLOUT, 0};
    ::poll(&out, 1, static_cast<int>(left.count()));
  }
  return ok_status();
}

Status PtyMaster::resize(std::uint16_t rows, std::uint16_t cols) {
  struct winsize size = window_size(rows, cols);
  // The kernel also sends SIGWINCH to the terminal's foreground group when the size changes.
  if (::ioctl(fd_, TIOCSWINSZ, &size) != 0) return fail(errno_text(errno));
  return ok_status();
}

PtyMaster::ReadResult PtyMaster::read(std::span<char> buffer) {
  for (;;) {
    struct pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    int n = ::poll(fds, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {ReadEnd::closed, 0};
    // The wake-up is checked before output and its counter is not read back, so after one wake
    // every later read answers woken. Output still waiting can then be fetched with read_ready.
    if (fds[1].revents != 0) return {ReadEnd::woken, 0};
    // A hang-up goes on to the read too, because output written before it may still be buffered.
    if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
    // No value means the data was gone after all, and the loop waits again.
    if (auto got = read_once(fd_, buffer)) return *got;
  }
}

PtyMaster::ReadResult PtyMaster::read_ready(std::span<char> buffer) {
  struct pollfd in {fd_, POLLIN, 0};
  int n = 0;
  do {
    // A time-out of 0 only looks, so this returns at once. The wake-up descriptor plays no part
    // here.
    n = ::poll(&in, 1, 0);
  } while (n < 0 && errno == EINTR);
  if (n <= 0 || (in.revents & (POLLIN | POLLHUP | POLLERR)) == 0) return {ReadEnd::closed, 0};
  return read_once(fd_, buffer).value_or(ReadResult{ReadEnd::closed, 0});
}

void PtyMaster::wake() {
  // An eventfd adds up what is written to it, so a wake sent before the reader waits is not lost.
  std::uint64_t one = 1;
  static_cast<void>(::write(wake_fd_, &one, sizeof one));
}

std::variant<PtyChild, PtyError> pty_start(const PtyStart& start) {
  ignore_sigpipe();
  // Everything the child touches is ready before the fork.
  std::vector<std::string> argv_texts;
  // argv[0] is only the name the program sees; what runs is start.program.
  argv_texts.push_back(start.argv0.empty() ? start.program.string() : start.argv0);
  argv_texts.insert(argv_texts.end(), start.args.begin(), start.args.end());
  std::vector<std::string> env_texts = start.env;
  // These arrays are built now because allocating between fork and execve could deadlock on a lock
  // that another thread held at the fork.
  std::vector<char*> argv = c_strings(argv_texts);
  std::vector<char*> envp = c_strings(env_texts);
  std::string program = start.program.string();
  std::string cwd = start.cwd.string();

  int master = -1;
  int slave = -1;
  struct winsize size = window_size(start.rows, start.cols);
  if (::openpty(&master, &slave, nullptr, nullptr, &size) != 0) return PtyError{PtyFailure::create, errno_text(errno)};
  ::fcntl(master, F_SETFD, FD_CLOEXEC);
  // Writes never block under the terminals' lock; reads wait in poll.
  ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
  ::fcntl(slave, F_SETFD, FD_CLOEXEC);
  int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    // Saved first, since the closes below may change errno.
    int err = errno;
    close_fd(master);
    close_fd(slave);
    return PtyError{PtyFailure::create, errno_text(err)};
  }
  // From here the master and the wake descriptor close themselves on every return; only the slave
  // and the report pipe need closing by hand.
  auto owner = std::make_shared<PtyMaster>(master, wake);

  int report[2];
  // Close-on-exec is what signals success: execve closes the child's write end and the parent sees
  // end of file.
  if (::pipe2(report, O_CLOEXEC) != 0) {
    int err = errno;
    close_fd(slave);
    return PtyError{PtyFailure::start, errno_text(err)};
  }
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(report[0]);
    ::close(master);
    run_child(slave, report[1], program.c_str(), argv.data(), envp.data(), cwd.c_str());
  }
  int fork_error = pid < 0 ? errno : 0;
  // An open slave here would keep the terminal alive after the child ended, and the reader would
  // never see it close.
  close_fd(slave);
  ::close(report[1]);
  if (pid < 0) {
    ::close(report[0]);
    return PtyError{PtyFailure::start, errno_text(fork_error)};
  }
  // This process's write end had to be closed first, or the end of the pipe would never arrive. 0
  // means that the program started.
  int err = start_error(report[0]);
  ::close(report[0]);
  if (err != 0) {
    int status = 0;
    // The caller gets no pid for a failed start, so the child is reaped here and leaves no zombie.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return PtyError{PtyFailure::start, errno_text(err)};
  }
  return PtyChild{static_cast<std::uint32_t>(pid), std::move(owner)};
}

bool pty_wait_exit(std::uint32_t pid) {
  siginfo_t info{};
  for (;;) {
    // WNOWAIT leaves the child as a zombie, so the system cannot give its pid to another process
    // before pty_reap.
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) == 0) return true;
    if (errno != EINTR) return false;
  }
}

std::optional<std::uint32_t> pty_reap(std::uint32_t pid) {
  int status = 0;
  pid_t got = 0;
  do {
    // Blocks while the child still runs.
    got = ::waitpid(static_cast<pid_t>(pid), &status, 0);
  } while (got < 0 && errno == EINTR);
  if (got != static_cast<pid_t>(pid)) return std::nullopt;
  if (WIFEXITED(status)) return static_cast<std::uint32_t>(WEXITSTATUS(status));
  // Follows the shells' convention: SIGKILL, number 9, gives 137.
  if (WIFSIGNALED(status)) return static_cast<std::uint32_t>(128 + WTERMSIG(status));
  return std::nullopt;
}

Status pty_kill(std::uint32_t pid) {
  // kill with 0 would signal the app's own process group.
  if (pid == 0) return fail(errno_text(ESRCH));
  // The child alone is tried only when the group signal failed.
  bool sent = ::kill(-static_cast<pid_t>(pid), SIGKILL) == 0 || ::kill(static_cast<pid_t>(pid), SIGKILL) == 0;
  // Taken before the /proc pass overwrites errno. It is used only if no signal could be sent at
  // all.
  int err = errno;
  // Jobs a shell moved into groups of their own still belong to its session.
  for (std::uint32_t member : session_members(pid)) sent = ::kill(static_cast<pid_t>(member), SIGKILL) == 0 || sent;
  return sent ? ok_status() : Status(fail(errno_text(err)));
}

std::map<std::uint32_t, std::uint32_t> process_parent_table() {
  std::map<std::uint32_t, std::uint32_t> parents;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    unsigned long pid = std::strtoul(name.c_str(), nullptr, 10);
    // Checked before the cast, which would otherwise cut a larger number down to some other pid.
    if (pid == 0 || pid > UINT32_MAX) continue;
    auto id = static_cast<std::uint32_t>(pid);
    // A process that ended during the pass is left out.
    if (auto parent = parent_pid(id)) {
      parents[id] = *parent;
    } else if (std::filesystem::exists(it->path(), ec)) {
      // The process is still there but its parent could not be read; 0 keeps it in the table
      // without one.
      parents[id] = 0;
    }
  }
  return parents;
}

void ignore_sigpipe() {
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

}  // namespace tv::platform
