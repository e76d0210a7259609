#pragma once
// The byte patterns that decide what a transcript line is, all found in one pass over the line.
// Each answer is exactly what a substring search of the whole line for that pattern gives.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/word_search.h"

namespace tv::views {

enum class Mark : std::uint32_t {
  typeAssistant,     // "type":"assistant"
  roleAssistant,     // "role":"assistant"
  typeUser,          // "type":"user"
  roleUser,          // "role":"user"
  customTitle,       // "customTitle"
  aiTitle,           // "aiTitle"
  sidechain,         // "isSidechain":true
  toolResult,        // "tool_result"
  isError,           // "is_error":true
  isMeta,            // "isMeta":true
  compactSummary,    // "isCompactSummary":true
  apiError,          // "isApiErrorMessage":true
  name,              // "name":"
  askUserQuestion,   // "name":"AskUserQuestion"
  todoWrite,         // "name":"TodoWrite"
  taskCreate,        // "name":"TaskCreate"
  taskUpdate,        // "name":"TaskUpdate"
  updatePlan,        // update_plan"
  cwdKey,            // "cwd"
  gitBranchKey,      // "gitBranch"
  sessionIdKey,      // "sessionId"
  sessionIdTwice,    // "sessionId" more than once
};

struct LineMarks {
  std::uint32_t found = 0;
  // Where the last "timestamp":" starts; npos when the line has none.
  std::size_t timestamp = std::string_view::npos;
  // Where the first "sessionId" starts; npos when the line has none.
  std::size_t sessionId = std::string_view::npos;

  bool has(Mark mark) const { return (found >> static_cast<std::uint32_t>(mark)) & 1u; }
};

// Every pattern above holds a quotation mark at a fixed place, so the pass looks only at the
// line's quotation marks and compares the few patterns that can sit at each.
LineMarks line_marks(std::string_view line);

// The marks of the line that starts the text, found in the same pass as its line feed.
struct FedLine {
  LineMarks marks;
  // Where the line feed is; npos when the text holds none, and the marks then say nothing.
  std::size_t feed = std::string_view::npos;
};
FedLine line_marks_to_feed(std::string_view text);

using tv::holds_word;

}  // namespace tv::views
