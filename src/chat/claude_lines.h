#pragma once
// Claude Code transcript lines as messages: what the user and the agent said and did, without
// the agent's bookkeeping lines, sub-agent conversations and texts injected into the user's turn.
#include <string_view>
#include <vector>

#include "chat/transcript.h"

namespace tv::chat {

inline constexpr std::size_t kClaudeTextLimit = 20000;
inline constexpr std::size_t kClaudeThinkingLimit = 4000;
inline constexpr std::size_t kClaudeResultLimit = 2000;

// Texts Claude Code puts into the user's turn itself (commands, reminders, notices).
bool is_injected_claude_text(std::string_view text);

// Appends the messages of one line (without its line feed); a line that is not JSON, not of a
// kind that is shown or cut off gives none.
void claude_line_msgs(std::string_view line, std::vector<Msg>& out);

// The messages of a transcript's text, in file order.
std::vector<Msg> claude_lines(std::string_view text);

}  // namespace tv::chat
