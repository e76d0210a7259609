#pragma once
// Running a program in the background with its output captured.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tv::platform {

// One change to the inherited environment: set to `value`, or remove the variable without one.
struct EnvChange {
  std::string name;
  std::optional<std::string> value;
};

struct CaptureRequest {
  std::string program;            // a path, or a bare name looked up on PATH
  std::vector<std::string> args;  // without the program itself
  std::filesystem::path cwd;      // empty: the caller's own working folder
  std::vector<EnvChange> env;     // applied in order; a later change wins
  std::chrono::milliseconds time_limit{0};
  std::size_t output_cap = std::size_t{64} << 20;  // bytes, for each of stdout and stderr
  std::optional<std::string> input;  // the child's standard input whole; none: /dev/null
};

enum class CaptureEnd {
  exited,            // `code` is the exit code
  signalled,         // `code` is the signal number
  not_started,       // `os_error` says why
  wait_failed,       // asking whether the child ended failed; `os_error` says why
  timed_out,         // the child or its pipes were still open after the time limit
  output_too_large,  // a stream went past `output_cap`
};

struct CaptureResult {
  CaptureEnd end = CaptureEnd::not_started;
  int code = 0;
  std::string os_error;
  std::string out;
  std::string err;
};

// Runs the program with standard input from `input` (else /dev/null) and both output streams captured.
// No shell is involved. The child leads its own process group; on a time-out, too much output
// or a failed wait the whole group is killed. Returns once the child has been reaped; no
// thread outlives the call.
CaptureResult spawn_captured(const CaptureRequest& request);

}  // namespace tv::platform
