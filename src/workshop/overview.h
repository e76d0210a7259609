#pragma once
// get_workshop: the user folder, the projects and every agent, MCP server and skill in them.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/result.h"
#include "workshop/agent_files.h"
#include "workshop/folders.h"
#include "workshop/mcp_entries.h"
#include "workshop/skills.h"

namespace tv::workshop {

struct Workshop {
  std::string userDir;
  std::vector<std::string> projects;
  std::vector<AgentDef> agents;
  std::vector<McpEntry> mcp;
  std::vector<SkillEntry> skills;
  bool cli = false;
};

Result<Workshop> collect_workshop(const WorkshopEnv& env);
nlohmann::ordered_json workshop_json(const Workshop& workshop);

}  // namespace tv::workshop
