#include "gate/endpoint.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "chat/registry.h"
#include "core/json_fields.h"
#include "core/sessions.h"
#include "core/sign.h"
#include "gate/notify.h"
#include "gate/pending.h"
#include "gate/quarn.h"
#include "gate/replies.h"
#include "gate/waiting.h"
#include "platform/platform.h"
#include "usage/limits.h"

namespace tv::gate {
namespace {

namespace asio = boost::asio;
using Json = nlohmann::ordered_json;

constexpr std::string_view kPermissionEvent = "PermissionRequest";
constexpr std::string_view kQuestionTool = "AskUserQuestion";
constexpr std::string_view kStatusLine = "statusline";
constexpr std::string_view kCodex = "codex";

// What a permission request is, as far as the wait and its reply care.
struct RequestFlags {
  bool test = false;      // the connection test's request
  bool chat = false;      // a live chat window shows the session
  bool question = false;  // the agent's question tool
  bool subagent = false;  // sent by a sub-agent
  bool codex = false;
};

bool token_matches(Core& core, std::string_view token) {
  return same_secret(token, core.config.lock()->token);
}

bool is_status_line(std::string_view agent) {
  if (agent == kStatusLine) return true;
  return agent.size() > kStatusLine.size() && agent.substr(0, kStatusLine.size() + 1) == "statusline@";
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

RequestFlags request_flags(std::string_view agent, const Json& payload, const std::string& sid) {
  RequestFlags flags;
  flags.test = is_true(payload, "hemlar_test");
  flags.chat = !sid.empty() && chat::chat_for_session(chat::process_chats(), sid).has_value();
  flags.question = string_or_empty(payload, "tool_name") == kQuestionTool;
  flags.subagent = !string_or_empty(payload, "agent_id").empty();
  flags.codex = starts_with(agent, kCodex);
  return flags;
}

bool quiet_now(Core& core) { return platform::now_ms() < core.config.lock()->quietUntil; }

std::chrono::seconds request_limit(Core& core, const RequestFlags& flags) {
  bool longest = flags.test || flags.chat || (!flags.subagent && !flags.codex);
  return std::chrono::seconds(longest ? kLongestWaitSecs : wait_limit(core));
}

std::chrono::seconds question_limit(Core& core, const RequestFlags& flags) {
  bool longest = flags.chat || !flags.subagent;
  return std::chrono::seconds(longest ? kLongestWaitSecs : wait_limit(core));
}

HookReply busy_reply() { return HookReply{503, {}, {}}; }

void take_plain_event(app::App& app, std::string_view agent, std::string_view event, const Json& payload) {
  // The turn-done notice goes out before the broadcast, which takes a while on a long list.
  apply_hook_event(app.core, app.handle, agent, event, payload, [&] { notify_turn_done(app, payload); });
}

void take_status_line(app::App& app, std::string_view agent, const Json& input) {
  usage::apply_statusline_limits(app, usage::statusline_account(agent), input);
}

// In quiet time the agent asks in its own terminal: the session shows that it waits there, with
// the question's card, but nothing waits to take an answer from the app.
void show_terminal_wait(app::App& app, std::string_view agent, const Json& payload, bool question) {
  {
    auto sessions = app.core.sessions.lock();
    if (question) take_question(*sessions, agent, payload, std::nullopt);
    else take_terminal_wait(*sessions, agent, payload);
  }
  broadcast_state(app.core, app.handle);
}

HookReply decision_reply(app::App& app, const HookCall& call, WaiterDecision decision) {
  return signed_json_reply(app.core, call, permission_reply(decision.kind, std::move(decision.data)));
}

asio::awaitable<HookReply> wait_for_answer(app::App& app, const HookCall& call, const Json& payload,
                                           const std::string& sid, const RequestFlags& flags) {
  std::string_view agent = call.agent;
  std::chrono::seconds limit = question_limit(app.core, flags);
  QuestionIntake intake = enter_question(app.core, agent, payload);
  broadcast_state(app.core, app.handle);
  std::string key = flags.subagent ? std::string() : sid;
  notify_question(app, key, intake.name, intake.text);
  QuestionGuard guard(app, intake.reqId);
  // Named first: g++ 12 destroys a braced temporary in a co_await expression twice.
  WaitParams params{std::move(key), intake.name, intake.text, limit};
  WaitOutcome outcome = co_await remind_while_waiting(app, std::move(params), std::move(intake.receiver));
  if (outcome.end != WaitEnd::decided) co_return empty_reply();
  guard.disarm();
  co_return decision_reply(app, call, std::move(*outcome.decision));
}

asio::awaitable<HookReply> wait_for_decision(app::App& app, const HookCall& call, const Json& payload,
                                             const std::string& sid, const RequestFlags& flags) {
  std::string_view agent = call.agent;
  PermissionIntake intake = enter_permission_request(app.core, agent, payload);
  broadcast_state(app.core, app.handle);
  std::string key = flags.subagent || flags.codex ? std::string() : sid;
  const RequestTexts& texts = intake.texts;
  notify_permission(app, key, texts.name, texts.tool, texts.summary);
  PermissionGuard guard(app, intake.reqId);
  WaitParams params{std::move(key), texts.name, texts.tool + " · " + texts.summary, request_limit(app.core, flags)};
  WaitOutcome outcome = co_await remind_while_waiting(app, std::move(params), std::move(intake.receiver));
  if (outcome.end == WaitEnd::timed_out) {
    guard.mark_timed_out();
    co_return flags.test ? signed_json_reply(app.core, call, test_timeout_reply()) : empty_reply();
  }
  if (outcome.end == WaitEnd::closed) co_return empty_reply();
  guard.disarm();
  WaiterDecision decision = std::move(*outcome.decision);
  // Codex has no permission updates to take: its "always" is a plain allow.
  if (flags.codex && decision.kind == DecisionKind::always) decision = {DecisionKind::allow, std::nullopt};
  co_return decision_reply(app, call, std::move(decision));
}

asio::awaitable<HookReply> take_permission_hook(app::App& app, const HookCall& call, const Json& payload) {
  std::string_view agent = call.agent;
  std::string sid = string_or_empty(payload, "session_id");
  if (is_bg_session(*app.core.sessions.lock(), sid)) co_return empty_reply();
  RequestFlags flags = request_flags(agent, payload, sid);
  // A Codex chat window answers its own approvals.
  if (flags.chat && flags.codex) co_return empty_reply();
  if (!flags.test && !flags.chat && quiet_now(app.core)) {
    show_terminal_wait(app, agent, payload, flags.question);
    co_return empty_reply();
  }
  // Only a call that waits holds a permit: the others are answered at once.
  std::optional<HookPermit> permit = take_hook_permit();
  if (!permit) co_return busy_reply();
  if (flags.question) co_return co_await wait_for_answer(app, call, payload, sid, flags);
  co_return co_await wait_for_decision(app, call, payload, sid, flags);
}

}  // namespace

asio::awaitable<HookReply> handle_hook(app::App& app, HookCall call) {
  if (!token_matches(app.core, call.token)) co_return refused_reply();
  Json payload = Json::parse(call.body, nullptr, false);
  if (payload.is_discarded()) co_return empty_reply();
  // The status line never waits; it brings the session's model and context share.
  if (is_status_line(call.agent)) {
    take_status_line(app, call.agent, payload);
    co_return empty_reply();
  }
  std::string event = string_or_empty(payload, "hook_event_name");
  if (event != kPermissionEvent) {
    take_plain_event(app, call.agent, event, payload);
    co_return empty_reply();
  }
  co_return co_await take_permission_hook(app, call, payload);
}

void install_hook_route() { set_hook_route(handle_hook); }

bool is_bg_session(const SessionList& list, std::string_view session_id) {
  return std::any_of(list.items.begin(), list.items.end(),
                     [&](const Adventurer& s) { return s.id == session_id && s.kind == "bg"; });
}

}  // namespace tv::gate
