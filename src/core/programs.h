#pragma once
// Where the agents' programs are and whether the agents are logged in.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tv {

// The folders a program is looked for in, in order: the process's PATH, the login shell's
// PATH (asked once per process) and the usual user program folders. Only absolute entries
// count; an empty or relative entry would name whatever folder the app happens to be in.
std::vector<std::filesystem::path> program_search_folders();

// The first `<folder>/<name>` of the search folders that is an executable regular file.
std::optional<std::filesystem::path> refreshed_path(std::string_view name);

// Claude Code's program: `claude` on the process's PATH, else ~/.local/bin/claude, else
// ~/.claude/local/claude.
std::optional<std::filesystem::path> find_claude_exe();

// Codex's home: CODEX_HOME when it names an existing folder, else ~/.codex.
std::optional<std::filesystem::path> codex_home_dir();

// {"claude", "codex", "home", "claudeLogin", "codexLogin", "claudeApp"}: the programs' paths or
// null, the profile folder or "", whether each agent's credential file exists (null when its
// folder cannot be named), and whether claude:// links have a program here.
// Whether the desktop names a program for claude:// links (the Claude desktop app), as
// `xdg-mime query default x-scheme-handler/claude` tells.
bool claude_links_handled();

nlohmann::ordered_json cli_status();
// The answer when the lookup could not run.
nlohmann::ordered_json cli_status_unknown();

}  // namespace tv
