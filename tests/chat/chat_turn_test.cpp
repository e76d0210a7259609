/*
 * Follows a chat through its turns, from sending a message to the result, an interrupt, a close or
 * the child's death. The fixture tests give the fake claude a script of steps, and go releases the
 * wait step of the same name, so a state holds still while it is checked. The child's output
 * reaches the record in the background, which is why changes are awaited with wait_until. A sent
 * message counts as queued until an init line takes it up, and a result line ends the turn. The
 * last tests apply the text, message, error and pruning functions to plain values without a child.
 */
#include <gtest/gtest.h>

#include <regex>

#include "chat/chat_control.h"
#include "chat/chat_fixture.h"
#include "chat/chat_send.h"
#include "chat/claude_chat.h"
#include "core/ids.h"

namespace tv::test {
namespace {

using Json = nlohmann::ordered_json;

// Image data as the page hands it over, already in base64. The tests expect the same characters in
// the line the child reads.
const std::string kPng = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";

// The content goes in as given, so a test can also pass blocks that lack a name or a text.
std::string assistant_line(const Json& content) {
  return Json{{"type", "assistant"}, {"message", {{"role", "assistant"}, {"content", content}}}}.dump();
}

// Starts a turn: it takes one message off the queue and sets the activity to thinking.
const std::string kInit = R"({"type":"system","subtype":"init","session_id":"s"})";
// Ends a turn without an error: the activity is cleared, and the chat rests unless messages are
// still queued.
const std::string kSuccess = R"({"type":"result","subtype":"success","is_error":false,"result":"done"})";

class ChatTurnTest : public ClaudeChatTest {
 protected:
  Status send(const std::string& sid, const std::string& text, std::vector<chat::ImageIn> images = {},
              std::vector<std::string> files = {}, bool from_team = false) {
    return chat::chat_send_message(app(), sid, text, images, files, from_team);
  }

  // Reads the record anew on each call, so it can be used inside wait_until. Passing nullopt asks
  // for no activity at all.
  bool activity_is(std::uint32_t id, std::optional<std::string> activity) { return info(id).activity == activity; }
};

TEST_F(ChatTurnTest, SendWithAnImageWritesOneUserLineAndTheTurnMovesTheChat) {
  // The child reads the message first and then stops before each line it emits, so the activities
  // for sending, thinking and the tool can be seen one after another.
  script({"read", "wait go1", "emit " + kInit, "wait go2",
          "emit " + assistant_line(Json::array({{{"type", "tool_use"}, {"name", "Bash"}, {"input", Json::object()}}})),
          "wait go3", "emit " + kSuccess});
  chat::ChatInfo chat = open_ready();
  chat::ImageIn png;
  png.data = kPng;
  png.mediaType = "image/png";
  ASSERT_TRUE(send(chat.sid, "  hi ", {png}).ok());
  EXPECT_TRUE(info(chat.id).busy);
  // Still counted, because the child has read the line at most but has not yet answered with init;
  // after go1 the count is 0.
  EXPECT_EQ(info(chat.id).queued, 1u);
  EXPECT_TRUE(activity_is(chat.id, "보내는 중"));
  ASSERT_TRUE(wait_until([&] { return received().size() == 1; }));
  // The image block comes before the text, and "  hi " is trimmed to "hi". The line is compared as
  // text, so the order of the keys matters as well.
  EXPECT_EQ(received()[0], R"({"type":"user","message":{"role":"user","content":[{"type":"image","source":{"type":"base64","media_type":"image/png","data":")" +
                               kPng + R"("}},{"type":"text","text":"hi"}]}})");

  go("go1");
  ASSERT_TRUE(wait_until([&] { return activity_is(chat.id, "생각하는 중"); }));
  EXPECT_EQ(info(chat.id).queued, 0u);
  go("go2");
  ASSERT_TRUE(wait_until([&] { return activity_is(chat.id, "Bash"); }));
  go("go3");
  ASSERT_TRUE(wait_until([&] { return !info(chat.id).busy; }));
  EXPECT_EQ(info(chat.id).activity, std::nullopt);
  EXPECT_EQ(info(chat.id).error, std::nullopt);
  EXPECT_GE(info(chat.id).lastEvent, chat.started);
  EXPECT_FALSE(events("chat://changed").empty());
  EXPECT_EQ(events("chat://changed").back(), R"({"id":)" + std::to_string(chat.id) + R"(,"sid":")" + chat.sid + R"("})");
}

