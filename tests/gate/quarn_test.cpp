/*
 * Checks how one agent hook event changes the session list, the journal, the waiting requests and
 * the broadcasts. Tests seed a session with requests, questions and waiters, send an event, then
 * read the session back. An event goes in by one of two routes: directly into the locked list,
 * which hands back the decisions it caused, or through the full path, which also journals, closes
 * waiters and broadcasts. A lock on the list is confined to a block or helper, so it is released
 * before the next call that needs the sessions.
 */
#include <gtest/gtest.h>

#include <string>

#include "gate/answers.h"
#include "gate/gate_fixture.h"
#include "gate/quarn.h"
#include "platform/text_format.h"

namespace tv {
namespace {

using test::GateTest;
using test::Json;
using test::still_waiting;

// Members of extra are written last, so one that repeats session_id or cwd replaces the default.
// The default cwd ends in "proj", which is the session name the tests expect.
Json event_payload(const std::string& sid, Json extra = Json::object()) {
  Json payload{{"session_id", sid}, {"cwd", "/home/u/proj"}};
  for (auto it = extra.begin(); it != extra.end(); ++it) payload[it.key()] = *it;
  return payload;
}

// Fixture with the two ways to feed an event, both as the agent "claude". The core, app and
// seeding helpers come from GateTest.
class EventIntakeTest : public GateTest {
 protected:
  // Holds the session lock for just this one call and returns the decisions, so a test can look at
  // reqId and entry without going through the journal.
  std::vector<JournalDecision> take(const std::string& event, const Json& payload) {
    auto list = core_->sessions.lock();
    return take_hook_event(*list, "claude", event, payload);
  }
  // Takes no lock itself, since apply_hook_event is given the whole core. Callers must have let go
  // of any lock on the sessions before this.
  void apply(const std::string& event, const Json& payload) {
    apply_hook_event(*core_, app_, "claude", event, payload);
  }
};

TEST_F(EventIntakeTest, SessionStartToolUseAndStopEndInReturnedWithATurnEntry) {
  apply("SessionStart", event_payload("s1"));
  EXPECT_EQ(session("s1").status, SessionStatus::entering);
  // The tool name has the form mcp__server__tool. The session shows it shortened to server and
  // tool joined by a middle dot, here "gh·create_issue".
  apply("PreToolUse", event_payload("s1", {{"tool_name", "mcp__gh__create_issue"}, {"tool_input", {{"t", 1}}}}));
  Adventurer working = session("s1");
  EXPECT_EQ(working.status, SessionStatus::questing);
  EXPECT_EQ(working.tool, "gh·create_issue");
  // Counted just before Stop, so the later check measures the broadcasts of that one event and not
  // those of the two before it.
  std::size_t broadcasts = fake_.emit_count();

  apply("Stop", event_payload("s1"));
  Adventurer done = session("s1");
  EXPECT_EQ(done.status, SessionStatus::returned);
  EXPECT_FALSE(done.tool);
  EXPECT_TRUE(done.unseen);
  EXPECT_EQ(done.name, "proj");
  EXPECT_EQ(fake_.emit_count(), broadcasts + 1);

  auto entries = journal_entries();
  ASSERT_EQ(entries.size(), 1u);
  // Compares the whole entry, so an extra member such as a result or a wait would fail too. Only
  // the time is unknown in advance, and it is taken from the entry itself.
  EXPECT_EQ(entry_to_json(entries[0]),
            fill(R"({"ts":{},"sid":"s1","name":"proj","cwd":"/home/u/proj","kind":"turn"})", entries[0].ts));
  EXPECT_NE(read(dir_ / "journal.jsonl").find(R"("kind":"turn")"), std::string::npos);
}

TEST_F(EventIntakeTest, TurnEndRunsAfterTheTurnEntryAndBeforeTheBroadcast) {
  apply("SessionStart", event_payload("s1"));
  // All four events go to the same session in turn, so the counts are read afresh in each round
  // rather than compared with fixed totals.
  for (const char* event : {"Stop", "StopFailure", "SessionEnd", "PreToolUse"}) {
    SCOPED_TRACE(event);
    const std::size_t broadcasts = fake_.emit_count();
    const std::size_t journaled = journal_entries().size();
    int calls = 0;
    // The callback runs inside apply_hook_event. At that moment the journal must already hold one
    // more entry while the broadcast count is still the old one, which fixes the order: entry,
    // callback, broadcast.
    apply_hook_event(*core_, app_, "claude", event, event_payload("s1"), [&] {
      ++calls;
      EXPECT_EQ(fake_.emit_count(), broadcasts) << "the broadcast came first";
      // A fatal check in a lambda leaves only the lambda. That is enough to keep back() from being
      // read when the expected entry is absent.
      ASSERT_EQ(journal_entries().size(), journaled + 1);
      EXPECT_EQ(journal_entries().back().kind, "turn");
    });
    // Stop alone is a turn end. StopFailure, SessionEnd and PreToolUse must not run the callback,
    // yet each of the four still broadcasts exactly once.
    EXPECT_EQ(calls, std::string_view(event) == "Stop" ? 1 : 0);
    EXPECT_EQ(fake_.emit_count(), broadcasts + 1);
  }
}

// The turn entry does not depend on finding a session: with no usable id the list stays empty, but
// the journal still gains its entry.
TEST_F(EventIntakeTest, StopWithoutSessionIdChangesNothingButStillJournalsATurn) {
  apply("Stop", Json{{"session_id", ""}});
  EXPECT_TRUE(core_->sessions.lock()->items.empty());
  auto entries = journal_entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].kind, "turn");
  EXPECT_EQ(entries[0].sid, "");
}

