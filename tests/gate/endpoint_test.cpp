/*
 * Runs hook calls through the fixture and checks both the reply and what the call leaves in the
 * shared state. The usual path is to start a call, poll until its request shows up in the session,
 * decide or answer it from the test thread, and then collect the reply. The sessions, the waiters,
 * the journal and the emitted events are checked afterwards, since a finished call must leave no
 * waiter behind. Calls that never wait, such as plain events, status lines and requests in quiet
 * time, are run from tables of cases.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "chat/registry.h"
#include "core/sign.h"
#include "gate/answers.h"
#include "gate/codex.h"
#include "gate/endpoint_fixture.h"
#include "gate/replies.h"

namespace tv::test {
namespace {

constexpr const char* kAllowBody =
    R"({"hookSpecificOutput":{"hookEventName":"PermissionRequest","decision":{"behavior":"allow"}}})";

// Gives the value of the first field with exactly this name, case included. A missing field gives
// nullopt, so a comparison with the expected text fails instead of throwing.
std::optional<std::string> header(const gate::HookReply& reply, const std::string& name) {
  for (const auto& field : reply.headers) {
    if (field.name == name) return field.value;
  }
  return std::nullopt;
}

// All three parts count: the status tells it from a 403 refusal, which also has no body, and the
// missing headers show that nothing was signed.
bool is_empty_reply(const gate::HookReply& reply) {
  return reply.status == 200 && reply.body.empty() && reply.headers.empty();
}

// Keeps the journal's order and drops entries of other kinds and sessions, so the tests can count
// the decisions of one request.
std::vector<Entry> decisions_of(const std::vector<Entry>& entries, const std::string& sid) {
  std::vector<Entry> out;
  std::copy_if(entries.begin(), entries.end(), std::back_inserter(out),
               [&](const Entry& e) { return e.kind == "decision" && e.sid == sid; });
  return out;
}

TEST_F(EndpointTest, AllowedRequestEndsWithTheSignedAllowBody) {
  Json payload = permission_payload("s1", {{"command", "npm test"}});
  RunningCall call = start("claude", payload);
  ASSERT_TRUE(eventually([&] { return first_pending_id("s1").has_value(); }));
  // The request is already listed, yet the call must not have ended: only a decision may finish
  // it.
  EXPECT_TRUE(still_open(call));
  std::uint64_t id = *first_pending_id("s1");
  EXPECT_EQ(id, 1u);

  ASSERT_TRUE(decide_request(app_, *core_, id, DecisionKind::allow, "app").ok());
  gate::HookReply reply = finished(call);

  EXPECT_EQ(reply.status, 200u);
  EXPECT_EQ(reply.body, kAllowBody);
  EXPECT_EQ(header(reply, "content-type"), "application/json");
  // The call was started without a nonce, so the expected signature is computed with an empty one
  // over the exact request text.
  EXPECT_EQ(header(reply, "x-hemlar-sig"), reply_signature(core_->config.lock()->signKey, "", payload.dump(), reply.body));
  auto decided = decisions_of(journal_entries(), "s1");
  ASSERT_EQ(decided.size(), 1u);
  EXPECT_EQ(decided[0].result, "allow");
  EXPECT_EQ(decided[0].via, "app");
  EXPECT_FALSE(has_waiter(id));
}

TEST_F(EndpointTest, AnsweredQuestionCarriesTheToolInputWithTheAnswers) {
  Json input = {{"questions", Json::array({{{"question", "어느 쪽?"}, {"options", Json::array({{{"label", "A"}}})}}})}};
  Json payload = {{"hook_event_name", "PermissionRequest"}, {"session_id", "q1"}, {"tool_name", "AskUserQuestion"},
                  {"tool_input", input}};
  RunningCall call = start("claude", payload);
  std::optional<std::uint64_t> id;
  // A question is kept in the session's question field, not in pending, so first_pending_id is of
  // no use here. The poll also wants the waiter registered, because the answer is delivered
  // through it.
  ASSERT_TRUE(eventually([&] {
    auto list = core_->sessions.lock();
    for (const auto& s : list->items) {
      if (s.id == "q1" && s.question) id = s.question->reqId;
    }
    return id.has_value() && core_->waiters.lock()->count(*id) == 1;
  }));

  Json answers = {{"어느 쪽?", "A"}};
  ASSERT_TRUE(answer_pending_question(app_, *core_, *id, answers, "app").ok());
  gate::HookReply reply = finished(call);

  // The reply has to return the tool's whole input with "answers" added, not the answers alone.
  Json expected_input = input;
  expected_input["answers"] = answers;
  Json expected = gate::permission_reply(DecisionKind::answer, expected_input);
  EXPECT_EQ(reply.body, expected.dump());
  EXPECT_EQ(header(reply, "x-hemlar-sig"), reply_signature(core_->config.lock()->signKey, "", payload.dump(), reply.body));
}

TEST_F(EndpointTest, CodexAlwaysIsAnsweredAsPlainAllow) {
  Json payload = permission_payload("c1", {{"command", "cargo build"}});
  // With a suggestion present, a Claude call would get it back as updatedPermissions. It is set
  // here so that the plain allow body shows the data being left out for Codex, not merely being
  // absent.
  payload["permission_suggestions"] = Json::array({{{"type", "addRules"}}});
  RunningCall call = start("codex", payload);
  ASSERT_TRUE(eventually([&] { return first_pending_id("c1").has_value(); }));
  ASSERT_TRUE(decide_request(app_, *core_, *first_pending_id("c1"), DecisionKind::always, "app").ok());
  EXPECT_EQ(finished(call).body, kAllowBody);
}

// The only slow test: the shortest wait limit is 5 s.
TEST_F(EndpointTest, RequestTimesOutAfterItsWaitLimit) {
  core_->config.lock()->waitSecs = 3;  // raised to 5
  Json payload = permission_payload("t1", {{"command", "make"}});
  payload["agent_id"] = "sub-1";  // a sub-agent waits only as long as the settings say
  auto began = std::chrono::steady_clock::now();
  RunningCall call = start("claude", payload);
  gate::HookReply reply = finished(call);
  auto waited = std::chrono::steady_clock::now() - began;

  // The lower bound shows that the setting of 3 was raised to 5. The upper one leaves 1.5 s for
  // starting the call and clearing up.
  EXPECT_GE(waited, 5s);
  EXPECT_LT(waited, 6500ms);
  EXPECT_TRUE(is_empty_reply(reply));
  auto decided = decisions_of(journal_entries(), "t1");
  ASSERT_EQ(decided.size(), 1u);
  EXPECT_EQ(decided[0].result, "timeout");
  EXPECT_EQ(decided[0].via, "terminal");
  // After a timeout the question moves to the agent's own terminal: nothing is pending in the app,
  // but the session still counts as awaiting, with the reason recorded.
  Adventurer s = session("t1");
  EXPECT_TRUE(s.pending.empty());
  EXPECT_TRUE(s.terminalWait);
  EXPECT_EQ(s.terminalWhy, "timeout");
  EXPECT_EQ(s.status, SessionStatus::awaiting);
  EXPECT_TRUE(core_->waiters.lock()->empty());
}

TEST_F(EndpointTest, CallerThatHangsUpClosesItsRequest) {
  RunningCall call = start("claude", permission_payload("h1", {{"command", "rm -rf build"}}));
  ASSERT_TRUE(eventually([&] { return first_pending_id("h1").has_value(); }));
  std::uint64_t id = *first_pending_id("h1");
  // Taken after the request was listed, so a higher count later can only come from the hang-up or
  // what follows it.
  std::size_t states_before = fake_.emit_count();

  hang_up(call);
  ASSERT_EQ(call.reply.wait_for(test::kHangLimit), std::future_status::ready);
  // A call that was hung up has no reply to give; its future carries the cancellation as an
  // exception.
  EXPECT_THROW(call.reply.get(), boost::system::system_error);

  EXPECT_TRUE(session("h1").pending.empty());
  auto decided = decisions_of(journal_entries(), "h1");
  ASSERT_EQ(decided.size(), 1u);
  EXPECT_EQ(decided[0].result, "closed");
  EXPECT_EQ(decided[0].via, "terminal");
  EXPECT_GT(fake_.emit_count(), states_before);
  EXPECT_FALSE(has_waiter(id));
  // The id is dead after the hang-up, so a late click in the app gets an error instead of a false
  // success.
  EXPECT_FALSE(decide_request(app_, *core_, id, DecisionKind::allow, "app").ok());
}

TEST_F(EndpointTest, MatchingPostToolUseSettlesTheWaitingRequestAsAllowedInTheTerminal) {
  Json input = Json::parse(R"({"command":"ls -la","description":"list","timeout":1})");
  RunningCall call = start("claude", permission_payload("p1", input));
  ASSERT_TRUE(eventually([&] { return first_pending_id("p1").has_value(); }));

  // The finished tool reports the same input with its three members written in reverse order. It
  // must still be matched to the waiting request.
  Json done = {{"hook_event_name", "PostToolUse"}, {"session_id", "p1"}, {"tool_name", "Bash"},
               {"tool_input", Json::parse(R"({"timeout":1,"description":"list","command":"ls -la"})")}};
  RunningCall post = start("claude", done);
  EXPECT_TRUE(is_empty_reply(finished(post)));
  // The waiting call ends with the empty reply rather than an allow body, because the choice was
  // already made in the terminal. The journal still records it as allowed there.
  EXPECT_TRUE(is_empty_reply(finished(call)));

  auto decided = decisions_of(journal_entries(), "p1");
  ASSERT_EQ(decided.size(), 1u);  // the closing guard finds nothing left to journal
  EXPECT_EQ(decided[0].result, "allow");
  EXPECT_EQ(decided[0].via, "terminal");
  EXPECT_TRUE(core_->waiters.lock()->empty());
}

TEST_F(EndpointTest, ManyWaitingCallsEachGetTheirOwnAnswer) {
  constexpr int kCalls = 256;
  // No window: 512 snapshots of 256 sessions would only slow the test down.
  application_->handle = AppHandle{};
  std::vector<RunningCall> calls;
  for (int i = 0; i < kCalls; ++i) {
    Json payload = permission_payload("m" + std::to_string(i), {{"command", "job " + std::to_string(i)}});
    // The number i travels with the suggestion and comes back in the reply, so each call can be
    // told from the others.
    payload["permission_suggestions"] = Json::array({{{"type", "addRules"}, {"n", i}}});
    calls.push_back(start("claude", payload));
  }
  // Both counts are needed: a request must be listed for its id to be found and have a waiter for
  // the decision to reach its call.
  ASSERT_TRUE(eventually([&] { return pending_count() == kCalls && core_->waiters.lock()->size() == kCalls; }));

  // Decided in reverse order, so that a mix-up of ids and calls cannot line up by chance.
  for (int i = kCalls - 1; i >= 0; --i) {
    std::string sid = "m" + std::to_string(i);
    // Every third call is denied: 0, 3, up to 255 makes 86 denials, and the other 170 get always.
    // Mixing the kinds makes a swapped reply show up.
    DecisionKind kind = i % 3 == 0 ? DecisionKind::deny : DecisionKind::always;
    // Uses the handle that was just emptied, not app_, so that deciding sends no snapshots either.
    ASSERT_TRUE(decide_request(application_->handle, *core_, *first_pending_id(sid), kind, "app").ok()) << sid;
  }
  for (int i = 0; i < kCalls; ++i) {
    gate::HookReply reply = finished(calls[i]);
    Json decision = Json::parse(reply.body)["hookSpecificOutput"]["decision"];
    if (i % 3 == 0) {
      EXPECT_EQ(decision["behavior"], "deny") << i;
    } else {
      // Call 4, for example, must get back n = 4; any other number means it received another
      // call's decision.
      EXPECT_EQ(decision["updatedPermissions"][0]["n"], i) << reply.body;
    }
  }
  EXPECT_TRUE(core_->waiters.lock()->empty());
}

TEST_F(EndpointTest, WrongTokenIsRefused) {
  // The right token with one character added, so a check of the beginning alone would let it
  // through.
  RunningCall call = start_raw("claude", permission_payload("x", {}).dump(), token_ + "0");
  gate::HookReply reply = finished(call);
  EXPECT_EQ(reply.status, 403u);
  EXPECT_TRUE(reply.body.empty());
  // A refused call must not leave a session behind, although its body is a valid request.
  EXPECT_TRUE(core_->sessions.lock()->items.empty());
}

// Calls that are answered at once with the empty reply, and what each leaves behind.
TEST_F(EndpointTest, CallsAnsweredAtOnce) {
  // arrange prepares the state before the call and check looks at what it left; the loop itself
  // checks the empty reply for every case.
  struct Case {
    const char* name;
    std::string agent;
    std::string body;
    std::function<void()> arrange;
    std::function<void()> check;
  };
  // The id counter is not reset between cases, so it must still stand at 1 whenever this runs. A
  // case that used up an id would also fail the later ones.
  auto no_request = [this] {
    EXPECT_EQ(pending_count(), 0u);
    EXPECT_EQ(core_->nextRequestId.load(), 1u);
  };
  std::vector<Case> cases = {
      {"not json", "claude", "{nope", [] {}, [this] { EXPECT_TRUE(core_->sessions.lock()->items.empty()); }},
      {"status line", "statusline@", R"({"model":{"display_name":"Opus"}})", [] {},
       [this] { EXPECT_TRUE(core_->sessions.lock()->items.empty()); }},
      {"plain event", "claude", R"({"hook_event_name":"UserPromptSubmit","session_id":"e1","cwd":"/w/e"})", [] {},
       [this] { EXPECT_EQ(session("e1").status, SessionStatus::questing); }},
      {"json but no object", "claude", "[]", [] {}, [this] { EXPECT_TRUE(core_->sessions.lock()->items.empty()); }},
      {"background session", "claude", permission_payload("bg1", {{"command", "ls"}}).dump(),
       [this] {
         // The lock is released when arrange returns, before the call starts and needs the
         // sessions itself.
         auto list = core_->sessions.lock();
         session_in(*list, "bg1").kind = "bg";
       },
       no_request},
      {"codex chat window", "codex", permission_payload("cw1", {{"command", "ls"}}).dump(),
       [] {
         // The chat is tied to the call by its sid. A Codex request from such a session gets the
         // empty reply at once, while a Claude request from one waits.
         chat::Chat chat;
         chat.info.id = 7;
         chat.info.sid = "cw1";
         chat::process_chats().lock()->emplace(7, chat);
       },
       no_request},
      {"quiet time", "claude", permission_payload("qt1", {{"command", "ls"}}).dump(),
       [this] { core_->config.lock()->quietUntil = platform::now_ms() + 60000; },
       [&, this] {
         // Unlike the other cases without a request, this one changes the session: it shows the
         // tool and waits in the terminal. The reason stays empty, which tells quiet time from a
         // timeout.
         no_request();
         Adventurer s = session("qt1");
         EXPECT_TRUE(s.terminalWait);
         EXPECT_EQ(s.terminalWhy, "");
         EXPECT_EQ(s.status, SessionStatus::awaiting);
         EXPECT_EQ(s.tool, "Bash");
       }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one core, so sessions and quiet time are reset before arrange, never after
    // it, or the prepared state would be lost.
    core_->sessions.lock()->items.clear();
    core_->config.lock()->quietUntil = 0;
    c.arrange();
    RunningCall call = start_raw(c.agent, c.body);
    EXPECT_TRUE(is_empty_reply(finished(call)));
    c.check();
  }
  // The chat list is reached through a free function and not through the fixture's core, so the
  // entry is removed here to keep it out of later tests.
  chat::process_chats().lock()->clear();
}

TEST_F(EndpointTest, StatusLineSetsModelAndContextShareOfItsSession) {
  {
    // The session has to exist beforehand, since a status line does not create one. The inner
    // scope releases the lock before the first call.
    auto list = core_->sessions.lock();
    session_in(*list, "s1");
  }
  // model and share are what session "s1" must hold after the step, not what was sent. The steps
  // build on one another, so their order matters.
  struct Step {
    const char* name;
    std::string agent;
    Json body;
    std::optional<std::string> model;
    std::optional<double> share;
    bool broadcast;
  };
  // A null argument leaves out its whole member, which is how the "new model" step sends no
  // context share at all.
  auto line = [](std::string sid, Json model, Json share) {
    Json body{{"session_id", std::move(sid)}, {"cwd", "/w/proj"}};
    if (!model.is_null()) body["model"] = {{"display_name", std::move(model)}};
    if (!share.is_null()) body["context_window"] = {{"used_percentage", std::move(share)}};
    return body;
  };
  // The exact share is stored each time, but small moves are not broadcast: 42.4 and 41.6 both
  // round to 42, so the second step stays silent, and 43 is sent. Cutting off the decimals would
  // give 42 and 41 and fail that step. A share sent as text clears the stored one instead of
  // keeping it.
  const std::vector<Step> steps = {
      {"first report", "statusline", line("s1", "Opus 4", 42.4), "Opus 4", 42.4, true},
      {"same whole percent", "statusline@work", line("s1", "Opus 4", 41.6), "Opus 4", 41.6, false},
      {"next whole percent", "statusline", line("s1", "Opus 4", 43), "Opus 4", 43.0, true},
      {"empty model keeps the stored one", "statusline", line("s1", "", 43.2), "Opus 4", 43.2, true},
      {"share as text counts as none", "statusline", line("s1", "Opus 4", "50"), "Opus 4", std::nullopt, true},
      {"new model", "statusline", line("s1", "Sonnet 4", Json()), "Sonnet 4", std::nullopt, true},
      {"unknown session", "statusline", line("other", "Haiku", 10), "Sonnet 4", std::nullopt, false},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    std::size_t before = fake_.emit_count();
    RunningCall call = start_raw(step.agent, step.body.dump());
    EXPECT_TRUE(is_empty_reply(finished(call)));
    Adventurer s = session("s1");
    EXPECT_EQ(s.model, step.model);
    EXPECT_EQ(s.contextPct, step.share);
    // The count must match exactly, so one status line may cause at most one broadcast.
    EXPECT_EQ(fake_.emit_count(), before + (step.broadcast ? 1 : 0));
  }
  // The report for "other" must not have added a session.
  EXPECT_EQ(core_->sessions.lock()->items.size(), 1u);
}

// A call may come through an earlier hook command that Codex still runs (its app-server outlives
// the session): no call clears the notice, only Codex's records do.
TEST_F(EndpointTest, NoHookCallClearsTheTrustNotice) {
  // Raises the notice first, so the loop can show that it survives a call from either agent.
  gate::note_codex_rewrite(core_->dataDir, core_->dataDir / "codex");
  for (const char* agent : {"claude", "codex"}) {
    RunningCall call = start_raw(agent, R"({"hook_event_name":"SessionStart","session_id":"n1"})");
    EXPECT_TRUE(is_empty_reply(finished(call)));
    EXPECT_TRUE(gate::codex_trust_notice(core_->dataDir)) << agent;
  }
}

TEST_F(EndpointTest, QuestionInQuietTimeIsShownWithoutRequestId) {
  core_->config.lock()->quietUntil = platform::now_ms() + 60000;
  Json payload = {{"hook_event_name", "PermissionRequest"}, {"session_id", "qq"}, {"tool_name", "AskUserQuestion"},
                  {"tool_input", {{"questions", Json::array({{{"question", "계속할까요?"}}})}}}};
  RunningCall call = start("claude", payload);
  EXPECT_TRUE(is_empty_reply(finished(call)));
  Adventurer s = session("qq");
  ASSERT_TRUE(s.question.has_value());
  // Without a request id the card can be read but not answered from the app, which fits the call
  // having already returned.
  EXPECT_FALSE(s.question->reqId.has_value());
  EXPECT_TRUE(core_->waiters.lock()->empty());
}

// The counterpart of the "codex chat window" case: the same kind of chat entry, but a Claude
// request is held open and can be decided in the app.
TEST_F(EndpointTest, ClaudeRequestOfAChatWindowWaits) {
  chat::Chat chat;
  chat.info.id = 3;
  chat.info.sid = "cc1";
  chat::process_chats().lock()->emplace(3, chat);
  RunningCall call = start("claude", permission_payload("cc1", {{"command", "ls"}}));
  ASSERT_TRUE(eventually([&] { return first_pending_id("cc1").has_value(); }));
  EXPECT_TRUE(still_open(call));
  ASSERT_TRUE(decide_request(app_, *core_, *first_pending_id("cc1"), DecisionKind::deny, "app").ok());
  EXPECT_EQ(Json::parse(finished(call).body)["hookSpecificOutput"]["decision"]["message"], gate::kDenyMessage);
  // Removes the chat entry, which would otherwise outlast this test.
  chat::process_chats().lock()->clear();
}

}  // namespace
}  // namespace tv::test
