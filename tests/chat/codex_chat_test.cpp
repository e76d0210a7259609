// Codex chat windows against the scripted app-server: the start-up handshake and its failures,
// a turn with its items, interrupts, bad output and a child that dies mid-turn.
#include <gtest/gtest.h>

#include "chat/codex_chat_fixture.h"
#include "chat/codex_rpc.h"
#include "core/sessions.h"

namespace tv::test {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

TEST_F(CodexChatTest, OpensAThreadWithTheHandshakeAndRegistersTheSession) {
  // A notification before the answer to initialize is no start-up reply.
  script({"expect initialize", R"(send {"method":"sessionConfigured","params":{}})", R"(reply {"userAgent":"codex"})",
          "expect initialized", "expect thread/start",
          R"(reply {"thread":{"id":"thr-1"},"approvalPolicy":"on-request"})"});
  // open() returns only after the handshake, so the log and the session list can be read without
  // polling.
  auto opened = open();
  ASSERT_TRUE(opened.ok()) << opened.error();
  EXPECT_EQ(opened->agent, "codex");
  EXPECT_EQ(opened->sid, "thr-1");
  EXPECT_EQ(opened->account, "기본");
  // Only a fork names the thread it came from; a new thread has none.
  EXPECT_FALSE(opened->forkedFrom);
  ASSERT_TRUE(opened->approvalPolicy);
  EXPECT_EQ(*opened->approvalPolicy, "on-request");
  // Kept for the turns, never sent to the page.
  EXPECT_FALSE(chat::chat_info_json(*opened).contains("approvalPolicy"));
  EXPECT_EQ(read(work() / "codex-argv"), "app-server\n");
  // Requests are numbered from 1 and notifications carry no id: initialize is 1, initialized has
  // none, thread/start is 2. That is why the first turn/start or turn/interrupt in the tests below
  // has id 3.
  std::vector<std::string> sent = received();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0], R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"clientInfo":)"
                     R"({"name":"tollvane","title":"Tollvane","version":"0.2.16"}}})");
  EXPECT_EQ(sent[1], R"({"jsonrpc":"2.0","method":"initialized","params":{}})");
  EXPECT_EQ(sent[2],
            R"({"jsonrpc":"2.0","id":2,"method":"thread/start","params":{"cwd":")" + work().string() + R"("}})");
  {
    // The braces end the lock before the events are looked at. The session's chat field must hold
    // the id open() returned, since it ties the session to its window.
    auto list = core().sessions.lock();
    ASSERT_EQ(list->items.size(), 1u);
    EXPECT_EQ(list->items[0].id, "thr-1");
    EXPECT_EQ(list->items[0].agent, "codex");
    EXPECT_EQ(list->items[0].chat, opened->id);
  }
  EXPECT_FALSE(events("chat://list").empty());
}

TEST_F(CodexChatTest, ResumingSendsResumeOrForkWithTheThreadId) {
  for (bool fork : {false, true}) {
    // Without this, back() could find a line of the round before. The chat of that round stays
    // open; TearDown ends them both.
    fs::remove(work() / "codex-log");
    std::string method = fork ? "thread/fork" : "thread/resume";
    script({"expect initialize", R"(reply {})", "expect initialized", "expect " + method,
            R"(reply {"thread":{"id":"thr-new"}})"});
    // The empty folder is filled in by open() with work(). The thread id and the fork flag alone
    // choose the method.
    auto opened = open({"", "thr-old", fork, ""});
    ASSERT_TRUE(opened.ok()) << opened.error();
    // Resume and fork send the same params; only the method differs.
    EXPECT_EQ(received().back(), R"({"jsonrpc":"2.0","id":2,"method":")" + method +
                                     R"(","params":{"threadId":"thr-old","cwd":")" + work().string() + R"("}})");
    // The reply names "thr-new" in both rounds, so a changed id alone doesn't make a chat a fork.
    EXPECT_EQ(opened->forkedFrom, fork ? std::optional<std::string>("thr-old") : std::nullopt);
    // The reply holds no policy, and none is made up: the field stays empty.
    EXPECT_FALSE(opened->approvalPolicy);
    EXPECT_FALSE(chat::chat_info_json(*opened).contains("approvalPolicy"));
  }
}

