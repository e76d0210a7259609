// The graph layout: rails, forks, turns and the node limit, on small hand-made node lists.
#include "views/graph_layout.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace tv::views {
namespace {

using Parent = std::optional<std::uint64_t>;

std::vector<GraphNode> chain(const std::vector<Parent>& parents, const std::string& kind = "text") {
  std::vector<GraphNode> nodes;
  for (std::size_t i = 0; i < parents.size(); ++i) nodes.push_back(GraphNode{.row = i, .kind = kind, .parent = parents[i]});
  return nodes;
}

std::vector<std::uint16_t> rails_of(const std::vector<GraphNode>& nodes) {
  std::vector<std::uint16_t> out;
  for (const GraphNode& n : nodes) out.push_back(n.rail);
  return out;
}

std::vector<Parent> forks_of(const std::vector<GraphNode>& nodes) {
  std::vector<Parent> out;
  for (const GraphNode& n : nodes) out.push_back(n.forkFrom);
  return out;
}

struct RailCase {
  const char* name;
  std::vector<Parent> parents;
  std::vector<std::uint16_t> rails;
  std::vector<Parent> forkFrom;
  std::uint16_t railCount;
};

TEST(GraphLayoutTest, RailsFollowTheFirstChildAndForkTheOthers) {
  const Parent none;
  const std::vector<RailCase> cases = {
      {"straight line", {none, 0, 1, 2}, {0, 0, 0, 0}, {none, none, none, none}, 1},
      // 0 has children 1 and 2: 2 forks; rail 0 still holds 1's line, so a new rail.
      {"fork to a new rail", {none, 0, 0}, {0, 0, 1}, {none, none, 0}, 2},
      // 2 is a root on the freed rail 0; 3 forks from 0, but rail 0 now holds row 2, which
      // lies after the fork's parent, so a new rail.
      {"fork skips a rail with later nodes", {none, 0, none, 0}, {0, 0, 0, 1}, {none, none, none, 0}, 2},
      // Rail 1 ends at row 2 (before 3), so the fork from 3 reuses it.
      {"fork reuses an emptied earlier rail", {none, 0, 0, 1, 3, 3}, {0, 0, 1, 0, 0, 1}, {none, none, 0, none, none, 3}, 2},
      // The first root keeps its line open: the second root needs a new rail.
      {"two roots, the first with children", {none, none, 0}, {0, 1, 0}, {none, none, none}, 2},
      {"a leaf frees its rail for a later root", {none, none, none}, {0, 0, 0}, {none, none, none}, 1},
  };
  for (const RailCase& c : cases) {
    std::vector<GraphNode> nodes = chain(c.parents);
    GraphLayout layout = layout_graph(nodes);
    EXPECT_EQ(rails_of(nodes), c.rails) << c.name;
    EXPECT_EQ(forks_of(nodes), c.forkFrom) << c.name;
    EXPECT_EQ(layout.rails, c.railCount) << c.name;
    std::uint32_t forks = 0;
    for (const Parent& f : c.forkFrom) forks += f.has_value();
    EXPECT_EQ(layout.forks, forks) << c.name;
    EXPECT_FALSE(layout.dropped) << c.name;
  }
}

TEST(GraphLayoutTest, EmptyListHasOneRailAndNothingElse) {
  std::vector<GraphNode> nodes;
  GraphLayout layout = layout_graph(nodes);
  EXPECT_EQ(layout.rails, 1);
  EXPECT_EQ(layout.forks, 0u);
  EXPECT_TRUE(layout.turns.empty());
  EXPECT_FALSE(layout.dropped);
}

TEST(GraphLayoutTest, OverTheLimitTheOldestNodeGoesAndRowsStartAgain) {
  std::vector<Parent> parents{std::nullopt};
  for (std::uint64_t i = 1; i <= kGraphNodeLimit; ++i) parents.emplace_back(i == 2 ? 0 : i - 1);
  std::vector<GraphNode> nodes = chain(parents);
  GraphLayout layout = layout_graph(nodes);
  ASSERT_EQ(nodes.size(), kGraphNodeLimit);
  EXPECT_TRUE(layout.dropped);
  EXPECT_EQ(nodes.front().row, 0u);
  EXPECT_EQ(nodes.back().row, kGraphNodeLimit - 1);
  EXPECT_EQ(nodes[0].parent, std::nullopt);  // pointed to the dropped node 0
  EXPECT_EQ(nodes[1].parent, std::nullopt);  // old row 2 also followed the dropped node
  EXPECT_EQ(nodes[2].parent, Parent(1));
  EXPECT_EQ(nodes[1].forkFrom, std::nullopt);  // a root is not a fork
}

GraphNode node(std::string kind, std::string cat, std::int64_t ts, std::optional<bool> ok = std::nullopt) {
  return GraphNode{.kind = std::move(kind), .cat = std::move(cat), .text = "  t  ", .ts = ts, .ok = ok};
}

TEST(GraphLayoutTest, TurnsCountToolsByCategoryAndErrors) {
  std::vector<GraphNode> nodes = {
      node("text", "", 5),
      node("prompt", "", 10),
      node("tool", "read", 11, true),
      node("tool", "run", 15, false),
      node("tool", "read", 12),
      node("error", "", 13),
      node("command", "", 20),
      node("text", "", 19),
  };
  nodes[1].text = std::string(100, 'p');
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    nodes[i].row = i;
    if (i > 0) nodes[i].parent = i - 1;
  }
  GraphLayout layout = layout_graph(nodes);
  std::vector<std::uint64_t> turns;
  for (const GraphNode& n : nodes) turns.push_back(n.turn);
  EXPECT_EQ(turns, (std::vector<std::uint64_t>{0, 1, 1, 1, 1, 1, 2, 2}));
  ASSERT_EQ(layout.turns.size(), 2u);
  const GraphTurn& first = layout.turns[0];
  EXPECT_EQ(first.row, 1u);
  EXPECT_EQ(first.ts, 10);
  EXPECT_EQ(first.end, 15);
  EXPECT_EQ(first.text, std::string(80, 'p') + "…");
  EXPECT_EQ(first.tools, (std::map<std::string, std::uint32_t>{{"read", 2}, {"run", 1}}));
  EXPECT_EQ(first.errors, 2u);  // the failed call and the API error
  const GraphTurn& second = layout.turns[1];
  EXPECT_EQ(second.ts, 20);
  EXPECT_EQ(second.end, 20);  // an earlier time never moves the end back
  EXPECT_EQ(second.text, "t");
  EXPECT_TRUE(second.tools.empty());
  EXPECT_EQ(graph_turn_json(first).dump(),
            R"({"row":1,"ts":10,"end":15,"text":")" + std::string(80, 'p') + R"(…","tools":{"read":2,"run":1},"errors":2})");
}

}  // namespace
}  // namespace tv::views
