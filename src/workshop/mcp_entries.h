#pragma once
// MCP servers as Claude Code keeps them: `mcpServers` objects of .claude.json and .mcp.json.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace tv::workshop {

struct McpEntry {
  std::string scope;
  std::string root;
  std::string name;
  std::string kind;
  std::string command;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  bool oauth = false;
};

McpEntry mcp_entry_from_json(std::string_view name, const nlohmann::ordered_json& settings,
                             std::string_view scope, std::string_view root);
std::vector<McpEntry> list_mcp_servers(const nlohmann::ordered_json* servers, std::string_view scope,
                                       std::string_view root);
std::filesystem::path claude_json_path(const std::filesystem::path& claude_dir);
nlohmann::ordered_json mcp_json(const McpEntry& entry);

// The whole file parsed, or none when it cannot be read or is no JSON object.
std::optional<nlohmann::ordered_json> read_json_object(const std::filesystem::path& file);
// The member of `projects` whose key names this folder (compared with "/" separators).
const nlohmann::ordered_json* local_project(const nlohmann::ordered_json& global, std::string_view folder);

}  // namespace tv::workshop
