#pragma once
// How raw transcript content becomes nodes of the conversation graph.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tv::views {

// One message part before the graph lays out its nodes.
struct GraphItem {
  std::string kind;  // "prompt", "command", "stop", or a tool item's kind
  std::string text;
  std::optional<std::string> tool = std::nullopt;
  std::optional<std::string> toolUseId = std::nullopt;
};

// At most one item for the text a user message carries: a prompt, a slash command or an
// interruption; injected context and command output give none.
std::vector<GraphItem> user_text_node(std::string_view text);
// The category that colours a tool node ("read", "edit", "run", "web", "agent", "plan", "ask",
// "mcp", "other").
const char* tool_category(std::string_view name);

}  // namespace tv::views
