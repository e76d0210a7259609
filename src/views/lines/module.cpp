// The graph's line reader: simdjson's DOM of one transcript line, turned into the graph's
// record. Long tool results are taken as texts without building any other value for them.
#include <simdjson.h>

#include "chat/lines/json_line.h"
#include "views/graph_lines.h"

namespace tv::views {
namespace {

using simdjson::dom::array;
using simdjson::dom::element;
using simdjson::dom::object;

// at_key stops at the first field of that name, so {"a":1,"a":2} gives 1, while member() in the
// index reader gives the last value.
std::optional<element> field(object o, std::string_view key) {
  element value;
  if (o.at_key(key).get(value) != simdjson::SUCCESS) return std::nullopt;
  return value;
}

std::optional<std::string> text_field(object o, std::string_view key) {
  auto value = field(o, key);
  auto text = value ? chat::json_text(*value) : std::nullopt;
  return text ? std::optional<std::string>(*text) : std::nullopt;
}

std::string text_or_empty(object o, std::string_view key) { return text_field(o, key).value_or(std::string()); }

// Absent members and values other than the boolean true all read as false.
bool is_true(object o, std::string_view key) {
  auto value = field(o, key);
  bool flag = false;
  return value && value->get_bool().get(flag) == simdjson::SUCCESS && flag;
}

// A string as it is; an array's object elements with a string "text", joined by "\n".
std::string result_text(element content) {
  // Content that is neither a string nor an array gives an empty text.
  if (auto text = chat::json_text(content)) return std::string(*text);
  array items;
  if (content.get_array().get(items) != simdjson::SUCCESS) return {};
  std::string joined;
  bool first = true;
  for (element item : items) {
    object o;
    if (item.get_object().get(o) != simdjson::SUCCESS) continue;
    auto text = text_field(o, "text");
    if (!text) continue;
    // The flag keeps the separator after an empty first part, which a test for empty text would
    // lose.
    if (!first) joined += '\n';
    joined += *text;
    first = false;
  }
  return joined;
}

// An item that is no object, or has another "type", comes back as a default block, so the caller
// still gets one block per item.
GraphBlock block_of(element item) {
  GraphBlock block;
  object o;
  if (item.get_object().get(o) != simdjson::SUCCESS) return block;
  const std::string type = text_or_empty(o, "type");
  if (type == "text") {
    block.kind = GraphBlock::Kind::text;
    block.text = text_or_empty(o, "text");
  } else if (type == "tool_use") {
    block.kind = GraphBlock::Kind::tool_use;
    // Name and id stay optional, so a missing one can be told from an empty one; toolUseId below
    // falls back to an empty text instead.
    block.name = text_field(o, "name");
    block.id = text_field(o, "id");
    // The input is kept as compact JSON text, not as a tree, so it no longer needs the parsed
    // document.
    if (auto input = field(o, "input")) block.input = simdjson::minify(*input);
  } else if (type == "tool_result") {
    block.kind = GraphBlock::Kind::tool_result;
    block.toolUseId = text_or_empty(o, "tool_use_id");
    block.isError = is_true(o, "is_error");
    if (auto content = field(o, "content")) {
      // Set for any "content" member, even null, so an empty result with content differs from no
      // content at all.
      block.hasContent = true;
      block.result = result_text(*content);
    }
  }
  return block;
}

// Leaves out untouched when "message" is no object or has no "content". Otherwise the content kind
// records whether it was a string, an array or something else.
void read_content(object line, GraphLine& out) {
  object message;
  auto found = field(line, "message");
  if (!found || found->get_object().get(message) != simdjson::SUCCESS) return;
  auto content = field(message, "content");
  if (!content) return;
  if (auto text = chat::json_text(*content)) {
    out.content = GraphLine::Content::text;
    out.contentText = std::string(*text);
    return;
  }
  array items;
  if (content->get_array().get(items) != simdjson::SUCCESS) {
    out.content = GraphLine::Content::other;
    return;
  }
  out.content = GraphLine::Content::blocks;
  bool first = true;
  for (element item : items) {
    if (first) {
      object o;
      // Only the item at index 0 counts, whatever its "type"; if it is no object or has no string
      // "text", no later item is tried.
      if (item.get_object().get(o) == simdjson::SUCCESS) out.firstBlockText = text_field(o, "text");
      first = false;
    }
    out.blocks.push_back(block_of(item));
  }
}

class SimdGraphLines final : public GraphLineReader {
 public:
  std::optional<GraphLine> read(std::string_view text) override {
    auto value = parser_.parse(text);
    object line;
    if (!value || value->get_object().get(line) != simdjson::SUCCESS) return std::nullopt;
    auto uuid = text_field(line, "uuid");
    // The uuid is required: a line without a string "uuid" gives none, just as one that is no JSON
    // object does.
    if (!uuid) return std::nullopt;
    GraphLine out;
    out.uuid = std::move(*uuid);
    out.sidechain = is_true(line, "isSidechain");
    out.parent = text_field(line, "parentUuid");
    // The logical parent is used only when "parentUuid" is missing or gives no text, as with null.
    if (!out.parent) out.parent = text_field(line, "logicalParentUuid");
    out.timestamp = text_field(line, "timestamp");
    out.type = text_or_empty(line, "type");
    out.subtype = text_or_empty(line, "subtype");
    out.apiError = is_true(line, "isApiErrorMessage");
    out.meta = is_true(line, "isMeta");
    read_content(line, out);
    return out;
  }

 private:
  chat::JsonLineParser parser_;
};

}  // namespace
}  // namespace tv::views

extern "C" {
__attribute__((visibility("default"))) int tollvane_views_lines_api_version() { return tv::views::kGraphLinesApiVersion; }
// Gives null when construction throws, so no exception leaves the C entry point. The caller
// receives a reader allocated with new.
__attribute__((visibility("default"))) tv::views::GraphLineReader* tollvane_views_lines_create() {
  try {
    return new tv::views::SimdGraphLines();
  } catch (...) {
    return nullptr;
  }
}
}