// The count of queued messages goes 1, 0 for the first turn, then 2 after two more sends, then 1
// and 0 as each further init takes one. After each result the chat stays busy while the count is
// above 0, and it rests only after the third.
TEST_F(ChatTurnTest, MessagesSentDuringATurnWaitInTheQueue) {
  script({"read", "emit " + kInit, "wait second", "read", "read", "emit " + kSuccess, "wait third", "emit " + kInit,
          "emit " + kSuccess, "wait last", "emit " + kInit, "emit " + kSuccess});
  chat::ChatInfo chat = open_ready();
  ASSERT_TRUE(send(chat.sid, "one").ok());
  ASSERT_TRUE(wait_until([&] { return activity_is(chat.id, "생각하는 중"); }));
  ASSERT_TRUE(send(chat.sid, "two").ok());
  ASSERT_TRUE(send(chat.sid, "three").ok());
  // The child has not read these two lines yet: a message is counted when it is sent, not when it
  // is read.
  EXPECT_EQ(info(chat.id).queued, 2u);
  go("second");
  // The missing activity is the sign that the first result has arrived; three received lines alone
  // would only show that the child has read everything.
  ASSERT_TRUE(wait_until([&] { return received().size() == 3 && !info(chat.id).activity; }));
  EXPECT_TRUE(info(chat.id).busy);
  EXPECT_EQ(info(chat.id).queued, 2u);
  go("third");
  // Both conditions are needed: the count drops to 1 at the second init, but only the result that
  // follows clears the activity.
  ASSERT_TRUE(wait_until([&] { return info(chat.id).queued == 1 && !info(chat.id).activity; }));
  EXPECT_TRUE(info(chat.id).busy);
  go("last");
  ASSERT_TRUE(wait_until([&] { return !info(chat.id).busy; }));
  EXPECT_EQ(info(chat.id).queued, 0u);
}

TEST_F(ChatTurnTest, InterruptWritesTheControlRequestAndTheTurnEndsWithoutError) {
  // The three reads take the interrupt sent while idle, the message, and the interrupt of the
  // running turn, in that order.
  script({"read", "read", "emit " + kInit, "read",
          R"(emit {"type":"result","subtype":"error_during_execution","is_error":true})"});
  chat::ChatInfo chat = open_ready();
  // Idle: written, but nothing is marked.
  ASSERT_TRUE(chat::chat_interrupt(chat.sid).ok());
  // A mark left here would belong to no turn and would hide the error of the next one, since the
  // result of an interrupted turn does not set the error.
  EXPECT_FALSE(info(chat.id).interrupted);
  ASSERT_TRUE(send(chat.sid, "work").ok());
  ASSERT_TRUE(wait_until([&] { return activity_is(chat.id, "생각하는 중"); }));
  // The script answers the moment it reads the request: the turn may end before the call returns.
  ASSERT_TRUE(chat::chat_interrupt(chat.sid).ok());
  ASSERT_TRUE(wait_until([&] { return !info(chat.id).busy; }));
  // The result said is_error, but it answers an interrupt, so no error is shown, and the mark is
  // taken away with it.
  EXPECT_EQ(info(chat.id).error, std::nullopt);
  EXPECT_FALSE(info(chat.id).interrupted);

  std::vector<std::string> lines = received();
  ASSERT_EQ(lines.size(), 3u);
  const std::regex control(R"(\{"type":"control_request","request_id":"tv-int-[0-9]+","request":\{"subtype":"interrupt"\}\})");
  EXPECT_TRUE(std::regex_match(lines[0], control)) << lines[0];
  EXPECT_TRUE(std::regex_match(lines[2], control)) << lines[2];
  // The line depends on the number alone: the same number gives the same text.
  EXPECT_EQ(chat::claude_interrupt_line(42), chat::claude_interrupt_line(42));

  EXPECT_EQ(chat::chat_interrupt("nobody").error(), "대화창에서 연 세션이 아니에요");
}

