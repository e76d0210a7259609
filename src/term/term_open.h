#pragma once
// The pieces of opening a terminal: which program a kind runs, the child's environment and
// the checks of the arguments.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace tv::term {

// CLAUDECODE, CLAUDE_PID, or a name beginning with CLAUDE_CODE_, CLAUDE_AGENT_SDK_ or
// CLAUDE_PREVIEW_, ASCII letters compared without regard to case.
bool is_agent_env_var(std::string_view name);

// The child's whole environment from the app's own ("NAME=value" each): the agents' own
// variables removed (and the endpoint override and MCP_ variables when the app runs under an
// agent), then CLAUDE_CONFIG_DIR for an account and TERM, COLORTERM and HEMLAR_TERM set.
std::vector<std::string> term_child_env(const std::vector<std::string>& own, std::uint32_t id,
                                        const std::optional<std::string>& claude_config_dir);
// The app's own environment as it is now.
std::vector<std::string> own_environment();

struct TermCommand {
  std::filesystem::path program;
  std::vector<std::string> args;
  std::string title;
};
// The program, arguments and title of a kind in the folder, or the Korean refusal.
Result<TermCommand> term_command(std::string_view kind, const std::optional<std::string>& resume,
                                 std::string_view cwd);

// The login shell: SHELL when it names an executable file by an absolute path, else /bin/bash.
std::filesystem::path login_shell();
// The text the installer kinds run in the login shell.
std::string installer_script(std::string_view agent_name, std::string_view package);

}  // namespace tv::term
