#pragma once
// One Claude Code session as a graph of its messages: prompts, commands, interruptions, agent
// texts, tool calls with their outcome, API errors and compactions, each pointing to the node
// it follows, laid out on rails and grouped into turns.
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/result.h"
#include "views/graph_layout.h"

namespace tv::views {

struct GraphResult {
  std::vector<GraphNode> nodes{};
  std::uint16_t rails = 1;
  std::vector<GraphTurn> turns{};
  std::uint32_t forks = 0;
  bool truncated = false;  // only the file's tail was read, or the oldest nodes were dropped
  std::uint64_t size = 0;  // the transcript file's size
};

inline constexpr std::uint64_t kGraphTail = 33'554'432;  // bytes read from the end
inline constexpr std::string_view kGraphNotFound = "이 세션의 기록 파일을 찾지 못했어요";
inline constexpr std::string_view kCompactText = "대화 압축(앞부분을 요약해 이어 감)";

// The nodes of a transcript's text in file order, before the layout. Fails only when the line
// reader's module cannot be loaded.
Result<std::vector<GraphNode>> graph_nodes(std::string_view text);

// The laid-out graph of a transcript's text; `cut` and `size` describe how it was read.
Result<GraphResult> graph_of_text(std::string_view text, bool cut, std::uint64_t size);

// The graph of a session's transcript, searched in the account folders in order.
Result<GraphResult> build_graph(const std::vector<std::filesystem::path>& accountFolders, std::string_view sessionId);

// {"nodes","rails","turns","forks","truncated","size"}
nlohmann::ordered_json graph_result_json(const GraphResult& graph);

}  // namespace tv::views