// A finished tool call proves that the user answered in the terminal, so the matching request is
// settled as "allow" via "terminal". Matching must not depend on member order at any depth, which
// is why the input nests an object and an array.
TEST_F(EventIntakeTest, PostToolUseWithTheSameInputInAnotherKeyOrderSettlesTheRequest) {
  add_request("s1", 1, Json::parse(R"({"command":"ls -la","timeout":5,"opts":{"a":[1,{"x":null}],"b":true}})"));
  auto receiver = add_waiter(1);
  apply("PostToolUse", event_payload("s1", {{"tool_name", "Bash"},
                                            {"tool_input", Json::parse(R"({"opts":{"b":true,"a":[1,{"x":null}]},)"
                                                                       R"("timeout":5,"command":"ls -la"})")}}));
  // A wait of zero shows that the waiter was closed before apply returned. It ends as closed, not
  // with an answer, because the decision was made elsewhere.
  EXPECT_EQ(receiver.wait_for(std::chrono::milliseconds(0)).end, OneShotEnd::closed);
  Adventurer s = session("s1");
  EXPECT_TRUE(s.pending.empty());
  EXPECT_EQ(s.status, SessionStatus::questing);
  EXPECT_EQ(s.tool, "Bash");
  Entry last = journal_entries().back();
  EXPECT_EQ(last.result, "allow");
  EXPECT_EQ(last.via, "terminal");
  EXPECT_EQ(last.key, "ls -la");
}

