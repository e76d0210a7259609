#include "gate/settings_files.h"

#include <algorithm>
#include <tuple>
#include <vector>

#include "core/ids.h"
#include "core/json_fields.h"
#include "core/log.h"
#include "platform/platform.h"
#include "platform/text_format.h"

namespace tv::gate {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSettingsName = "settings.json";
constexpr std::string_view kBackupMark = ".tollvane-backup-";
constexpr std::string_view kOldBackupMark = ".hemlar-backup-";  // counts towards the kept copies
// The user's file as it was before the first change, kept outside the rotation.
constexpr std::string_view kOriginalMark = ".tollvane-original";
constexpr std::string_view kNoOriginalMark = ".tollvane-no-original";
// Backups are written under this name first; it is not a backup name, so a cut copy never counts.
constexpr std::string_view kBackupTempMark = ".tollvane-tmp";
constexpr const char* kStampFormat = "%Y%m%d-%H%M%S";
constexpr std::size_t kStampSize = 15;  // "%Y%m%d-%H%M%S"
constexpr std::string_view kTempExtension = ".json.hemlar-tmp";
constexpr unsigned kPrivateMode = 0600;
constexpr std::string_view kStatuslineOption = "--statusline";
constexpr std::string_view kClaudeHookOption = "--hook claude";
// What a POSIX shell still reads inside double quotes.
constexpr std::string_view kShellSpecialInDoubleQuotes = "\"$`\\";

constexpr std::string_view kUnreadable = "{} 을 읽을 수 없어 건드리지 않았어요: {}";
constexpr std::string_view kNotObject = "{} 이 객체가 아니라 건드리지 않았어요";
constexpr std::string_view kNotUtf8 = "파일을 읽지 못했어요 {}: UTF-8 텍스트가 아니에요";
constexpr std::string_view kBackupFailed = "백업 실패라 설치를 멈췄어요: {}";

// The reader's message with its line and column. What it read last is left out: in a file cut
// short inside a hook command that is the signing key.
std::string parse_message(std::string text) {
  std::size_t cut = text.find("; last read: ");
  if (cut != std::string::npos) text.resize(cut);
  return text;
}

bool string_holds(const json& object, const char* key, std::string_view part) {
  const std::string* text = string_member(object, key);
  return text != nullptr && text->find(part) != std::string::npos;
}

// A matcher group whose "hooks" array is empty; groups of any other shape stay.
bool has_empty_hooks(const json& group) {
  if (!group.is_object()) return false;
  auto entries = group.find("hooks");
  return entries != group.end() && entries->is_array() && entries->empty();
}

void drop_from_group(json& group, bool (*drop)(const json& entry)) {
  if (!group.is_object()) return;
  auto entries = group.find("hooks");
  if (entries == group.end() || !entries->is_array()) return;
  json kept = json::array();
  for (json& entry : *entries) {
    if (!drop(entry)) kept.push_back(std::move(entry));
  }
  *entries = std::move(kept);
}

// Backups sort by their time, then by their counter as a number ("-10" after "-9").
struct BackupOrder {
  std::string stamp;
  unsigned long counter = 1;
  fs::path path;

