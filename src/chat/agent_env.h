#pragma once
// The environment of the agent programs the app starts: the variables an agent sets for its
// own children never reach them, so a chat child never believes it runs nested in another agent.
#include <string>
#include <string_view>
#include <vector>

#include "platform/child.h"

namespace tv::chat {

// CLAUDECODE and CLAUDE_PID, and names beginning with CLAUDE_CODE_, CLAUDE_AGENT_SDK_ or
// CLAUDE_PREVIEW_, ASCII letters in any case.
bool is_agent_env_var(std::string_view name);
// CLAUDECODE or CLAUDE_CODE_ENTRYPOINT is set in this process, also to an empty value.
bool runs_under_agent();
// The removals for an environment of these names: the agent names always; under an agent also
// ANTHROPIC_BASE_URL (exact) and every name beginning with MCP_ (any case).
std::vector<platform::EnvChange> agent_env_removals(const std::vector<std::string>& names, bool under_agent);
// The removals for this process's own environment.
std::vector<platform::EnvChange> agent_env_changes();
// Adds those removals to the request; changes the caller adds afterwards still reach the child.
void strip_agent_env(platform::PipedRequest& request);

}  // namespace tv::chat
