// Linux implementation of the captured process runner.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/child.h"
#include "platform/process.h"
#include "platform/result.h"
#include "platform/spawn_linux.h"

// Runs a program through posix_spawn and returns how it ended together with what it wrote.
// spawn_captured builds the child's environment, looks the program up on that environment's PATH,
// and sets up the pipes and the optional input file before the spawn. Two OutputReaders threads
// then collect the streams while watch polls the child on the calling thread; the two sides meet
// in an overflow flag and a finished count guarded by a mutex. Once the child runs, the order is
// fixed: kill the group unless the child ended normally, reap, join the threads, take the texts.
extern char** environ;

namespace tv::platform {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kPollStep = std::chrono::milliseconds(15);
constexpr const char* kDefaultPath = "/bin:/usr/bin";

// Uses the child's variables, not the caller's, so a change to PATH in the request also decides
// which program is found. substr(5) drops "PATH=": "PATH=/opt/bin" gives "/opt/bin".
std::string search_path(const std::vector<std::string>& vars) {
  for (const std::string& v : vars) {
    if (names_variable(v, "PATH")) return v.substr(5);
  }
  return kDefaultPath;
}

bool is_executable_file(const std::string& path) {
  // A folder can carry the execute bit too, so the type is checked besides access.
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Like execvp's search, except that empty and relative PATH entries are skipped: they would run
// whatever lies in the current folder under a trusted name such as git.
Result<std::string> find_program(const std::string& program, const std::string& path) {
  if (program.empty()) return fail(os_text(ENOENT));
  // A name with a slash is not checked here; if it cannot be run, the spawn reports that.
  if (program.find('/') != std::string::npos) return program;
  std::string_view rest = path;
  while (true) {
    // For "/a::b:/c" and the program git this tries /a/git, skips the empty entry and b, then
    // tries /c/git.
    std::size_t colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    if (!dir.empty() && dir.front() == '/') {
      std::string candidate = std::string(dir) + "/" + program;
      if (is_executable_file(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return fail(os_text(ENOENT));
}


// Two threads, one per pipe, each reading to the end. A byte on the stop pipe ends them early,
// so a grandchild that keeps a pipe open cannot hold the call.
class OutputReaders {
 public:
  OutputReaders(Fd out, Fd err, std::size_t cap) : cap_(cap) {
    streams_[0].fd = std::move(out);
    streams_[1].fd = std::move(err);
  }
  OutputReaders(const OutputReaders&) = delete;
  OutputReaders& operator=(const OutputReaders&) = delete;
  ~OutputReaders() { stop_and_join(); }

  Status start() {
    auto stop = make_pipe();
    if (!stop) return fail(stop.error());
    // Must be in place before the first thread starts, since read_to_end polls its read end.
    stop_ = std::move(*stop);
    try {
      for (std::size_t i = 0; i < streams_.size(); ++i) {
        threads_[i] = std::thread([this, i] { read_to_end(streams_[i]); });
      }
    } catch (const std::system_error& e) {
      // The first thread may already run when the second cannot be created; stop_and_join ends it
      // and skips the one that is not joinable.
      return fail(e.what());
    }
    return ok_status();
  }

  bool overflowed() const { return overflow_.load(); }

  bool wait_done_until(Clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    return finished_cv_.wait_until(lock, deadline, [this] { return finished_ == streams_.size(); });
  }

  void stop_and_join() {
    // One byte serves both threads: neither reads it, so it stays visible to each poll. A repeated
    // call finds no thread left to join.
    if (stop_.write.get() >= 0) {
      char byte = 0;
      while (::write(stop_.write.get(), &byte, 1) < 0 && errno == EINTR) {
      }
    }
    for (std::thread& t : threads_) {
      if (t.joinable()) t.join();
    }
  }

  // Call only after stop_and_join: the readers append to these strings without a lock. Index 0 is
  // stdout, 1 is stderr.
  std::string take(std::size_t index) { return std::move(streams_[index].bytes); }

 private:
  struct Stream {
    Fd fd;
    std::string bytes;
  };

  void read_to_end(Stream& stream) {
    char buf[65536];
    while (true) {
      pollfd fds[2] = {{stream.fd.get(), POLLIN, 0}, {stop_.read.get(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      // Stop wins over waiting output, so bytes still in the pipe are dropped.
      if (fds[1].revents != 0) break;
      ssize_t got = ::read(stream.fd.get(), buf, sizeof buf);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      // A stream may fill the cap exactly; the chunk that would cross it is dropped whole. With a
      // cap of 100,000, reads of 65,536 and 34,464 bytes both fit, and one byte more sets the
      // flag.
      if (stream.bytes.size() + static_cast<std::size_t>(got) > cap_) {
        overflow_.store(true);
        break;
      }
      stream.bytes.append(buf, static_cast<std::size_t>(got));
    }
    // With the read end closed, a child that writes on after an overflow gets SIGPIPE or EPIPE
    // instead of blocking on a full pipe.
    stream.fd.reset();
    // Counted under the mutex so that wait_done_until cannot miss the change between its test and
    // its sleep.
    std::lock_guard lock(mutex_);
    ++finished_;
    finished_cv_.notify_all();
  }

  std::size_t cap_;
  std::array<Stream, 2> streams_;
  std::array<std::thread, 2> threads_;
  Pipe stop_;
  std::atomic<bool> overflow_{false};
  std::mutex mutex_;
  std::condition_variable finished_cv_;
  std::size_t finished_ = 0;
};

CaptureResult not_started(std::string why) {
  CaptureResult result;
  result.end = CaptureEnd::not_started;
  result.os_error = std::move(why);
  return result;
}

int reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// Waits for the child to end and for both pipes to reach their end, within the time limit.
CaptureEnd watch(pid_t pid, OutputReaders& readers, Clock::time_point deadline, int& err) {
  while (true) {
    ChildState state = peek_child(pid, err);
    if (state == ChildState::unknown) return CaptureEnd::wait_failed;
    if (state == ChildState::ended) break;
    if (readers.overflowed()) return CaptureEnd::output_too_large;
    // Tested after the ended state, so a child that finished during the last sleep is not yet
    // called late.
    if (Clock::now() > deadline) return CaptureEnd::timed_out;
    std::this_thread::sleep_for(kPollStep);
  }
  // The pipes outlive the child when a grandchild holds them. Even with the deadline past, the
  // count is tested once.
  if (!readers.wait_done_until(deadline)) return CaptureEnd::timed_out;
  // An overflow finishes its reader too, so a full count alone does not mean complete output.
  return readers.overflowed() ? CaptureEnd::output_too_large : CaptureEnd::exited;
}

void set_exit(CaptureResult& result, int status) {
  // Exit code 3 gives exited with 3; a death by SIGKILL gives signalled with 9.
  if (WIFSIGNALED(status)) {
    result.end = CaptureEnd::signalled;
    result.code = WTERMSIG(status);
  } else {
    result.end = CaptureEnd::exited;
    result.code = WEXITSTATUS(status);
  }
}

// The text in a memory file read from its start: the child reads it at its own pace and no
// writer thread is needed.
Result<Fd> input_file(const std::string& text) {
  Fd fd(::memfd_create("stdin", MFD_CLOEXEC));
  if (fd.get() < 0) return fail(os_text(errno));
  if (Status written = write_all(fd.get(), text); !written) return fail(written.error());
  // The write left the offset at the end; without the rewind the child would read end of file at
  // once.
  if (::lseek(fd.get(), 0, SEEK_SET) != 0) return fail(os_text(errno));
  return fd;
}

}  // namespace

CaptureResult spawn_captured(const CaptureRequest& request) {
  std::vector<std::string> vars = child_environment(request.env);
  auto path = find_program(request.program, search_path(vars));
  if (!path) return not_started(path.error());

  auto out = make_pipe();
  if (!out) return not_started(out.error());
  auto err = make_pipe();
  if (!err) return not_started(err.error());
  Fd in;
  if (request.input) {
    auto file = input_file(*request.input);
    if (!file) return not_started(file.error());
    in = std::move(*file);
  }

  std::vector<std::string> argv_texts{request.program};
  argv_texts.insert(argv_texts.end(), request.args.begin(), request.args.end());
  std::vector<char*> argv = c_strings(argv_texts);
  std::vector<char*> envp = c_strings(vars);

  SpawnActions setup;
  pid_t pid = 0;
  int rc = setup.prepare(request.cwd, in.get(), out->write.get(), err->write.get());
  // posix_spawn returns the error number itself, so rc and not errno goes into the text.
  if (rc == 0) rc = ::posix_spawn(&pid, path->c_str(), setup.actions(), setup.attr(), argv.data(), envp.data());
  // While this process held a write end, the readers would never see end of file.
  out->write.reset();
  err->write.reset();
  if (rc != 0) return not_started(os_text(rc));

  // The child runs from here on, so a failure no longer returns early but falls through to the
  // kill and the reap.
  OutputReaders readers(std::move(out->read), std::move(err->read), request.output_cap);
  Status started = readers.start();
  const Clock::time_point deadline = Clock::now() + request.time_limit;
  int wait_err = 0;
  CaptureEnd end = started ? watch(pid, readers, deadline, wait_err) : CaptureEnd::not_started;

  CaptureResult result;
  // Kill before reap: until it is reaped the child keeps its pid, so -pid cannot name a stranger's
  // group.
  if (end != CaptureEnd::exited) ::kill(-pid, SIGKILL);
  int status = reap(pid);
  readers.stop_and_join();
  result.end = end;
  if (end == CaptureEnd::exited) set_exit(result, status);
  if (end == CaptureEnd::not_started) result.os_error = started.error();
  if (end == CaptureEnd::wait_failed) result.os_error = os_text(wait_err);
  // Output read before a time-out or an overflow is handed back as well.
  result.out = readers.take(0);
  result.err = readers.take(1);
  return result;
}

}  // namespace tv::platform