  bool operator<(const BackupOrder& o) const {
    return std::tie(stamp, counter, path) < std::tie(o.stamp, o.counter, o.path);
  }
};

BackupOrder backup_order(const std::string& suffix, fs::path path) {
  std::string_view rest = std::string_view(suffix);
  constexpr std::size_t kMaxCounterDigits = 9;
  bool counted = rest.size() > kStampSize + 1 && rest.size() <= kStampSize + 1 + kMaxCounterDigits &&
                 rest[kStampSize] == '-' &&
                 rest.substr(kStampSize + 1).find_first_not_of("0123456789") == std::string_view::npos;
  if (!counted) return {suffix, 1, std::move(path)};
  return {suffix.substr(0, kStampSize), std::stoul(suffix.substr(kStampSize + 1)), std::move(path)};
}

fs::path listing_folder(const fs::path& file) {
  fs::path folder = file.parent_path();
  return folder.empty() ? fs::path(".") : folder;
}

fs::path backup_temp_stem(const fs::path& folder, const std::string& file) {
  return folder / fill("{}{}", file, kBackupTempMark);
}

// A new dated copy; a name taken within the same second gets a counter, so no copy is replaced.
Result<fs::path> write_dated_backup(const fs::path& folder, const std::string& file, const std::string& bytes,
                                    unsigned mode) {
  std::string name = fill("{}{}{}", file, kBackupMark, platform::local_now_text(kStampFormat));
  fs::path target = folder / name;
  for (unsigned n = 2;; ++n) {
    auto written = platform::write_file_new(target, backup_temp_stem(folder, file), bytes, mode);
    if (!written) return fail(written.error());
    if (*written) return target;
    target = folder / fill("{}-{}", name, n);
  }
}

// The dated backups of the file, oldest first.
std::vector<BackupOrder> dated_backups(const fs::path& folder, const std::string& file) {
  std::vector<BackupOrder> found;
  auto names = platform::list_dir(folder);
  if (!names) return found;
  for (const std::string& name : *names) {
    auto suffix = backup_suffix(file, name);
    fs::path path = folder / name;
    if (suffix && !platform::is_dir(path)) found.push_back(backup_order(*suffix, std::move(path)));
  }
  std::sort(found.begin(), found.end());
  return found;
}

// Keeps the newest backups; a failure to list or delete never fails the change.
void prune_backups(const fs::path& folder, const std::string& file) {
  std::vector<BackupOrder> found = dated_backups(folder, file);
  for (std::size_t i = 0; i + kBackupsKept < found.size(); ++i) {
    log_if_failed("backups", platform::remove_file(found[i].path));
  }
}

bool parses_as_json(const std::string& text) { return json::accept(text); }

// Where backups were made before the original was kept, the oldest whole one is the nearest
// to what the user had; otherwise the file as it is now.
std::string original_bytes(const fs::path& folder, const std::string& file, const std::string& now) {
  for (const BackupOrder& backup : dated_backups(folder, file)) {
    auto bytes = platform::read_file(backup.path);
    if (bytes && parses_as_json(*bytes)) return std::move(*bytes);
  }
  return now;
}

// When the application makes the file there is no original of the user's: that fact is kept
// instead, so that no later copy of the application's own file passes for one.
Status note_no_original(const fs::path& folder, const std::string& file) {
  fs::path marker = folder / fill("{}{}", file, kNoOriginalMark);
  if (!platform::is_dir(folder) || platform::path_exists(folder / fill("{}{}", file, kOriginalMark)) ||
      platform::path_exists(marker)) {
    return ok_status();
  }
  auto written = platform::write_file_new(marker, backup_temp_stem(folder, file), "", kPrivateMode);
  if (!written) return fail(written.error());
  return ok_status();
}

// "<file>.tollvane-original", written once before the first dated backup and never rotated.
Status keep_original(const fs::path& folder, const std::string& file, const std::string& now, unsigned mode) {
  fs::path original = folder / fill("{}{}", file, kOriginalMark);
  if (platform::path_exists(original) || platform::path_exists(folder / fill("{}{}", file, kNoOriginalMark))) {
    return ok_status();
  }
  auto written =
      platform::write_file_new(original, backup_temp_stem(folder, file), original_bytes(folder, file, now), mode);
  if (!written) return fail(written.error());
  return ok_status();
}

// Temporary files of writers killed half-way, of backups and of the atomic write.
void remove_stray_temps(const fs::path& path, const fs::path& folder, const std::string& file) {
  platform::remove_dead_temps(backup_temp_stem(folder, file));
  fs::path write_stem = path;
  write_stem.replace_extension(kTempExtension);
  platform::remove_dead_temps(write_stem);
}

Result<std::string> settings_text(const json& value) {
  try {
    return value.dump(2) + "\n";
  } catch (const json::exception& e) {
    return fail(e.what());
  }
}

}  // namespace

