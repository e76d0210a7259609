#pragma once
// Sub-agent definition files: a front matter of "key: value" lines between "---" lines, then
// the agent's instructions.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/result.h"

namespace tv::workshop {

struct AgentDef {
  std::string scope;
  std::string root;
  std::string path;
  std::string name;
  std::string description;
  std::string tools;
  std::string model;
  std::string color;
  std::string body;
};

struct FrontMatter {
  std::vector<std::pair<std::string, std::string>> pairs;  // file order, repeats kept
  std::string body;
};

FrontMatter read_frontmatter(std::string_view text);
// The value of the first pair with this key, or empty.
std::string first_value(const FrontMatter& fm, std::string_view key);
std::string unquote_value(std::string_view text);

std::optional<AgentDef> read_agent_md(const std::filesystem::path& file, std::string_view scope,
                                      std::string_view root);
// The agents of a scope's folder, by name.
std::vector<AgentDef> list_agents(std::string_view scope, const std::filesystem::path& root);

std::vector<std::string> split_tool_list(std::string_view tools);
std::string render_agent_markdown(const AgentDef& def, std::string_view carried);
// The front-matter lines a save keeps: keys the form does not edit, with their indented lines.
std::string extra_frontmatter_lines(std::string_view text);
// Writes `<name>.md.tmp` beside the target and renames it over the target.
Status replace_agent_file(const std::filesystem::path& target, std::string_view text);

// The whole file as text when it is valid UTF-8.
std::optional<std::string> read_utf8_file(const std::filesystem::path& file);

nlohmann::ordered_json agent_json(const AgentDef& def);
// A def as a command argument: members optional, each a string when present.
Result<AgentDef> agent_from_json(const nlohmann::ordered_json& value);

}  // namespace tv::workshop