// Requests 1 and 3 carry the same input and request 2 another, so one event has to settle two
// requests that are not neighbours and step over the one between them.
TEST_F(EventIntakeTest, SettlingClosesEveryMatchWithItsOwnResultAndKeepsTheRest) {
  struct Case {
    const char* event;
    const char* result;
  };
  // PostToolUseFailure also counts as "allow": a tool that ran and failed had still been permitted
  // to run. Only PermissionDenied gives "deny".
  for (const Case& c : {Case{"PostToolUse", "allow"}, Case{"PostToolUseFailure", "allow"},
                        Case{"PermissionDenied", "deny"}}) {
    SCOPED_TRACE(c.event);
    // A session per event keeps the leftover request 2 of one round out of the next.
    std::string sid = std::string("s-") + c.event;
    add_request(sid, 1, Json{{"command", "rm x"}});
    add_request(sid, 2, Json{{"command", "ls"}});
    add_request(sid, 3, Json{{"command", "rm x"}});
    auto decisions = take(c.event, event_payload(sid, {{"tool_name", "Bash"}, {"tool_input", {{"command", "rm x"}}}}));
    ASSERT_EQ(decisions.size(), 2u);
    // Decisions come in the order in which the requests were pending, so the result is 1 and then
    // 3.
    EXPECT_EQ(decisions[0].reqId, 1u);
    EXPECT_EQ(decisions[1].reqId, 3u);
    for (const auto& d : decisions) EXPECT_EQ(d.entry.result, c.result);
    Adventurer s = session(sid);
    ASSERT_EQ(s.pending.size(), 1u);
    EXPECT_EQ(s.pending[0].reqId, 2u);
    EXPECT_EQ(s.status, SessionStatus::awaiting) << "a request still waits";
  }
}

// Guards against settling too much. Closing a request for a call that merely looks alike would
// record an answer the user never gave.
TEST_F(EventIntakeTest, OnlyTheSameToolCallSettlesARequest) {
  struct Case {
    const char* name;
    Json stored;
    Json event;  // the tool_name and tool_input members sent
  };
  // Requests are seeded with the tool name Bash, so each row differs from its event in one respect
  // only. The first row holds 1.0 against 1: equal in value, but of different JSON number types,
  // and that must count as a different input.
  const Case cases[] = {
      {"float against integer", Json{{"n", 1.0}}, Json{{"tool_name", "Bash"}, {"tool_input", {{"n", 1}}}}},
      {"other tool", Json{{"command", "ls"}}, Json{{"tool_name", "PowerShell"}, {"tool_input", {{"command", "ls"}}}}},
      {"missing input", Json{{"command", "ls"}}, Json{{"tool_name", "Bash"}}},
      {"array order", Json{{"a", {1, 2}}}, Json{{"tool_name", "Bash"}, {"tool_input", {{"a", {2, 1}}}}}},
      {"extra key", Json{{"a", 1}}, Json{{"tool_name", "Bash"}, {"tool_input", {{"a", 1}, {"b", 2}}}}},
  };
  for (const auto& c : cases) {
    std::string sid = std::string("s-") + c.name;
    add_request(sid, 1, c.stored);
    EXPECT_TRUE(take("PostToolUse", event_payload(sid, c.event)).empty()) << c.name;
    EXPECT_EQ(session(sid).pending.size(), 1u) << c.name;
  }
}

// Absent members are read as an empty name and a null input rather than as "no match", so a
// request stored in that form can still be settled.
TEST_F(EventIntakeTest, MissingToolNameAndInputMatchARequestWithEmptyNameAndNullInput) {
  add_request("s1", 1, Json(), std::nullopt, "");
  auto decisions = take("PermissionDenied", event_payload("s1"));
  ASSERT_EQ(decisions.size(), 1u);
  EXPECT_EQ(decisions[0].entry.result, "deny");
}

