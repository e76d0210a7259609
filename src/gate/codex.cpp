/*
 * Keeps the application's own entries in Codex's hooks.json and works out whether Codex trusts
 * them. Installing and removing edit a copy of the parsed file and write it, after a backup, when
 * the copy differs. `codex_hook_state` counts own entries that have a trust record at their place
 * in config.toml; `review_codex_trust` then refines that count by entry text, using what
 * codex-trust.json remembers. `note_codex_rewrite` marks a rewrite there, so that hashes recorded
 * for old text are not taken as trust in the new. One mutex guards that file.
 */
#include "gate/codex.h"

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <tuple>
#include <vector>

#include "core/ids.h"
#include "core/json_fields.h"
#include "core/log.h"
#include "core/optional_json.h"
#include "core/sign.h"
#include "gate/toml_checked.h"
#include "platform/platform.h"
#include "platform/text_format.h"

namespace tv::gate {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kHooksName = "hooks.json";
constexpr const char* kStampFormat = "%Y%m%d-%H%M%S";
// Compared with a lower-cased command, so it has to stay lower case itself.
constexpr std::string_view kOwnOption = "--hook codex";
constexpr std::string_view kStatusMessage = "톨바네";
constexpr unsigned kPrivateMode = 0600;
constexpr std::string_view kTempExtension = ".json.hemlar-tmp";

constexpr std::string_view kBackupFailed = "백업 실패라 멈췄어요: {}";
constexpr std::string_view kNoCodex =
    "이 PC 에서 Codex 를 찾지 못했어요 — Codex CLI 를 설치하고 한 번 켠 뒤 다시 눌러 주세요";
constexpr std::string_view kNoHome = "홈 폴더를 찾을 수 없어요";

constexpr std::string_view kTrustNotice =
    "톨바네가 Codex 연결을 새로 썼어요 — Codex 에서 /hooks 로 '모두 신뢰'를 한 번 더 해 주세요(그 뒤 Codex "
    "소식이 오면 이 말이 사라져요)";
constexpr const char* kTrustFile = "codex-trust.json";

// The result depends on the row and the command alone, so a second install with the same
// executable builds equal entries and finds nothing to write. "async" is left out rather than set
// to false.
json codex_entry(const CodexHookRow& row, const std::string& command) {
  json entry = json::object();
  entry["type"] = "command";
  entry["command"] = command;
  entry["timeout"] = row.timeout;
  entry["statusMessage"] = kStatusMessage;
  entry["commandWindows"] = command;
  if (row.async) entry["async"] = true;
  return entry;
}

json codex_group(const CodexHookRow& row, json entry) {
  json group = json::object();
  if (row.matcher) group["matcher"] = "*";
  group["hooks"] = json::array();
  group["hooks"].push_back(std::move(entry));
  return group;
}

// Calls `visit` with the group and entry index of every own entry of one event's array; the
// indexes count every element, whatever its shape.
void for_each_own(const json& groups, const std::function<bool(std::size_t, std::size_t, const json&)>& visit) {
  // A skipped element still advances the index: in [7, {"hooks":[foreign, own]}] the own entry is
  // visited as group 1, entry 1. Codex's trust keys name these places, so renumbering would look
  // up the wrong record.
  if (!groups.is_array()) return;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    const json& group = groups[g];
    if (!group.is_object()) continue;
    auto entries = group.find("hooks");
    if (entries == group.end() || !entries->is_array()) continue;
    for (std::size_t e = 0; e < entries->size(); ++e) {
      // A false from `visit` ends the whole walk, not just the current group.
      if (is_own_codex_entry((*entries)[e]) && !visit(g, e, (*entries)[e])) return;
    }
  }
}

// Replaces every own entry of the event in place; false when there was none.
bool replace_own_entries(json& groups, const json& entry) {
  // Overwriting in place keeps each entry's group and index, and with them the place its trust key
  // names. Duplicates are all rewritten, and the group's matcher and foreign entries stay as they
  // are.
  bool replaced = false;
  for (json& group : groups) {
    if (!group.is_object()) continue;
    auto entries = group.find("hooks");
    if (entries == group.end() || !entries->is_array()) continue;
    for (json& item : *entries) {
      if (!is_own_codex_entry(item)) continue;
      item = entry;
      replaced = true;
    }
  }
  return replaced;
}

