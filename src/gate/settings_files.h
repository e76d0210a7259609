#pragma once
// Claude Code's settings.json as the application touches it: a file that cannot be read is
// never written, every write is preceded by a dated backup (the newest 10 are kept) and goes
// through a temporary file and a rename, and only the application's own entries change.
#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/result.h"

namespace tv::gate {

using json = nlohmann::ordered_json;

// Every hook URL the application writes, and every command hook (after --hook-url), holds it.
inline constexpr std::string_view kRouteSegment = "/brisquarn/";
// The product's name and its earlier ones: a command that names one of them (with the mode
// option) is the application's own, whichever version wrote it.
inline constexpr std::array<std::string_view, 3> kProductWords{"tollvane", "hemlar", "brisquarn"};
inline constexpr std::size_t kBackupsKept = 10;

enum class StatuslineOwner { none, ours, foreign };
// "none", "ours" or "foreign".
std::string_view statusline_owner_text(StatuslineOwner owner);

// The path of the backup made, or none when there was no file to copy.
using BackupResult = Result<std::optional<std::string>>;

std::filesystem::path settings_file(const std::filesystem::path& folder);

// The top-level object of an agent's JSON file; a missing, empty or blank file reads as {}.
// Unreadable, unparsable and non-object files give the texts (naming `file_name`) that stop
// every change.
Result<json> read_agent_json(const std::filesystem::path& path, std::string_view file_name);
Result<json> read_settings_json(const std::filesystem::path& path);

// The lower-cased text holds one of the product words.
bool names_product(std::string_view lower_text);

// An entry whose "url" or "command" string holds the route segment, or whose command runs the
// forwarder: lower-cased it holds "--hook claude" and the executable's name.
bool is_own_hook_entry(const json& entry);

// The text as one word of a POSIX shell command: in double quotes when none of " $ ` \ is in
// it (the form earlier installs wrote), else in single quotes with each ' written as '\''.
std::string shell_quoted(std::string_view text);
// The executable's path (invalid UTF-8 replaced) as the first word of the hook, status-line and
// Codex commands.
std::string exe_command_text(const std::filesystem::path& exe);
// Own entries over every group of one event's array; unexpected shapes are skipped.
std::size_t count_own_in_event(const json& groups);
// Own entries over every event under "hooks".
std::size_t count_own_entries(const json& settings);
StatuslineOwner is_own_statusline(const json& settings);

// Removes the entries that `drop` accepts from every group, then every group left with an
// empty "hooks" array, then every event left with an empty array.
void drop_entries(json& hooks, bool (*drop)(const json& entry));
void drop_own_entries(json& hooks);
// Removes the key; the object's last key moves into its place, the others keep their order.
void remove_key(json& object, std::string_view key);
// The same JSON value: object keys compared regardless of order, arrays element by element.
bool json_equal(const json& a, const json& b);

// A dated copy "<file>.tollvane-backup-%Y%m%d-%H%M%S" (a counter is added within the same second)
// next to an agent's file; the newest copies are kept. Copies appear only whole (written under
// "<file>.tollvane-tmp.*" first), and the first one is also kept as "<file>.tollvane-original",
// outside the rotation. Where there was no file to copy, the empty "<file>.tollvane-no-original"
// keeps that fact and no original is kept later. Temporary files of writers that died are removed. A failed copy answers
// `failed_text` with the system's error in its "{}".
BackupResult backup_agent_file(const std::filesystem::path& path, std::string_view failed_text);
// The part after "<file>.tollvane-backup-" of a folder entry's name, when it is such a copy.
std::optional<std::string> backup_suffix(std::string_view file, std::string_view entry_name);
// A dated copy "settings.json.tollvane-backup-%Y%m%d-%H%M%S" next to the file, with a counter
// ("-2", "-3", ...) when that name is taken, so an earlier copy is never overwritten; then only
// the newest 10 backups stay. settings.json.tollvane-original keeps the user's first file, if there was one.
BackupResult backup_settings(const std::filesystem::path& path);
// The time suffix (with its counter) of a backup's file name, under either backup prefix.
std::optional<std::string> settings_backup_name(std::string_view file_name);

// Indented JSON (two spaces, one final line feed) through "<name>.json.hemlar-tmp" and a
// rename; a symbolic link is followed and stays a link. The file keeps its mode, never looser
// than 0600; a new file gets 0600.
Status write_json_atomic(const std::filesystem::path& path, const json& value);

}  // namespace tv::gate
