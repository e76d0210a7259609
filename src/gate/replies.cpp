/*
 * Builds the replies of the hook route. A decision is wrapped by permission_reply, then turned
 * into text and signed by signed_json_reply, while the empty and refused replies carry neither
 * body nor signature.
 */
#include "gate/replies.h"

#include <string>
#include <utility>

#include "core/adventurer.h"
#include "core/sign.h"

namespace tv::gate {
namespace {

using Json = nlohmann::ordered_json;

constexpr unsigned kForbidden = 403;

Json decision_object(DecisionKind kind, std::optional<Json> data) {
  Json decision = Json::object();
  decision["behavior"] = kind == DecisionKind::deny ? "deny" : "allow";
  if (kind == DecisionKind::deny) decision["message"] = kDenyMessage;
  // At most one of these two lines moves the data, since the kinds exclude each other. Data passed
  // with a deny or a plain allow is ignored.
  if (data && kind == DecisionKind::always) decision["updatedPermissions"] = std::move(*data);
  if (data && kind == DecisionKind::answer) decision["updatedInput"] = std::move(*data);
  return decision;
}

}  // namespace

Json permission_reply(DecisionKind kind, std::optional<Json> data) {
  Json inner = Json::object();
  inner["hookEventName"] = "PermissionRequest";
  inner["decision"] = decision_object(kind, std::move(data));
  Json reply = Json::object();
  reply["hookSpecificOutput"] = std::move(inner);
  return reply;
}

// One pair with a string first makes the library build an object, not an array.
Json test_timeout_reply() { return Json{{"tollvaneTest", "timeout"}}; }

HookReply signed_json_reply(Core& core, const HookCall& call, const Json& value) {
  HookReply reply;
  reply.body = compact_json(value);
  // The key is copied, so the config lock is released before signing.
  std::string key = core.config.lock()->signKey;
  reply.headers.push_back({"content-type", "application/json"});
  reply.headers.push_back({kSignatureHeader, reply_signature(key, call.nonce, call.body, reply.body)});
  return reply;
}

HookReply empty_reply() { return HookReply{}; }

HookReply refused_reply() {
  HookReply reply;
  reply.status = kForbidden;
  return reply;
}

}  // namespace tv::gate
