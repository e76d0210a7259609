// Linux implementation of the unwatched program starts.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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