// One way for the start to fail: a label for the trace, the fake's steps and the exact text the
// user gets.
struct FailedStart {
  const char* what;
  std::vector<std::string> steps;
  std::string text;
};

TEST_F(CodexChatTest, AFailedHandshakeRemovesTheChatAndReapsTheChildFirst) {
  // The seconds in the texts are fixed words and don't follow the 300 ms limits passed below. A
  // child that exits at once gets the same text as a silent one. A refusal without a message
  // leaves nothing after the colon, and a thread reply without an id counts as a failure although
  // it is no error.
  const std::vector<FailedStart> cases = {
      {"silent", {"hang"}, "Codex 가 답하지 않아요(20초) — codex 가 최신인지 확인해 주세요"},
      {"ends at once", {"exit 3"}, "Codex 가 답하지 않아요(20초) — codex 가 최신인지 확인해 주세요"},
      {"refuses without a message",
       {"expect initialize", R"(reply-error {"code":-32600})"},
       "Codex 가 시작을 거절했어요: "},
      {"refuses",
       {"expect initialize", R"(reply-error {"code":-32600,"message":"too old"})"},
       "Codex 가 시작을 거절했어요: too old"},
      {"thread silent",
       {"expect initialize", "reply {}", "expect thread/start", "hang"},
       "Codex 스레드를 여는 데 30초가 넘었어요"},
      {"thread refused",
       {"expect initialize", "reply {}", "expect thread/start", R"(reply-error {"message":"no model"})"},
       "Codex 스레드를 열지 못했어요: no model"},
      {"thread without id",
       {"expect initialize", "reply {}", "expect thread/start", R"(reply {"thread":{}})"},
       "Codex 스레드를 열지 못했어요: 알 수 없는 답"},
  };
  for (const FailedStart& c : cases) {
    SCOPED_TRACE(c.what);
    // A pid file left by the round before would name a child already gone, and the check for a
    // reaped child would pass without testing anything.
    fs::remove(work() / "codex-pid");
    script(c.steps);
    // Short limits for both waits keep the silent cases quick; the real ones would make each take
    // many seconds.
    auto opened = open({}, {300ms, 300ms});
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error(), c.text);
    // Nothing is polled here: when open() reports the failure, the chat must already be out of the
    // registry and its child reaped. kill with signal 0 still succeeds on a zombie, so ESRCH shows
    // that the child was waited for, not just killed.
    EXPECT_TRUE(chat::chat_infos(chat::process_chats()).empty());
    EXPECT_TRUE(process_gone(fake_pid()));
  }
  // Checked once for all cases: no failed start may leave a session behind.
  EXPECT_TRUE(core().sessions.lock()->items.empty());
}

TEST_F(CodexChatTest, NoProgramOnThePathIsTold) {
  // Takes the fake's folder off the PATH after SetUp, so the program must be looked up when a chat
  // opens, not when the app starts. TearDown puts the old PATH back.
  set_env("PATH", "/usr/bin:/bin");
  auto opened = open();
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error(), "codex 를 찾지 못했어요 — 시작 도우미(?)에서 'Codex 설치'를 먼저 눌러 주세요");
}

