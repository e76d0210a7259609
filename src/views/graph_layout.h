#pragma once
// Where the conversation graph's nodes sit: which are kept, the rail (lane) of each, the forks
// and the turns a prompt or command opens.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tv::views {

// One node of the conversation graph.
struct GraphNode {
  std::uint64_t row = 0;  // position in the node list
  std::uint16_t rail = 0;
  std::string kind{};  // "prompt", "command", "stop", "text", "tool", "error", "compact"
  std::optional<std::string> tool = std::nullopt;
  std::string cat{};  // the tool's category; empty for other kinds
  std::string text{};
  std::int64_t ts = 0;  // Unix ms; 0 without a time
  std::optional<bool> ok = std::nullopt;  // tool calls: the outcome once a result arrived
  std::optional<std::string> result = std::nullopt;
  std::uint64_t turn = 0;  // from 1; 0 before the first prompt or command
  std::optional<std::uint64_t> parent = std::nullopt;
  std::optional<std::uint64_t> forkFrom = std::nullopt;
};

// One turn: a prompt or command and everything up to the next one.
struct GraphTurn {
  std::uint64_t row = 0;
  std::int64_t ts = 0;
  std::int64_t end = 0;
  std::string text{};
  std::map<std::string, std::uint32_t> tools{};  // category → tool calls
  std::uint32_t errors = 0;
};

struct GraphLayout {
  std::vector<GraphTurn> turns{};
  std::uint16_t rails = 1;
  std::uint32_t forks = 0;
  bool dropped = false;  // the oldest nodes went over the node limit
};

inline constexpr std::size_t kGraphNodeLimit = 4000;

// Keeps the last 4000 nodes (rows and parents renumbered), puts each on a rail, marks forks and
// groups the nodes into turns. The first child of a node continues its rail; every later child
// forks onto a free rail whose nodes all lie before the fork, or a new one.
GraphLayout layout_graph(std::vector<GraphNode>& nodes);

// {"row","rail","kind","tool","cat","text","ts","ok","result","turn","parent","forkFrom"}
nlohmann::ordered_json graph_node_json(const GraphNode& node);
// {"row","ts","end","text","tools","errors"}
nlohmann::ordered_json graph_turn_json(const GraphTurn& turn);

}  // namespace tv::views
