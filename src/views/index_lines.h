#pragma once
// What the transcript index takes out of the few lines it reads whole: prompts, tool results
// with errors or answers, and replies with API errors, questions or to-do calls. The reader
// parses with simdjson in the views lines module, loaded on first use like the graph's reader;
// only these records cross. Where it cannot read a line the index reads it with nlohmann.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chat/transcript.h"
#include "platform/result.h"

namespace tv::views {

inline constexpr int kIndexLinesApiVersion = 1;

// One "tool_result" item of a user line's content.
struct ToolResultItem {
  bool is_error = false;
  std::string text{};

  bool operator==(const ToolResultItem&) const = default;
};

// The three members that identify a session, from the top level of a line.
struct HeadFields {
  // False when the line is no JSON object, or one of the three is named twice or holds
  // anything but a text or null.
  bool usable = false;
  std::optional<std::string> cwd{};
  std::optional<std::string> sessionId{};
  std::optional<std::string> gitBranch{};

  bool operator==(const HeadFields&) const = default;
};

// A user line that is no tool result.
struct PromptFields {
  std::optional<std::string> cwd{};        // the line's "cwd" when a string
  std::optional<std::string> gitBranch{};  // the line's "gitBranch" when a string
  std::string text{};                      // message_text of the line

  bool operator==(const PromptFields&) const = default;
};

// One "tool_use" item of a reply's content that has an "input".
struct ToolCall {
  std::string name{};  // empty when not a string
  chat::Json input{};

  bool operator==(const ToolCall&) const = default;
};

// What to take out of a reply.
struct ReplyWants {
  bool text = false;       // message_text
  bool questions = false;  // the question tool's calls
  bool tools = false;      // the to-do and plan tools' calls
};

struct ReplyFields {
  std::string text{};
  // Per item named "AskUserQuestion": its /input/questions/0/question when that is a string.
  std::vector<std::optional<std::string>> questions{};
  std::vector<ToolCall> tools{};

  bool operator==(const ReplyFields&) const = default;
};

class IndexLineReader {
 public:
  virtual ~IndexLineReader() = default;
  // Each none when the line was not read here (not one JSON object, or a form this reader
  // leaves to nlohmann: escapes of lone surrogates, numbers past 64 bits, a byte order mark).
  virtual std::optional<HeadFields> head(std::string_view line) = 0;
  virtual std::optional<PromptFields> prompt(std::string_view line) = 0;
  virtual std::optional<std::vector<ToolResultItem>> tool_results(std::string_view line) = 0;
  virtual std::optional<ReplyFields> reply(std::string_view line, ReplyWants wants) = 0;
};

// A reader of the loaded module; fails with a Korean text when the module cannot be loaded.
Result<std::unique_ptr<IndexLineReader>> make_index_line_reader();

}  // namespace tv::views
