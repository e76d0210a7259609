/*
 * Builds one session's message graph from the folders of every account, because the call names the
 * session but not the account it belongs to. An error from build_graph becomes the answer.
 */
#include "app/cmd_graph.h"

#include "appctx/app.h"
#include "core/accounts.h"
#include "views/graph.h"

namespace tv::app {

Answer cmd_get_graph(App& app, const CommandCall& call) {
  auto sid = arg_string(call, "sessionId");
  if (!sid) return answer_error(sid.error());
  std::vector<std::filesystem::path> folders;
  for (const ClaudeAccount& account : claude_accounts(app.core)) folders.emplace_back(account.dir);
  auto graph = views::build_graph(folders, *sid);
  if (!graph) return answer_error(graph.error());
  return answer_json(views::graph_result_json(*graph));
}

}  // namespace tv::app
