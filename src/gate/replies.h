#pragma once
// The replies of the hook route: the empty reply that leaves the decision to the agent's own
// prompt, and the signed JSON reply that carries a decision.
#include <optional>

#include <nlohmann/json.hpp>

#include "core/core.h"
#include "gate/answers.h"
#include "gate/server_route.h"

namespace tv::gate {

inline constexpr const char* kDenyMessage =
    "사용자가 톨바네(Tollvane) 앱에서 이 요청을 거절했어요. (Denied by the user in Tollvane.)";

// {"hookSpecificOutput":{"hookEventName":"PermissionRequest","decision":{...}}}; the data goes
// in unchanged as updatedPermissions (always) or updatedInput (answer).
nlohmann::ordered_json permission_reply(DecisionKind kind, std::optional<nlohmann::ordered_json> data);

// The connection test's answer when its wait ran out: {"tollvaneTest":"timeout"}.
nlohmann::ordered_json test_timeout_reply();

// 200 with the compact JSON text as body, content-type application/json and x-hemlar-sig, which
// binds exactly those bytes to the call's nonce and body under the current signKey, so a
// captured reply is worth nothing for any other request.
HookReply signed_json_reply(Core& core, const HookCall& call, const nlohmann::ordered_json& value);

// 200, no body, no content type, no signature.
HookReply empty_reply();

// 403 with no body.
HookReply refused_reply();

}  // namespace tv::gate
