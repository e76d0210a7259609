// What the chat launch and the sender do for Codex chats, against the scripted app-server.
#include <gtest/gtest.h>

#include "chat/chat_control.h"
#include "chat/chat_fixture.h"
#include "chat/chat_send.h"
#include "core/sessions.h"

namespace tv::test {
namespace {

using Json = nlohmann::ordered_json;

// One picture serves for all the pasted images, so they can only be told apart by the names they
// are saved under.
const std::string kPng = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";

class ChatCodexTest : public ClaudeChatTest {
 protected:
  // The base SetUp must run first: it remembers the real PATH for TearDown, points PATH at the
  // claude fake and makes work(). Setting PATH before it would be overwritten.
  void SetUp() override {
    ClaudeChatTest::SetUp();
    set_env("PATH", std::string(TOLLVANE_FAKE_CODEX_DIR) + ":/usr/bin:/bin");
  }

  // Writes the fake's steps: the handshake, then one thread request answered with thread thr-1,
  // then the steps in more. It must run before the chat is opened, and thread_method must be the
  // request that the open will make, thread/start or thread/fork.
  void script_codex(const std::string& thread_method, const std::vector<std::string>& more) {
    std::vector<std::string> steps = {
        "expect initialize", R"(reply {"userAgent":"codex"})", "expect initialized", "expect " + thread_method,
        R"(reply {"thread":{"id":"thr-1"},"approvalPolicy":"on-request"})"};
    steps.insert(steps.end(), more.begin(), more.end());
    std::ofstream out(work() / "codex-script", std::ios::trunc);
    for (const std::string& step : steps) out << step << '\n';
  }

  // Parsing does not throw: a line caught half written while a test polls becomes a discarded
  // value instead. With the scripted handshake, index 0 is initialize, 1 is initialized, 2 is the
  // thread request, and later requests follow from 3.
  std::vector<Json> codex_received() {
    std::vector<Json> lines;
    std::istringstream in(read(work() / "codex-log"));
    for (std::string line; std::getline(in, line);) lines.push_back(Json::parse(line, nullptr, false));
    return lines;
  }

  Result<chat::ChatInfo> open_codex(const std::string& resume = "", bool fork = false) {
    chat::ChatOpenArgs args;
    args.agent = "codex";
    args.resume = resume;
    args.fork = fork;
    // Passed on purpose so that a test can show it has no effect: the opened chat reports the
    // default account.
    args.account = "ignored";
    args.version = "0.2.16";
    return open(args);
  }
};

// A session marked as busy is resumed by forking it, so the chat gets the new id thr-1 and keeps
// thr-0 in forkedFrom.
TEST_F(ChatCodexTest, AThreadLiveElsewhereIsForkedAndTheAccountIsAlwaysTheDefault) {
  {
    // The guard lives only in this block, so the session list is unlocked again before the chat is
    // opened.
    auto list = core().sessions.lock();
    std::size_t at = find_or_create_session(*list, "codex", "thr-0", work().string());
    list->items[at].status = SessionStatus::questing;
  }
  script_codex("thread/fork", {});
  auto opened = open_codex("thr-0");
  ASSERT_TRUE(opened.ok()) << opened.error();
  EXPECT_EQ(opened->sid, "thr-1");
  EXPECT_EQ(opened->forkedFrom, "thr-0");
  EXPECT_EQ(opened->account, "기본");
  Json fork = codex_received()[2];
  EXPECT_EQ(fork["params"], (Json{{"threadId", "thr-0"}, {"cwd", work().string()}}));

  // The same checks as for Claude Code come first.
  chat::ChatOpenArgs bad;
  bad.agent = "codex";
  bad.cwd = (work() / "missing").string();
  EXPECT_EQ(open(bad).error(), "폴더를 찾을 수 없어요");
  // The folder has to be valid now, so that the id with a leading dash is what gets refused.
  bad.cwd = work().string();
  bad.resume = "-x";
  EXPECT_EQ(open(bad).error(), "세션 id 가 올바르지 않아요");
  // An open chat of the thread answers again.
  auto again = open_codex("thr-1");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->id, opened->id);
}

TEST_F(ChatCodexTest, PastedImagesAreSavedUnderNamesOfTheirOwnAndSentByPath) {
  // The turn/started notice carries the id t1, which the later interrupt has to name.
  script_codex("thread/start", {"expect turn/start", R"(send {"method":"turn/started","params":{"turn":{"id":"t1"}}})",
                                "expect turn/interrupt"});
  auto opened = open_codex();
  ASSERT_TRUE(opened.ok()) << opened.error();
  chat::ImageIn png;
  png.data = kPng;
  png.mediaType = "image/png";
  // The bytes stay the same and only the declared type changes, so the .jpg ending expected below
  // comes from mediaType, not from the content.
  chat::ImageIn jpeg = png;
  jpeg.mediaType = "image/jpeg";
  chat::ImageIn by_path;
  by_path.path = "/somewhere/shot.webp";
  ASSERT_TRUE(chat::chat_send_message(app(), "thr-1", "see", {png, png, jpeg, by_path}, {"/a.txt"}, false).ok());
  ASSERT_TRUE(wait_until([&] { return codex_received().size() >= 4; }));
  Json turn = codex_received()[3];
  ASSERT_EQ(turn["method"], "turn/start");
  Json input = turn["params"]["input"];
  // Three pasted images, one image given by path and one text make five. The attached file is no
  // item of its own; its path is added to the text.
  ASSERT_EQ(input.size(), 5u);
  std::set<std::string> saved;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(input[i]["type"], "localImage");
    std::string path = input[i]["path"];
    EXPECT_EQ(fs::path(path).parent_path(), data_dir() / "attachments" / "chat-thr-1");
    EXPECT_TRUE(fs::exists(path));
    saved.insert(path);
  }
  EXPECT_EQ(saved.size(), 3u);
  EXPECT_TRUE(std::string(input[2]["path"]).ends_with(".jpg"));
  EXPECT_EQ(input[3], (Json{{"type", "localImage"}, {"path", "/somewhere/shot.webp"}}));
  EXPECT_EQ(input[4], (Json{{"type", "text"}, {"text", "see\n\n첨부 파일:\n- /a.txt"}, {"text_elements", Json::array()}}));
  EXPECT_EQ(turn["params"]["approvalPolicy"], "on-request");

  // The turn id arrives after the send has returned. Interrupting before the chat knows it would
  // leave no t1 to put in the request.
  ASSERT_TRUE(wait_until([&] { return chat::chat_info(chat::process_chats(), opened->id)->turnId.has_value(); }));
  ASSERT_TRUE(chat::chat_interrupt("thr-1").ok());
  ASSERT_TRUE(wait_until([&] { return codex_received().size() >= 5; }));
  EXPECT_EQ(codex_received()[4]["params"], (Json{{"threadId", "thr-1"}, {"turnId", "t1"}}));

  chat::ImageIn broken;
  broken.data = "not base64!";
  EXPECT_EQ(chat::chat_send_message(app(), "thr-1", "x", {broken}, {}, false).error(), "이미지를 읽지 못했어요");
  chat::ImageIn huge;
  // 5,000,004 is a multiple of 4, so this is well-formed base64 for 3,750,003 bytes, and only its
  // size can be the reason for the refusal.
  huge.data = std::string(5000004, 'A');
  EXPECT_EQ(chat::chat_send_message(app(), "thr-1", "x", {huge}, {}, false).error(), "이미지가 너무 커요(한 장 3.5MB까지)");
}

}  // namespace
}  // namespace tv::test