// A missing member or one of another kind is replaced by an empty object, losing its old value.
// `object` has to be an object or null, as indexing another kind by key throws.
json& object_member(json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_object()) object[key] = json::object();
  return object[key];
}

// Same rule for arrays: {"Stop":{}} becomes {"Stop":[]}, which lets the caller append a group
// without checking.
json& array_member(json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_array()) object[key] = json::array();
  return object[key];
}

// A folder that happens to be named codex does not count as the program.
bool is_codex_file(const fs::path& path) { return platform::path_exists(path) && !platform::is_dir(path); }

// Writes the changed object after a backup of the file as it was.
BackupResult write_changed(const fs::path& file, const json& value) {
  // The backup comes first and its failure ends the call, so the user's file is never replaced
  // without a copy having been made.
  auto backup = backup_hooks_json(file);
  if (!backup) return fail(backup.error());
  if (auto written = write_hooks_json(file, value); !written) return fail(written.error());
  return *backup;
}

using TrustedHashes = std::vector<std::pair<std::string, std::string>>;

void collect_trusted(const toml::table& table, TrustedHashes& found);

void collect_trusted_node(const toml::node& node, TrustedHashes& found) {
  if (const toml::table* table = node.as_table()) {
    collect_trusted(*table, found);
  } else if (const toml::array* array = node.as_array()) {
    for (const toml::node& item : *array) collect_trusted_node(item, found);
  }
}

// A hash that is no TOML string still counts as a record; its kind stands in for its value.
std::string hash_text(const toml::node& hash) {
  if (auto text = hash.value<std::string>()) return *text;
  return tv::fill("<{}>", static_cast<int>(hash.type()));
}

void collect_trusted(const toml::table& table, TrustedHashes& found) {
  for (auto&& [key, value] : table) {
    // The table's own key is what gets recorded: [a."/x/hooks.json:stop:0:0"] with trusted_hash =
    // "h" gives the pair ("/x/hooks.json:stop:0:0", "h"). The walk goes on into the value
    // afterwards, so tables at any depth are found.
    const toml::table* inner = value.as_table();
    if (inner != nullptr) {
      if (const toml::node* hash = inner->get("trusted_hash")) found.emplace_back(key.str(), hash_text(*hash));
    }
    collect_trusted_node(value, found);
  }
}

// Text that does not parse gives no hashes, so the entries count as untrusted instead of the call
// failing.
TrustedHashes trusted_hashes(std::string_view config_toml) {
  TrustedHashes found;
  try {
    toml::table table = toml::parse(config_toml);
    collect_trusted(table, found);
  } catch (const toml::parse_error&) {
    found.clear();
  }
  return found;
}

// "permission_request:0:0": where an own entry stands, as Codex's trust keys end.
std::string trust_position(std::string_view event, std::size_t group, std::size_t entry) {
  return tv::fill("{}:{}:{}", snake_case_event(event), group, entry);
}

// Keys are compared by their end because they may begin with a folder path. The "hooks.json:" part
// keeps "stop:0:0" from matching a key that ends in "subagent_stop:0:0". The first match wins, and
// the pointer is valid as long as `hashes` is.
const std::string* hash_at(const TrustedHashes& hashes, const std::string& position) {
  std::string tail = "hooks.json:" + position;
  for (const auto& [key, hash] : hashes) {
    if (std::string_view(key).ends_with(tail)) return &hash;
  }
  return nullptr;
}

// One own entry as it stands now: where, its text and a digest of it, and the trusted_hash
// Codex keeps at that place, if any.
struct OwnEntry {
  std::string position;
  std::string text;
  std::string digest;
  std::optional<std::string> hash;
};

// Entries come out in table order, then by group and index; `entries_digest` depends on that
// order. `hooks` of any kind but an object gives an empty list.
std::vector<OwnEntry> own_entries(const json& hooks, const TrustedHashes& trusted) {
  std::vector<OwnEntry> own;
  for (const CodexHookRow& row : kCodexHookTable) {
    if (!hooks.is_object() || !hooks.contains(row.event)) continue;
    for_each_own(hooks[row.event], [&](std::size_t g, std::size_t e, const json& entry) {
      std::string text = entry.dump();
      // Taken before the text is moved into the item on the next line.
      std::string digest = tv::sha256_hex(text);
      OwnEntry item{trust_position(row.event, g, e), std::move(text), std::move(digest), std::nullopt};
      if (const std::string* hash = hash_at(trusted, item.position)) item.hash = *hash;
      own.push_back(std::move(item));
      return true;
    });
  }
  return own;
}

