#pragma once
// Typing into an agent's console outside the application, and reading which window belongs to
// a process's console. This system cannot attach to another process's terminal, so typing
// answers the "could not attach" error. A process's console is the terminal window of its
// nearest ancestor that owns a desktop window; without a display no process has one.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace tv::app {

// One console input record: a key event with repeat count 1, scan code 0 and no control keys.
struct KeyRecord {
  bool down = false;
  std::uint16_t virtualKey = 0;
  char16_t character = 0;

  bool operator==(const KeyRecord&) const = default;
};

// What typing writes: first the text's keystrokes in one write, then, 350 ms later, Enter.
struct TypingPlan {
  std::vector<KeyRecord> first;
  std::vector<KeyRecord> last;
};

// Lines split at line feeds lose their trailing carriage returns; each UTF-16 code unit is a
// keystroke; a backslash and Enter stand between lines.
TypingPlan text_typing_plan(std::string_view text);
// The key "esc" alone: its down and up records, written at once. Other names: "모르는 키예요".
Result<TypingPlan> key_typing_plan(std::string_view key);

Status type_into_console(std::uint32_t pid, std::string_view text, const std::optional<std::string>& key);
// "{pid}\t{window}\t{title}\n" for each process whose console window is known, in the given
// order; tabs and line breaks of the title become spaces and it keeps at most 1024 characters.
std::string print_console_info(const std::vector<std::uint32_t>& pids);

// A process id: decimal digits with an optional leading "+", at most 2^32 - 1.
std::optional<std::uint32_t> parse_pid(std::string_view text);
// The numeric arguments after the option, at most 64; others are skipped.
std::vector<std::uint32_t> console_info_pids(const std::vector<std::string>& args);

// The modes, with the argument list counted from the program name. Exit codes: 0 typed,
// 1 failed (the error text on standard error), 2 bad arguments.
int run_type_console(const std::vector<std::string>& args);
int run_console_info(const std::vector<std::string>& args);

}  // namespace tv::app
