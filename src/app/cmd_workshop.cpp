// The workshop screen's commands.
#include "app/cmd_workshop.h"

#include "appctx/app.h"
#include "chat/agent_env.h"
#include "views/index.h"
#include "workshop/agents.h"
#include "workshop/mcp_commands.h"
#include "workshop/overview.h"

namespace tv::app {

namespace {

// Gives back a function instead of a list, so the index is locked and read only when the folders
// are asked for. It holds `app` by reference and must not outlive it.
workshop::RecentFolders index_folders(App& app) {
  return [&app]() -> std::optional<std::vector<workshop::IndexFolder>> {
    auto index = views::transcript_index(app).lock();
    // No value means there is no index, which the caller can tell apart from an index without
    // files, an empty list.
    if (!index->has_value()) return std::nullopt;
    std::vector<workshop::IndexFolder> folders;
    // There is one entry per file and no merging, so a folder with three transcripts is listed
    // three times.
    for (const auto& [path, file] : (*index)->files) {
      // The time goes from signed to unsigned, so zero and negative values become 0; a plain cast
      // would turn -1 into a huge, very recent time.
      folders.push_back({file.cwd, file.last > 0 ? static_cast<std::uint64_t>(file.last) : 0});
    }
    return folders;
  };
}

}  // namespace

// Built anew for each command, which costs no index read by itself because the folders come
// through a function.
workshop::WorkshopEnv workshop_env(App& app) {
  return workshop::WorkshopEnv{app.core, index_folders(app), {},
                               [](std::string_view name) { return chat::is_agent_env_var(name); }};
}

namespace {

Answer text_answer(Result<std::string> result) {
  return result ? answer_json(*result) : answer_error(result.error());
}

}  // namespace

Answer cmd_get_workshop(App& app, const CommandCall&) {
  auto workshop = workshop::collect_workshop(workshop_env(app));
  return workshop ? answer_json(workshop::workshop_json(*workshop)) : answer_error(workshop.error());
}

Answer cmd_save_agent(App& app, const CommandCall& call) {
  auto def_arg = arg_object(call, "def");
  if (!def_arg) return answer_error(def_arg.error());
  auto def = workshop::agent_from_json(*def_arg);
  // agent_from_json gives only the reason; invalid_args ties it to the command and the `def`
  // argument before its text is answered.
  if (!def) return answer_error(invalid_args(call, "def", def.error()).text);
  auto old_path = opt_arg_string(call, "oldPath");
  if (!old_path) return answer_error(old_path.error());
  return text_answer(workshop::save_agent(workshop_env(app), *def, *old_path));
}

Answer cmd_delete_agent(App& app, const CommandCall& call) {
  auto path = arg_string(call, "path");
  if (!path) return answer_error(path.error());
  Status deleted = workshop::delete_agent(workshop_env(app), *path);
  return deleted ? answer_null() : answer_error(deleted.error());
}

Answer cmd_mcp_check(App& app, const CommandCall& call) {
  auto root = arg_string(call, "root");
  if (!root) return answer_error(root.error());
  auto name = arg_string(call, "name");
  if (!name) return answer_error(name.error());
  auto confirmed = opt_arg_bool(call, "confirm");
  if (!confirmed) return answer_error(confirmed.error());
  // A missing `confirm` counts as false, so only an explicit true confirms the check.
  return text_answer(workshop::mcp_check(workshop_env(app), *root, *name, confirmed->value_or(false)));
}

namespace {

// The scope, project folder and server name that every MCP change names.
struct McpTarget {
  std::string scope;
  std::string root;
  std::string name;
};

// Reads scope, root and name in that order and stops at the first error, so removing and saving
// refuse a bad target in the same way.
Result<McpTarget> mcp_target(const CommandCall& call) {
  auto scope = arg_string(call, "scope");
  if (!scope) return fail(scope.error());
  auto root = arg_string(call, "root");
  if (!root) return fail(root.error());
  auto name = arg_string(call, "name");
  if (!name) return fail(name.error());
  return McpTarget{*scope, *root, *name};
}

}  // namespace

Answer cmd_mcp_remove(App& app, const CommandCall& call) {
  auto target = mcp_target(call);
  if (!target) return answer_error(target.error());
  return text_answer(workshop::mcp_remove(workshop_env(app), target->scope, target->root, target->name));
}

Answer cmd_mcp_save(App& app, const CommandCall& call) {
  auto target = mcp_target(call);
  if (!target) return answer_error(target.error());
  // The config is taken as plain JSON of whatever kind; its shape is not looked at here but left
  // to mcp_save.
  auto config = arg_value(call, "config");
  if (!config) return answer_error(config.error());
  return text_answer(workshop::mcp_save(workshop_env(app), target->scope, target->root, target->name, *config));
}

}  // namespace tv::app
