#pragma once
// mcp_check, mcp_remove and mcp_save: MCP server entries changed only through `claude mcp`.
#include <string>

#include <nlohmann/json.hpp>

#include "platform/result.h"
#include "workshop/folders.h"

namespace tv::workshop {

inline constexpr unsigned kMcpGetLimit = 45;
inline constexpr unsigned kMcpChangeLimit = 40;

// A name for claude's argv: letters, digits, "-" and "_", at most 64, not starting with "-".
bool valid_server_name(std::string_view name);

inline constexpr std::string_view kProjectCommandText =
    "이 서버는 프로젝트 파일(.mcp.json)의 명령을 실행해요 — 명령을 확인한 뒤 한 번 더 눌러 주세요";

// A stdio server of the project's own .mcp.json runs a command the repository chose: it is
// checked only once the user has confirmed it.
Result<std::string> mcp_check(const WorkshopEnv& env, const std::string& root, const std::string& name,
                              bool confirmed);
Result<std::string> mcp_remove(const WorkshopEnv& env, const std::string& scope, const std::string& root,
                               const std::string& name);
Result<std::string> mcp_save(const WorkshopEnv& env, const std::string& scope, const std::string& root,
                             const std::string& name, const nlohmann::ordered_json& config);

}  // namespace tv::workshop
