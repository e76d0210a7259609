/*
 * Drives the chat and attachment commands by name with JSON arguments, as the page does, and
 * checks both the answer text and the effect behind it. Most calls use the fixture's call(), which
 * blocks until the answer comes; tests of file picking, simultaneous saves and message order
 * dispatch with their own callbacks instead. What reached the agent is read from the fake's log,
 * which other processes and threads fill, so the tests poll it rather than look once.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "chat/chat_fixture.h"
#include "core/ids.h"

namespace tv::test {
namespace {

using Json = nlohmann::ordered_json;

class ChatCommandsTest : public ClaudeChatTest {
 protected:
  // The file picker's scripted result. The relative path and the empty one are there to be
  // dropped, so only the two absolute paths may reach the answer.
  shell::FakeAnswers answers() override {
    shell::FakeAnswers a;
    a.picked = {"/home/me/a.txt", "relative.txt", "", "/home/me/b c.png"};
    return a;
  }
};

TEST_F(ChatCommandsTest, OpenSendListAndCloseThroughTheBridge) {
  EXPECT_EQ(call("chat_list").text, "[]");
  // A null fork counts as not given, unlike the string "yes", which the next test expects to be
  // refused.
  app::Answer opened = call("chat_open", {{"cwd", work().string()}, {"fork", nullptr}, {"agent", "claude"}});
  ASSERT_TRUE(opened.ok) << opened.text;
  Json chat = Json::parse(opened.text);
  std::vector<std::string> keys;
  for (const auto& item : chat.items()) keys.push_back(item.key());
  // ordered_json keeps the order in which the fields were written, so this fixes their order as
  // well as their names.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "agent", "sid", "cwd", "account", "pid", "started", "exited", "busy",
                                            "queued", "activity", "error", "lastEvent", "forkedFrom"}));
  const std::string sid = chat["sid"];

  // An image with null data and only a path is accepted, and the unknown key is ignored. Its path
  // shows up in the message as an attachment line under the text.
  Json image = {{"data", nullptr}, {"mediaType", nullptr}, {"path", (work() / "missing.txt").string()}, {"extra", 1}};
  app::Answer sent = call("chat_send", {{"sessionId", sid}, {"text", "hi"}, {"images", Json::array({image})},
                                        {"files", Json::array()}});
  ASSERT_TRUE(sent.ok) << sent.text;
  EXPECT_EQ(sent.text, "null");
  // The answer to chat_send does not show that the agent has read the message, so the log is
  // polled.
  ASSERT_TRUE(wait_until([&] { return received().size() == 1; }));
  EXPECT_EQ(Json::parse(received()[0])["message"]["content"][0]["text"],
            "hi\n\n첨부 파일:\n- " + (work() / "missing.txt").string());

  Json listed = Json::parse(call("chat_list").text);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["sid"], sid);
  EXPECT_EQ(call("chat_interrupt", {{"sessionId", sid}}).text, "null");
  EXPECT_EQ(call("chat_close", {{"sessionId", sid}}).text, "null");
  // A closed chat stays in the list, with exited set once its process has ended; that happens
  // after chat_close has answered.
  ASSERT_TRUE(wait_until([&] { return Json::parse(call("chat_list").text)[0]["exited"].is_number(); }));
}

TEST_F(ChatCommandsTest, BadArgumentsAreRefusedBeforeAnyWork) {
  // One call with a missing or wrongly typed argument. A fault inside a list is reported under the
  // list's own name: an image whose data is 5 names images, not data.
  struct Case {
    std::string name;
    Json args;
    std::string key;  // the argument the Korean text names
  };
  const std::vector<Case> cases = {
      {"chat_open", Json::object(), "cwd"},
      {"chat_open", {{"cwd", work().string()}, {"fork", "yes"}}, "fork"},
      {"chat_send", {{"sessionId", "s"}, {"text", "t"}, {"images", Json::array()}}, "files"},
      {"chat_send", {{"sessionId", "s"}, {"text", "t"}, {"images", Json::array({1})}, {"files", Json::array()}},
       "images"},
      {"chat_send",
       {{"sessionId", "s"}, {"text", "t"}, {"images", Json::array({{{"data", 5}}})}, {"files", Json::array()}},
       "images"},
      {"chat_send", {{"sessionId", "s"}, {"text", "t"}, {"images", Json::array()}, {"files", Json::array({1})}},
       "files"},
      {"chat_interrupt", Json::object(), "sessionId"},
      {"chat_close", {{"sessionId", 3}}, "sessionId"},
      {"attach_save", {{"name", "a"}}, "data"},
      {"attach_save", {{"name", "a"}, {"data", ""}, {"session", 1}}, "session"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " " + c.args.dump());
    app::Answer a = call(c.name, c.args);
    EXPECT_FALSE(a.ok);
    EXPECT_TRUE(a.text.starts_with("`" + c.name + "` 명령")) << a.text;
    EXPECT_NE(a.text.find("`" + c.key + "` 값이"), std::string::npos) << a.text;
  }
  // No chat was registered and the fake wrote no log, so the refusals came before anything was
  // started.
  EXPECT_TRUE(chat::chat_infos(chat::process_chats()).empty());
  EXPECT_FALSE(fs::exists(work() / "claude-log"));
  // With well-formed arguments the same command gets past the argument check and fails on the
  // unknown session instead.
  EXPECT_EQ(call("chat_send", {{"sessionId", "s"}, {"text", "t"}, {"images", Json::array()}, {"files", Json::array()}})
                .text,
            "대화창에서 연 세션이 아니에요");
  EXPECT_EQ(call("chat_close", {{"sessionId", "s"}}).text, "열려 있는 대화창이 아니에요");
}

TEST_F(ChatCommandsTest, AttachSaveAnswersThePathAndPickFilesThePlainPaths) {
  app::Answer saved = call("attach_save", {{"name", "a.txt"}, {"data", "aGk="}});
  ASSERT_TRUE(saved.ok) << saved.text;
  EXPECT_EQ(read(Json::parse(saved.text).get<std::string>()), "hi");

  // call() would hang here: it blocks this thread, and the picker needs this thread to run the
  // work posted to the shell. The loop below does that between short waits.
  std::promise<app::Answer> answered;
  auto answer = answered.get_future();
  app::dispatch_text_call(app(), "pick_files", "{}", [&](app::Answer a) { answered.set_value(std::move(a)); });
  while (answer.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready) shell().run_posted();
  EXPECT_EQ(answer.get().text, R"(["/home/me/a.txt","/home/me/b c.png"])");
  ASSERT_EQ(shell().record().picks.size(), 1u);
  EXPECT_EQ(shell().record().picks[0].kind, shell::PickKind::Files);
  EXPECT_EQ(shell().record().picks[0].title, "대화에 첨부할 파일");
  EXPECT_TRUE(shell().record().picks[0].start_dir.empty());
}

TEST_F(ChatCommandsTest, SavesOfOneNameAtOnceAllKeepTheirContent) {
  std::vector<std::future<app::Answer>> saves;
  // The callbacks hold a reference to this vector, so it gets its full size up front and is never
  // resized while saves are running.
  std::vector<std::promise<app::Answer>> promises(8);
  for (std::size_t i = 0; i < promises.size(); ++i) {
    saves.push_back(promises[i].get_future());
    // The raw bytes of i serve as content, so the eight files all differ and a lost or mixed-up
    // save shows as fewer than eight distinct contents.
    std::string data = base64_std(std::span(reinterpret_cast<const unsigned char*>(&i), sizeof i));
    app::CommandCall c{"attach_save", {{"name", "image.png"}, {"data", data}}, false,
                       [&promises, i](app::Answer a) { promises[i].set_value(std::move(a)); }};
    ASSERT_TRUE(app::dispatch_command(app(), std::move(c)));
  }
  std::set<std::string> paths;
  for (auto& save : saves) {
    app::Answer a = save.get();
    ASSERT_TRUE(a.ok) << a.text;
    paths.insert(Json::parse(a.text).get<std::string>());
  }
  EXPECT_EQ(paths.size(), 8u);
  std::set<std::string> contents;
  for (const std::string& p : paths) contents.insert(read(p));
  EXPECT_EQ(contents.size(), 8u);
}

// Messages sent one after another without waiting reach the agent in the order they were sent,
// at the page's pace and in bursts.
TEST_F(ChatCommandsTest, MessagesSentWithoutWaitingArriveInTheirOrder) {
  chat::ChatInfo chat = open_ready();
  ASSERT_FALSE(chat.sid.empty());
  const std::string letters = "abcdefghijklmnopqrstuvwxyz0123456789";
  // Atomic because the answers may arrive on other threads while this one is polling.
  std::atomic<int> answered = 0;
  std::atomic<bool> failed = false;
  auto send = [&](const std::string& name, const Json& args) {
    app::dispatch_text_call(app(), name, args.dump(), [&](app::Answer a) {
      // Set before the count goes up, so once answered equals sent, failed holds the result of all
      // those messages.
      if (!a.ok) failed = true;
      ++answered;
    });
  };
  std::string expected;
  int sent = 0;
  for (int run = 0; run < 10; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    for (std::size_t i = 0; i < 200; ++i) {
      // Steps of 7 through 36 characters share no factor with 36, so any 36 messages in a row
      // carry different letters and a swap of near neighbours changes the string. Run 0 begins a,
      // h, o, v; run 1 begins b, i, p, w.
      std::string key(1, letters[(i * 7 + static_cast<std::size_t>(run)) % letters.size()]);
      send("chat_send", {{"sessionId", chat.sid}, {"text", key}, {"images", Json::array()}, {"files", Json::array()}});
      expected += key;
      ++sent;
      // Even runs send at a steady pace, odd runs in one burst.
      if (run % 2 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // sent and expected grow over all runs because the fake's log does too: run 0 waits for 200
    // answers and lines, run 1 for 400, the last for 2000.
    ASSERT_TRUE(wait_until([&] { return answered == sent; }));
    ASSERT_TRUE(wait_until([&] { return received().size() == static_cast<std::size_t>(sent); }));
    std::string arrived;
    for (const std::string& line : received()) arrived += Json::parse(line)["message"]["content"][0]["text"].get<std::string>();
    ASSERT_EQ(arrived, expected);
  }
  EXPECT_FALSE(failed);
}

}  // namespace
}  // namespace tv::test
