#pragma once
// One complete line of a Claude Code transcript applied to its file's index record. Most lines
// are decided by substring tests on the raw bytes and never parsed.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "chat/transcript.h"
#include "views/index.h"
#include "views/index_lines.h"
#include "views/line_marks.h"

namespace tv::views {

inline constexpr std::size_t kTitleLimit = 120;
inline constexpr std::size_t kPromptLimit = 300;
inline constexpr std::size_t kCommandLimit = 200;
inline constexpr std::size_t kEventLimit = 240;
inline constexpr std::size_t kGoalLimit = 160;
inline constexpr std::int64_t kSpanGapMs = 600'000;

// "done"/"completed" → "completed", "in_progress" → "in_progress", anything else → "pending".
std::string todo_status(std::string_view status);
// The line's message content as text: a string as is, or its text items joined by "\n".
std::string message_text(const chat::Json& line);
// "<name> <args>" of a slash command's tags, cut to 200; the name alone without arguments.
std::string command_prompt_text(std::string_view prompt);
// The tool results of a user line's content, in order.
std::vector<ToolResultItem> tool_result_items(const chat::Json& line);
// A to-do or plan tool call applied to the goal list.
void apply_todo_tool(FileIdx& record, std::string_view name, const chat::Json& input, std::int64_t t);

// The line (with its newline) applied to the record; never fails. The lines read whole go to
// `reader` when one is given, and to nlohmann when there is none or it leaves the line.
void scan_transcript_lines(FileIdx& record, std::string_view line, IndexLineReader* reader);
// The same with the line's marks already found.
void scan_transcript_lines(FileIdx& record, std::string_view line, const LineMarks& marks, IndexLineReader* reader);
void scan_transcript_lines(FileIdx& record, std::string_view line);

}  // namespace tv::views