TEST_F(CodexChatTest, ATurnMovesTheChatThroughItsItemsAndEndsIdle) {
  // Longer than the 40 characters the activity shows, so that the cut can be seen.
  std::string command(100, 'c');
  script_open(
      {"expect turn/start", R"(reply {"turn":{"id":"turn-1"}})",
       R"(send {"method":"turn/started","params":{"threadId":"thr-1","turn":{"id":"turn-1","status":"inProgress"}}})",
       R"(send {"method":"item/started","params":{"item":{"type":"commandExecution","id":"i1","command":")" +
           command + R"("}}})",
       R"(send {"method":"item/started","params":{"item":{"type":"mcpToolCall","id":"i2","tool":"search"}}})",
       R"(send {"method":"item/started","params":{"item":{"type":"userMessage","id":"i3"}}})",
       R"(send {"method":"item/completed","params":{"item":{"type":"agentMessage","id":"i4","text":"done"}}})",
       R"(send {"method":"turn/completed","params":{"turn":{"id":"turn-1","status":"completed"}}})"});
  auto opened = open();
  ASSERT_TRUE(opened.ok()) << opened.error();
  std::uint32_t id = opened->id;
  // Images come first in the input and are sent before the text, each as its own element.
  chat::CodexInput input{{"/tmp/a.png"}, "hi"};
  ASSERT_TRUE(chat::codex_send_turn(app().handle, id, "thr-1", input, false).ok());
  ASSERT_TRUE(wait_until([&] {
    return received_line(R"({"jsonrpc":"2.0","id":3,"method":"turn/start","params":)"
                         R"({"threadId":"thr-1","input":[{"type":"localImage","path":"/tmp/a.png"},)"
                         R"({"type":"text","text":"hi","text_elements":[]}],"approvalPolicy":"on-request"}})");
  }));
  // The turn's end must clear all three together: busy, the turn's id and the count of queued
  // messages.
  ASSERT_TRUE(wait_until([&] { return !info(id)->busy && !info(id)->turnId && info(id)->queued == 0; }));
  // The registry can be ahead of the events, and the sequence below is built from events, so the
  // idle state must have been announced too. Each payload is the list of chats; the last entry is
  // this one.
  ASSERT_TRUE(wait_until([&] { return Json::parse(events("chat://list").back()).back()["busy"] == false; }));
  std::vector<std::optional<std::string>> seen;
  for (const std::string& payload : events("chat://list")) {
    Json chat = Json::parse(payload).back();
    std::optional<std::string> activity = chat["activity"].is_null()
                                              ? std::nullopt
                                              : std::optional(chat["activity"].get<std::string>());
    // Equal neighbours are folded into one, so an event that changes something else doesn't
    // disturb the sequence.
    if (seen.empty() || seen.back() != activity) seen.push_back(activity);
  }
  // Idle, sending, thinking once the turn starts, the command cut to 40 characters, the tool's
  // name, then idle again. The userMessage and the completed agentMessage add no step of their
  // own.
  std::vector<std::optional<std::string>> want = {
      std::nullopt, "보내는 중", "생각하는 중", "명령 · " + command.substr(0, 40), "search", std::nullopt};
  EXPECT_EQ(seen, want);
  EXPECT_FALSE(info(id)->error);
}