TEST_F(ChatTurnTest, CloseEndsAChildThatIgnoresTheEndOfItsInput) {
  // The child ignores both gentle ways of ending it, the end of its input and the termination
  // signal, so only a forced kill is left.
  script({"ignore-term", "ignore-eof"});
  chat::ChatInfo chat = open_ready();
  ASSERT_TRUE(wait_until([&] { return fs::exists(work() / "claude-pid"); }));
  const int pid = fake_pid();
  ASSERT_TRUE(chat::chat_close(app().handle, chat.sid).ok());
  // Still running and listed as live: the grace has only begun.
  EXPECT_FALSE(info(chat.id).exited);
  EXPECT_FALSE(process_gone(pid));
  // Closing bars writing at once, although the process still runs and exited is not set yet.
  EXPECT_EQ(chat::chat_write_line(chat::process_chats(), chat.id, "{}").error(),
            "이미 끝난 대화창이에요 — 다시 이어 열어 주세요");
  ASSERT_TRUE(wait_until([&] { return info(chat.id).exited.has_value(); }));
  EXPECT_TRUE(process_gone(pid));
  // By the usual convention a death by signal is 128 plus its number, and a kill is signal 9: 128
  // + 9 = 137.
  EXPECT_EQ(info(chat.id).error, "Claude Code 가 멈췄어요(코드 137)");
  // The ended chat's record can still be read by its number, but its session no longer leads to
  // it, so a second close is refused.
  EXPECT_EQ(chat::chat_for_session(chat::process_chats(), chat.sid), std::nullopt);
  EXPECT_EQ(chat::chat_close(app().handle, chat.sid).error(), "열려 있는 대화창이 아니에요");
  EXPECT_TRUE(shell().wait_for_event("chat://changed", chat.sid));
}

// The counterpart to the forced end: the child leaves once its input is closed, and an end that
// was asked for is not reported as a failure.
TEST_F(ChatTurnTest, AChildThatEndsOnItsOwnAfterCloseShowsNoError) {
  chat::ChatInfo chat = open_ready();
  ASSERT_TRUE(chat::chat_close(app().handle, chat.sid).ok());
  ASSERT_TRUE(wait_until([&] { return info(chat.id).exited.has_value(); }));
  EXPECT_EQ(info(chat.id).error, std::nullopt);
  EXPECT_FALSE(info(chat.id).busy);
}

// Lines that cannot be used must neither stop the reading nor change the record. The tool line
// stands between them: its activity appears only if reading went on past the lines before it, and
// it must outlast the ones after it. Of the error stream the last line that is not blank is shown.
TEST_F(ChatTurnTest, GarbageIsPassedOverAndADeathMidTurnShowsTheErrorStream) {
  script({"read", "emit " + kInit, "emit not json", "raw-hex 7b2274797065223a22ff227d", "long 40000000",
          "emit " + assistant_line(Json::array({{{"type", "tool_use"}, {"name", "Read"}}})), "emit [1,2]",
          R"(emit {"type":"other"})", "wait die", "stderr first problem", "stderr last words", "stderr   ",
          "exit 3"});
  chat::ChatInfo chat = open_ready();
  ASSERT_TRUE(send(chat.sid, "go").ok());
  ASSERT_TRUE(wait_until([&] { return activity_is(chat.id, "Read"); }));
  // Neither the unusable lines nor the unknown message type ended the turn.
  EXPECT_TRUE(info(chat.id).busy);
  go("die");
  // The child dies without a result line, so it is the exit that has to clear busy and the
  // activity.
  ASSERT_TRUE(wait_until([&] { return info(chat.id).exited.has_value(); }));
  EXPECT_FALSE(info(chat.id).busy);
  EXPECT_EQ(info(chat.id).activity, std::nullopt);
  EXPECT_EQ(info(chat.id).error, "last words");
  EXPECT_EQ(send(chat.sid, "again").error(), "대화창에서 연 세션이 아니에요");
}

// With nothing on the error stream the exit code is the only thing left to show.
TEST_F(ChatTurnTest, AFailureExitWithoutErrorTextNamesItsCode) {
  script({"exit 2"});
  chat::ChatInfo chat = open_ready();
  ASSERT_TRUE(wait_until([&] { return info(chat.id).exited.has_value(); }));
  EXPECT_EQ(info(chat.id).error, "Claude Code 가 멈췄어요(코드 2)");
}

