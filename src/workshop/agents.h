#pragma once
// save_agent and delete_agent: writing and removing sub-agent files, after a backup.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"
#include "workshop/agent_files.h"
#include "workshop/folders.h"

namespace tv::workshop {

// The written file's path.
Result<std::string> save_agent(const WorkshopEnv& env, const AgentDef& def,
                               const std::optional<std::string>& old_path);
Status delete_agent(const WorkshopEnv& env, const std::string& path);
Status delete_agent_file(const std::filesystem::path& data_dir, const std::filesystem::path& path,
                         const std::vector<std::string>& roots);

}  // namespace tv::workshop