TEST_F(CodexChatTest, ATeamMessageAsksForEverythingAndAFailedWriteChangesNothing) {
  // The fake reads both turns and answers neither, so the chat stays busy for the checks below.
  script_open({"expect turn/start", "expect turn/start"});
  auto opened = open();
  ASSERT_TRUE(opened.ok()) << opened.error();
  std::uint32_t id = opened->id;
  // The last argument marks a message from a team: its turn is sent with "untrusted" in place of
  // the thread's own policy. The next message, without the mark, goes back to "on-request", so the
  // stricter policy must not stick to the chat.
  ASSERT_TRUE(chat::codex_send_turn(app().handle, id, "thr-1", {{}, "from afar"}, true).ok());
  ASSERT_TRUE(chat::codex_send_turn(app().handle, id, "thr-1", {{}, "again"}, false).ok());
  EXPECT_TRUE(wait_until([&] {
    return received_line(
               R"({"jsonrpc":"2.0","id":3,"method":"turn/start","params":{"threadId":"thr-1","input":)"
               R"([{"type":"text","text":"from afar","text_elements":[]}],"approvalPolicy":"untrusted"}})") &&
           received_line(R"({"jsonrpc":"2.0","id":4,"method":"turn/start","params":{"threadId":"thr-1","input":)"
                         R"([{"type":"text","text":"again","text_elements":[]}],"approvalPolicy":"on-request"}})");
  }));
  EXPECT_EQ(info(id)->queued, 1u);  // a Codex chat that works already counts no further message
  // Dropping the input makes the next write fail while the child still runs.
  chat::process_chats().lock()->at(id).input.reset();
  auto refused = chat::codex_send_turn(app().handle, id, "thr-1", {{}, "lost"}, false);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "이미 끝난 대화창이에요 — 다시 이어 열어 주세요");
  // These values come from the messages that did get through. A refused one must neither add to
  // the count nor reset the chat to idle.
  EXPECT_TRUE(info(id)->busy);
  EXPECT_EQ(info(id)->queued, 1u);
  EXPECT_EQ(info(id)->activity, "보내는 중");

  // An idle chat stays idle.
  fs::path other = dir_ / "other";
  // The fake takes its script from its working folder, so a second chat needs a folder with its
  // own copy.
  fs::create_directories(other);
  fs::copy_file(work() / "codex-script", other / "codex-script");
  auto idle = open({other.string(), "", false, ""});
  ASSERT_TRUE(idle.ok()) << idle.error();
  chat::process_chats().lock()->at(idle->id).input.reset();
  ASSERT_FALSE(chat::codex_send_turn(app().handle, idle->id, "thr-1", {{}, "lost"}, false).ok());
  // A send that marks the chat busy before writing has to undo it: busy, count and activity are
  // back where an idle chat has them.
  EXPECT_FALSE(info(idle->id)->busy);
  EXPECT_EQ(info(idle->id)->queued, 0u);
  EXPECT_FALSE(info(idle->id)->activity);
}

TEST_F(CodexChatTest, FailuresAndErrorsShowTheirTexts) {
  std::string long_message(500, 'm');
  // One script runs through the failures in turn: a failed turn without an error, one with a
  // message too long to show, an error that will be retried, a login error and a refused request.
  // The chat has used ids 1 to 3 only, so the error with id 4 answers nothing it sent, yet its
  // message is shown; the plain result with id 5 shows nothing.
  script_open(
      {"expect turn/start", R"(send {"method":"turn/started","params":{"turn":{"id":"t1"}}})",
       R"(send {"method":"turn/completed","params":{"turn":{"id":"t1","status":"failed"}}})",
       "raw-hex 00",  // a marker line the test waits behind: not JSON, skipped
       R"(send {"method":"turn/started","params":{"turn":{"id":"t2"}}})",
       R"(send {"method":"turn/completed","params":{"turn":{"id":"t2","status":"failed","error":{"message":")" +
           long_message + R"("}}}})",
       R"(send {"method":"error","params":{"willRetry":true,"error":{"message":"again"}}})",
       R"(send {"method":"error","params":{"willRetry":false,"error":{"message":"HTTP Unauthorized"}}})",
       R"(send {"id":4,"error":{"code":-1,"message":"turn refused"}})", R"(send {"id":5,"result":{}})",
       R"(send {"method":"item/started","params":{"item":{"type":"reasoning","id":"r"}}})"});
  auto opened = open();
  ASSERT_TRUE(opened.ok()) << opened.error();
  std::uint32_t id = opened->id;
  send_text(id, "go");
  // The thinking label alone already appears during the first turn. Together with no turn id and
  // the last error it can only mean that the script's final step was read.
  ASSERT_TRUE(wait_until(
      [&] { return info(id)->activity == "생각하는 중" && !info(id)->turnId && info(id)->error == "turn refused"; }));
  // The same state must also have gone out as an event before the events are collected.
  ASSERT_TRUE(wait_until([&] {
    Json last = Json::parse(events("chat://list").back()).back();
    return last["activity"] == "생각하는 중" && last["error"] == "turn refused";
  }));
  std::vector<std::optional<std::string>> errors;
  std::vector<std::optional<std::string>> activities;
  for (const std::string& payload : events("chat://list")) {
    Json chat = Json::parse(payload).back();
    auto error = chat["error"].is_null() ? std::nullopt : std::optional(chat["error"].get<std::string>());
    auto activity = chat["activity"].is_null() ? std::nullopt : std::optional(chat["activity"].get<std::string>());
    if (errors.empty() || errors.back() != error) errors.push_back(error);
    if (activities.empty() || activities.back() != activity) activities.push_back(activity);
  }
  // A failed turn without an error object gets the general text. The empty value after it is the
  // second turn's start, which clears the old error. Of the 500 characters 300 remain. The retried
  // "again" doesn't appear at all.
  std::vector<std::optional<std::string>> want_errors = {std::nullopt,
                                                         "Codex 가 오류로 멈췄어요",
                                                         std::nullopt,
                                                         long_message.substr(0, 300),
                                                         "Codex 로그인이 필요해요(로그인이 풀렸거나 처음이에요)",
                                                         "turn refused"};
  EXPECT_EQ(errors, want_errors);
  // An error that will be retried shows up as an activity instead, between the others; its exact
  // place isn't fixed here.
  EXPECT_NE(std::find(activities.begin(), activities.end(), std::optional<std::string>("다시 연결하는 중")),
            activities.end());
  // The last item arrives outside a turn. It sets the activity but doesn't make the chat busy.
  EXPECT_FALSE(info(id)->busy);
}

