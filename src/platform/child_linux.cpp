// Linux implementation of the piped children.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/child.h"
#include "platform/spawn_linux.h"

namespace tv::platform {
namespace {

// A signalled child maps above 128, so SIGKILL (9) gives 137, while a plain exit(3) gives 3. The
// status must come from a waitpid that reports only ended children.
int exit_code(int status) { return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status); }


}  // namespace

ChildState peek_child(pid_t pid, int& err) {
  siginfo_t info {};
  // WNOWAIT keeps the ended child waitable, so a later waitpid can still fetch its code.
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    if (errno != EINTR) {
      err = errno;
      return ChildState::unknown;
    }
  }
  // With WNOHANG waitid also answers 0 when nothing has ended; the zeroed si_pid is what tells the
  // two cases apart.
  return info.si_pid == 0 ? ChildState::running : ChildState::ended;
}

// A write to a pipe whose reader is gone raises SIGPIPE, which would end the app: the signal
// is blocked on this thread for the write, and one it raised is taken back before unblocking.
class SigpipeBlocked {
 public:
  SigpipeBlocked() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  SigpipeBlocked(const SigpipeBlocked&) = delete;
  SigpipeBlocked& operator=(const SigpipeBlocked&) = delete;
  ~SigpipeBlocked() {
    if (raised_) {
      // The zero timeout takes a pending SIGPIPE without waiting. It must happen before the old
      // mask returns, or the signal would be delivered at that moment.
      const timespec none{0, 0};
      while (::sigtimedwait(&pipe_, nullptr, &none) < 0 && errno == EINTR) {
      }
    }
    ::pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  // If the caller already had SIGPIPE blocked, a pending one may be its own, so it is left alone.
  void note_raised() { raised_ = sigismember(&old_, SIGPIPE) == 0; }

 private:
  sigset_t pipe_;
  sigset_t old_;
  bool raised_ = false;
};

Status write_all(int fd, std::string_view bytes) {
  SigpipeBlocked blocked;
  // A short write only advances the view: of 10 bytes with 4 accepted, the next round offers 6.
  // Empty input succeeds without a write.
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // errno is copied first, since later calls may change it.
      const int err = errno;
      if (err == EPIPE) blocked.note_raised();
      return fail(os_text(err));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return ok_status();
}

// When no pipe can be made the object stays inert: raise and lower return early and raised answers
// false.
StopPipe::StopPipe() {
  auto pipe = make_pipe();
  if (!pipe) return;
  read_ = std::move(pipe->read);
  write_ = std::move(pipe->write);
}

void StopPipe::raise() {
  // A stop already raised adds no second byte, so a single lower takes it back.
  if (raised() || !write_.open()) return;
  char byte = 0;
  while (::write(write_.get(), &byte, 1) < 0 && errno == EINTR) {
  }
}

void StopPipe::lower() {
  if (!read_.open()) return;
  char byte = 0;
  // The raised check keeps the read from blocking on an empty pipe.
  while (raised() && ::read(read_.get(), &byte, 1) < 0 && errno == EINTR) {
  }
}

bool StopPipe::raised() const {
  if (!read_.open()) return false;
  pollfd fds{read_.get(), POLLIN, 0};
  // Polling with no timeout looks at the byte without consuming it, so every waiting thread sees
  // the same stop.
  return ::poll(&fds, 1, 0) > 0;
}

// The buffer is sized to the bytes read only for data and end; after stopped or failed its content
// means nothing. `most` must be above 0, because a read of 0 bytes counts as the end.
ReadEnd read_or_stop(int fd, int stop_fd, std::string& buf, std::size_t most) {
  buf.resize(most);
  while (true) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
    int ready = ::poll(fds, stop_fd >= 0 ? 2 : 1, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return ReadEnd::failed;
    // The stop is checked before the data, so it wins when both are ready.
    if (stop_fd >= 0 && fds[1].revents != 0) return ReadEnd::stopped;
    ssize_t got = ::read(fd, buf.data(), most);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got < 0) return ReadEnd::failed;
    buf.resize(static_cast<std::size_t>(got));
    return got == 0 ? ReadEnd::end : ReadEnd::data;
  }
}

ChildProcess::~ChildProcess() {
  std::lock_guard lock(mutex_);
  if (code_) return;
  ::kill(-pid_, SIGKILL);
  // The kill comes first, otherwise this blocking reap would last until the child ended by itself.
  reap_locked(true);
}

// The caller holds mutex_. The code is stored at the first successful reap and answered from then
// on, so the pid, which the system may reuse, is not waited for again. A running child (waitpid
// gives 0) or an error leaves it empty.
std::optional<int> ChildProcess::reap_locked(bool block) {
  if (code_) return code_;
  int status = 0;
  pid_t got = 0;
  do {
    got = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
  } while (got < 0 && errno == EINTR);
  if (got == pid_) code_ = exit_code(status);
  return code_;
}

std::optional<int> ChildProcess::poll() {
  std::lock_guard lock(mutex_);
  return reap_locked(false);
}

void ChildProcess::terminate() {
  std::lock_guard lock(mutex_);
  // The negative pid addresses the whole group; the code_ check matters because a reaped pid may
  // belong to another process.
  if (!code_) ::kill(-pid_, SIGTERM);
}

void ChildProcess::kill() {
  std::lock_guard lock(mutex_);
  if (!code_) ::kill(-pid_, SIGKILL);
}

int ChildProcess::wait() {
  std::lock_guard lock(mutex_);
  // -1 stands for a failed waitpid.
  return reap_locked(true).value_or(-1);
}

Result<PipedChild> spawn_piped(const PipedRequest& request) {
  auto in = make_pipe();
  if (!in) return fail(in.error());
  auto out = make_pipe();
  if (!out) return fail(out.error());
  std::optional<Pipe> err;
  if (request.pipe_stderr) {
    auto made = make_pipe();
    if (!made) return fail(made.error());
    err = std::move(*made);
  }

  std::vector<std::string> vars = child_environment(request.env);
  std::vector<std::string> argv_texts{request.program.string()};
  argv_texts.insert(argv_texts.end(), request.args.begin(), request.args.end());
  std::vector<char*> argv = c_strings(argv_texts);
  std::vector<char*> envp = c_strings(vars);

  SpawnActions setup;
  pid_t pid = 0;
  int rc = setup.prepare(request.cwd, in->read.get(), out->write.get(), err ? err->write.get() : -1);
  if (rc == 0) {
    rc = ::posix_spawn(&pid, request.program.c_str(), setup.actions(), setup.attr(), argv.data(), envp.data());
  }
  // posix_spawn returns its error number instead of setting errno, so rc is what gets turned into
  // text.
  if (rc != 0) return fail(os_text(rc));

  PipedChild child;
  child.process = std::make_shared<ChildProcess>(pid);
  // Only the parent's ends move out. The child's ends stay in the local pipes, because a parent
  // still holding out->write would never see the output end.
  child.input = std::move(in->write);
  child.output = std::move(out->read);
  if (err) child.error = std::move(err->read);
  return child;
}

std::vector<std::string> environment_names() {
  std::vector<std::string> names;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view entry(*e);
    // A leading "=" belongs to the name (as on Windows' hidden drive variables).
    std::size_t eq = entry.find('=', 1);
    // "PATH=/bin" gives "PATH" and "=C:=x" gives "=C:"; an entry without a separator is taken
    // whole.
    names.emplace_back(entry.substr(0, eq));
  }
  return names;
}

}  // namespace tv::platform