std::string_view statusline_owner_text(StatuslineOwner owner) {
  switch (owner) {
    case StatuslineOwner::ours: return "ours";
    case StatuslineOwner::foreign: return "foreign";
    case StatuslineOwner::none: break;
  }
  return "none";
}

fs::path settings_file(const fs::path& folder) { return folder / kSettingsName; }

Result<json> read_agent_json(const fs::path& path, std::string_view file_name) {
  auto read = platform::read_file_if_exists(path);
  if (!read) return fail(read.error());
  if (!*read || trim_white_space(**read).empty()) return json::object();
  // A file that is not UTF-8 text is a read failure, told like the system's other ones.
  if (valid_utf8(**read) != **read) return fail(tv::fill(kNotUtf8, path.string()));
  json value;
  try {
    value = json::parse(**read);
  } catch (const json::exception& e) {
    return fail(tv::fill(kUnreadable, file_name, parse_message(e.what())));
  }
  if (!value.is_object()) return fail(tv::fill(kNotObject, file_name));
  return value;
}

Result<json> read_settings_json(const fs::path& path) { return read_agent_json(path, kSettingsName); }

bool names_product(std::string_view lower_text) {
  return std::any_of(kProductWords.begin(), kProductWords.end(),
                     [&](std::string_view word) { return lower_text.find(word) != std::string_view::npos; });
}

// "<exe> --hook claude[@label]": the mode option with a product word, as for Codex.
bool is_own_forwarder_command(const json& entry) {
  const std::string* command = string_member(entry, "command");
  if (command == nullptr) return false;
  std::string lower = ascii_lower(*command);
  return lower.find(kClaudeHookOption) != std::string::npos && names_product(lower);
}

bool is_own_hook_entry(const json& entry) {
  return entry.is_object() && (string_holds(entry, "url", kRouteSegment) ||
                               string_holds(entry, "command", kRouteSegment) || is_own_forwarder_command(entry));
}

std::string shell_quoted(std::string_view text) {
  bool plain = text.find_first_of(kShellSpecialInDoubleQuotes) == std::string_view::npos;
  char quote = plain ? '"' : '\'';
  std::string quoted(1, quote);
  if (plain) {
    quoted.append(text);
    quoted += quote;
    return quoted;
  }
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += '\'';
  return quoted;
}

std::string exe_command_text(const fs::path& exe) { return shell_quoted(valid_utf8(exe.native())); }

std::size_t count_own_in_event(const json& groups) {
  std::size_t count = 0;
  if (!groups.is_array()) return 0;
  for (const json& group : groups) {
    if (!group.is_object()) continue;
    auto entries = group.find("hooks");
    if (entries == group.end() || !entries->is_array()) continue;
    count += static_cast<std::size_t>(std::count_if(entries->begin(), entries->end(), is_own_hook_entry));
  }
  return count;
}

std::size_t count_own_entries(const json& settings) {
  if (!settings.is_object()) return 0;
  auto hooks = settings.find("hooks");
  if (hooks == settings.end() || !hooks->is_object()) return 0;
  std::size_t count = 0;
  for (const json& groups : *hooks) count += count_own_in_event(groups);
  return count;
}

StatuslineOwner is_own_statusline(const json& settings) {
  if (!settings.is_object()) return StatuslineOwner::none;
  auto line = settings.find("statusLine");
  if (line == settings.end() || line->is_null()) return StatuslineOwner::none;
  if (!line->is_object()) return StatuslineOwner::foreign;
  auto command = line->find("command");
  if (command == line->end() || !command->is_string()) return StatuslineOwner::foreign;
  const std::string& text = command->get_ref<const std::string&>();
  // Only ASCII letters can lower-case into a product word, so ASCII lower-casing is exact.
  bool ours = text.find(kStatuslineOption) != std::string::npos && names_product(ascii_lower(text));
  return ours ? StatuslineOwner::ours : StatuslineOwner::foreign;
}