// The digest of all own entries with their places, as the earlier file format kept it.
std::string entries_digest(const std::vector<OwnEntry>& own) {
  std::string text;
  for (const OwnEntry& e : own) text += e.position + "\n" + e.text + "\n";
  return tv::sha256_hex(text);
}

using KnownTrust = std::map<std::string, std::map<std::string, std::string>>;  // place → entry digest → hash

// What the application last saw of Codex's trust, in codex-trust.json of the data folder.
struct TrustSeen {
  std::map<std::string, std::string> hashes;  // Codex's hashes at our places when last seen
  KnownTrust known;                           // the hash Codex recorded for an entry's text at a place
  std::string entries;                        // earlier format only: digest of the entries then trusted
  bool rewritten = false;                     // the application rewrote an existing hooks.json

  // `review_codex_trust` compares the state before and after learning, and skips the write when
  // nothing changed.
  bool operator==(const TrustSeen&) const = default;
};

// The file's users run on several threads: the status command and the repair.
std::mutex& trust_file_lock() {
  static std::mutex lock;
  return lock;
}

// Values that are not strings are dropped one by one; the rest of the map is kept.
std::map<std::string, std::string> string_map(const json& value) {
  std::map<std::string, std::string> out;
  if (!value.is_object()) return out;
  for (const auto& [key, item] : value.items()) {
    if (item.is_string()) out[key] = item.get<std::string>();
  }
  return out;
}

// A missing, unreadable or malformed file gives the default state, and a member of the wrong kind
// is ignored without losing the others. Callers hold `trust_file_lock`, so that a read and the
// write that follows it are not interleaved with another thread's.
TrustSeen read_trust_seen(const fs::path& data_dir) {
  TrustSeen seen;
  auto read = platform::read_file_if_exists(data_dir / kTrustFile);
  if (!read || !*read) return seen;
  // With exceptions turned off, broken text yields a discarded value, which the object check below
  // rejects.
  json value = json::parse(**read, nullptr, false);
  if (!value.is_object()) return seen;
  if (const std::string* entries = string_member(value, "entries")) seen.entries = *entries;
  if (auto hashes = value.find("hashes"); hashes != value.end()) seen.hashes = string_map(*hashes);
  if (auto known = value.find("known"); known != value.end() && known->is_object()) {
    for (const auto& [position, digests] : known->items()) seen.known[position] = string_map(digests);
  }
  if (auto rewritten = value.find("rewritten"); rewritten != value.end() && rewritten->is_boolean()) {
    seen.rewritten = rewritten->get<bool>();
  }
  return seen;
}

void write_trust_seen(const fs::path& data_dir, const TrustSeen& seen) {
  // "entries" is not written back, so the first write turns a file of the earlier format into the
  // present one.
  json value = json::object();
  value["hashes"] = json::object();
  for (const auto& [position, hash] : seen.hashes) value["hashes"][position] = hash;
  value["known"] = json::object();
  for (const auto& [position, digests] : seen.known) {
    for (const auto& [digest, hash] : digests) value["known"][position][digest] = hash;
  }
  value["rewritten"] = seen.rewritten;
  static_cast<void>(platform::make_private_dir(data_dir));
  fs::path file = data_dir / kTrustFile;
  fs::path tmp = file;
  tmp += ".tmp";
  // A failed write is logged and not reported to the caller; the next review then starts again
  // from the older state.
  log_if_failed("codex-trust", platform::write_file_atomic(file, tmp, value.dump(2) + "\n", kPrivateMode));
}