TEST_F(ChatTurnTest, SendRefusalsLeaveTheChatAndTheChildUntouched) {
  chat::ChatInfo chat = open_ready();
  chat::ImageIn png;
  png.data = kPng;
  png.mediaType = "image/png";
  chat::ImageIn untyped;
  untyped.data = kPng;
  chat::ImageIn bmp = png;
  bmp.mediaType = "image/bmp";
  chat::ImageIn huge;
  // One character over the limit: 5,000,002 characters of base64 stand for 3,750,001 whole bytes,
  // one more than allowed.
  huge.data = std::string(5000002, 'A');
  huge.mediaType = "image/png";
  struct Case {
    std::string name;
    std::string sid;
    std::string text;
    std::vector<chat::ImageIn> images;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"eleven images", chat.sid, "hi", std::vector<chat::ImageIn>(11, png), "이미지는 한 번에 10장까지 보낼 수 있어요"},
      {"no media type", chat.sid, "hi", {untyped}, "PNG·JPEG·GIF·WebP 이미지만 보낼 수 있어요"},
      {"bmp", chat.sid, "hi", {bmp}, "PNG·JPEG·GIF·WebP 이미지만 보낼 수 있어요"},
      {"too large", chat.sid, "hi", {huge}, "이미지가 너무 커요(한 장 3.5MB까지)"},
      {"only spaces", chat.sid, " \n ", {}, "보낼 말이 비어 있어요"},
      {"no chat", "other", "hi", {}, "대화창에서 연 세션이 아니에요"},
  };
  // All refusals but the last use the open chat, so a refusal that came too late would show up in
  // its record below.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Status sent = send(c.sid, c.text, c.images);
    ASSERT_FALSE(sent.ok());
    EXPECT_EQ(sent.error(), c.error);
  }
  // The checks come before the message is counted, so a refused one leaves neither a busy chat nor
  // a queued message behind.
  EXPECT_FALSE(info(chat.id).busy);
  EXPECT_EQ(info(chat.id).queued, 0u);

  // The largest inline image passes: 5,000,001 characters are 3,750,000 bytes.
  chat::ImageIn largest = huge;
  largest.data = std::string(5000001, 'A');
  // Blank text is accepted when an image goes with it. No text block is written then, so the
  // content has a single entry.
  ASSERT_TRUE(send(chat.sid, " ", {largest}).ok());
  ASSERT_TRUE(wait_until([&] { return received().size() == 1; }));
  Json line = Json::parse(received()[0]);
  ASSERT_EQ(line["message"]["content"].size(), 1u);
  EXPECT_EQ(line["message"]["content"][0]["type"], "image");
}

TEST_F(ChatTurnTest, ImagePathsAndFilesAreReadOrNamedAndNeverForAnotherPc) {
  chat::ChatInfo chat = open_ready();
  write(work() / "small.PNG", "png-bytes");
  // One byte over the 3,750,000 that may be sent inline. An image on disk that is too large is not
  // refused; it is named in the text for the child to read.
  write(work() / "big.png", std::string(3750001, 'p'));
  write(work() / "notes.txt", "text");
  // Gives only a path, without data or media type, so the type has to come from the file's name;
  // small.PNG shows that its letter case does not matter.
  auto image_at = [](const fs::path& path) {
    chat::ImageIn image;
    image.path = path.string();
    return image;
  };
  // Each image meets a different fate: the first is sent inline, the large one and the text file
  // are listed by path, and the empty one is dropped.
  std::vector<chat::ImageIn> images = {image_at(work() / "small.PNG"), image_at(work() / "big.png"),
                                       image_at(work() / "notes.txt"), chat::ImageIn{}};
  ASSERT_TRUE(send(chat.sid, "look", images, {"/tmp/a.rs", "   "}).ok());
  ASSERT_TRUE(wait_until([&] { return received().size() == 1; }));
  Json content = Json::parse(received()[0])["message"]["content"];
  ASSERT_EQ(content.size(), 2u);
  EXPECT_EQ(content[0]["source"]["media_type"], "image/png");
  EXPECT_EQ(content[0]["source"]["data"], base64_std(std::span(reinterpret_cast<const unsigned char*>("png-bytes"), 9)));
  // The given files are listed first, then the images that could not go inline. The blank file
  // name is dropped, while /tmp/a.rs is listed without the test having created it.
  EXPECT_EQ(content[1]["text"], "look\n\n첨부 파일:\n- /tmp/a.rs\n- " + (work() / "big.png").string() + "\n- " +
                                    (work() / "notes.txt").string());

  // From another PC: the inline image only; no path of this PC is read or named.
  chat::ImageIn png;
  png.data = kPng;
  png.mediaType = "image/png";
  ASSERT_TRUE(send(chat.sid, "team", {image_at(work() / "small.PNG"), png}, {"/etc/passwd"}, true).ok());
  ASSERT_TRUE(wait_until([&] { return received().size() == 2; }));
  content = Json::parse(received()[1])["message"]["content"];
  ASSERT_EQ(content.size(), 2u);
  EXPECT_EQ(content[0]["source"]["data"], kPng);
  EXPECT_EQ(content[1]["text"], "team");
  // Once the paths are left out nothing remains to send, so this fails just as an empty message
  // does.
  EXPECT_EQ(send(chat.sid, "", {image_at(work() / "small.PNG")}, {"/etc/passwd"}, true).error(), "보낼 말이 비어 있어요");
}

