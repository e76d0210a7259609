#include "app/cmd_review.h"

#include <optional>
#include <string>

#include "appctx/app.h"
#include "core/accounts.h"
#include "core/core.h"
#include "views/review.h"

namespace tv::app {
namespace {

// The session's working folder from the session list.
std::optional<std::string> session_folder(Core& core, const std::string& sid) {
  auto sessions = core.sessions.lock();
  for (const Adventurer& s : sessions->items) {
    if (s.id == sid) return s.cwd;
  }
  return std::nullopt;
}

}  // namespace

Answer cmd_get_changes(App& app, const CommandCall& call) {
  auto sid = arg_string(call, "sessionId");
  if (!sid) return answer_error(sid.error());
  std::optional<std::string> folder = session_folder(app.core, *sid);
  if (!folder) return answer_error(std::string(views::kSessionNotFound));
  std::vector<std::filesystem::path> accounts;
  for (const ClaudeAccount& account : claude_accounts(app.core)) accounts.emplace_back(account.dir);
  return answer_json(views::changes_json(views::review_turn_edits(*folder, accounts, *sid)));
}

}  // namespace tv::app