// Codex keeps one hash per place and holds an entry whose text changed since as modified. A
// hash that is new at a place was recorded for the entry standing there now; an unchanged hash
// vouches only for the text it was recorded for. The first look (or a file of the earlier
// format whose entries are unchanged) takes the entries as Codex trusts them.
void learn_trust(TrustSeen& seen, const std::vector<OwnEntry>& now, bool first_look) {
  bool adopt = first_look || (seen.known.empty() && !seen.entries.empty() && seen.entries == entries_digest(now));
  KnownTrust kept;
  std::map<std::string, std::string> hashes;
  for (const OwnEntry& e : now) {
    // An entry without a hash gets no place in the rebuilt maps, so its history is forgotten. If a
    // hash turns up there later, even the same one, it counts as new.
    if (!e.hash) continue;
    hashes[e.position] = *e.hash;
    auto before = seen.hashes.find(e.position);
    // Say hash A was recorded for digest d1 and the entry's text becomes d2. While the hash stays
    // A it is not fresh, d2 is not learnt and the entry counts as modified. Once Codex records B,
    // d2 is stored with B, and d1 is dropped because A no longer matches.
    bool fresh = before == seen.hashes.end() || before->second != *e.hash;
    if (adopt || fresh) seen.known[e.position][e.digest] = *e.hash;
    // What no longer matches the hash at its place can never be trusted again: dropped.
    for (const auto& [digest, hash] : seen.known[e.position]) {
      if (hash == *e.hash) kept[e.position][digest] = hash;
    }
  }
  // Both maps are replaced whole, so places that no longer hold an own entry disappear from the
  // file.
  seen.known = std::move(kept);
  seen.hashes = std::move(hashes);
  // Cleared so that adoption by the earlier digest can happen once at most.
  seen.entries.clear();
}

// Meant to run after `learn_trust`. Having a hash is not enough: this very text must be known at
// this place, and under the hash Codex keeps there now.
bool trusted_now(const TrustSeen& seen, const OwnEntry& e) {
  if (!e.hash) return false;
  auto place = seen.known.find(e.position);
  if (place == seen.known.end()) return false;
  auto known = place->second.find(e.digest);
  return known != place->second.end() && known->second == *e.hash;
}

// A missing or unreadable config.toml reads as empty text, which means no trust records.
std::string config_toml_text(const fs::path& home) {
  auto read = platform::read_file_if_exists(home / "config.toml");
  if (!read || !*read) return {};
  return **read;
}

}  // namespace

// CODEX_HOME counts when it names an existing folder; otherwise the default folder is returned
// whether or not it exists. None means that the home folder is unknown too.
std::optional<fs::path> codex_home() {
  if (auto env = platform::env("CODEX_HOME"); env && !env->empty() && platform::is_dir(*env)) return fs::path(*env);
  if (auto home = platform::home_dir()) return *home / ".codex";
  return std::nullopt;
}

// An existing Codex folder is proof enough; PATH is searched when there is none.
bool find_codex_cli(const fs::path& home) {
  if (platform::is_dir(home)) return true;
  auto path = platform::env("PATH");
  if (!path) return false;
  std::string_view rest = *path;
  while (true) {
    std::size_t colon = rest.find(':');
    // Without a further colon `substr` takes the whole rest, so the last folder is checked before
    // the loop ends. Empty parts are skipped: "/a::/b" checks /a and /b.
    std::string_view folder = rest.substr(0, colon);
    if (!folder.empty()) {
      for (const char* name : {"codex", "codex.exe", "codex.cmd"}) {
        if (is_codex_file(fs::path(folder) / name)) return true;
      }
    }
    if (colon == std::string_view::npos) return false;
    rest.remove_prefix(colon + 1);
  }
}

fs::path hooks_json_path(const fs::path& home) { return home / kHooksName; }

// The text has to keep containing `kOwnOption`, or `is_own_codex_entry` would not recognise what
// was installed, and each install would append another group.
std::string codex_hook_command(const fs::path& exe) {
  return tv::fill("{} --hook codex", exe_command_text(exe));
}

// Both marks are needed, in any letter case: another program's command that merely contains
// "--hook codex" is left alone by install and remove.
bool is_own_codex_entry(const json& entry) {
  const std::string* command = string_member(entry, "command");
  if (command == nullptr) return false;
  std::string lower = ascii_lower(*command);
  return lower.find(kOwnOption) != std::string::npos && names_product(lower);
}

Result<json> read_hooks_json(const fs::path& path) { return read_agent_json(path, "hooks.json"); }

BackupResult backup_hooks_json(const fs::path& path) { return backup_agent_file(path, kBackupFailed); }

std::optional<std::string> hooks_backup_name(std::string_view file_name) {
  return backup_suffix("hooks.json", file_name);
}

