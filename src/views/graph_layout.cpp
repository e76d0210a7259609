/*
 * Lays the nodes out in one forward pass, after trimming the list to its limit. A count of
 * children made beforehand tells the pass when a rail can be released, and the rail tips tell it
 * whether a node continues its parent or forks. The same pass opens and fills the turns. Rows
 * serve as indexes, so each node's row must equal its position on entry.
 */
#include "views/graph_layout.h"

#include <algorithm>

#include "core/ids.h"
#include "core/optional_json.h"

namespace tv::views {
namespace {

using Json = nlohmann::ordered_json;
using Row = std::uint64_t;

// Drops the oldest nodes over the limit; rows and parents move down with them.
bool keep_last(std::vector<GraphNode>& nodes) {
  if (nodes.size() <= kGraphNodeLimit) return false;
  const Row dropped = nodes.size() - kGraphNodeLimit;
  nodes.erase(nodes.begin(), nodes.begin() + static_cast<std::ptrdiff_t>(dropped));
  for (GraphNode& node : nodes) {
    node.row -= dropped;
    // With 4100 nodes, 100 are dropped: parent 120 becomes 20, while parent 99 is gone and its
    // child becomes a root, not a fork.
    if (node.parent) node.parent = *node.parent >= dropped ? std::optional<Row>(*node.parent - dropped) : std::nullopt;
  }
  return true;
}

struct Rails {
  std::vector<std::optional<Row>> tip;   // the row a later node may still continue
  std::vector<std::optional<Row>> last;  // the last row ever placed

  std::size_t take_new() {
    tip.emplace_back();
    last.emplace_back();
    return tip.size() - 1;
  }

  std::optional<std::size_t> continuing(Row parent) const {
    for (std::size_t r = 0; r < tip.size(); ++r) {
      if (tip[r] == parent) return r;
    }
    return std::nullopt;
  }

  // A rail whose tip is free; for a fork, only one whose nodes all lie before the fork's parent.
  std::size_t free_rail(std::optional<Row> forkParent) {
    for (std::size_t r = 0; r < tip.size(); ++r) {
      if (tip[r]) continue;
      // For a fork from row 5, a free rail last used at row 7 is refused and one last used at row
      // 3 is taken.
      if (!forkParent || !last[r] || *last[r] < *forkParent) return r;
    }
    return take_new();
  }
};

void add_to_turn(GraphTurn& turn, const GraphNode& node) {
  turn.end = std::max(turn.end, node.ts);
  if (node.kind == "tool") ++turn.tools[node.cat];
  // An unset outcome does not equal false, so a call still without a result is no error.
  if (node.ok == false || node.kind == "error") ++turn.errors;
}

}  // namespace

GraphLayout layout_graph(std::vector<GraphNode>& nodes) {
  GraphLayout out;
  out.dropped = keep_last(nodes);
  std::vector<std::uint32_t> children(nodes.size(), 0);
  for (const GraphNode& node : nodes) {
    if (node.parent && *node.parent < nodes.size()) ++children[*node.parent];
  }
  Rails rails;
  std::uint64_t turn = 0;
  for (GraphNode& node : nodes) {
    std::optional<std::size_t> rail;
    if (node.parent) rail = rails.continuing(*node.parent);
    // The first child moved the tip to its own row, so a later child finds no rail to continue and
    // forks.
    if (!rail && node.parent) {
      node.forkFrom = node.parent;
      ++out.forks;
      rail = rails.free_rail(node.parent);
    }
    if (!rail) rail = rails.free_rail(std::nullopt);
    // At most 4000 nodes remain and each adds at most one rail, so the number fits in 16 bits.
    node.rail = static_cast<std::uint16_t>(*rail);
    rails.tip[*rail] = node.row;
    rails.last[*rail] = node.row;
    // A childless node frees its rail, but its row stays in last for the fork check.
    if (children[node.row] == 0) rails.tip[*rail].reset();

    if (node.kind == "prompt" || node.kind == "command") {
      out.turns.push_back(GraphTurn{.row = node.row, .ts = node.ts, .end = node.ts, .text = truncate_chars(node.text, 80)});
      ++turn;
    }
    node.turn = turn;
    if (!out.turns.empty()) add_to_turn(out.turns.back(), node);
  }
  out.rails = static_cast<std::uint16_t>(std::max<std::size_t>(1, rails.tip.size()));
  return out;
}

Json graph_node_json(const GraphNode& node) {
  Json j = Json::object();
  j["row"] = node.row;
  j["rail"] = node.rail;
  j["kind"] = node.kind;
  j["tool"] = optional_json(node.tool);
  j["cat"] = node.cat;
  j["text"] = node.text;
  j["ts"] = node.ts;
  j["ok"] = optional_json(node.ok);
  j["result"] = optional_json(node.result);
  j["turn"] = node.turn;
  j["parent"] = optional_json(node.parent);
  j["forkFrom"] = optional_json(node.forkFrom);
  return j;
}

Json graph_turn_json(const GraphTurn& turn) {
  Json tools = Json::object();
  // The map is sorted, so the categories come out in alphabetical order.
  for (const auto& [cat, count] : turn.tools) tools[cat] = count;
  Json j = Json::object();
  j["row"] = turn.row;
  j["ts"] = turn.ts;
  j["end"] = turn.end;
  j["text"] = turn.text;
  j["tools"] = std::move(tools);
  j["errors"] = turn.errors;
  return j;
}

}  // namespace tv::views
