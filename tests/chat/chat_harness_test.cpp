// A chat through the harness, the app as it runs with the real dispatcher, against the scripted
// claude: the page's calls go in one line at a time and the answers and events come back.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>

#include "core/core_fixture.h"
#include "platform/child.h"

namespace tv::test {
namespace {

using Json = nlohmann::ordered_json;

class ChatHarnessTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    fs::create_directories(dir_ / "home");
    fs::create_directories(work());
    platform::PipedRequest request;
    request.program = TOLLVANE_HARNESS;
    request.args = {"--data", (dir_ / "data").string()};
    request.env = {{"HOME", (dir_ / "home").string()},
                   {"PATH", std::string(TOLLVANE_FAKE_CLAUDE_DIR) + ":/usr/bin:/bin"},
                   {"CLAUDE_CONFIG_DIR", std::nullopt}};
    request.pipe_stderr = false;
    auto spawned = platform::spawn_piped(request);
    ASSERT_TRUE(spawned.ok()) << spawned.error();
    harness_ = std::move(*spawned);
  }

  void TearDown() override {
    harness_.input.reset();
    if (harness_.process) {
      EXPECT_EQ(harness_.process->wait(), 0);
    }
    TempDirTest::TearDown();
  }

  fs::path work() const { return dir_ / "work"; }

  void send(const std::string& cmd, const Json& args) {
    Json line = {{"cmd", cmd}, {"args", args}};
    ASSERT_TRUE(platform::write_all(harness_.input.get(), line.dump() + "\n").ok());
  }

  // The next line of the harness's output; null at its end.
  Json next_line() {
    while (true) {
      std::size_t feed = pending_.find('\n');
      if (feed != std::string::npos) {
        Json line = Json::parse(pending_.substr(0, feed));
        pending_.erase(0, feed + 1);
        return line;
      }
      std::string piece;
      if (platform::read_or_stop(harness_.output.get(), -1, piece, 65536) != platform::ReadEnd::data) return nullptr;
      pending_ += piece;
    }
  }

  // Reads on until a line matches; keeps the events seen.
  Json until(const std::function<bool(const Json&)>& match) {
    for (Json line = next_line(); !line.is_null(); line = next_line()) {
      if (line.contains("event")) events_.push_back(line);
      if (match(line)) return line;
    }
    return nullptr;
  }

  static bool answer(const Json& line) { return line.contains("ok") || line.contains("err"); }

  platform::PipedChild harness_;
  std::string pending_;
  std::vector<Json> events_;
};

TEST_F(ChatHarnessTest, AChatOpensTakesAMessageAndShowsTheReply) {
  send("chat_open", {{"cwd", work().string()}, {"resume", "sess-1"}, {"account", nullptr}, {"fork", nullptr},
                     {"agent", nullptr}});
  Json opened = until(answer);
  ASSERT_TRUE(opened.contains("ok")) << opened.dump();
  EXPECT_EQ(opened["ok"]["sid"], "sess-1");
  EXPECT_EQ(opened["ok"]["exited"], nullptr);

  send("chat_send", {{"sessionId", "sess-1"}, {"text", "hi"}, {"images", Json::array()}, {"files", Json::array()}});
  Json sent = until(answer);
  EXPECT_EQ(sent, (Json{{"ok", nullptr}}));
  // The fake answers with one turn: the chat works, then rests with no error.
  Json rested = until([](const Json& line) {
    if (line.value("event", "") != "chat://list") return false;
    const Json& chat = line["payload"][0];
    return !chat["busy"].get<bool>() && chat["lastEvent"] > chat["started"];
  });
  ASSERT_FALSE(rested.is_null());
  EXPECT_EQ(rested["payload"][0]["error"], nullptr);
  bool changed = std::any_of(events_.begin(), events_.end(), [](const Json& e) {
    return e["event"] == "chat://changed" && e["payload"] == Json{{"id", 1}, {"sid", "sess-1"}};
  });
  EXPECT_TRUE(changed);
  EXPECT_EQ(read(work() / "claude-log"),
            R"({"type":"user","message":{"role":"user","content":[{"type":"text","text":"hi"}]}})" "\n");

  send("chat_list", Json::object());
  Json listed = until(answer);
  ASSERT_EQ(listed["ok"].size(), 1u);
  send("chat_close", {{"sessionId", "sess-1"}});
  EXPECT_EQ(until(answer), (Json{{"ok", nullptr}}));
}

}  // namespace
}  // namespace tv::test