// Unlike settings.json, a hooks.json that is a symbolic link is replaced by the new file itself:
// Codex reads the path, not what it once pointed to.
Status write_hooks_json(const fs::path& path, const json& value) {
  // Serialising throws on a string that is not valid UTF-8. It is done before any file is touched,
  // so a failure leaves hooks.json as it was.
  std::string text;
  try {
    text = value.dump(2) + "\n";
  } catch (const json::exception& e) {
    return fail(e.what());
  }
  fs::path tmp = path;
  // Replacing the extension turns hooks.json into hooks.json.hemlar-tmp in the same folder.
  tmp.replace_extension(kTempExtension);
  // An existing mode can lose bits but gains none: 0644 becomes 0600, 0400 stays 0400. A new file
  // gets 0600.
  auto mode = platform::file_mode(path);
  return platform::write_file_atomic(path, tmp, text, mode ? *mode & kPrivateMode : kPrivateMode);
}

// Missing members are created and own entries are updated for each row of the table, while foreign
// hooks stay. A file that cannot be read ends the call before anything is written.
BackupResult install_codex_hooks(const fs::path& home, const fs::path& exe) {
  if (!find_codex_cli(home)) return fail(std::string(kNoCodex));
  if (auto made = platform::make_dirs(home); !made) return fail(made.error());
  fs::path file = hooks_json_path(home);
  auto read = read_hooks_json(file);
  if (!read) return fail(read.error());
  json changed = *read;
  json& hooks = object_member(changed, "hooks");
  std::string command = codex_hook_command(exe);
  for (const CodexHookRow& row : kCodexHookTable) {
    json entry = codex_entry(row, command);
    json& groups = array_member(hooks, row.event);
    // `replace_own_entries` copies the entry, so it is still whole when it has to be moved into a
    // new group.
    if (!replace_own_entries(groups, entry)) groups.push_back(codex_group(row, std::move(entry)));
  }
  // Success with an empty value means that nothing changed: no backup is made and the file is not
  // rewritten.
  if (json_equal(changed, *read)) return std::optional<std::string>{};
  return write_changed(file, changed);
}

BackupResult remove_codex_hooks(const fs::path& home) {
  fs::path file = hooks_json_path(home);
  // No file means nothing to remove, which counts as success.
  if (!platform::path_exists(file)) return std::optional<std::string>{};
  auto read = read_hooks_json(file);
  if (!read) return fail(read.error());
  json changed = *read;
  auto hooks = changed.find("hooks");
  if (hooks != changed.end() && hooks->is_object()) {
    drop_entries(*hooks, is_own_codex_entry);
    // An object left empty is dropped as well, so removal does not leave a bare "hooks" member
    // behind.
    if (hooks->empty()) remove_key(changed, "hooks");
  }
  if (json_equal(changed, *read)) return std::optional<std::string>{};
  return write_changed(file, changed);
}

// "PermissionRequest" becomes "permission_request". Each ASCII capital after the first character
// gets its own underscore, so "ABTest" would become "a_b_test".
std::string snake_case_event(std::string_view event) {
  std::string out;
  for (std::size_t i = 0; i < event.size(); ++i) {
    char c = event[i];
    if (c >= 'A' && c <= 'Z') {
      if (i > 0) out += '_';
      c = static_cast<char>(c - 'A' + 'a');
    }
    out += c;
  }
  return out;
}

std::vector<std::string> trusted_hook_keys(std::string_view config_toml) {
  std::vector<std::string> keys;
  for (auto& [key, hash] : trusted_hashes(config_toml)) keys.push_back(std::move(key));
  return keys;
}

// Tells that a record exists at the place, not that it was made for the present text;
// `review_codex_trust` checks that. Keys are matched by their end, as in `hash_at`.
bool has_trust_record(const std::vector<std::string>& trusted_keys, std::string_view event, std::size_t group,
                      std::size_t entry) {
  std::string key = tv::fill("hooks.json:{}:{}:{}", snake_case_event(event), group, entry);
  return std::any_of(trusted_keys.begin(), trusted_keys.end(),
                     [&](const std::string& k) { return std::string_view(k).ends_with(key); });
}