// When the turn is over nobody can tell how the open requests were answered, so each is journaled
// as "unknown". Those entries come before the turn entry.
TEST_F(EventIntakeTest, StopClosesEveryPendingRequestAsUnknownWithItsOwnWait) {
  add_request("s1", 1, Json{{"command", "a"}});
  add_request("s1", 2, Json{{"command", "b"}});
  {
    auto list = core_->sessions.lock();
    // Moves only the first request five seconds into the past. Its waitMs must then be at least
    // 5000 while the second stays below, which shows that each wait is measured from its own
    // start.
    list->items[0].pending[0].since -= 5000;
    // Set so that the later check proves Stop cleared the tool; otherwise it would have been empty
    // from the start.
    list->items[0].tool = "Bash";
  }
  auto first = add_waiter(1);
  auto second = add_waiter(2);
  apply("Stop", event_payload("s1"));
  EXPECT_EQ(first.wait_for(std::chrono::milliseconds(0)).end, OneShotEnd::closed);
  EXPECT_EQ(second.wait_for(std::chrono::milliseconds(0)).end, OneShotEnd::closed);
  auto entries = journal_entries();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].key, "a");
  EXPECT_EQ(entries[0].result, "unknown");
  EXPECT_EQ(entries[0].via, "terminal");
  EXPECT_GE(*entries[0].waitMs, 5000u);
  EXPECT_EQ(entries[1].key, "b");
  EXPECT_LT(*entries[1].waitMs, 5000u);
  EXPECT_EQ(entries[2].kind, "turn");
  Adventurer s = session("s1");
  EXPECT_EQ(s.status, SessionStatus::returned);
  EXPECT_FALSE(s.tool);
  EXPECT_TRUE(s.unseen);
}

// A new prompt from the main agent ends three things at once: the terminal wait, request 1 and
// question 2. Only the first two yield decisions, in that order; the question is dropped without
// one.
TEST_F(EventIntakeTest, MainAgentEndsATerminalWaitAndTheQuestionIsReleased) {
  add_request("s1", 1, Json{{"command", "a"}});
  add_question("s1", 2, Json::object());
  auto asking = add_waiter(2);
  // The lambda keeps the lock from the seeding through the event and releases it on return, before
  // session() is called below.
  auto decisions = [&] {
    auto list = core_->sessions.lock();
    list->items[0].terminalWhy = "timeout";
    list->items[0].tool = "Bash";
    return take_hook_event(*list, "claude", "UserPromptSubmit", event_payload("s1"));
  }();
  ASSERT_EQ(decisions.size(), 2u);
  EXPECT_FALSE(decisions[0].reqId) << "the terminal wait carries no request";
  EXPECT_EQ(decisions[0].entry.result, "unknown");
  EXPECT_EQ(decisions[0].entry.tool, "Bash");
  EXPECT_EQ(decisions[1].reqId, 1u);
  Adventurer s = session("s1");
  EXPECT_FALSE(s.question);
  EXPECT_FALSE(s.terminalWait);
  EXPECT_EQ(s.terminalWhy, "");
  EXPECT_EQ(s.status, SessionStatus::questing);
  // Run by hand because the event went straight into the list. With question 2 gone from the
  // session, its waiter has nothing left to wait for and must be closed.
  prune_waiters(*core_);
  EXPECT_EQ(asking.wait_for(std::chrono::milliseconds(0)).end, OneShotEnd::closed);
}

// An agent_id marks the event as coming from a sub-agent. Its work says nothing about whether the
// user answered the main agent, so question, wait and status stay. The tool goes to a companion,
// which is created here although no SubagentStart was sent.
TEST_F(EventIntakeTest, SubAgentToolUseKeepsTheMainAgentsQuestion) {
  add_question("s1", 2, Json::object());
  auto decisions = take("PreToolUse", event_payload("s1", {{"agent_id", "sub1"}, {"agent_type", "explore"},
                                                          {"tool_name", "Grep"}}));
  EXPECT_TRUE(decisions.empty());
  Adventurer s = session("s1");
  EXPECT_TRUE(s.question);
  EXPECT_TRUE(s.terminalWait);
  EXPECT_EQ(s.status, SessionStatus::awaiting);
  EXPECT_FALSE(s.tool);
  ASSERT_EQ(s.companions.size(), 1u);
  EXPECT_EQ(s.companions[0].kind, "explore");
  EXPECT_EQ(s.companions[0].tool, "Grep");
}

