// The workshop overview: everything Claude Code would see for the user and each project.
#include "workshop/overview.h"

#include "core/programs.h"

namespace tv::workshop {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace {

// The pointer refers into `object`, which must outlive it. Null suits list_mcp_servers, which
// reads it as no servers.
const json* member(const json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

template <class T>
void append(std::vector<T>& to, std::vector<T> more) {
  to.insert(to.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

}  // namespace

// Only a missing user folder fails the whole call. JSON files that are absent or unreadable just
// add no servers, so one broken project doesn't hide the others.
Result<Workshop> collect_workshop(const WorkshopEnv& env) {
  auto user = primary_claude_dir(env.core);
  if (!user) return fail(user.error());
  Workshop w;
  w.userDir = path_text(*user);
  w.projects = workshop_project_dirs(env);
  w.cli = find_claude_exe().has_value();

  w.agents = list_agents("user", *user);
  w.skills = list_skills("user", *user);
  // Parsed once and kept for the whole function, since the local entries of each project below are
  // pointers into it.
  std::optional<json> global = read_json_object(claude_json_path(*user));
  if (global) w.mcp = list_mcp_servers(member(*global, "mcpServers"), "user", w.userDir);

  // User entries come first, then each project's in list order, with its .mcp.json servers before
  // its local ones. A server name found in several scopes is listed once per scope, not merged.
  for (const std::string& project : w.projects) {
    append(w.agents, list_agents("project", project));
    append(w.skills, list_skills("project", project));
    if (std::optional<json> local_file = read_json_object(fs::path(project) / ".mcp.json")) {
      append(w.mcp, list_mcp_servers(member(*local_file, "mcpServers"), "project", project));
    }
    const json* local = global ? local_project(*global, project) : nullptr;
    if (local != nullptr && local->is_object()) append(w.mcp, list_mcp_servers(member(*local, "mcpServers"), "local", project));
  }
  return w;
}

json workshop_json(const Workshop& w) {
  // Starting from an explicit array makes an empty list come out as [] rather than null.
  json agents = json::array();
  for (const AgentDef& a : w.agents) agents.push_back(agent_json(a));
  json mcp = json::array();
  for (const McpEntry& m : w.mcp) mcp.push_back(mcp_json(m));
  json skills = json::array();
  for (const SkillEntry& s : w.skills) skills.push_back(skill_json(s));
  return json{{"userDir", w.userDir}, {"projects", w.projects}, {"agents", std::move(agents)},
              {"mcp", std::move(mcp)},  {"skills", std::move(skills)}, {"cli", w.cli}};
}

}  // namespace tv::workshop
