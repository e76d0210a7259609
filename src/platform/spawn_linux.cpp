// Linux helpers shared by the ways of starting a child.
#include "platform/spawn_linux.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/os_error.h"

extern char** environ;

namespace tv::platform {

void Fd::reset() {
  // A negative number means nothing is held, so a second reset closes nothing.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::string os_text(int err) { return os_error_text(err); }

Result<Pipe> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(os_text(errno));
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

bool names_variable(const std::string& entry, const std::string& name) {
  // The size test keeps the index in range, and the '=' test keeps PATH from matching
  // "PATHEXT=...".
  return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=';
}

std::vector<std::string> child_environment(const std::vector<EnvChange>& changes) {
  std::vector<std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) vars.emplace_back(*e);
  for (const EnvChange& change : changes) {
    // The old entry goes first, so a name never appears twice; a change without a value just
    // removes it.
    std::erase_if(vars, [&](const std::string& v) { return names_variable(v, change.name); });
    if (change.value) vars.push_back(change.name + "=" + *change.value);
  }
  return vars;
}

std::vector<char*> c_strings(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  // These point into the strings themselves, so changing texts afterwards can leave them dangling.
  for (std::string& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

int start_error(int read_fd) {
  int err = 0;
  ssize_t n = 0;
  do {
    // Blocks until the child writes or the last write end closes, so the caller must have closed
    // its own copy.
    n = ::read(read_fd, &err, sizeof err);
  } while (n < 0 && errno == EINTR);
  // End of file, a short read and a failed read give 0 alike.
  return n == static_cast<ssize_t>(sizeof err) ? err : 0;
}

SpawnActions::SpawnActions() {
  ::posix_spawn_file_actions_init(&actions_);
  ::posix_spawnattr_init(&attr_);
}

SpawnActions::~SpawnActions() {
  ::posix_spawn_file_actions_destroy(&actions_);
  ::posix_spawnattr_destroy(&attr_);
}

int SpawnActions::prepare(const std::filesystem::path& cwd, int in_fd, int out_fd, int err_fd) {
  int rc = 0;
  // The actions run in the child in the order added here. The first failure skips the rest, and
  // its error number is returned directly, not through errno.
  if (!cwd.empty()) rc = ::posix_spawn_file_actions_addchdir_np(&actions_, cwd.c_str());
  if (rc == 0 && in_fd >= 0) rc = ::posix_spawn_file_actions_adddup2(&actions_, in_fd, 0);
  if (rc == 0 && in_fd < 0) rc = ::posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0);
  // The copy made by dup2 is not close-on-exec, so it survives the exec while the original
  // descriptor closes.
  if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(&actions_, out_fd, 1);
  if (rc == 0 && err_fd >= 0) rc = ::posix_spawn_file_actions_adddup2(&actions_, err_fd, 2);
  if (rc == 0 && err_fd < 0) rc = ::posix_spawn_file_actions_addopen(&actions_, 2, "/dev/null", O_WRONLY, 0);
  if (rc == 0) rc = prepare_attributes();
  return rc;
}

int SpawnActions::prepare_attributes() {
  sigset_t none;
  sigset_t defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGTERM);
  // Without its flag, a value set below would be ignored at spawn.
  short flags = POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  int rc = ::posix_spawnattr_setflags(&attr_, flags);
  // Group 0 means a new group whose id is the child's own pid.
  if (rc == 0) rc = ::posix_spawnattr_setpgroup(&attr_, 0);
  if (rc == 0) rc = ::posix_spawnattr_setsigmask(&attr_, &none);
  // An ignored signal stays ignored across exec, so the default has to be asked for explicitly.
  if (rc == 0) rc = ::posix_spawnattr_setsigdefault(&attr_, &defaults);
  return rc;
}

}  // namespace tv::platform
