#pragma once
// Pseudo-terminals: a child program on the slave side of a new pty, the master side kept here.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/result.h"

namespace tv::platform {

inline constexpr const char* kPtyStuckText = "터미널이 입력을 받지 않아요 — 안에서 도는 프로그램이 멈췄는지 봐 주세요";

// The master side of a pty with a wake-up channel for its reader. The descriptors are
// close-on-exec and are closed when the value goes.
class PtyMaster {
 public:
  PtyMaster(int fd, int wake_fd) : fd_(fd), wake_fd_(wake_fd) {}
  ~PtyMaster();
  PtyMaster(const PtyMaster&) = delete;
  PtyMaster& operator=(const PtyMaster&) = delete;

  // Writes every byte; a full input buffer is waited out for at most `patience_ms` in all
  // (the child may have stopped reading). The error is the system's text, or
  // `kPtyStuckText` when the time ran out.
  Status write_all(std::string_view bytes, int patience_ms = 3000);
  Status resize(std::uint16_t rows, std::uint16_t cols);

  enum class ReadEnd { data, closed, woken };
  struct ReadResult {
    ReadEnd end = ReadEnd::closed;
    std::size_t size = 0;  // bytes read when `end` is data
  };
  // Waits for output or a wake-up. EIO, end of file and read errors count as closed.
  ReadResult read(std::span<char> buffer);
  // Reads what is there without waiting; closed also when nothing is left.
  ReadResult read_ready(std::span<char> buffer);
  // Ends the reader's wait: its next read answers woken.
  void wake();

 private:
  int fd_;
  int wake_fd_;
};

struct PtyStart {
  std::filesystem::path program;   // absolute; no search
  std::vector<std::string> args;   // without the program itself
  std::string argv0;               // empty: the program path
  std::filesystem::path cwd;
  std::vector<std::string> env;    // the child's whole environment, "NAME=value"
  std::uint16_t rows = 24;
  std::uint16_t cols = 80;
};

struct PtyChild {
  std::uint32_t pid = 0;
  std::shared_ptr<PtyMaster> master;
};

enum class PtyFailure { create, start };
struct PtyError {
  PtyFailure stage = PtyFailure::create;
  std::string text;  // the system's error text
};

// Opens a pty of the size and starts the program on its slave side as a session leader with
// the pty as its controlling terminal. The slave is closed here once the child runs. A
// program that cannot be executed is reported as a start failure.
std::variant<PtyChild, PtyError> pty_start(const PtyStart& start);

// Waits for the child to end without reaping it, so that its pid stays taken until
// pty_reap. Answers false when waiting failed.
bool pty_wait_exit(std::uint32_t pid);
// Reaps the ended child: its exit code, 128 + the signal for a killed one, none when the wait
// failed.
std::optional<std::uint32_t> pty_reap(std::uint32_t pid);
// SIGKILL to the child's process group, else to the child alone.
Status pty_kill(std::uint32_t pid);

// Every process's parent from one pass over /proc; empty when /proc cannot be read.
std::map<std::uint32_t, std::uint32_t> process_parent_table();

// Ignores SIGPIPE in this process, once: a write into a closed pty or pipe is then an error
// result instead of the end of the app.
void ignore_sigpipe();

}  // namespace tv::platform
