/*
 * Checks the replies that the gate builds, with no server or waiting call involved. One part
 * compares the JSON text for each kind of decision; another signs such a body for a hand-made call
 * and recomputes the signature from its parts. The signing key is read from the shared config, so
 * the signing test changes it there between replies. The plain replies, empty and refused, are
 * checked last.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/sign.h"
#include "gate/gate_fixture.h"
#include "gate/replies.h"

namespace tv::test {
namespace {

// The bodies are compared as text, so the order of members counts as well as their values.
TEST(PermissionReply, BodiesForEachDecision) {
  struct Case {
    DecisionKind kind;
    std::optional<Json> data;
    const char* body;
  };
  // The data lands in a different place for each kind: updatedPermissions for always, updatedInput
  // for answer. Without data both shrink to the plain allow body, with no null member left behind.
  // A denial carries a fixed message instead.
  const Case cases[] = {
      {DecisionKind::allow, std::nullopt,
       R"({"hookSpecificOutput":{"hookEventName":"PermissionRequest","decision":{"behavior":"allow"}}})"},
      {DecisionKind::deny, std::nullopt,
       R"j({"hookSpecificOutput":{"hookEventName":"PermissionRequest","decision":{"behavior":"deny","message":"사용자가 톨바네(Tollvane) 앱에서 이 요청을 거절했어요. (Denied by the user in Tollvane.)"}}})j"},
      {DecisionKind::always, Json::parse(R"([{"type":"addRules","rules":[{"toolName":"Bash"}]}])"),
       R"({"hookSpecificOutput":{"hookEventName":"PermissionRequest","decision":{"behavior":"allow","updatedPermissions":[{"type":"addRules","rules":[{"toolName":"Bash"}]}]}}})"},
      {DecisionKind::always, std::nullopt,
       R"({"hookSpecificOutput":{"hookEventName":"PermissionRequest","decision":{"behavior":"allow"}}})"},
      {DecisionKind::answer, Json::parse(R"({"questions":[],"answers":{"q":"a"}})"),
       R"({"hookSpecificOutput":{"hookEventName":"PermissionRequest","decision":{"behavior":"allow","updatedInput":{"questions":[],"answers":{"q":"a"}}}}})"},
      {DecisionKind::answer, std::nullopt,
       R"({"hookSpecificOutput":{"hookEventName":"PermissionRequest","decision":{"behavior":"allow"}}})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compact_json(gate::permission_reply(c.kind, c.data)), c.body) << decision_word(c.kind);
  }
}

class SignedReplyTest : public GateTest {};

TEST_F(SignedReplyTest, SignatureBindsTheBodyToTheCallsNonceAndBodyUnderTheCurrentKey) {
  Json deny = gate::permission_reply(DecisionKind::deny, std::nullopt);
  gate::HookCall call{"claude", "t", R"({"hook_event_name":"PermissionRequest"})", std::string(32, 'a')};
  // Two keys in turn, set in the config just before signing, show that the key is read for each
  // reply and not kept from an earlier one.
  for (std::string key : {"0123456789abcdef0123456789abcdef", "fedcba9876543210fedcba9876543210"}) {
    core_->config.lock()->signKey = key;
    gate::HookReply reply = gate::signed_json_reply(*core_, call, deny);
    EXPECT_EQ(reply.status, 200u);
    EXPECT_EQ(reply.body, compact_json(deny));
    ASSERT_EQ(reply.headers.size(), 2u);
    EXPECT_EQ(reply.headers[0].name, "content-type");
    EXPECT_EQ(reply.headers[0].value, "application/json");
    EXPECT_EQ(reply.headers[1].name, "x-hemlar-sig");
    // Spells out the signed text by hand: nonce, newline, hex SHA-256 of the request body,
    // newline, reply body. A change to this layout breaks callers that verify replies.
    EXPECT_EQ(reply.headers[1].value, hmac_hex(key, call.nonce + "\n" + sha256_hex(call.body) + "\n" + reply.body));
    EXPECT_TRUE(reply_binding_matches({key, call.nonce, call.body, reply.body, reply.headers[1].value}));
    EXPECT_FALSE(reply_binding_matches({key, std::string(32, 'b'), call.body, reply.body, reply.headers[1].value}));
  }
  EXPECT_EQ(gate::signed_json_reply(*core_, call, gate::test_timeout_reply()).body, R"({"tollvaneTest":"timeout"})");
}

// The empty reply is still a 200, only without body or headers, so it carries no signature to
// check. Only the refusal has a status of its own, 403.
TEST(EmptyReply, HasNoBodyAndNoSignature) {
  gate::HookReply reply = gate::empty_reply();
  EXPECT_EQ(reply.status, 200u);
  EXPECT_TRUE(reply.body.empty());
  EXPECT_TRUE(reply.headers.empty());
  EXPECT_EQ(gate::refused_reply().status, 403u);
}

}  // namespace
}  // namespace tv::test
