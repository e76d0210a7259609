#pragma once
// What the conversation graph takes out of one transcript line. The reader parses with
// simdjson in a module of its own that the app loads on first use, so the command-line modes
// never load the library; only these records cross.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace tv::views {

inline constexpr int kGraphLinesApiVersion = 1;
inline constexpr const char* kGraphLinesModuleFile = "tollvane-views-lines.so";

// One element of a message's content array. Texts that are missing or not strings are empty.
struct GraphBlock {
  enum class Kind { other, text, tool_use, tool_result };
  Kind kind = Kind::other;
  std::string text;                 // text
  std::optional<std::string> name;  // tool_use
  std::optional<std::string> id;    // tool_use
  std::string input = "null";       // tool_use: the input as compact JSON
  std::string toolUseId;            // tool_result
  bool isError = false;             // tool_result: "is_error" is true
  bool hasContent = false;          // tool_result: "content" is given
  std::string result;               // tool_result: the content's text, the text elements joined by "\n"
};

struct GraphLine {
  enum class Content { none, text, blocks, other };
  std::string uuid;
  bool sidechain = false;
  std::optional<std::string> parent;  // "parentUuid" when a string, else "logicalParentUuid"
  std::optional<std::string> timestamp;
  std::string type;
  std::string subtype;
  bool apiError = false;  // "isApiErrorMessage" is true
  bool meta = false;      // "isMeta" is true
  Content content = Content::none;
  std::string contentText;                  // Content::text
  std::optional<std::string> firstBlockText;  // the text of the content array's first element
  std::vector<GraphBlock> blocks;           // Content::blocks
};

class GraphLineReader {
 public:
  virtual ~GraphLineReader() = default;
  // None when the line is not one JSON object or its "uuid" is not a string.
  virtual std::optional<GraphLine> read(std::string_view line) = 0;
};

// A reader of the loaded module; fails with a Korean text when the module cannot be loaded.
Result<std::unique_ptr<GraphLineReader>> make_graph_line_reader();

}  // namespace tv::views
