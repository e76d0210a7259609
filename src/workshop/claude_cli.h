#pragma once
// One hidden run of Claude Code's command line with a time limit.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace tv::workshop {

inline constexpr std::string_view kNoClaudeText = "claude 명령을 찾지 못했어요";
inline constexpr std::size_t kCliErrorChars = 600;

struct CliCall {
  std::vector<std::string> args;     // after the program, each one argument
  std::string cwd;                   // empty: the app's own folder
  std::optional<std::string> input;  // standard input; none: an empty input
  unsigned limit_s = 40;
};

// Standard output, then standard error on a line of its own, both trimmed. A non-zero exit
// gives the first 600 characters of that text as the failure. The child leads its own process
// group; the group is ended when the child ends or the limit passes, so nothing it started
// stays behind and no pipe it shared holds the call.
Result<std::string> run_claude_cli(const CliCall& call, const std::function<bool(std::string_view)>& drop_env);

}  // namespace tv::workshop