TEST_F(CodexChatTest, AnInterruptedTurnThatFailsShowsNoError) {
  // The app-server starts this turn unasked, so the turn's id can only come from turn/started.
  script_open({R"(send {"method":"turn/started","params":{"turn":{"id":"t1"}}})", "expect turn/interrupt",
               R"(send {"method":"turn/completed","params":{"turn":{"id":"t1","status":"failed"}}})"});
  auto opened = open();
  ASSERT_TRUE(opened.ok()) << opened.error();
  std::uint32_t id = opened->id;
  // An interrupt has to name the running turn, so it can't be sent before the id is known.
  ASSERT_TRUE(wait_until([&] { return info(id)->turnId == "t1"; }));
  ASSERT_TRUE(chat::codex_interrupt(id).ok());
  EXPECT_TRUE(wait_until([&] {
    return received_line(
        R"({"jsonrpc":"2.0","id":3,"method":"turn/interrupt","params":{"threadId":"thr-1","turnId":"t1"}})");
  }));
  ASSERT_TRUE(wait_until([&] { return !info(id)->turnId; }));
  // A turn that failed in the same way shows the general error text in the test above; here the
  // user's interrupt keeps it back.
  EXPECT_FALSE(info(id)->error);
  // The mark is cleared with the turn, or it would also hide the failure of the next one.
  EXPECT_FALSE(info(id)->interrupted);
  auto idle = chat::codex_interrupt(id);
  ASSERT_FALSE(idle.ok());
  EXPECT_EQ(idle.error(), "지금 하던 일이 없어요");
}

TEST_F(CodexChatTest, GarbageAndHugeLinesAreSkippedAndReadingGoesOn) {
  // "[1,2,3]" is valid JSON but no object, so parsing alone isn't enough to accept a line. The
  // huge line has to be passed over up to its end, or its rest would be read as further lines.
  script_open(
      {"expect turn/start", "raw not json at all", "raw [1,2,3]", "raw-hex 7b22ff227d", "long 67108864",
       "raw-hex " + std::string("7b226d6574686f64223a226974656d2f73746172746564222c22706172616d73223a7b226974656d223a"
                                "7b2274797065223a226d6370546f6f6c43616c6c222c22746f6f6c223a22ff227d7d7d"),
       R"(send {"method":"turn/started","params":{"turn":{"id":"t9"}}})"});
  auto opened = open();
  ASSERT_TRUE(opened.ok()) << opened.error();
  std::uint32_t id = opened->id;
  send_text(id, "go");
  // t9 is the script's last line: seeing it proves that the reader got past each bad line before
  // it.
  ASSERT_TRUE(wait_until([&] { return info(id)->turnId == "t9"; }));
  EXPECT_TRUE(info(id)->busy);
  EXPECT_FALSE(info(id)->exited);
  // The tool name with a bad byte was shown with the replacement character before the turn began.
  bool replaced = false;
  // EF BF BD is the replacement character U+FFFD in UTF-8. The event's payload is JSON, which
  // can't carry the bad byte itself.
  for (const std::string& payload : events("chat://list"))
    replaced |= payload.find("\xEF\xBF\xBD") != std::string::npos;
  EXPECT_TRUE(replaced);
}

