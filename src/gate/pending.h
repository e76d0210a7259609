#pragma once
// The approval queue's intake: a PermissionRequest payload becomes a PendingAsk on its
// session, an AskUserQuestion payload becomes the session's QuestionCard. Both move the
// session to "awaiting". Nothing here fails: a missing or mistyped field reads as empty.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/core.h"
#include "gate/analysis.h"

namespace tv::gate {

// What the notification of a new permission request shows.
struct RequestTexts {
  std::string name;     // the session's name
  std::string tool;     // the tool as shown
  std::string summary;  // the one-line summary
};

// Adds the request as the last PendingAsk of its session (found or created). A terminal wait
// of the session ends with an "unknown" decision via "terminal" in the journal (never for the
// connection test's session). The caller holds the journal lock, then the session-list lock.
RequestTexts take_permission_request(SessionList& list, Journal& journal, std::string_view agent,
                                     const Json& payload, std::uint64_t req_id);

// Replaces the session's question card and marks the session as waiting in its terminal.
// Returns the session's name. The caller holds the session-list lock.
std::string take_question(SessionList& list, std::string_view agent, const Json& payload,
                          std::optional<std::uint64_t> req_id);

// Marks the session (found or created) as waiting in its terminal for a permission check that
// the app did not take (quiet time). The caller holds the session-list lock.
void take_terminal_wait(SessionList& list, std::string_view agent, const Json& payload);

// The question card of an AskUserQuestion `tool_input` (JSON null when missing), with no
// request id.
QuestionCard question_card_from(const Json& input);

// A permission request entered into the queue, with the receiving end of its waiter.
struct PermissionIntake {
  std::uint64_t reqId = 0;
  RequestTexts texts;
  OneShotReceiver<WaiterReply> receiver;
};

// Takes the next request id, runs take_permission_request under the journal and then the
// session-list lock, and registers the waiter under the id (dropping a sender stored there).
// The caller broadcasts the state.
PermissionIntake enter_permission_request(Core& core, std::string_view agent, const Json& payload);

// A question entered into the queue, with the receiving end of its waiter.
struct QuestionIntake {
  std::uint64_t reqId = 0;
  std::string name;  // the session's name
  std::string text;  // the card's headline
  OneShotReceiver<WaiterReply> receiver;
};

// Takes the next request id, runs take_question with it under the session-list lock and
// registers the waiter. The caller broadcasts the state.
QuestionIntake enter_question(Core& core, std::string_view agent, const Json& payload);

}  // namespace tv::gate
