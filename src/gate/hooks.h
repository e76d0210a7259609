#pragma once
// The application's hooks and status line in Claude Code's settings.json: the hooks section,
// the installers and the remover for one configuration folder.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "gate/settings_files.h"

namespace tv::gate {

// What the command hooks run: the executable. Set once per process, before the first install;
// the first value stays.
struct HookIdentity {
  std::filesystem::path exe;
};
// False when the identity was set before; the earlier value is kept then.
bool set_hook_identity(HookIdentity identity);
std::optional<HookIdentity> hook_identity();
// Puts `identity` (or none) in place and gives back the one it replaces: for code that runs the
// installers under another identity and then restores the process's own.
std::optional<HookIdentity> replace_hook_identity(std::optional<HookIdentity> identity);

// http://127.0.0.1:{port}/brisquarn/claude/{token} for the default account "기본", else
// http://127.0.0.1:{port}/brisquarn/claude@{id}/{token}.
std::string hook_url(std::uint16_t port, std::string_view account_id, std::string_view token);
// "{exe} --hook {agent}", the agent being the {agent} segment of the hook URL ("claude" or
// "claude@{id}"). It names no port, token or key: the forwarder reads those from config.json.
std::string hook_command(const HookIdentity& identity, std::string_view url);
// "{exe} --statusline"
std::string statusline_command(const std::filesystem::path& exe);

// The settings with the application's group appended to each of the 13 hooked events, after
// all its earlier entries are gone. With an identity every event runs the forwarder; without
// one every event gets an HTTP hook.
json build_hooks_section(json settings, std::string_view url, const std::optional<HookIdentity>& identity);

// Installs the hooks section (with the process's identity) into folder/settings.json. A file
// that already holds exactly that is not written.
BackupResult install_claude_hooks(const std::filesystem::path& folder, std::string_view url);
// install_claude_hooks for the default Claude Code folder and the default account's URL.
BackupResult cli_install_hooks(std::uint16_t port, std::string_view token);

// Sets the application's statusLine; a status line of the user's own stays and gives the hint.
Status merge_statusline(json& settings, std::string_view command);
// Writes the application's status line into folder/settings.json unless it is there already.
BackupResult install_statusline_in(const std::filesystem::path& folder, const std::filesystem::path& exe);
// Removes the application's hook entries, and its status line when asked; nothing is written
// when there is nothing of the application's to remove.
BackupResult remove_own_hooks(const std::filesystem::path& folder, bool with_statusline);

}  // namespace tv::gate
