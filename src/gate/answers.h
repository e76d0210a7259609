#pragma once
// Answering the approval queue: a pending permission request gets allow, deny or always, an
// open question gets its answers. The first answer that takes the request's waiter out of
// `waiters` wins; a later one is refused with the "already finished" texts.
//
// Lock rules: `waiters` and the session list are each taken alone and briefly, never together,
// and no lock is held while a waiter is sent to or closed.
#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/app_handle.h"
#include "core/core.h"
#include "platform/result.h"

namespace tv {

enum class DecisionKind { allow, deny, always, answer };

// "allow", "deny", "always" or "answer".
std::string_view decision_word(DecisionKind kind);
// Reads the exact lower-case word; any other text gives the JSON reader's
// "unknown variant `…`, expected one of `allow`, `deny`, `always`, `answer`".
Result<DecisionKind> read_decision_kind(std::string_view text);

// What a waiting hook call or Codex approval receives: the decision and, for always, the
// request's kept permission suggestions, for answer, the question's tool input with its
// "answers" member set.
struct WaiterDecision {
  DecisionKind kind = DecisionKind::allow;
  std::optional<nlohmann::ordered_json> data;
};
// As sent through the waiter: {"decision":"always","data":[…]}, "data" only when present.
WaiterReply waiter_reply(const WaiterDecision& decision);
// The decision of a received reply; none when it is not one of ours.
std::optional<WaiterDecision> read_waiter_reply(const WaiterReply& reply);

// Answers a pending permission request; via is "app", "phone" or "team". An id that is not a
// pending request's (a question's, say) is refused and left as it is. When the hook call has
// already gone the request is journaled "closed" via "terminal".
Status decide_request(const AppHandle& app, Core& core, std::uint64_t req_id, DecisionKind kind,
                      std::string_view via);

// Answers an open question with a non-empty answers object; journaled only once the waiting
// call took the answer. An id that is not an open question's is refused and left as it is.
Status answer_pending_question(const AppHandle& app, Core& core, std::uint64_t req_id,
                               const nlohmann::ordered_json& answers, std::string_view via);

// Releases, without a decision, every waiter whose request id is neither pending nor carried
// by an open question.
void prune_waiters(Core& core);

// Refuses to send text into a session that shows a request, a question or a terminal wait.
Status check_not_waiting(Core& core, std::string_view session_id);

}  // namespace tv
