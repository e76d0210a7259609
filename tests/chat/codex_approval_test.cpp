// A Codex chat's approval requests in the approval queue: shown as pending requests, decided
// with decide, answered to the app-server with its own id, closed and journaled when the turn
// or the chat ends first; every other request of the app-server is refused.
#include <gtest/gtest.h>

#include "chat/codex_chat_fixture.h"
#include "core/decisions.h"
#include "gate/answers.h"

namespace tv::test {
namespace {

using Json = nlohmann::ordered_json;

// The JSON-RPC id is the string "x1", so the answer must carry it back as a string. The command
// "ls" ends up as the request's summary and input, the reason "r" as its description. "send" is a
// step of the fake's script, not part of the message.
constexpr const char* kCommandAsk =
    R"(send {"id":"x1","method":"item/commandExecution/requestApproval","params":{"threadId":"thr-1","turnId":"t1","itemId":"c1","command":"ls","reason":"r"}})";

// The helpers look at the three places where an approval leaves a trace: the sessions' pending
// lists, the waiter map and the journal file. Chat threads change them while a test runs, so a
// value that is still on its way has to be polled for.
class CodexApprovalTest : public CodexChatTest {
 protected:
  // The first pending request's id once it is there and its waiter is registered, as when
  // the state was broadcast.
  std::uint64_t wait_pending() {
    // Stays 0 when the wait runs out. EXPECT is used because a gtest ASSERT can't return from a
    // function that has a result, so a caller goes on with id 0 and fails at its next check.
    std::uint64_t id = 0;
    EXPECT_TRUE(wait_until([&] {
      auto ids = pending_ids();
      // The list and the waiter map are read under separate locks, so an id can show up before its
      // waiter does. Returning at that moment would let a test decide before anyone waits for the
      // reply.
      if (ids.empty() || !waiting(ids.front())) return false;
      id = ids.front();
      return true;
    }));
    return id;
  }

  // The temporary lock lives until the end of the expression, so the count is taken under it.
  bool waiting(std::uint64_t id) { return core().waiters.lock()->count(id) == 1; }

