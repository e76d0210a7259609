#include "views/graph.h"

#include <unordered_map>
#include <utility>

#include "chat/transcript.h"
#include "chat/transcript_stream.h"
#include "core/ids.h"
#include "core/tool_text.h"
#include "views/graph_items.h"

namespace tv::views {
namespace {

using Json = nlohmann::ordered_json;
using Row = std::uint64_t;

const Json* text_at(const Json& j, std::string_view key) {
  if (!j.is_object()) return nullptr;
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? &*it : nullptr;
}

std::string text_or_empty(const Json& j, std::string_view key) {
  const Json* t = text_at(j, key);
  return t ? t->get<std::string>() : std::string();
}

bool is_true(const Json& j, std::string_view key) {
  auto it = j.find(key);
  return it != j.end() && it->is_boolean() && it->get<bool>();
}

const Json* content_of(const Json& line) {
  auto message = line.find("message");
  if (message == line.end() || !message->is_object()) return nullptr;
  auto content = message->find("content");
  return content == message->end() ? nullptr : &*content;
}

// The text at "/message/content/0/text", else the generic notice.
std::string api_error_text(const Json& line) {
  const Json* content = content_of(line);
  if (content && content->is_array() && !content->empty()) {
    if (const Json* text = text_at(content->front(), "text")) return text->get<std::string>();
  }
  return "API 오류";
}

// One call's working state: the nodes so far and the two maps that link lines to them.
class GraphReader {
 public:
  void line(std::string_view text) {
    if (text.find("\"uuid\"") == std::string_view::npos) return;
    Json line = chat::parse_json_line(text);
    if (!line.is_object()) return;
    const Json* uuid = text_at(line, "uuid");
    if (!uuid || is_true(line, "isSidechain")) return;
    parent_ = parent_row(line);
    ts_ = static_cast<std::int64_t>(chat::json_timestamp_ms(line));
    const std::string type = text_or_empty(line, "type");
    if (type == "system") system_line(line);
    else if (type == "assistant") assistant_line(line);
    else if (type == "user") user_line(line);
    messages_[uuid->get<std::string>()] = parent_;
  }

  std::vector<GraphNode> take() { return std::move(nodes_); }

 private:
  std::optional<Row> parent_row(const Json& line) const {
    const Json* id = text_at(line, "parentUuid");
    if (!id) id = text_at(line, "logicalParentUuid");
    if (!id) return std::nullopt;
    auto it = messages_.find(id->get<std::string>());
    return it == messages_.end() ? std::nullopt : it->second;
  }

  void add(GraphItem item) {
    GraphNode node{.row = nodes_.size(), .kind = std::move(item.kind), .text = std::move(item.text), .ts = ts_,
                   .parent = parent_};
    if (item.tool) node.cat = tool_category(*item.tool);
    node.tool = std::move(item.tool);
    if (item.toolUseId) tools_[*item.toolUseId] = node.row;
    parent_ = node.row;
    nodes_.push_back(std::move(node));
  }

  void system_line(const Json& line) {
    if (text_or_empty(line, "subtype") == "compact_boundary") add({.kind = "compact", .text = std::string(kCompactText)});
  }

  void assistant_line(const Json& line) {
    if (is_true(line, "isApiErrorMessage")) {
      add({.kind = "error", .text = truncate_chars(api_error_text(line), 200)});
      return;
    }
    const Json* content = content_of(line);
    if (!content || !content->is_array()) return;
    for (const Json& block : *content) {
      const std::string type = text_or_empty(block, "type");
      if (type == "text") {
        std::string text = truncate_chars(text_or_empty(block, "text"), 200);
        if (!text.empty()) add({.kind = "text", .text = std::move(text)});
      } else if (type == "tool_use") {
        tool_use(block);
      }
    }
  }

  void tool_use(const Json& block) {
    const Json* name = text_at(block, "name");
    std::string tool = name ? name->get<std::string>() : "?";
    auto input = block.find("input");
    std::string summary = tool_summary(tool, input == block.end() ? Json() : *input);
    const Json* id = text_at(block, "id");
    add({.kind = "tool", .text = truncate_chars(summary, 200), .tool = std::move(tool),
         .toolUseId = id ? std::optional<std::string>(id->get<std::string>()) : std::nullopt});
  }

  void user_line(const Json& line) {
    if (is_true(line, "isMeta")) return;
    const Json* content = content_of(line);
    if (!content) return;
    if (content->is_string()) {
      for (GraphItem& item : user_text_node(content->get_ref<const std::string&>())) add(std::move(item));
      return;
    }
    if (!content->is_array()) return;
    for (const Json& block : *content) {
      const std::string type = text_or_empty(block, "type");
      if (type == "text") {
        for (GraphItem& item : user_text_node(text_or_empty(block, "text"))) add(std::move(item));
      } else if (type == "tool_result") {
        tool_result(block);
      }
    }
  }

  void tool_result(const Json& block) {
    auto found = tools_.find(text_or_empty(block, "tool_use_id"));
    if (found == tools_.end()) return;
    GraphNode& node = nodes_[found->second];
    node.ok = !is_true(block, "is_error");
    auto content = block.find("content");
    if (content == block.end()) {
      node.result = truncate_chars(tool_result_text(nullptr), 300);
      return;
    }
    const nlohmann::json plain(*content);
    node.result = truncate_chars(tool_result_text(&plain), 300);
  }

  std::vector<GraphNode> nodes_;
  std::unordered_map<std::string, std::optional<Row>> messages_;
  std::unordered_map<std::string, Row> tools_;
  std::optional<Row> parent_;
  std::int64_t ts_ = 0;
};

}  // namespace

std::vector<GraphNode> graph_nodes(std::string_view text) {
  GraphReader reader;
  chat::for_each_line(text, [&](std::string_view line) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    reader.line(line);
  });
  return reader.take();
}

GraphResult graph_of_text(std::string_view text, bool cut, std::uint64_t size) {
  GraphResult graph{.nodes = graph_nodes(text)};
  GraphLayout layout = layout_graph(graph.nodes);
  graph.rails = layout.rails;
  graph.turns = std::move(layout.turns);
  graph.forks = layout.forks;
  graph.truncated = cut || layout.dropped;
  graph.size = size;
  return graph;
}

Result<GraphResult> build_graph(const std::vector<std::filesystem::path>& accountFolders, std::string_view sessionId) {
  auto path = chat::find_claude_transcript(accountFolders, sessionId);
  if (!path) return fail(std::string(kGraphNotFound));
  auto tail = chat::read_tail(*path, kGraphTail);
  if (!tail) return Error{tail.error()};
  return graph_of_text(tail->text, tail->cut, tail->size);
}

Json graph_result_json(const GraphResult& graph) {
  Json nodes = Json::array();
  for (const GraphNode& node : graph.nodes) nodes.push_back(graph_node_json(node));
  Json turns = Json::array();
  for (const GraphTurn& turn : graph.turns) turns.push_back(graph_turn_json(turn));
  Json j = Json::object();
  j["nodes"] = std::move(nodes);
  j["rails"] = graph.rails;
  j["turns"] = std::move(turns);
  j["forks"] = graph.forks;
  j["truncated"] = graph.truncated;
  j["size"] = graph.size;
  return j;
}

}  // namespace tv::views
