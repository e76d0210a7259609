/*
 * Sorts user text and tool names for the graph by plain string tests, keeping no state between
 * calls. For user text the tests run in a fixed order and the first match decides, so text becomes
 * a prompt only when nothing else claims it. For tool names an exact, case-sensitive table is
 * tried first, and looser tests on the lowercased name come second.
 */
#include "views/graph_items.h"

#include <algorithm>
#include <array>
#include <utility>

#include "core/ids.h"

namespace tv::views {
namespace {

constexpr std::string_view kCommandOpen = "<command-name>";
constexpr std::string_view kCommandClose = "</command-name>";

std::string_view trim_start(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n\f\v");
  return first == std::string_view::npos ? std::string_view{} : text.substr(first);
}

bool dropped_marker(std::string_view t) {
  return t.starts_with("<local-command") || t.starts_with("<system-reminder") || t.starts_with("Caveat:");
}

// The caller must have found the opening tag: npos plus its length would wrap to a wrong start.
// The name ends at the closing tag or a second opening tag, whichever is first, else at the end of
// the text.
std::string command_name(std::string_view t) {
  std::string_view rest = t.substr(t.find(kCommandOpen) + kCommandOpen.size());
  rest = rest.substr(0, rest.find(kCommandOpen));
  rest = rest.substr(0, rest.find(kCommandClose));
  return truncate_chars(rest, 80);
}

using Table = std::array<std::pair<std::string_view, const char*>, 30>;
// The array size must equal the number of entries: a spare slot would hold an empty name with a
// null category, and an empty tool name would match it.
constexpr Table kExactNames = {{
    {"LS", "read"}, {"Read", "read"}, {"Glob", "read"}, {"Grep", "read"}, {"ToolSearch", "read"},
    {"NotebookRead", "read"}, {"Edit", "edit"}, {"Write", "edit"}, {"MultiEdit", "edit"},
    {"NotebookEdit", "edit"}, {"Bash", "run"}, {"Monitor", "run"}, {"TaskStop", "run"},
    {"KillShell", "run"}, {"PowerShell", "run"}, {"BashOutput", "run"}, {"WebFetch", "web"},
    {"WebSearch", "web"}, {"Task", "agent"}, {"Agent", "agent"}, {"SendMessage", "agent"},
    {"SubagentHandback", "agent"}, {"TaskGet", "plan"}, {"TaskList", "plan"}, {"TodoWrite", "plan"},
    {"TaskCreate", "plan"}, {"TaskUpdate", "plan"}, {"ExitPlanMode", "plan"},
    {"EnterPlanMode", "plan"}, {"AskUserQuestion", "ask"},
}};

std::string ascii_lower(std::string_view name) {
  std::string lower(name);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return lower;
}

// Order decides: "mcp__chrome__click" is "web", since the browser test precedes the "mcp__"
// prefix.
const char* pattern_category(const std::string& n) {
  if (n.find("browser") != std::string::npos || n.find("chrome") != std::string::npos) return "web";
  if (n.size() > 10 && n.ends_with("update_plan")) return "plan";
  if (n.size() <= 4) return "other";
  if (n.size() >= 7 && n.ends_with("wrap_up")) return "plan";
  if (n.starts_with("mcp__")) return "mcp";
  return "other";
}

}  // namespace

std::vector<GraphItem> user_text_node(std::string_view text) {
  const std::string_view t = trim_start(text);
  if (t.empty() || dropped_marker(t)) return {};
  if (t.starts_with("[Request interrupted")) return {GraphItem{.kind = "stop", .text = "중단"}};
  if (t.find(kCommandOpen) != std::string_view::npos) {
    return {GraphItem{.kind = "command", .text = command_name(t)}};
  }
  // Reached only without a name tag, so "<command-message>" text that also holds one is still a
  // command.
  if (t.starts_with("<command-") || t.starts_with("<task-notification")) return {};
  return {GraphItem{.kind = "prompt", .text = truncate_chars(t, 240)}};
}

const char* tool_category(std::string_view name) {
  for (const auto& [exact, category] : kExactNames) {
    if (exact.size() == name.size() && exact == name) return category;
  }
  return pattern_category(ascii_lower(name));
}

}  // namespace tv::views