  std::vector<Json> decisions() {
    std::vector<Json> out;
    // The vector from journal() is this loop's own, so entries can be moved out. They keep the
    // file's order.
    for (Json& e : journal()) {
      if (e["kind"] == "decision") out.push_back(std::move(e));
    }
    return out;
  }
};

TEST(CodexDecision, EachDecisionHasItsWord) {
  struct Case {
    std::optional<WaiterReply> reply;
    std::string_view word;
  };
  // Two kinds of decision end in "accept": a plain allow and an answer. No reply at all counts as
  // a decline, and so does a reply of another shape than waiter_reply builds: the bare string
  // "allow" doesn't approve anything.
  const std::vector<Case> cases = {
      {waiter_reply({DecisionKind::allow, std::nullopt}), "accept"},
      {waiter_reply({DecisionKind::deny, std::nullopt}), "decline"},
      {waiter_reply({DecisionKind::always, Json::array()}), "acceptForSession"},
      {waiter_reply({DecisionKind::answer, Json::object()}), "accept"},
      {std::nullopt, "decline"},
      {Json("allow"), "decline"},
  };
  for (const Case& c : cases) EXPECT_EQ(chat::codex_decision(c.reply), c.word);
}

TEST_F(CodexApprovalTest, ACommandApprovalIsDecidedInTheQueueAndAnsweredWithItsOwnId) {
  // No turn has started here: the request follows the thread's start directly and must still reach
  // the queue.
  script_open({kCommandAsk, R"(await-id "x1")"});
  auto opened = open();
  ASSERT_TRUE(opened.ok()) << opened.error();
  std::uint64_t req = wait_pending();
  auto ask = pending(req);
  ASSERT_TRUE(ask);
  EXPECT_EQ(ask->tool, "Bash");
  EXPECT_EQ(ask->summary, "ls");
  // "Always" isn't suggested for this request, yet the decision below may still be "always" and
  // reaches the app-server as "acceptForSession".
  EXPECT_FALSE(ask->suggestAlways);
  EXPECT_EQ(ask->input, Json::parse(R"({"command":"ls","description":"r"})"));
  // The same request as the page reads it: the session waits and lists the id that decide takes.
  Json state = Json::parse(get_state(core()));
  Json session = state["adventurers"][0];
  EXPECT_EQ(session["id"], "thr-1");
  EXPECT_EQ(session["status"], "awaiting");
  EXPECT_EQ(session["pending"][0]["reqId"], req);

  ASSERT_TRUE(decide_request(app().handle, core(), req, DecisionKind::always, "app").ok());
  // The answer crosses a thread and a process before the fake logs it, hence the polling.
  EXPECT_TRUE(wait_until(
      [&] { return received_line(R"({"jsonrpc":"2.0","id":"x1","result":{"decision":"acceptForSession"}})"); }));
  // Read once, without polling: the decision has to be in the journal by the time its answer has
  // arrived at the app-server.
  auto booked = decisions();
  ASSERT_EQ(booked.size(), 1u);
  EXPECT_EQ(booked[0]["sid"], "thr-1");
  EXPECT_EQ(booked[0]["tool"], "Bash");
  EXPECT_EQ(booked[0]["result"], "always");
  EXPECT_EQ(booked[0]["via"], "app");
  EXPECT_TRUE(pending_ids().empty());
  // The request stays listed on the chat; closing it at the turn's end finds nothing more.
  auto again = decide_request(app().handle, core(), req, DecisionKind::deny, "app");
  EXPECT_FALSE(again.ok());
}

TEST_F(CodexApprovalTest, AFileChangeShowsTheItemsPathsAndANumericIdStaysANumber) {
  // The approval requests name only an itemId, so the paths have to come from the item/started
  // sent before them. Id 0 checks that a zero isn't taken for a missing id; id 1 was also used by
  // the chat's own initialize, and the two directions must not be mixed up.
  script_open(
      {"expect turn/start",
       R"(send {"method":"item/started","params":{"item":{"type":"fileChange","id":"f1","changes":[{"path":"/w/a.txt","kind":"add"},{"path":"/w/b.txt"}]}}})",
       R"(send {"id":0,"method":"item/fileChange/requestApproval","params":{"itemId":"f1","reason":"why"}})",
       R"(send {"id":1,"method":"item/fileChange/requestApproval","params":{"itemId":"unseen"}})", "await-id 0",
       "await-id 1"});
  auto opened = open();
  ASSERT_TRUE(opened.ok()) << opened.error();
  send_text(opened->id, "edit");
  ASSERT_TRUE(wait_until([&] {
    auto ids = pending_ids();
    return ids.size() == 2 && waiting(ids[0]) && waiting(ids[1]);
  }));
  // Pending requests stand in order of arrival, so ids[0] belongs to item f1 and ids[1] to the
  // item never announced.
  auto ids = pending_ids();
  auto first = pending(ids[0]);
  auto second = pending(ids[1]);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->tool, "Edit");
  // file_path is the first changed path and paths holds them all; an entry without a kind, such as
  // b.txt, counts too.
  EXPECT_EQ(first->input,
            Json::parse(R"({"file_path":"/w/a.txt","paths":["/w/a.txt","/w/b.txt"],"description":"why"})"));
  // An unknown item still gives a request that can be decided, with a placeholder for the path.
  // The raw string needs the delimiter j because the placeholder's closing bracket and quote would
  // otherwise end it.
  EXPECT_EQ(second->input, Json::parse(R"j({"file_path":"(파일)","paths":[],"description":""})j"));
  // Without a threadId the request is filed under the chat's own thread.
  EXPECT_EQ(core().sessions.lock()->items.size(), 1u);
  ASSERT_TRUE(decide_request(app().handle, core(), ids[0], DecisionKind::allow, "app").ok());
  ASSERT_TRUE(decide_request(app().handle, core(), ids[1], DecisionKind::deny, "phone").ok());
  EXPECT_TRUE(wait_until([&] {
    return received_line(R"({"jsonrpc":"2.0","id":0,"result":{"decision":"accept"}})") &&
           received_line(R"({"jsonrpc":"2.0","id":1,"result":{"decision":"decline"}})");
  }));
}

TEST_F(CodexApprovalTest, AnUnknownRequestIsRefusedAndNamed) {
  script_open({R"(send {"id":7,"method":"item/tool/requestUserInput","params":{"questions":[]}})", "await-id 7"});
  auto opened = open();
  ASSERT_TRUE(opened.ok()) << opened.error();
  EXPECT_TRUE(wait_until([&] {
    // -32601 is JSON-RPC's "method not found". The refusal is an error answer with the request's
    // id, so the app-server isn't left waiting.
    return received_line(
        R"({"jsonrpc":"2.0","id":7,"error":{"code":-32601,"message":"Tollvane 대화창에서는 아직 이 요청에 답할 수 없어요"}})");
  }));
  // The refusal and the chat's error reach the test by different roads, so seeing one doesn't
  // prove the other.
  ASSERT_TRUE(wait_until([&] { return info(opened->id)->error.has_value(); }));
  EXPECT_EQ(*info(opened->id)->error,
            "Codex 가 이 대화창이 아직 못 받는 것을 물어 넘겼어요(item/tool/requestUserInput) — 앱 안 터미널에서 "
            "이어 하면 직접 답할 수 있어요");
  EXPECT_TRUE(pending_ids().empty());
}

TEST_F(CodexApprovalTest, TheTurnsEndClosesItsUnansweredRequestsWithADecline) {
  // Both requests are open when the turn completes. x2 names neither thread nor turn and must be
  // closed all the same.
  script_open({"expect turn/start", R"(send {"method":"turn/started","params":{"turn":{"id":"t1"}}})", kCommandAsk,
               R"(send {"id":"x2","method":"item/commandExecution/requestApproval","params":{"command":"pwd"}})",
               R"(send {"method":"turn/completed","params":{"turn":{"id":"t1","status":"completed"}}})",
               R"(await-id "x1")", R"(await-id "x2")"});
  auto opened = open();
  ASSERT_TRUE(opened.ok()) << opened.error();
  send_text(opened->id, "go");
  EXPECT_TRUE(wait_until([&] {
    return received_line(R"({"jsonrpc":"2.0","id":"x1","result":{"decision":"decline"}})") &&
           received_line(R"({"jsonrpc":"2.0","id":"x2","result":{"decision":"decline"}})");
  }));
  // The journal is waited for separately, since the answers alone don't prove that both entries
  // are written.
  ASSERT_TRUE(wait_until([&] { return decisions().size() == 2; }));
  EXPECT_TRUE(pending_ids().empty());
  auto booked = decisions();
  for (const Json& e : booked) {
    // On the wire this looks like a user's deny, "decline"; only the journal tells the two apart.
    EXPECT_EQ(e["result"], "closed");
    EXPECT_EQ(e["via"], "terminal");
  }
  EXPECT_NE(core().sessions.lock()->items[0].status, SessionStatus::awaiting);
  EXPECT_FALSE(info(opened->id)->busy);
}

TEST_F(CodexApprovalTest, AChatThatEndsClosesAndJournalsItsOpenRequest) {
  script_open({kCommandAsk, "hang"});
  auto opened = open();
  ASSERT_TRUE(opened.ok()) << opened.error();
  std::uint64_t req = wait_pending();
  // Opening the chat and the request may already have raised this event, so only a count above
  // this one proves a new one.
  std::size_t changed_before = events("chat://changed").size();
  opened->pid ? (void)::kill(static_cast<pid_t>(*opened->pid), SIGKILL) : (void)0;
  ASSERT_TRUE(wait_until([&] { return info(opened->id)->exited.has_value(); }));
  // The checks below don't poll: once this event is out, the request must already be closed and
  // journaled.
  ASSERT_TRUE(wait_until([&] { return events("chat://changed").size() > changed_before; }));
  EXPECT_FALSE(pending(req));
  EXPECT_FALSE(info(opened->id)->busy);
  auto booked = decisions();
  ASSERT_EQ(booked.size(), 1u);
  EXPECT_EQ(booked[0]["result"], "closed");
  EXPECT_EQ(booked[0]["via"], "terminal");
  // A decision that comes too late fails and, with its waiter gone, approves nothing.
  auto late = decide_request(app().handle, core(), req, DecisionKind::allow, "app");
  EXPECT_FALSE(late.ok());
}

}  // namespace
}  // namespace tv::test
