/*
 * Connects the Codex chat windows to the permission queue through two callbacks: one enters a
 * request and returns its ticket, the other announces that ticket.
 */
#include "gate/chat_approvals.h"

#include <utility>

#include "chat/codex_chat.h"
#include "gate/notify.h"
#include "gate/pending.h"

namespace tv::gate {
namespace {

// Texts and receiver are moved, so the ticket owns them after the intake is gone.
chat::ApprovalTicket enter_codex_request(app::App& app, const nlohmann::ordered_json& payload) {
  PermissionIntake intake = enter_permission_request(app.core, "codex", payload);
  return {intake.reqId, std::move(intake.texts.name), std::move(intake.texts.tool),
          std::move(intake.texts.summary), std::move(intake.receiver)};
}

void notify_codex_request(app::App& app, const chat::ApprovalTicket& ticket) {
  notify_chat_request(app, ticket.name, ticket.tool, ticket.summary);
}

}  // namespace

void install_codex_chat_desk() { chat::set_codex_approval_desk({enter_codex_request, notify_codex_request}); }

}  // namespace tv::gate