// While a request waits, the session must go on showing that request and its tool. The denial of
// Write does not match the pending call, so it settles nothing, and the sub-agent's Read lands on
// its companion only.
TEST_F(EventIntakeTest, ToolUseWhileARequestWaitsChangesNeitherStatusNorTool) {
  add_request("s1", 1, Json{{"command", "a"}});
  {
    auto list = core_->sessions.lock();
    list->items[0].tool = "Bash";
  }
  take("PreToolUse", event_payload("s1", {{"tool_name", "Read"}}));
  take("PermissionDenied", event_payload("s1", {{"tool_name", "Write"}}));
  take("PreToolUse", event_payload("s1", {{"tool_name", "Read"}, {"agent_id", "sub1"}}));
  Adventurer s = session("s1");
  EXPECT_EQ(s.status, SessionStatus::awaiting);
  EXPECT_EQ(s.tool, "Bash");
  ASSERT_EQ(s.companions.size(), 1u);
  EXPECT_EQ(s.companions[0].tool, "Read");
}

// Three sessions for three outcomes: a working one goes to returned, one with an open question
// keeps awaiting, and a notification of another type changes no status.
TEST_F(EventIntakeTest, IdlePromptReturnsOnlyASessionThatWaitsForNothing) {
  take("PreToolUse", event_payload("idle", {{"tool_name", "Read"}}));
  take("Notification", event_payload("idle", {{"notification_type", "idle_prompt"}}));
  EXPECT_EQ(session("idle").status, SessionStatus::returned);
  EXPECT_FALSE(session("idle").tool);

  add_question("asking", 2, Json::object());
  take("Notification", event_payload("asking", {{"notification_type", "idle_prompt"}}));
  EXPECT_EQ(session("asking").status, SessionStatus::awaiting);
  EXPECT_TRUE(session("asking").terminalWait) << "a notification never ends the wait";

  take("PreToolUse", event_payload("other", {{"tool_name", "Read"}}));
  take("Notification", event_payload("other", {{"notification_type", "permission_prompt"}}));
  EXPECT_EQ(session("other").status, SessionStatus::questing);
}

TEST_F(EventIntakeTest, StopFailureNotes) {
  struct Case {
    Json error;
    std::string note;
  };
  // A missing, empty or non-string error gives the fixed fallback text. Otherwise runs of white
  // space, including the Unicode spaces U+3000 and U+00A0, shrink to one space and the ends are
  // trimmed. Longer text is cut: 100 letters become 40 and an ellipsis.
  const Case cases[] = {
      {Json(), "API 오류"},
      {Json(""), "API 오류"},
      {Json(42), "API 오류"},
      {Json("  rate\n\tlimited  "), "rate limited"},
      {Json(std::string(100, 'e')), std::string(40, 'e') + "…"},
      {Json("가\u3000나\u00a0다"), "가 나 다"},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::string sid = "s" + std::to_string(n++);
    Json payload = event_payload(sid);
    // For the null row the member is left out altogether, so that row covers an absent error and
    // not an explicit null.
    if (!c.error.is_null()) payload["error"] = c.error;
    take("StopFailure", payload);
    Adventurer s = session(sid);
    EXPECT_EQ(s.status, SessionStatus::injured);
    EXPECT_EQ(s.note, c.note) << c.error.dump();
  }
}

