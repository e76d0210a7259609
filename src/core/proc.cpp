#include "core/proc.h"

#include <array>
#include <chrono>
#include <string_view>

#include "platform/process.h"

namespace tv {
namespace {

constexpr std::size_t kOutputCap = std::size_t{64} << 20;
constexpr std::size_t kErrorChars = 300;
constexpr unsigned kGitSeconds = 15;
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

constexpr std::array<std::pair<const char*, const char*>, 4> kFixedEnv{{
    {"GH_PROMPT_DISABLED", "1"},
    {"GH_NO_UPDATE_NOTIFIER", "1"},
    {"NO_COLOR", "1"},
    {"GIT_TERMINAL_PROMPT", "0"},
}};

// Length of the well-formed sequence starting at `i`, or the length of its maximal invalid
// prefix (at least 1) negated, following the Unicode rules for U+FFFD substitution.
int utf8_sequence(std::string_view s, std::size_t i) {
  auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return 1;
  int len = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return -1;
  }
  int j = 1;
  for (; j < len && i + static_cast<std::size_t>(j) < s.size(); ++j) {
    auto b = static_cast<unsigned char>(s[i + static_cast<std::size_t>(j)]);
    if (b < (j == 1 ? lo : 0x80) || b > (j == 1 ? hi : 0xBF)) break;
  }
  return j == len ? len : -j;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    int n = utf8_sequence(bytes, i);
    if (n > 0) {
      out.append(bytes.substr(i, static_cast<std::size_t>(n)));
    } else {
      out.append(kReplacement);
      n = -n;
    }
    i += static_cast<std::size_t>(n);
  }
  return out;
}

// Decodes the code point at `i` of valid UTF-8 and advances `i` past it.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  auto c = static_cast<unsigned char>(s[i]);
  int len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  char32_t cp = len == 1 ? c : c & (0x7F >> len);
  for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]) & 0x3F);
  i += static_cast<std::size_t>(len);
  return cp;
}

// Unicode White_Space.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

std::string_view trim_white_space(std::string_view s) {
  std::size_t begin = s.size();
  std::size_t end = 0;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t at = i;
    if (!is_white_space(next_code_point(s, i))) {
      if (begin == s.size()) begin = at;
      end = i;
    }
  }
  return begin < end ? s.substr(begin, end - begin) : std::string_view();
}

std::string_view first_chars(std::string_view s, std::size_t count) {
  std::size_t i = 0;
  for (std::size_t n = 0; n < count && i < s.size(); ++n) next_code_point(s, i);
  return s.substr(0, i);
}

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
  std::string err = utf8_lossy(run.err);
  std::string_view message = first_chars(trim_white_space(err), kErrorChars);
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
  if (run.end == platform::CaptureEnd::exited && run.code == 0) return utf8_lossy(run.out);
  return failed_exit(program, run);
}

ProcOutput run_git(const std::filesystem::path& cwd, const std::vector<std::string>& args) {
  std::vector<std::string> full{"-c", "core.quotepath=off", "-c", "color.ui=never"};
  full.insert(full.end(), args.begin(), args.end());
  return run_hidden("git", full, cwd, kGitSeconds);
}

}  // namespace tv
