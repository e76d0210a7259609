#pragma once
// Codex session log lines as messages: the "response_item" lines (messages, reasoning
// summaries, tool calls and their outputs), without the instruction texts Codex puts into the
// user's turn.
#include <string>
#include <string_view>
#include <vector>

#include "chat/transcript.h"

namespace tv::chat {

inline constexpr std::size_t kCodexTextLimit = 20000;
inline constexpr std::size_t kCodexToolLimit = 4000;

// Instruction texts inserted into the user's turn (project instructions, environment, …).
bool is_injected_codex_text(std::string_view text);

// The texts of the string elements of an array, in order; nothing for any other value.
std::vector<std::string> json_strings(const Json& value);
// One line per plan item with a string step: "✓ step" when completed, else "· step".
std::vector<std::string> plan_lines(const Json& plan);
// What a function call shows, from its name and its arguments text.
std::string codex_call_summary(std::string_view name, std::string_view arguments);

struct CodexOutput {
  std::string text;
  bool failed = false;
};
// The text of a call's output value and whether the call failed.
CodexOutput codex_output_result(const Json& output);

// Appends the message of one log line (without its line feed), if it gives one.
void codex_line_msgs(std::string_view line, std::vector<Msg>& out);

// The messages of a log's text, in file order.
std::vector<Msg> codex_lines(std::string_view text);

}  // namespace tv::chat
