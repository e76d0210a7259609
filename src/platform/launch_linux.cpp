// Linux implementation of the unwatched program starts.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/launch.h"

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

// The child is reaped on a thread of its own so it never lingers as a zombie.
void reap_later(pid_t pid) {
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

// Runs in the forked child: only async-signal-safe calls until exec.
[[noreturn]] void wait_for_parent_then_exec(int read_fd, char* const* argv) {
  if (read_fd != 3) {
    ::dup2(read_fd, 3);
  }
  ::close_range(4, ~0U, 0);
  int null_fd = ::open("/dev/null", O_RDWR);
  if (null_fd >= 0) {
    ::dup2(null_fd, 0);
    ::dup2(null_fd, 1);
    ::dup2(null_fd, 2);
    if (null_fd > 3) ::close(null_fd);
  }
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
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  int err = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) return fail(std::strerror(err));
  reap_later(pid);
  return ok_status();
}

// The child holds the read end of a pipe whose only write end stays open, close-on-exec, in
// this process: the read sees the end of the file only when this process is gone.
Status spawn_after_exit(const std::filesystem::path& program, const std::vector<std::string>& args) {
  std::vector<std::string> owned = args;
  std::vector<char*> argv = arg_vector(program, owned);
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(std::strerror(errno));
  pid_t pid = ::fork();
  if (pid < 0) {
    int err = errno;
    ::close(fds[0]);
    ::close(fds[1]);
    return fail(std::strerror(err));
  }
  if (pid == 0) wait_for_parent_then_exec(fds[0], argv.data());
  ::close(fds[0]);
  return ok_status();
}

}  // namespace tv::platform
