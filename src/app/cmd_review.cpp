#include "app/cmd_review.h"

#include <optional>
#include <string>

#include "appctx/app.h"
#include "core/accounts.h"
#include "core/core.h"
#include "views/index.h"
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

// Only when the session list does not know it: the first index record of that session, as the
// index stands (it is not refreshed for this); a record without a folder counts as not found.
std::optional<std::string> indexed_folder(App& app, const std::string& sid) {
  auto index = views::transcript_index(app).lock();
  if (!index->has_value()) return std::nullopt;
  for (const auto& [path, file] : (*index)->files) {
    if (file.sid == sid) return file.cwd.empty() ? std::nullopt : std::optional<std::string>(file.cwd);
  }
  return std::nullopt;
}

}  // namespace

Answer cmd_get_changes(App& app, const CommandCall& call) {
  auto sid = arg_string(call, "sessionId");
  if (!sid) return answer_error(sid.error());
  std::optional<std::string> folder = session_folder(app.core, *sid);
  if (!folder) folder = indexed_folder(app, *sid);
  if (!folder) return answer_error(std::string(views::kSessionNotFound));
  std::vector<std::filesystem::path> accounts;
  for (const ClaudeAccount& account : claude_accounts(app.core)) accounts.emplace_back(account.dir);
  return answer_json(views::changes_json(views::review_turn_edits(*folder, accounts, *sid)));
}

}  // namespace tv::app