// Repeated starts with one agent_id update a single companion. The first start has no type, the
// second fills in "explore", and the third cannot replace it with "plan".
TEST_F(EventIntakeTest, CompanionsStartStopAndComeBack) {
  take("SubagentStart", event_payload("s1", {{"agent_id", "a1"}}));
  take("SubagentStart", event_payload("s1", {{"agent_id", "a1"}, {"agent_type", "explore"}}));
  take("SubagentStart", event_payload("s1", {{"agent_id", "a1"}, {"agent_type", "plan"}}));
  // A start without an agent_id adds no companion, and the stop for an unknown id below adds none
  // either. That leaves exactly one.
  take("SubagentStart", event_payload("s1", {{"agent_type", "nameless"}}));
  take("SubagentStop", event_payload("s1", {{"agent_id", "a1"}}));
  take("SubagentStop", event_payload("s1", {{"agent_id", "unknown"}}));
  Adventurer stopped = session("s1");
  ASSERT_EQ(stopped.companions.size(), 1u);
  EXPECT_TRUE(stopped.companions[0].done);
  EXPECT_EQ(stopped.companions[0].kind, "explore");
  std::uint64_t stop_time = stopped.companions[0].since;

  take("SubagentStart", event_payload("s1", {{"agent_id", "a1"}}));
  Adventurer back = session("s1");
  EXPECT_FALSE(back.companions[0].done);
  // Starting again clears done but keeps since as it stood after the stop, so the time is not
  // restarted.
  EXPECT_EQ(back.companions[0].since, stop_time);

  // The end of the session removes its companions, while the session itself stays in the list as
  // leaving.
  take("SessionEnd", event_payload("s1"));
  EXPECT_TRUE(session("s1").companions.empty());
  EXPECT_EQ(session("s1").status, SessionStatus::leaving);
}

TEST_F(EventIntakeTest, SessionEndAndStopFailureCloseEveryRequest) {
  // UserPromptSubmit belongs here as well: all three events mean that the agent has moved past its
  // open requests.
  for (const char* event : {"SessionEnd", "StopFailure", "UserPromptSubmit"}) {
    std::string sid = std::string("s-") + event;
    add_request(sid, 1, Json{{"command", "a"}});
    auto decisions = take(event, event_payload(sid));
    ASSERT_EQ(decisions.size(), 1u) << event;
    EXPECT_EQ(decisions[0].entry.result, "unknown");
    EXPECT_TRUE(session(sid).pending.empty());
  }
}

// An event name the intake does not know still proves that the agent is active. It therefore
// renews the time and ends the terminal wait, whose decision carries no reqId, but it leaves the
// request, tool, note and status alone.
TEST_F(EventIntakeTest, AnUnknownEventOnlyTouchesTheTimeAndTheWait) {
  add_request("s1", 1, Json{{"command", "a"}});
  {
    auto list = core_->sessions.lock();
    Adventurer& s = list->items[0];
    s.tool = "Bash";
    s.note = "note";
    s.terminalWait = true;
    // A time of 1 is far below any real clock value, so the later check cannot pass unless the
    // event wrote a new one.
    s.updated = 1;
  }
  auto decisions = take("Mystery", event_payload("s1"));
  ASSERT_EQ(decisions.size(), 1u);
  EXPECT_FALSE(decisions[0].reqId);
  Adventurer s = session("s1");
  EXPECT_GT(s.updated, 1u);
  EXPECT_FALSE(s.terminalWait);
  EXPECT_EQ(s.status, SessionStatus::awaiting);
  EXPECT_EQ(s.tool, "Bash");
  EXPECT_EQ(s.note, "note");
  EXPECT_EQ(s.pending.size(), 1u);
}

