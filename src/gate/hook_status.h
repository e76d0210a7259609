#pragma once
// Whether the application's hooks and status line are in every Claude Code account, the
// commands that install and remove them, and the pass that keeps them in line.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/accounts_types.h"
#include "gate/settings_files.h"
#include "platform/result.h"

namespace tv {
struct Core;
}

namespace tv::gate {

struct AccountHookStatus {
  std::string label;    // the account's id ("기본" for the default folder)
  std::string dir;
  bool isAuto = false;  // "auto"
  bool installed = false;
  StatuslineOwner statusline = StatuslineOwner::none;
  bool used = false;     // Claude Code has worked in the folder
  bool current = true;   // false only for installed hooks that differ from a fresh install
  std::string display;   // the account's label as shown
};

struct HookStatus {
  bool installed = false;
  std::string settingsPath;  // the default folder's settings.json, "" without one
  std::optional<std::string> backupPath;
  std::uint16_t port = 0;
  std::optional<std::string> error;
  StatuslineOwner statusline = StatuslineOwner::none;
  std::vector<AccountHookStatus> accounts;
};

inline constexpr std::string_view kVanishingExeRefusal =
    "Tollvane 를 응용 프로그램(Applications) 폴더로 옮긴 뒤 다시 켜 주세요 — 지금 위치(디스크 이미지·임시 "
    "격리 폴더)는 곧 사라져서 연결이 끊겨요";

// One account's folder as it is now; `current` is left true.
AccountHookStatus inspect_claude_dir(const ClaudeAccount& account);
// The default Claude Code folder alone, without accounts.
HookStatus count_own_hooks(std::uint16_t port, std::optional<std::string> backup_path);
// False only when the application's hooks are there and differ from what an install would
// write now with this URL and the process's identity.
bool hooks_current(const std::filesystem::path& folder, std::string_view url);
// Every account of the list, with the port, the last backup and the server's error.
HookStatus collect_hook_status(Core& core);
json hook_status_json(const HookStatus& status);

// Sets the wanted flags that are given and saves config.json; a failed save is not reported.
void set_wanted_flags(Core& core, std::optional<bool> hooks, std::optional<bool> statusline);
// Replaces Core's last backup path when a backup was made.
void store_backup_path(Core& core, const std::optional<std::string>& backup);
// An executable inside a disk image or a quarantine copy, which soon goes away.
bool is_vanishing_location(const std::filesystem::path& exe);
// "{label}: {error}" lines joined with " / ".
std::string join_failures(const std::vector<std::string>& failures);

// Installs into every account and sets hooksWanted; fails only when afterwards no account has
// the hooks, otherwise failures of single accounts are named in `error`.
Result<HookStatus> install_hooks(Core& core);
// Removes the hooks (not the status line) from every account and clears hooksWanted.
HookStatus remove_hooks(Core& core);

// Brings every account in line with the wanted flags, the port, the route token and the
// executable: missing wanted hooks and stale installed ones are written, an own status line
// follows the executable. Reports nothing.
void ensure_hooks(Core& core);

}  // namespace tv::gate
