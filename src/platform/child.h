#pragma once
// Long-lived children that the app talks to over pipes (the chat agents).
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/fd.h"
#include "platform/process.h"
#include "platform/result.h"

namespace tv::platform {


// Writes every byte, retrying short writes; the system's error text when the pipe is gone.
Status write_all(int fd, std::string_view bytes);

// A pipe whose read end becomes readable once `raise` was called, for threads that wait on a
// child's pipe and must also end when the app stops.
class StopPipe {
 public:
  StopPipe();
  int read_fd() const { return read_.get(); }
  void raise();
  // Takes the stop back, for an owner that is used again after a stop.
  void lower();
  bool raised() const;

 private:
  Fd read_;
  Fd write_;
};

// What one read from a child's pipe gave.
enum class ReadEnd { data, end, stopped, failed };

// Reads what is there (at most `buf.size()` bytes), waiting until the pipe has data, reaches its
// end or `stop_fd` (-1: none) becomes readable.
ReadEnd read_or_stop(int fd, int stop_fd, std::string& buf, std::size_t most);

struct PipedRequest {
  std::filesystem::path program;  // an absolute path; no search
  std::vector<std::string> args;  // without the program itself
  std::filesystem::path cwd;
  std::vector<EnvChange> env;  // applied in order to the inherited environment
  bool pipe_stderr = true;     // otherwise standard error goes to /dev/null
};

// A running child process. Safe to share between threads: every call takes its own lock.
// The child leads its own process group, so ending it also ends what it started.
enum class ChildState { running, ended, unknown };
// Whether the child has ended. An ended child is left unreaped, so its pid (and with it its
// process group id) cannot be reused before the group is killed; `err` tells why asking failed.
ChildState peek_child(pid_t pid, int& err);

class ChildProcess {
 public:
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // Kills and reaps a child still running, so none is ever left behind.
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  // The exit code once the child has ended (128 + the signal number for a signalled child),
  // reaping it; none while it runs or when asking failed.
  std::optional<int> poll();
  // Asks the child's group to end (SIGTERM); nothing once the child has been reaped.
  void terminate();
  // Ends the child's group at once (SIGKILL); nothing once the child has been reaped.
  void kill();
  // Blocks until the child has ended and answers its exit code.
  int wait();

 private:
  std::optional<int> reap_locked(bool block);

  pid_t pid_;
  std::mutex mutex_;
  std::optional<int> code_;
};

struct PipedChild {
  std::shared_ptr<ChildProcess> process;
  Fd input;   // the child's standard input
  Fd output;  // its standard output
  Fd error;   // its standard error, when piped
};

// Starts the program with its standard streams on pipes; the system's error text when it
// cannot be started (also when the program cannot be executed).
Result<PipedChild> spawn_piped(const PipedRequest& request);

// The names of the inherited environment, in block order.
std::vector<std::string> environment_names();

}  // namespace tv::platform