// Sends every payload with every event name. Payloads without a usable string id must not add a
// session; the others may, and for them only the absence of exceptions is checked inside the loop.
TEST_F(EventIntakeTest, MalformedPayloadsNeverThrowNorDisturbOtherSessions) {
  add_request("keep", 1, Json{{"command", "a"}});
  auto receiver = add_waiter(1);
  // Taken while "keep" is the only session. It stays at index 0 later, so its state before and
  // after can be compared member by member, time included.
  std::string before = get_state(*core_);
  const std::string huge(1 << 17, 'x');
  const std::string broken("\xff\xfe\xc3", 3);

  struct Case {
    const char* name;
    Json payload;
    bool makes_session;
  };
  const Case cases[] = {
      {"array", Json::array({1, 2}), false},
      {"string", Json("session"), false},
      {"null", Json(), false},
      {"number", Json(7), false},
      {"no session id", Json{{"cwd", "/x"}}, false},
      {"empty session id", Json{{"session_id", ""}}, false},
      {"numeric session id", Json{{"session_id", 5}}, false},
      {"object session id", Json{{"session_id", {{"a", 1}}}}, false},
      {"mistyped fields",
       Json{{"session_id", "m1"}, {"cwd", 3}, {"tool_name", {1}}, {"tool_input", "x"}, {"agent_id", 9},
            {"agent_type", false}, {"notification_type", 1}, {"error", {{"e", 1}}}},
       true},
      {"huge strings",
       Json{{"session_id", "m2"}, {"cwd", huge}, {"tool_name", huge}, {"tool_input", {{"command", huge}}},
            {"error", huge}, {"agent_id", huge}},
       true},
      {"invalid utf-8",
       Json{{"session_id", broken}, {"cwd", broken}, {"tool_name", broken}, {"error", broken},
            {"agent_id", broken}, {"agent_type", broken}},
       true},
  };
  const char* events[] = {"SessionStart", "UserPromptSubmit", "PreToolUse", "PostToolUse", "PostToolUseFailure",
                          "PermissionDenied", "Notification", "Stop", "StopFailure", "SubagentStart",
                          "SubagentStop", "SessionEnd", "Other", ""};
  for (const auto& c : cases) {
    for (const char* event : events) {
      std::size_t sessions_before = core_->sessions.lock()->items.size();
      EXPECT_NO_THROW(apply(event, c.payload)) << c.name << " / " << event;
      std::size_t sessions_after = core_->sessions.lock()->items.size();
      if (!c.makes_session) {
        EXPECT_EQ(sessions_after, sessions_before) << c.name << " / " << event;
      }
    }
  }
  std::string after;
  // nlohmann's dump throws on invalid UTF-8 by default, so this also checks that the broken
  // strings taken in above can still be written out as JSON.
  EXPECT_NO_THROW(after = get_state(*core_));
  Json parsed = Json::parse(after);
  EXPECT_EQ(parsed["adventurers"][0], Json::parse(before)["adventurers"][0]) << "the other session is untouched";
  EXPECT_TRUE(still_waiting(receiver));
  // The cwd of this session is a number, so there is no folder to name it after and the fallback
  // name is used.
  EXPECT_EQ(session("m1").name, "모험가");
}

TEST_F(EventIntakeTest, StateAfterOneSessionStartMatchesTheGoldenSnapshot) {
  take("SessionStart", event_payload("s1"));
  std::uint64_t updated = session("s1").updated;
  // Compared as text, so the order of the members and the form of the numbers, such as 0.0, are
  // fixed too. The update time is the only value filled in at run time.
  EXPECT_EQ(get_state(*core_),
            fill(R"({"adventurers":[{"id":"s1","agent":"claude","account":"기본","machine":"pc1","name":"proj",)"
                 R"("cwd":"/home/u/proj","status":"entering","tool":null,"note":null,"updated":{},)"
                 R"("pending":[],"terminalWait":false,"terminalWhy":"","costKrw":0.0,"contextPct":null,)"
                 R"("model":null,"memMb":null,"companions":[],"entry":"","hostId":null,"canType":false,)"
                 R"("question":null,"term":null,"chat":null,"goals":[],"unseen":false}]})",
                 updated));
  Json parsed = Json::parse(get_state(*core_));
  EXPECT_EQ(parsed["adventurers"][0].size(), 26u);
}

// The part before the at sign becomes the agent and the part after it the account. The lock is
// held to the end of the test, so the list is read directly instead of through session().
TEST_F(EventIntakeTest, AnAccountAfterTheAtSignNamesTheSessionsAccount) {
  auto list = core_->sessions.lock();
  take_hook_event(*list, "claude@work", "SessionStart", event_payload("s1"));
  EXPECT_EQ(list->items[0].agent, "claude");
  EXPECT_EQ(list->items[0].account, "work");
}

}  // namespace
}  // namespace tv
