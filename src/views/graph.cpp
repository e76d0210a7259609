/*
 * Turns the tail of a chat transcript into a graph of nodes, each pointing to the row of its
 * predecessor, and writes it as JSON. build_graph finds and reads the file, graph_of_text feeds
 * the text line by line through a reader and then lays out the finished nodes. The reader
 * remembers which row every accepted line ended at, so a line can be linked only to a parent that
 * stands earlier in the text. Tool results create no nodes; they complete the node of their call.
 */
#include "views/graph.h"

#include <unordered_map>
#include <utility>

#include "chat/transcript.h"
#include "chat/transcript_stream.h"
#include "core/ids.h"
#include "core/tool_text.h"
#include "views/graph_items.h"
#include "views/graph_lines.h"

namespace tv::views {
namespace {

using Json = nlohmann::ordered_json;
using Row = std::uint64_t;

// One call's working state: the nodes so far and the two maps that link lines to them.
class GraphReader {
 public:
  // Keeps a reference, so the line reader must outlive this object.
  explicit GraphReader(GraphLineReader& lines) : lines_(lines) {}

  void line(std::string_view text) {
    // A cheap text search that spares lines without the key a JSON parse.
    if (text.find("\"uuid\"") == std::string_view::npos) return;
    auto line = lines_.read(text);
    if (!line) {
      // Mending is tried only after a failed read, so a well-formed line is parsed once.
      auto mended = chat::surrogates_mended(text);
      if (mended) line = lines_.read(*mended);
    }
    if (!line || line->sidechain) return;
    // Parent and time must be set before the handlers run, because add() reads both and moves the
    // parent on.
    parent_ = parent_row(*line);
    auto ms = line->timestamp ? chat::rfc3339_ms(*line->timestamp) : std::nullopt;
    ts_ = ms && *ms > 0 ? *ms : 0;
    if (line->type == "system") system_line(*line);
    else if (line->type == "assistant") assistant_line(*line);
    else if (line->type == "user") user_line(*line);
    // Stored after the handlers, so it is the last row the line made, or its inherited parent if
    // it made none. If A ends at row 1 and its child B makes no node, a child of B still links to
    // row 1.
    messages_[std::move(line->uuid)] = parent_;
  }

  std::vector<GraphNode> take() { return std::move(nodes_); }

 private:
  std::optional<Row> parent_row(const GraphLine& line) const {
    // A parent before the cut, or on a skipped sidechain line, is unknown here, and the node
    // becomes a root.
    if (!line.parent) return std::nullopt;
    auto it = messages_.find(*line.parent);
    return it == messages_.end() ? std::nullopt : it->second;
  }

  // The row equals the index in `nodes_`, which tool_result relies on. Several items of one line
  // form a chain: after row 5, the next item gets row 6 with parent 5.
  void add(GraphItem item) {
    GraphNode node{.row = nodes_.size(), .kind = std::move(item.kind), .text = std::move(item.text), .ts = ts_,
                   .parent = parent_};
    // Must precede the move of the tool name in the next statement.
    if (item.tool) node.cat = tool_category(*item.tool);
    node.tool = std::move(item.tool);
    if (item.toolUseId) tools_[*item.toolUseId] = node.row;
    parent_ = node.row;
    nodes_.push_back(std::move(node));
  }

  void system_line(const GraphLine& line) {
    if (line.subtype == "compact_boundary") add({.kind = "compact", .text = std::string(kCompactText)});
  }

  void assistant_line(const GraphLine& line) {
    // An API error replaces the whole line with one node; its other blocks are not read.
    if (line.apiError) {
      add({.kind = "error", .text = truncate_chars(line.firstBlockText.value_or("API 오류"), 200)});
      return;
    }
    for (const GraphBlock& block : line.blocks) {
      if (block.kind == GraphBlock::Kind::text) {
        std::string text = truncate_chars(block.text, 200);
        if (!text.empty()) add({.kind = "text", .text = std::move(text)});
      } else if (block.kind == GraphBlock::Kind::tool_use) {
        tool_use(block);
      }
    }
  }

  void tool_use(const GraphBlock& block) {
    std::string tool = block.name.value_or("?");
    // Parsing without exceptions keeps malformed input from ending the whole graph. The summary is
    // built before `tool` is moved away below.
    std::string summary = tool_summary(tool, Json::parse(block.input, nullptr, false));
    add({.kind = "tool", .text = truncate_chars(summary, 200), .tool = std::move(tool), .toolUseId = block.id});
  }

  void user_line(const GraphLine& line) {
    if (line.meta) return;
    if (line.content == GraphLine::Content::text) {
      for (GraphItem& item : user_text_node(line.contentText)) add(std::move(item));
      return;
    }
    for (const GraphBlock& block : line.blocks) {
      if (block.kind == GraphBlock::Kind::text) {
        for (GraphItem& item : user_text_node(block.text)) add(std::move(item));
      } else if (block.kind == GraphBlock::Kind::tool_result) {
        tool_result(block);
      }
    }
  }

  // Leaves `parent_` alone, so a line holding nothing but results passes its own parent on. A
  // result whose call is not in the text read is ignored.
  void tool_result(const GraphBlock& block) {
    auto found = tools_.find(block.toolUseId);
    if (found == tools_.end()) return;
    GraphNode& node = nodes_[found->second];
    node.ok = !block.isError;
    node.result = truncate_chars(block.result, 300);
  }

  GraphLineReader& lines_;
  std::vector<GraphNode> nodes_;
  std::unordered_map<std::string, std::optional<Row>> messages_;
  std::unordered_map<std::string, Row> tools_;
  std::optional<Row> parent_;
  std::int64_t ts_ = 0;
};

}  // namespace

Result<std::vector<GraphNode>> graph_nodes(std::string_view text) {
  auto lines = make_graph_line_reader();
  if (!lines) return fail(lines.error());
  GraphReader reader(**lines);
  chat::for_each_line(text, [&](std::string_view line) {
    // Lines of a file with CRLF endings still carry the carriage return.
    if (line.ends_with('\r')) line.remove_suffix(1);
    reader.line(line);
  });
  return reader.take();
}

Result<GraphResult> graph_of_text(std::string_view text, bool cut, std::uint64_t size) {
  auto nodes = graph_nodes(text);
  if (!nodes) return fail(nodes.error());
  GraphResult graph{.nodes = std::move(*nodes)};
  GraphLayout layout = layout_graph(graph.nodes);
  graph.rails = layout.rails;
  graph.turns = std::move(layout.turns);
  graph.forks = layout.forks;
  // True when the start of the file was left out or when the layout reports dropping something.
  graph.truncated = cut || layout.dropped;
  graph.size = size;
  return graph;
}

Result<GraphResult> build_graph(const std::vector<std::filesystem::path>& accountFolders, std::string_view sessionId) {
  auto path = chat::find_claude_transcript(accountFolders, sessionId);
  if (!path) return fail(std::string(kGraphNotFound));
  // Reading just the end bounds the work on long transcripts. A read failure keeps its own error,
  // unlike a missing transcript.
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
