/*
 * Turns one child process run into a single text: the captured output when the child exits with
 * code 0, otherwise an error message. run_git only puts fixed options before the caller's
 * arguments and hands over to run_hidden, which fills a request, blocks until the child has ended
 * and sorts the way it ended. Nothing is kept between runs.
 */
#include "core/proc.h"

#include <array>
#include <chrono>
#include <string_view>

#include "core/ids.h"
#include "platform/process.h"

namespace tv {
namespace {

// The error text shifts this back by 20 bits to print 64, so a cap that is not a whole number of
// MiB would be shown rounded down.
constexpr std::size_t kOutputCap = std::size_t{64} << 20;
constexpr std::size_t kErrorChars = 300;
constexpr unsigned kGitSeconds = 15;

constexpr std::array<std::pair<const char*, const char*>, 4> kFixedEnv{{
    {"GH_PROMPT_DISABLED", "1"},
    {"GH_NO_UPDATE_NOTIFIER", "1"},
    {"NO_COLOR", "1"},
    {"GIT_TERMINAL_PROMPT", "0"},
}};

// The fixed pairs come last so that they override a caller's pair of the same name.
std::vector<platform::EnvChange> child_env(const std::vector<EnvPair>& extra) {
  std::vector<platform::EnvChange> changes;
  for (const EnvPair& pair : extra) changes.push_back({pair.name, pair.value});
  for (const auto& [name, value] : kFixedEnv) changes.push_back({name, value});
  return changes;
}

std::string exit_status_text(const platform::CaptureResult& run) {
  if (run.end == platform::CaptureEnd::signalled) return "signal: " + std::to_string(run.code);
  return "exit code: " + std::to_string(run.code);
}

ProcOutput failed_exit(const std::string& program, const platform::CaptureResult& run) {
  // The view below points into this string, so it has to outlive the message.
  std::string err = valid_utf8(run.err);
  std::string_view message = first_chars(trim_white_space(err), kErrorChars);
  // Blank error output falls through to a text made from the exit, such as "git 실패(exit code:
  // 128)".
  if (!message.empty()) return fail(std::string(message));
  return fail(program + " 실패(" + exit_status_text(run) + ")");
}

}  // namespace

ProcOutput run_hidden(const std::string& program, const std::vector<std::string>& args,
                      const std::filesystem::path& cwd, unsigned time_limit_secs,
                      const std::vector<EnvPair>& extra_env) {
  platform::CaptureRequest request;
  request.program = program;
  request.args = args;
  request.cwd = cwd;
  request.env = child_env(extra_env);
  request.time_limit = std::chrono::seconds(time_limit_secs);
  request.output_cap = kOutputCap;

  platform::CaptureResult run = platform::spawn_captured(request);
  switch (run.end) {
    case platform::CaptureEnd::not_started:
      return fail(program + " 을(를) 실행하지 못했어요(" + run.os_error + ")");
    case platform::CaptureEnd::wait_failed:
      return fail(run.os_error);
    case platform::CaptureEnd::timed_out:
      return fail(program + " 이(가) " + std::to_string(time_limit_secs) + "초 안에 끝나지 않았어요");
    case platform::CaptureEnd::output_too_large:
      return fail(program + " 의 출력이 " + std::to_string(kOutputCap >> 20) + "MiB를 넘어서 멈췄어요");
    case platform::CaptureEnd::exited:
    case platform::CaptureEnd::signalled:
      break;
  }
  // Anything the child wrote to its error output is dropped here. The kind of end is tested too,
  // because for a signalled run the code holds a signal number.
  if (run.end == platform::CaptureEnd::exited && run.code == 0) return valid_utf8(run.out);
  return failed_exit(program, run);
}

ProcOutput run_git(const std::filesystem::path& cwd, const std::vector<std::string>& args) {
  // A repository's own config must not start programs (fsmonitor), and reads take no locks
  // that would get in the agents' way.
  std::vector<std::string> full{"-c", "core.quotepath=off", "-c", "color.ui=never",
                                "-c", "core.fsmonitor=false", "--no-optional-locks"};
  // The caller's arguments start with the subcommand, and git accepts these global options only
  // before it.
  full.insert(full.end(), args.begin(), args.end());
  return run_hidden("git", full, cwd, kGitSeconds);
}

}  // namespace tv
