// Linux implementation of the unwatched program starts.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/launch.h"
#include "platform/os_error.h"
#include "platform/spawn_linux.h"

extern char** environ;

namespace tv::platform {
namespace {

std::vector<char*> arg_vector(const std::filesystem::path& program, std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return argv;
}

// In a forked child: standard input and output go to /dev/null.
void streams_to_dev_null() {
  int null_fd = ::open("/dev/null", O_RDWR);
  if (null_fd < 0) return;
  ::dup2(null_fd, 0);
  ::dup2(null_fd, 1);
  ::dup2(null_fd, 2);
  if (null_fd > 2) ::close(null_fd);
}

// In a forked child: tells the parent why the program did not start.
void report_errno(int error_fd) {
  int err = errno;
  static_cast<void>(::write(error_fd, &err, sizeof err));
}

// Runs in the forked child: only async-signal-safe calls. It starts the program in a child
// of its own and ends at once, so the program belongs to init and nothing here waits for it.
// A failure to start is written to `error_fd` as its errno.
[[noreturn]] void start_orphan(char* const* argv, const char* cwd, int error_fd) {
  pid_t pid = ::fork();
  if (pid != 0) {
    if (pid < 0) report_errno(error_fd);
    ::_exit(0);
  }
  streams_to_dev_null();
  ::setsid();
  if (cwd == nullptr || ::chdir(cwd) == 0) ::execve(argv[0], argv, environ);
  report_errno(error_fd);
  ::_exit(127);
}

// What the watching child writes to its pipe: the start's errno, then the program's end.
struct WatchNote {
  int err = 0;
  int ended = 0;
  int code = 0;
};

void write_note(int fd, const WatchNote& note) { static_cast<void>(::write(fd, &note, sizeof note)); }

// Runs in the forked child: only async-signal-safe calls. Starts the program in a child of its
// own, looks at it every few milliseconds until it ends or the limit has passed, writes what it
// saw and ends, so that a program still running then belongs to init.
[[noreturn]] void start_watched(char* const* argv, const char* cwd, int note_fd, long limit_ms) {
  int start_pipe[2];
  if (::pipe2(start_pipe, O_CLOEXEC) != 0) {
    write_note(note_fd, {errno, 0, 0});
    ::_exit(0);
  }
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(start_pipe[0]);
    streams_to_dev_null();
    ::setsid();
    if (cwd == nullptr || ::chdir(cwd) == 0) ::execve(argv[0], argv, environ);
    report_errno(start_pipe[1]);
    ::_exit(127);
  }
  ::close(start_pipe[1]);
  if (pid < 0) {
    write_note(note_fd, {errno, 0, 0});
    ::_exit(0);
  }
  int err = start_error(start_pipe[0]);
  if (err != 0) {
    write_note(note_fd, {err, 0, 0});
    ::_exit(0);
  }
  constexpr long kStepMs = 5;
  const struct timespec step = {0, kStepMs * 1000000L};
  for (long waited = 0; waited <= limit_ms; waited += kStepMs) {
    int status = 0;
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      write_note(note_fd, {0, 1, code});
      ::_exit(0);
    }
    ::nanosleep(&step, nullptr);
  }
  write_note(note_fd, {0, 0, 0});
  ::_exit(0);
}

// Runs in the forked child: only async-signal-safe calls until exec.
[[noreturn]] void wait_for_parent_then_exec(int read_fd, char* const* argv) {
  if (read_fd != 3) {
    ::dup2(read_fd, 3);
  }
  ::close_range(4, ~0U, 0);
  streams_to_dev_null();
  ::setsid();
  char byte = 0;
  while (true) {
    ssize_t n = ::read(3, &byte, 1);
    if (n == 0 || (n < 0 && errno != EINTR)) break;
  }
  ::close(3);
  ::execve(argv[0], argv, environ);
  ::_exit(127);
}

// A close-on-exec pipe, then a child; when either fails nothing stays open.
struct ForkedChild {
  pid_t pid;
  int read_end;
  int write_end;
};

Result<ForkedChild> fork_with_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(os_error_text(errno));
  pid_t pid = ::fork();
  if (pid < 0) {
    int err = errno;
    ::close(fds[0]);
    ::close(fds[1]);
    return fail(os_error_text(err));
  }
  return ForkedChild{pid, fds[0], fds[1]};
}

}  // namespace

bool is_executable_file(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return ::access(path.c_str(), X_OK) == 0;
}

Status spawn_detached(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const std::filesystem::path& cwd) {
  std::vector<std::string> owned = args;
  std::vector<char*> argv = arg_vector(program, owned);
  auto child = fork_with_pipe();
  if (!child) return fail(child.error());
  const auto [pid, read_end, write_end] = *child;
  if (pid == 0) start_orphan(argv.data(), cwd.empty() ? nullptr : cwd.c_str(), write_end);
  ::close(write_end);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  int err = start_error(read_end);
  ::close(read_end);
  if (err != 0) return fail(os_error_text(err));
  return ok_status();
}

Result<EarlyExit> spawn_detached_watched(const std::filesystem::path& program, const std::vector<std::string>& args,
                                         const std::filesystem::path& cwd, std::chrono::milliseconds limit) {
  std::vector<std::string> owned = args;
  std::vector<char*> argv = arg_vector(program, owned);
  auto child = fork_with_pipe();
  if (!child) return fail(child.error());
  const auto [pid, read_end, write_end] = *child;
  if (pid == 0) start_watched(argv.data(), cwd.empty() ? nullptr : cwd.c_str(), write_end, static_cast<long>(limit.count()));
  ::close(write_end);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  WatchNote note;
  ssize_t n = 0;
  do {
    n = ::read(read_end, &note, sizeof note);
  } while (n < 0 && errno == EINTR);
  ::close(read_end);
  if (n != static_cast<ssize_t>(sizeof note)) return fail(std::strerror(ECHILD));
  if (note.err != 0) return fail(std::strerror(note.err));
  return EarlyExit{note.ended != 0, note.code};
}

// The child holds the read end of a pipe whose only write end stays open, close-on-exec, in
// this process: the read sees the end of the file only when this process is gone.
Status spawn_after_exit(const std::filesystem::path& program, const std::vector<std::string>& args) {
  std::vector<std::string> owned = args;
  std::vector<char*> argv = arg_vector(program, owned);
  auto child = fork_with_pipe();
  if (!child) return fail(child.error());
  const auto [pid, read_end, write_end] = *child;
  if (pid == 0) wait_for_parent_then_exec(read_end, argv.data());
  ::close(read_end);
  return ok_status();
}

}  // namespace tv::platform
