// MCP server entries read from Claude Code's JSON files.
#include "workshop/mcp_entries.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

#include "core/accounts.h"
#include "core/ids.h"
#include "platform/platform.h"
#include "workshop/folders.h"

namespace tv::workshop {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace {

// Values that aren't strings become their JSON text, so a port written as 8080 shows as "8080" and
// true as "true".
std::string text_of(const json& value) { return value.is_string() ? value.get<std::string>() : value.dump(); }

// Keeps the order of the file. A missing key and one that holds no object both give an empty list.
std::vector<std::pair<std::string, std::string>> pairs_of(const json& settings, const char* key) {
  std::vector<std::pair<std::string, std::string>> pairs;
  auto it = settings.find(key);
  if (it == settings.end() || !it->is_object()) return pairs;
  for (const auto& [name, value] : it->items()) pairs.emplace_back(name, text_of(value));
  return pairs;
}

// A missing member and one of another type both read as empty, so callers can't tell the two
// apart.
std::string string_member(const json& settings, const char* key) {
  auto it = settings.find(key);
  return it != settings.end() && it->is_string() ? it->get<std::string>() : std::string();
}

json pairs_json(const std::vector<std::pair<std::string, std::string>>& pairs) {
  json out = json::array();
  // Each pair becomes a two-element array, as in [["PORT", "8080"]], which keeps the order
  // explicit. Naming json::array also avoids a brace list being read as an object.
  for (const auto& [k, v] : pairs) out.push_back(json::array({k, v}));
  return out;
}

// A variable that is set but empty counts as unset.
bool env_set(const char* name) {
  std::optional<std::string> value = platform::env(name);
  return value && !value->empty();
}

}  // namespace

McpEntry mcp_entry_from_json(std::string_view name, const json& settings, std::string_view scope, std::string_view root) {
  McpEntry entry;
  entry.scope = std::string(scope);
  entry.root = std::string(root);
  entry.name = std::string(name);
  entry.kind = "stdio";
  // A malformed entry is still listed under its name, as stdio with no command, rather than
  // vanishing from the list.
  if (!settings.is_object()) return entry;
  std::string type = string_member(settings, "type");
  // An explicit type wins over the guess: {"type": "sse", "url": …} stays "sse", {"url": …} alone
  // becomes "http", and {"command": …} alone stays "stdio". A type that isn't a string counts as
  // absent.
  if (!type.empty()) {
    entry.kind = type;
  } else if (settings.contains("url")) {
    entry.kind = "http";
  }
  entry.command = string_member(settings, "command");
  if (auto args = settings.find("args"); args != settings.end() && args->is_array()) {
    for (const json& arg : *args) entry.args.push_back(text_of(arg));
  }
  entry.env = pairs_of(settings, "env");
  entry.url = string_member(settings, "url");
  entry.headers = pairs_of(settings, "headers");
  // Tests presence only; the content of "oauth" is neither read nor passed on.
  entry.oauth = settings.contains("oauth");
  return entry;
}

std::vector<McpEntry> list_mcp_servers(const json* servers, std::string_view scope, std::string_view root) {
  std::vector<McpEntry> entries;
  // Null is accepted so that callers can hand over the result of a failed lookup directly.
  if (servers == nullptr || !servers->is_object()) return entries;
  for (const auto& [name, settings] : servers->items()) entries.push_back(mcp_entry_from_json(name, settings, scope, root));
  return entries;
}

// The file normally sits inside `claude_dir`. For the default folder, with CLAUDE_CONFIG_DIR
// unset, the one directly in HOME is preferred: with HOME=/home/u and the default folder
// /home/u/.claude, that is /home/u/.claude.json if it exists, else /home/u/.claude/.claude.json.
fs::path claude_json_path(const fs::path& claude_dir) {
  fs::path candidate = claude_dir / ".claude.json";
  std::optional<fs::path> home_dir = claude_home_dir();
  std::optional<std::string> profile = platform::env("HOME");
  if (!home_dir || env_set("CLAUDE_CONFIG_DIR") || !profile || profile->empty()) return candidate;
  // Compares the path text after folding "." and ".." parts; symbolic links aren't resolved.
  if (home_dir->lexically_normal() != claude_dir.lexically_normal()) return candidate;
  fs::path in_profile = fs::path(*profile) / ".claude.json";
  std::error_code ec;
  return fs::is_regular_file(in_profile, ec) ? in_profile : candidate;
}

json mcp_json(const McpEntry& e) {
  return json{{"scope", e.scope}, {"root", e.root}, {"name", e.name},
              {"kind", e.kind},   {"command", e.command}, {"args", e.args},
              {"env", pairs_json(e.env)}, {"url", e.url}, {"headers", pairs_json(e.headers)},
              {"oauth", e.oauth}};
}

std::optional<json> read_json_object(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  // Parsing without exceptions marks bad input as discarded, which the next check turns into none.
  json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  return doc;
}

const json* local_project(const json& global, std::string_view folder) {
  auto projects = global.find("projects");
  if (projects == global.end() || !projects->is_object()) return nullptr;
  std::string wanted = normalize_seps(folder);
  // Scans instead of looking the key up, because stored keys may use either separator:
  // "C:\work\app" and "C:/work/app" name the same folder. The first match wins. The pointer refers
  // into `global`, and its target may be any JSON type, so callers check it.
  for (const auto& [key, value] : projects->items()) {
    if (normalize_seps(key) == wanted) return &value;
  }
  return nullptr;
}

}  // namespace tv::workshop
