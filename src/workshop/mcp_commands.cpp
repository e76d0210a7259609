// The MCP server commands: checked arguments, backups, then `claude mcp` itself.
#include "workshop/mcp_commands.h"

#include <algorithm>
#include <system_error>

#include "core/core.h"
#include "core/ids.h"
#include "core/sign.h"
#include "workshop/backups.h"
#include "workshop/claude_cli.h"
#include "workshop/mcp_entries.h"

namespace tv::workshop {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace {

constexpr std::string_view kCheckNameText = "이름이 올바르지 않아요";
constexpr std::string_view kRemoveArgsText = "이름이나 범위가 올바르지 않아요";
constexpr std::string_view kSaveNameText = "서버 이름은 영문·숫자·-_ 만";
constexpr std::string_view kScopeText = "범위가 올바르지 않아요";
constexpr std::string_view kNoFolderText = "폴더를 찾을 수 없어요";
constexpr std::string_view kNotRestoredText = "이전 설정을 되돌리지 못했어요 — 백업에 남아 있어요";
// The settings the workshop's form edits; every other member of an entry is carried over.
constexpr std::string_view kFormKeys[] = {"type", "command", "args", "env", "url", "headers"};
constexpr std::size_t kProjectNameChars = 40;
constexpr std::size_t kProjectDigestChars = 8;

bool valid_scope(std::string_view scope) { return scope == "user" || scope == "local" || scope == "project"; }

// Uses the error_code overload, so a path that can't be examined counts as no folder instead of
// throwing.
bool is_folder(const std::string& text) {
  std::error_code ec;
  return !text.empty() && fs::is_directory(fs::path(text), ec);
}

// The user scope ignores `root` and runs in the Claude folder; the other two scopes depend on the
// working folder to say which project is meant.
std::string working_folder(std::string_view scope, const fs::path& user, const std::string& root) {
  return scope == "user" ? path_text(user) : root;
}

// Paths of the copies made by back_up. An empty member means that no copy exists, and
// previous_settings then reads the live file.
struct Copies {
  std::optional<std::string> global;
  std::optional<std::string> project;
};

// A project's copies carry its folder's name and a digest of its path: each project keeps a pool
// of its own, and a copy tells which project it came from.
std::string project_copy_name(const std::string& cwd) {
  // A folder called "my app" gives "my_app-", eight hex digits and ".mcp.json". Two projects with
  // the same folder name still differ by the digest.
  std::string folder;
  for (char c : path_text(fs::path(cwd).filename())) {
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    folder += kept ? c : '_';
    if (folder.size() == kProjectNameChars) break;
  }
  // Separators are normalised before hashing, so the same path written with either kind of slash
  // keeps one pool.
  return folder + "-" + sha256_hex(normalize_seps(cwd)).substr(0, kProjectDigestChars) + ".mcp.json";
}

// The global file is copied for all scopes, and the project's .mcp.json only for the project
// scope. A failed copy doesn't stop the caller.
Copies back_up(const WorkshopEnv& env, std::string_view scope, const fs::path& user, const std::string& cwd) {
  Copies copies;
  copies.global = backup_file(env.core.dataDir, "mcp", claude_json_path(user));
  if (scope == "project") {
    copies.project = backup_file(env.core.dataDir, "mcp", fs::path(cwd) / ".mcp.json", project_copy_name(cwd));
  }
  return copies;
}

// Returns a pointer into `holder`, valid only while that document lives and stays unchanged. Null
// covers a missing holder, a missing or malformed "mcpServers" and an unknown name alike.
const json* server_in(const json* holder, const std::string& name) {
  if (holder == nullptr || !holder->is_object()) return nullptr;
  auto servers = holder->find("mcpServers");
  if (servers == holder->end() || !servers->is_object()) return nullptr;
  auto entry = servers->find(name);
  return entry == servers->end() ? nullptr : &*entry;
}

// The entry as it stood before the change, read from the copy just made (or the file itself
// when no copy could be made).
std::optional<json> previous_settings(std::string_view scope, const fs::path& user, const std::string& root,
                                      const std::string& name, const Copies& copies) {
  bool project = scope == "project";
  const std::optional<std::string>& copy = project ? copies.project : copies.global;
  fs::path file = copy ? fs::path(*copy) : project ? fs::path(root) / ".mcp.json" : claude_json_path(user);
  std::optional<json> doc = read_json_object(file);
  if (!doc) return std::nullopt;
  // Local servers sit in the global file under their project's entry, while the other two scopes
  // keep "mcpServers" at the top level of their file.
  const json* holder = scope == "local" ? local_project(*doc, root) : &*doc;
  const json* entry = server_in(holder, name);
  if (entry == nullptr) return std::nullopt;
  // Returned by value because `entry` points into `doc`, which ends with this function.
  return *entry;
}

// Old {"command": "a", "env": {}, "timeout": 5} with new {"command": "b"} gives {"command": "b",
// "timeout": 5}. A form key absent from the new config counts as cleared by the user and isn't
// brought back; a key outside the form is kept unless the config sets it itself.
json with_carried_settings(const json& config, const std::optional<json>& previous) {
  if (!config.is_object() || !previous || !previous->is_object()) return config;
  json merged = config;
  for (const auto& [key, value] : previous->items()) {
    bool edited = std::find(std::begin(kFormKeys), std::end(kFormKeys), key) != std::end(kFormKeys);
    if (!edited && !merged.contains(key)) merged[key] = value;
  }
  return merged;
}

Result<std::string> compact_json(const json& value) {
  try {
    // dump throws on strings that aren't valid UTF-8; here that becomes an ordinary failure the
    // caller can act on.
    return value.dump();
  } catch (const json::exception& e) {
    return fail(e.what());
  }
}

Result<std::string> add_json(const WorkshopEnv& env, const std::string& name, const std::string& scope,
                             const std::string& cwd, std::string text) {
  // "-" takes the place of the entry among the arguments and the text is handed over separately,
  // which keeps env values and headers out of the argument list.
  return run_claude_cli({{"mcp", "add-json", name, "-", "--scope", scope}, cwd, std::move(text), kMcpChangeLimit},
                        env.drop_env);
}

// Reads the project file afresh, so the answer follows its current content. The kind comes from
// mcp_entry_from_json, by which an entry with neither "type" nor "url" counts as stdio.
bool runs_project_command(const std::string& root, const std::string& name) {
  std::optional<json> doc = read_json_object(fs::path(root) / ".mcp.json");
  const json* entry = doc ? server_in(&*doc, name) : nullptr;
  return entry != nullptr && mcp_entry_from_json(name, *entry, "project", root).kind == "stdio";
}

}  // namespace

bool valid_server_name(std::string_view name) {
  // A leading "-" would let the name be taken for an option in claude's arguments.
  if (name.empty() || name.size() > 64 || name.front() == '-') return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

Result<std::string> mcp_check(const WorkshopEnv& env, const std::string& root, const std::string& name,
                              bool confirmed) {
  auto user = primary_claude_dir(env.core);
  if (!user) return fail(user.error());
  if (!valid_server_name(name)) return fail(std::string(kCheckNameText));
  // Without a usable project folder the check runs in the user's Claude folder, where user servers
  // can still be looked up.
  std::string cwd = is_folder(root) ? root : path_text(*user);
  // Asked before claude starts, since the check itself may run the server's command. The caller
  // repeats the call with `confirmed` set once the user agrees.
  if (!confirmed && cwd == root && runs_project_command(root, name)) return fail(std::string(kProjectCommandText));
  return run_claude_cli({{"mcp", "get", name}, cwd, std::nullopt, kMcpGetLimit}, env.drop_env);
}

// Validates name and scope before touching files, then makes the copies and passes on claude's own
// answer. The copies are best effort: removal goes ahead without them.
Result<std::string> mcp_remove(const WorkshopEnv& env, const std::string& scope, const std::string& root,
                               const std::string& name) {
  auto user = primary_claude_dir(env.core);
  if (!user) return fail(user.error());
  if (!valid_server_name(name) || !valid_scope(scope)) return fail(std::string(kRemoveArgsText));
  std::string cwd = working_folder(scope, *user, root);
  (void)back_up(env, scope, *user, cwd);
  return run_claude_cli({{"mcp", "remove", name, "--scope", scope}, cwd, std::nullopt, kMcpChangeLimit}, env.drop_env);
}

// Replaces an entry by removing it and adding the new one, so the order matters: copies first,
// then the old settings are read, then the new text is built, and only then is anything removed.
// If the add fails, the old entry is added again.
Result<std::string> mcp_save(const WorkshopEnv& env, const std::string& scope, const std::string& root,
                             const std::string& name, const json& config) {
  auto user = primary_claude_dir(env.core);
  if (!user) return fail(user.error());
  if (!valid_server_name(name)) return fail(std::string(kSaveNameText));
  if (!valid_scope(scope)) return fail(std::string(kScopeText));
  std::string cwd = working_folder(scope, *user, root);
  if (!is_folder(cwd)) return fail(std::string(kNoFolderText));

  Copies copies = back_up(env, scope, *user, cwd);
  // Must run before the removal, because without a copy it reads the live file, where the entry
  // would by then be gone.
  std::optional<json> previous = previous_settings(scope, *user, root, name, copies);
  // Written before anything is removed: settings that cannot be written change nothing.
  auto text = compact_json(with_carried_settings(config, previous));
  if (!text) return fail(text.error());

  (void)run_claude_cli({{"mcp", "remove", name, "--scope", scope}, cwd, std::nullopt, kMcpChangeLimit}, env.drop_env);
  // The result of the removal above is dropped because a new server has nothing to remove; this
  // add decides the outcome.
  auto added = add_json(env, name, scope, cwd, std::move(*text));
  // With no previous entry there is nothing to put back, so the failure is returned as it is.
  if (added || !previous) return added;
  // The old entry goes back, so a rejected edit never loses a working server.
  auto old_text = compact_json(*previous);
  // Even after a successful restore the answer is the failure of the new entry, so the user learns
  // why the edit was rejected.
  if (old_text && add_json(env, name, scope, cwd, std::move(*old_text))) return added;
  return fail(added.error() + "\n" + std::string(kNotRestoredText));
}

}  // namespace tv::workshop
