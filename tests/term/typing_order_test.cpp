// Keys typed into an in-app terminal reach the pty in the order they were pressed, however the
// calls are paced, and a session's interrupt lands after the message sent before it.
#include "term/pty_fixture.h"

#include <atomic>

#include "app/dispatch.h"

namespace tv::test {
namespace {

class TypingOrderTest : public PtyTest {
 protected:
  // Sends the call as the page's bridge does and does not wait for its answer.
  void send(const std::string& name, const Json& args) {
    app::dispatch_text_call(app(), name, args.dump(), [this](app::Answer a) {
      if (!a.ok) failed_ = true;
      ++answered_;
    });
  }

  // Everything the terminal printed after READY.
  std::string typed(std::uint32_t id) {
    std::string all = output(id);
    auto at = all.find("READY");
    return at == std::string::npos ? std::string() : all.substr(at + 5);
  }

  std::atomic<int> answered_ = 0;
  std::atomic<bool> failed_ = false;
};

// 200 keys: letters, digits, punctuation and Hangul, each run shifted so that no two runs match.
std::vector<std::string> keys_of_run(int run) {
  const std::vector<std::string> alphabet = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m",
                                             "n", "o", "p", "q", "r", "s", "t", "u", "v", "w", "x", "y", "z",
                                             "0", "1", "2", "3", "4", "5", "6", "7", "8", "9", " ", ".", "-",
                                             "한", "글", "타", "자"};
  std::vector<std::string> keys;
  for (std::size_t i = 0; i < 200; ++i) keys.push_back(alphabet[(i * 7 + static_cast<std::size_t>(run)) % alphabet.size()]);
  return keys;
}

TEST_F(TypingOrderTest, KeysReachCatInTheOrderTheyWereTyped) {
  std::uint32_t id = open_running("stty raw -echo; printf READY; exec cat");
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(output_has(id, "READY"));
  struct Pace {
    const char* name;
    std::chrono::milliseconds gap;
  };
  // The page's pace and a burst that leaves no gap at all.
  const Pace paces[] = {{"5 ms a key", std::chrono::milliseconds(5)}, {"burst", std::chrono::milliseconds(0)}};
  std::string expected;
  int sent = 0;
  for (const Pace& pace : paces) {
    for (int run = 0; run < 10; ++run) {
      SCOPED_TRACE(std::string(pace.name) + ", run " + std::to_string(run));
      std::string text;
      for (const std::string& key : keys_of_run(run)) {
        send("term_write", Json{{"id", id}, {"data", key}});
        text += key;
        ++sent;
        if (pace.gap.count() > 0) std::this_thread::sleep_for(pace.gap);
      }
      expected += text;
      ASSERT_TRUE(eventually([&] { return answered_ == sent; }));
      ASSERT_TRUE(eventually([&] { return typed(id).size() >= expected.size(); }));
      ASSERT_EQ(typed(id), expected);
    }
  }
  EXPECT_FALSE(failed_);
}

TEST_F(TypingOrderTest, AnInterruptWaitsForTheMessageSentBeforeIt) {
  auto opened = call("term_open", open_args("claude", "abc-123"));  // the fake agent logs its input raw
  ASSERT_TRUE(opened.ok) << opened.text;
  std::uint32_t id = Json::parse(opened.text)["id"];
  ASSERT_TRUE(output_has(id, "READY"));
  send("session_send", Json{{"sessionId", "abc-123"}, {"text", "hello"}});
  send("session_interrupt", Json{{"sessionId", "abc-123"}});
  send("session_send", Json{{"sessionId", "abc-123"}, {"text", "again"}});
  ASSERT_TRUE(eventually([&] { return answered_ == 3; }));
  EXPECT_FALSE(failed_);
  const std::string expected = "hello\r\x1b" "again\r";
  ASSERT_TRUE(eventually([&] { return input_log().size() >= expected.size(); }));  // the agent logs what the pty gives
  EXPECT_EQ(input_log(), expected);
}

}  // namespace
}  // namespace tv::test