TEST_F(CodexChatTest, AChildThatDiesMidTurnEndsTheChat) {
  // The child exits with the turn still open, so no turn/completed will ever clear the chat's
  // state.
  script_open({R"(send {"method":"turn/started","params":{"turn":{"id":"t1"}}})",
               R"(send {"method":"item/started","params":{"item":{"type":"agentMessage","id":"a"}}})", "exit 1"});
  auto opened = open();
  ASSERT_TRUE(opened.ok()) << opened.error();
  std::uint32_t id = opened->id;
  ASSERT_TRUE(wait_until([&] { return info(id)->exited.has_value(); }));
  // Not polled: busy and activity must be cleared no later than the exit is recorded.
  EXPECT_FALSE(info(id)->busy);
  EXPECT_FALSE(info(id)->activity);
  // The ended chat stays in the registry, as info() still finds it, but its session no longer
  // leads to it, and writing to it fails.
  EXPECT_FALSE(chat::chat_for_session(chat::process_chats(), "thr-1"));
  ASSERT_TRUE(wait_until([&] { return !events("chat://changed").empty(); }));
  auto write = chat::chat_write_line(chat::process_chats(), id, "{}");
  EXPECT_FALSE(write.ok());
}

TEST(CodexTexts, ErrorTextsAndChangePaths) {
  using chat::codex_error_text;
  // The status 401 deep inside codexErrorInfo is enough for the login text; the message "x" is
  // dropped.
  EXPECT_EQ(codex_error_text(Json::parse(
                R"({"message":"x","codexErrorInfo":{"responseStreamDisconnected":{"httpStatusCode":401}}})")),
            "Codex 로그인이 필요해요(로그인이 풀렸거나 처음이에요)");
  EXPECT_EQ(codex_error_text(Json::parse(R"({"message":"status 401"})")),
            "Codex 로그인이 필요해요(로그인이 풀렸거나 처음이에요)");
  // The match depends on case: "HTTP Unauthorized" gives the login text above, while the
  // lower-case word is shown as it stands.
  EXPECT_EQ(codex_error_text(Json::parse(R"({"message":"unauthorized"})")), "unauthorized");
  EXPECT_EQ(codex_error_text(Json::parse(R"({"message":""})")), "Codex 가 오류로 멈췄어요");
  // A value that isn't an object has no message to show and gets the same text as an empty one.
  EXPECT_EQ(codex_error_text(Json("text")), "Codex 가 오류로 멈췄어요");
  std::string korean;
  for (int i = 0; i < 301; ++i) korean += "가";
  // The limit counts characters, not bytes: 가 takes three bytes in UTF-8, so 301 of them are 903
  // bytes and the cut leaves 900. A cut at 300 bytes would keep only 100 characters.
  EXPECT_EQ(codex_error_text(Json{{"message", korean}}), korean.substr(0, 300 * 3));
  // The number and the entry without a path are passed over, and the rest keep their order. A
  // value that isn't a list gives no paths.
  EXPECT_EQ(chat::change_paths(Json::parse(R"([{"path":"a"},3,{"kind":"add"},{"path":"b"}])")),
            (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(chat::change_paths(Json::object()).empty());
}

}  // namespace
}  // namespace tv::test
