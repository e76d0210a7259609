#pragma once
// Claude Code configuration folders as accounts: finding them, naming them and the cached list.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/accounts_types.h"

namespace tv {

struct Core;

// BRISQUARN_CLAUDE_DIR, else CLAUDE_CONFIG_DIR (an empty value counts as unset), else
// ".claude" in the profile folder; used as it is, not checked for existence.
std::optional<std::filesystem::path> claude_home_dir();

// The text two folders are compared by: invalid UTF-8 as U+FFFD, "/" separators, no trailing
// "/". Letter case is kept: the file system here tells ".claude-A" from ".claude-a".
std::string folder_key(std::string_view dir);
bool same_folder(std::string_view a, std::string_view b);

// "기본" for the default folder, else at most 24 ASCII letters, digits, "-" and "_" of the
// folder name after its ".claude" start, or "acct"; not yet made unique.
std::string account_id_from_dir(std::string_view dir, std::string_view default_dir);

// The default folder, the scanned ".claude-" folders by path, then the added folders; built
// anew from the file system. Never fails: unreadable folders and entries are passed over.
std::vector<ClaudeAccount> discover_claude_accounts(const std::vector<std::string>& extra_dirs,
                                                    const std::vector<std::string>& hidden_dirs);

// Builds the list from the current settings and replaces the cached one with it.
std::vector<ClaudeAccount> refresh_claude_accounts(Core& core);
// A copy of the cached list, or a fresh one while the cache is empty.
std::vector<ClaudeAccount> claude_accounts(Core& core);

}  // namespace tv