void drop_entries(json& hooks, bool (*drop)(const json& entry)) {
  if (!hooks.is_object()) return;
  std::vector<std::string> events;
  for (const auto& item : hooks.items()) events.push_back(item.key());
  for (const std::string& event : events) {
    json& groups = hooks[event];
    if (!groups.is_array()) continue;
    json kept = json::array();
    for (json& group : groups) {
      drop_from_group(group, drop);
      if (!has_empty_hooks(group)) kept.push_back(std::move(group));
    }
    groups = std::move(kept);
    if (groups.empty()) remove_key(hooks, event);
  }
}

void drop_own_entries(json& hooks) { drop_entries(hooks, is_own_hook_entry); }

void remove_key(json& object, std::string_view key) {
  if (!object.is_object()) return;
  auto& map = object.get_ref<json::object_t&>();
  auto pos = std::find_if(map.begin(), map.end(), [&](const auto& item) { return item.first == key; });
  if (pos == map.end()) return;
  auto last = std::prev(map.end());
  if (pos == last) {
    map.erase(pos);
    return;
  }
  json rebuilt = json::object();
  for (auto it = map.begin(); it != last; ++it) {
    if (it == pos) {
      rebuilt[last->first] = std::move(last->second);
    } else {
      rebuilt[it->first] = std::move(it->second);
    }
  }
  object = std::move(rebuilt);
}

bool json_equal(const json& a, const json& b) {
  if (a.is_object() && b.is_object()) {
    if (a.size() != b.size()) return false;
    for (const auto& item : a.items()) {
      auto other = b.find(item.key());
      if (other == b.end() || !json_equal(item.value(), *other)) return false;
    }
    return true;
  }
  if (a.is_array() && b.is_array()) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), json_equal);
  }
  return a == b;
}

BackupResult backup_agent_file(const fs::path& path, std::string_view failed_text) {
  auto mode = platform::file_mode(path);
  fs::path folder = listing_folder(path);
  std::string file = path.filename().string();
  if (!mode) {
    if (Status noted = note_no_original(folder, file); !noted) return fail(fill(failed_text, noted.error()));
    return std::optional<std::string>{};
  }
  remove_stray_temps(path, folder, file);
  auto bytes = platform::read_file(path);
  if (!bytes) return fail(fill(failed_text, bytes.error()));
  if (Status kept = keep_original(folder, file, *bytes, *mode & kPrivateMode); !kept) {
    return fail(fill(failed_text, kept.error()));
  }
  auto target = write_dated_backup(folder, file, *bytes, *mode & kPrivateMode);
  if (!target) return fail(fill(failed_text, target.error()));
  prune_backups(folder, file);
  return std::optional<std::string>(target->string());
}

std::optional<std::string> backup_suffix(std::string_view file, std::string_view entry_name) {
  if (!entry_name.starts_with(file)) return std::nullopt;
  std::string_view rest = entry_name.substr(file.size());
  for (std::string_view mark : {kBackupMark, kOldBackupMark}) {
    if (rest.starts_with(mark)) return std::string(rest.substr(mark.size()));
  }
  return std::nullopt;
}

BackupResult backup_settings(const fs::path& path) { return backup_agent_file(path, kBackupFailed); }

std::optional<std::string> settings_backup_name(std::string_view file_name) {
  return backup_suffix("settings.json", file_name);
}

Status write_json_atomic(const fs::path& path, const json& value) {
  auto text = settings_text(value);
  if (!text) return fail(text.error());
  fs::path target = platform::link_target(path).value_or(path);
  fs::path tmp = target;
  tmp.replace_extension(kTempExtension);
  auto mode = platform::file_mode(target);
  return platform::write_file_atomic(target, tmp, *text, mode ? *mode & kPrivateMode : kPrivateMode);
}

}  // namespace tv::gate