CodexStatus codex_hook_state(const fs::path& home, const std::optional<fs::path>& exe) {
  CodexStatus status;
  fs::path file = hooks_json_path(home);
  status.hooksPath = file.string();
  status.found = find_codex_cli(home);
  auto read = read_hooks_json(file);
  // The path and `found` are already set here, so the caller can show them beside the error.
  if (!read) {
    status.error = read.error();
    return status;
  }
  json hooks = read->contains("hooks") ? (*read)["hooks"] : json();
  auto event_groups = [&](const char* event) -> json {
    if (!hooks.is_object() || !hooks.contains(event)) return json();
    return hooks[event];
  };
  // The first own PermissionRequest entry decides both flags, and returning false stops there.
  // Without a known executable `current` is false.
  for_each_own(event_groups("PermissionRequest"), [&](std::size_t, std::size_t, const json& entry) {
    status.installed = true;
    // Reading "command" as a string relies on `is_own_codex_entry`, which has already found it to
    // be one.
    status.current = exe && entry["command"].get<std::string>() == codex_hook_command(*exe);
    return false;
  });
  std::vector<std::string> trusted = trusted_hook_keys(config_toml_text(home));
  for (const CodexHookRow& row : kCodexHookTable) {
    for_each_own(event_groups(row.event), [&](std::size_t g, std::size_t e, const json&) {
      ++status.total;
      if (has_trust_record(trusted, row.event, g, e)) ++status.trusted;
      return true;
    });
  }
  // Without the first test, zero own entries would satisfy 0 == 0 and count as fully trusted.
  status.trustRecorded = status.total > 0 && status.trusted == status.total;
  return status;
}

CodexStatus codex_status_without_home() {
  CodexStatus status;
  status.error = std::string(kNoHome);
  return status;
}

json codex_status_json(const CodexStatus& status) {
  json out = json::object();
  out["found"] = status.found;
  out["installed"] = status.installed;
  out["current"] = status.current;
  out["trustRecorded"] = status.trustRecorded;
  out["trusted"] = status.trusted;
  out["total"] = status.total;
  out["hooksPath"] = status.hooksPath;
  out["error"] = optional_json(status.error);
  return out;
}

// If hooks.json cannot be read there are no entries to note, yet the rewrite is still marked.
void note_codex_rewrite(const fs::path& data_dir, const fs::path& home) {
  auto read = read_hooks_json(hooks_json_path(home));
  json hooks = read && read->contains("hooks") ? (*read)["hooks"] : json();
  std::vector<OwnEntry> now = own_entries(hooks, trusted_hashes(config_toml_text(home)));
  std::lock_guard guard(trust_file_lock());
  TrustSeen seen = read_trust_seen(data_dir);
  // The hashes standing now were recorded for the text before the rewrite: seen, not learnt.
  for (const OwnEntry& e : now) {
    if (e.hash) seen.hashes[e.position] = *e.hash;
  }
  seen.rewritten = true;
  write_trust_seen(data_dir, seen);
}

bool codex_trust_notice(const fs::path& data_dir) {
  std::lock_guard guard(trust_file_lock());
  return read_trust_seen(data_dir).rewritten;
}

// Expects the status from `codex_hook_state` and returns it unchanged when nothing is installed,
// an error is set or hooks.json can no longer be read.
CodexStatus review_codex_trust(const fs::path& data_dir, const fs::path& home, CodexStatus status) {
  if (!status.installed || status.error) return status;
  auto read = read_hooks_json(hooks_json_path(home));
  if (!read) return status;
  json hooks = read->contains("hooks") ? (*read)["hooks"] : json();
  std::vector<OwnEntry> now = own_entries(hooks, trusted_hashes(config_toml_text(home)));
  std::lock_guard guard(trust_file_lock());
  // Asked before the read, since the default state of a missing file looks the same as that of a
  // malformed one.
  bool first_look = !platform::path_exists(data_dir / kTrustFile);
  TrustSeen seen = read_trust_seen(data_dir);
  const TrustSeen before = seen;
  learn_trust(seen, now, first_look);
  auto trusted = static_cast<std::uint64_t>(
      std::count_if(now.begin(), now.end(), [&](const OwnEntry& e) { return trusted_now(seen, e); }));
  bool all = !now.empty() && trusted == now.size();
  // A record that stands for other text: Codex holds that entry as modified and skips it.
  bool modified = std::any_of(now.begin(), now.end(), [&](const OwnEntry& e) { return e.hash && !trusted_now(seen, e); });
  // The mark stays until all own entries are trusted at once, so the notice survives a partial
  // approval.
  if (all) seen.rewritten = false;
  // The first look is written even when it learnt nothing; otherwise the next call would be a
  // first look again and adopt whatever stands then.
  if (seen != before || first_look) write_trust_seen(data_dir, seen);
  status.trusted = trusted;
  status.trustRecorded = all;
  // Entries that merely have no record yet, with no rewrite marked, leave the error empty; the
  // lower trusted count shows them.
  if (!all && (seen.rewritten || modified)) status.error = std::string(kTrustNotice);
  return status;
}

}  // namespace tv::gate