// The text is trimmed before the list is added. Blank text with files gets a request to read them
// as its heading, and with no files the outcome is empty, which sending refuses unless there is an
// image.
TEST(ChatMessageText, FilesAreListedUnderTheText) {
  EXPECT_EQ(chat::compose_message_text("  hi  ", {}), "hi");
  EXPECT_EQ(chat::compose_message_text("hi", {"/a", "/b"}), "hi\n\n첨부 파일:\n- /a\n- /b");
  EXPECT_EQ(chat::compose_message_text(" ", {"/a"}), "첨부한 파일을 읽어 주세요:\n- /a");
  EXPECT_EQ(chat::compose_message_text("", {}), "");
}

TEST(ClaudeMessages, EachMessageMovesTheRecordAsTheTableSays) {
  auto message = [](const std::string& text) { return Json::parse(text); };
  struct Case {
    std::string name;
    chat::ChatInfo before;
    std::string line;
    // The value apply_claude_message must return. The row for a user line shows that it can be
    // true while the chat stays at rest.
    bool changed;
    std::function<void(const chat::ChatInfo&)> check;
  };
  chat::ChatInfo idle;
  // A message has been sent but not taken up yet, and the error of an earlier turn is still shown.
  chat::ChatInfo sent;
  sent.busy = true;
  sent.queued = 1;
  sent.activity = "보내는 중";
  sent.error = "old";
  // The turn is running and has been interrupted, so the same record also serves the row about an
  // error after an interrupt.
  chat::ChatInfo working = sent;
  working.queued = 0;
  working.interrupted = true;
  // For assistant lines the last tool use decides the activity, even with text after it. If that
  // tool use has no name, an earlier tool's name is not used instead, and the text after it gives
  // the answering activity.
  const std::vector<Case> cases = {
      {"tool use before a text block", working,
       assistant_line(Json::array({{{"type", "tool_use"}, {"name", "Bash"}}, {{"type", "text"}, {"text", "x"}}})), true,
       [](const chat::ChatInfo& i) { EXPECT_EQ(i.activity, "Bash"); }},
      {"last tool use without a name", working,
       assistant_line(Json::array({{{"type", "tool_use"}, {"name", "Read"}}, {{"type", "tool_use"}}, {{"type", "text"}}})),
       true, [](const chat::ChatInfo& i) { EXPECT_EQ(i.activity, "답하는 중"); }},
      {"thinking only", working, assistant_line(Json::array({{{"type", "thinking"}}})), true,
       [](const chat::ChatInfo& i) { EXPECT_EQ(i.activity, "생각하는 중"); }},
      {"no content", working, R"({"type":"assistant"})", true,
       [](const chat::ChatInfo& i) { EXPECT_EQ(i.activity, "생각하는 중"); }},
      {"init", sent, kInit, true,
       [](const chat::ChatInfo& i) {
         EXPECT_TRUE(i.busy);
         EXPECT_EQ(i.queued, 0u);
         // A new turn wipes the old error; the row for success shows that a good result does not.
         EXPECT_EQ(i.error, std::nullopt);
         EXPECT_EQ(i.activity, "생각하는 중");
       }},
      {"init at zero queued", idle, kInit, true, [](const chat::ChatInfo& i) { EXPECT_EQ(i.queued, 0u); }},
      {"other system", sent, R"({"type":"system","subtype":"compact"})", false,
       [](const chat::ChatInfo& i) { EXPECT_EQ(i.activity, "보내는 중"); }},
      {"success keeps an older error", sent, kSuccess, true,
       [](const chat::ChatInfo& i) {
         EXPECT_TRUE(i.busy);  // one still queued
         EXPECT_EQ(i.error, "old");
         EXPECT_EQ(i.activity, std::nullopt);
       }},
      {"error subtype words", idle, R"({"type":"result","subtype":"error_max_turns"})", true,
       [](const chat::ChatInfo& i) {
         // Without a result text the error is made from the subtype, with spaces for underscores.
         // The line has no is_error, so the subtype alone makes it an error.
         EXPECT_EQ(i.error, "error max turns");
         EXPECT_FALSE(i.busy);
       }},
      {"error with its text", idle, R"({"type":"result","subtype":"success","is_error":true,"result":"API 오류"})", true,
       [](const chat::ChatInfo& i) { EXPECT_EQ(i.error, "API 오류"); }},
      {"error after an interrupt", working, R"({"type":"result","subtype":"error_during_execution","is_error":true})",
       true,
       [](const chat::ChatInfo& i) {
         // The older error stays: an interrupted turn neither sets a new one nor clears the one
         // before.
         EXPECT_EQ(i.error, "old");
         EXPECT_FALSE(i.interrupted);
       }},
      {"long error", idle, Json{{"type", "result"}, {"is_error", true}, {"result", std::string(500, 'e')}}.dump(), true,
       [](const chat::ChatInfo& i) { EXPECT_EQ(i.error, std::string(300, 'e')); }},
      {"user", idle, R"({"type":"user"})", true, [](const chat::ChatInfo& i) { EXPECT_FALSE(i.busy); }},
      {"unknown", idle, R"({"type":"stream_event"})", false, [](const chat::ChatInfo&) {}},
      {"not an object", idle, "[]", false, [](const chat::ChatInfo&) {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Works on a copy, because several rows start from the same record.
    chat::ChatInfo record = c.before;
    EXPECT_EQ(chat::apply_claude_message(record, message(c.line)), c.changed);
    c.check(record);
  }
}

TEST(ClaudeErrorStream, TailAndExitErrors) {
  std::string tail;
  // In all 1999 + 3 + 1 = 2003 bytes go in and at most 2000 may stay. The newest text has to
  // survive, since the exit error is taken from the last line.
  chat::append_stderr_tail(tail, std::string(1999, 'a'));
  chat::append_stderr_tail(tail, "한");  // three bytes: the cut falls inside the next character
  chat::append_stderr_tail(tail, "b");
  EXPECT_LE(tail.size(), 2000u);
  // valid_utf8 giving the text back unchanged shows that the cut left no broken character.
  EXPECT_EQ(valid_utf8(tail), tail);
  EXPECT_TRUE(tail.ends_with("한b"));

  // The last line with something in it wins, without its carriage return, and it is cut to 300
  // characters. If all lines are blank the code is named, negative ones included.
  EXPECT_EQ(chat::claude_exit_error("one\r\ntwo\r\n  \n", 1), "two");
  EXPECT_EQ(chat::claude_exit_error(std::string(500, 'x') + "\n", 1), std::string(300, 'x'));
  EXPECT_EQ(chat::claude_exit_error(" \n\n", -3), "Claude Code 가 멈췄어요(코드 -3)");
}

// Nine of the ten chats have ended and eight may stay, so one goes: number 9, which ended at 1000,
// before number 1 at 1001. The end time decides, not the id, and the removed chats are handed
// back.
TEST(ClaudeExitedChats, TheOldestEndedChatsGoFirst) {
  std::map<std::uint32_t, chat::Chat> chats;
  for (std::uint32_t id = 1; id <= 10; ++id) {
    chat::Chat c;
    c.info.id = id;
    if (id != 5) c.info.exited = 1000 + (id == 9 ? 0 : id);  // 9 ended first
    chats.emplace(id, c);
  }
  std::vector<chat::Chat> removed = chat::prune_exited_chats(chats, 8);
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(removed[0].info.id, 9u);
  // Eight ended chats and number 5 are left; a running chat neither counts toward the eight nor is
  // removed.
  EXPECT_EQ(chats.size(), 9u);
  EXPECT_TRUE(chats.count(5));
  EXPECT_TRUE(chat::prune_exited_chats(chats, 8).empty());
}

}  // namespace
}  // namespace tv::test
