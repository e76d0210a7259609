/*
 * Works out which environment variables a child process must not inherit and adds their removals
 * to its request. The names come from this process's own environment. Some are removed in every
 * case, others only when the markers of a surrounding agent are present.
 */
#include "chat/agent_env.h"

#include <array>

#include "platform/platform.h"

namespace tv::chat {
namespace {

char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool same_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
  }
  return true;
}

bool starts_ascii_case(std::string_view name, std::string_view prefix) {
  // The length check comes first, so "MCP" does not match "MCP_", while "mcp_port" does.
  return name.size() >= prefix.size() && same_ascii_case(name.substr(0, prefix.size()), prefix);
}

constexpr std::array<std::string_view, 2> kAgentNames = {"CLAUDECODE", "CLAUDE_PID"};
constexpr std::array<std::string_view, 3> kAgentPrefixes = {"CLAUDE_CODE_", "CLAUDE_AGENT_SDK_", "CLAUDE_PREVIEW_"};

bool removed_under_agent(std::string_view name) {
  // Unlike the other names, the first is compared with its exact letter case.
  return name == "ANTHROPIC_BASE_URL" || starts_ascii_case(name, "MCP_");
}

}  // namespace

bool is_agent_env_var(std::string_view name) {
  if (name.empty()) return false;
  for (std::string_view exact : kAgentNames) {
    if (same_ascii_case(name, exact)) return true;
  }
  for (std::string_view prefix : kAgentPrefixes) {
    if (starts_ascii_case(name, prefix)) return true;
  }
  return false;
}

// The markers are read in any letter case, as the agent's variables are.
bool runs_under_agent() {
  for (const std::string& name : platform::environment_names()) {
    // Both markers are also matched by is_agent_env_var, so they are among the variables removed.
    if (same_ascii_case(name, "CLAUDECODE") || same_ascii_case(name, "CLAUDE_CODE_ENTRYPOINT")) return true;
  }
  return false;
}

// Depends on its arguments alone. From PATH, MCP_PORT and ClaudeCode it removes the last two under
// an agent, and only ClaudeCode otherwise. Each removal keeps the name's original spelling.
std::vector<platform::EnvChange> agent_env_removals(const std::vector<std::string>& names, bool under_agent) {
  std::vector<platform::EnvChange> removals;
  for (const std::string& name : names) {
    if (is_agent_env_var(name) || (under_agent && removed_under_agent(name))) {
      removals.push_back(platform::EnvChange{name, std::nullopt});
    }
  }
  return removals;
}

std::vector<platform::EnvChange> agent_env_changes() {
  return agent_env_removals(platform::environment_names(), runs_under_agent());
}

void strip_agent_env(platform::PipedRequest& request) {
  std::vector<platform::EnvChange> removals = agent_env_changes();
  // Appended, so the changes already in the request stay in place ahead of the removals.
  request.env.insert(request.env.end(), removals.begin(), removals.end());
}

}  // namespace tv::chat
