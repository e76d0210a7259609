// The commands of bringing to the front, typing and links, through the dispatcher.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <thread>

#include "app/cmd_front.h"
#include "app/dispatch.h"
#include "appctx/app.h"
#include "core/config.h"
#include "core/core.h"
#include "core/journal.h"
#include "core/scratch_home.h"
#include "core/sessions.h"
#include "platform/desktop.h"
#include "term/pty.h"
#include "platform/platform.h"

namespace tv::app {
namespace {

namespace fs = std::filesystem;

// Sends commands through the real dispatcher to an app on a scratch data folder and a fake handle,
// with no display. DISPLAY and PATH are process-wide, so both are saved here and put back for the
// tests that follow.
class FrontCommandsTest : public test::ScratchHomeTest {
 protected:
  void SetUp() override {
    ScratchHomeTest::SetUp();
    const char* display = std::getenv("DISPLAY");
    // Kept as an optional so that a DISPLAY that was not set stays unset after the test instead of
    // becoming empty.
    display_ = display ? std::optional<std::string>(display) : std::nullopt;
    const char* path = std::getenv("PATH");
    path_ = path ? path : "";
    tv::platform::unset_env("DISPLAY");
    runtime_ = std::make_unique<Runtime>(1, 2);
    core_ = std::make_unique<Core>(dir_ / "data", config_defaults(), Journal{});
    app_ = std::make_unique<App>(App{*core_, fake_.handle(), *runtime_});
  }

  void TearDown() override {
    // The app is built from the core and the runtime, so it goes before them.
    app_.reset();
    core_.reset();
    runtime_.reset();
    if (display_) tv::platform::set_env("DISPLAY", display_->c_str());
    tv::platform::set_env("PATH", path_.c_str());
    ScratchHomeTest::TearDown();
  }

  // Turns the callback of a command into a plain return value by waiting on a promise, whichever
  // thread answers. There is no time limit. The callback refers to the local promise, which works
  // because call does not return before the answer is set; a second answer would throw.
  Answer call(std::string name, json args) {
    std::promise<Answer> answered;
    auto result = answered.get_future();
    CommandCall c{std::move(name), std::move(args), false, [&](Answer a) { answered.set_value(std::move(a)); }};
    EXPECT_TRUE(dispatch_command(*app_, std::move(c)));
    return result.get();
  }

  // The reference is handed out after the lock is gone, so tests finish setting fields through it
  // before they dispatch a command.
  Adventurer& add(const std::string& sid, std::optional<std::uint32_t> pid) {
    auto list = core_->sessions.lock();
    Adventurer& s = list->items[find_or_create_session(*list, "claude", sid, "/w")];
    s.entry = "cli";
    s.pid = pid;
    return s;
  }

  std::size_t events_named(const std::string& name) {
    // Events can be emitted from the runtime's threads, so the record is read under its mutex.
    std::lock_guard lock(fake_.mutex);
    std::size_t n = 0;
    for (const auto& e : fake_.emitted) n += e.event == name ? 1 : 0;
    return n;
  }

  test::FakeApp fake_;
  std::unique_ptr<Runtime> runtime_;
  std::unique_ptr<Core> core_;
  std::unique_ptr<App> app_;
  std::optional<std::string> display_;
  std::string path_;
};

TEST_F(FrontCommandsTest, OpenUrlOpensOnlyAllowedLinks) {
  fs::create_directories(dir_ / "bin");
  fs::path opener = dir_ / "bin" / "xdg-open";
  write(opener, "#!/bin/sh\nprintf '%s' \"$1\" > \"" + (dir_ / "opened.tmp").string() + "\"\nmv \"" +
                    (dir_ / "opened.tmp").string() + "\" \"" + (dir_ / "opened").string() + "\"\n");
  ::chmod(opener.c_str(), 0755);
  // The scratch folder comes first, so this xdg-open is found before an installed one. The system
  // folders stay because the script needs mv.
  tv::platform::set_env("PATH", ((dir_ / "bin").string() + ":/usr/bin:/bin").c_str());

  // Close misses of the address accepted below: one lacks the slash after the host, the other has
  // a space in its path.
  for (const char* url : {"https://github.com", "https://github.com/a b"}) {
    Answer refused = call("open_url", {{"url", url}});
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.text, "GitHub·톨바네 홈페이지·Claude 앱 대화 주소만 열 수 있어요");
  }
  Answer mistyped = call("open_url", {{"url", 5}});
  EXPECT_FALSE(mistyped.ok);
  EXPECT_FALSE(fs::exists(dir_ / "opened"));

  Answer opened = call("open_url", {{"url", "https://github.com/"}});
  EXPECT_TRUE(opened.ok) << opened.text;
  EXPECT_EQ(opened.text, "null");
  // The answer can arrive before the opener has finished, so the file is polled for up to 20
  // seconds.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!fs::exists(dir_ / "opened") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(read(dir_ / "opened"), "https://github.com/");
}

// Looking at a session counts as seeing it even when no window is found: the command fails, yet
// the mark goes and one state event is sent.
TEST_F(FrontCommandsTest, FocusSessionWithoutADisplayFindsNoWindowButClearsTheMark) {
  add("s1", 4242).unseen = true;
  Answer answer = call("focus_session", {{"sessionId", "s1"}});
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.text, "이 세션의 창을 찾지 못했어요 — 창이 닫혔거나 이 화면에 없는 창일 수 있어요");
  EXPECT_FALSE(core_->sessions.lock()->items.front().unseen);
  EXPECT_EQ(events_named("quarn://state"), 1u);

  Answer missing = call("focus_session", {{"sessionId", "nope"}});
  EXPECT_EQ(missing.text, "세션을 찾지 못했어요");
  Answer mistyped = call("focus_session", {{"sessionId", 1}});
  EXPECT_FALSE(mistyped.ok);
}

TEST_F(FrontCommandsTest, SessionTypeHoldsTextWhileTheSessionWaitsButNotTheKey) {
  Adventurer& s = add("s1", 4242);
  s.terminalWait = true;
  // With typing also refused, the two messages tell which check stopped a call: the waiting one
  // for text, the session's own for a key.
  s.canType = false;
  Answer text = call("session_type", {{"sessionId", "s1"}, {"text", "hi"}, {"key", nullptr}});
  EXPECT_FALSE(text.ok);
  EXPECT_EQ(text.text, "지금 이 세션에 권한 창·질문이 떠 있어요 — 먼저 결재하거나 답한 뒤에 보내 주세요");
  // The key passes the waiting check and meets the session's own refusal.
  Answer key = call("session_type", {{"sessionId", "s1"}, {"text", ""}, {"key", "esc"}});
  EXPECT_FALSE(key.ok);
  EXPECT_EQ(key.text, "이 세션에는 여기서 보낼 수 없어요");
  // text is required even beside a key. Leaving it out fails with a different message, before the
  // session is asked.
  Answer no_text = call("session_type", {{"sessionId", "s1"}, {"key", "esc"}});
  EXPECT_FALSE(no_text.ok);
  EXPECT_NE(no_text.text, "이 세션에는 여기서 보낼 수 없어요");
}

// An in-app shell terminal running `cat -v` into a file, as an agent started from that shell.
class InAppTerminalTest : public FrontCommandsTest {
 protected:
  void SetUp() override {
    FrontCommandsTest::SetUp();
    tv::platform::set_env("SHELL", "/bin/bash");
    term::TermOpenArgs args;
    args.cwd = dir_.string();
    args.kind = "shell";
    auto opened = term::term_open(*app_, args);
    ASSERT_TRUE(opened.ok()) << opened.error();
    id_ = (*opened)["id"].get<std::uint32_t>();
    shell_pid_ = (*opened)["pid"].get<std::uint32_t>();
    // The carriage return is what Enter sends. cat -v writes control bytes in visible form, so an
    // escape that gets through shows up as ^[ in the file.
    ASSERT_TRUE(term::term_write_bytes(terms(), id_, "cat -v > '" + out().string() + "'\r").ok());
    // This process stands in for the agent, so the tests give its pid to their session. It must be
    // reading in the foreground before anything is typed.
    cat_pid_ = wait_for_child_of(shell_pid_);
    ASSERT_NE(cat_pid_, 0u);
  }

  term::Terms& terms() { return term::terms_state(*app_); }
  fs::path out() const { return dir_ / "typed.txt"; }

  // Polls for up to 20 seconds and returns 0 if nothing fits, which SetUp asserts against. Between
  // fork and exec the child still bears the shell's name, so the name must be cat, and the process
  // must also hold the terminal's foreground.
  static std::uint32_t wait_for_child_of(std::uint32_t parent) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      for (const auto& [pid, ppid] : term::process_parents()) {
        if (ppid == parent && fs::exists("/proc/" + std::to_string(pid)) &&
            read("/proc/" + std::to_string(pid) + "/comm") == "cat\n" && platform::in_terminal_foreground(pid)) {
          return pid;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
  }

  // Returns as soon as the file equals wanted. After 20 seconds it returns what is there, so the
  // caller's comparison shows the difference.
  std::string wait_for_output(const std::string& wanted) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::string text;
    while (std::chrono::steady_clock::now() < deadline) {
      text = read(out());
      if (text == wanted) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return text;
  }

  std::uint32_t id_ = 0;
  std::uint32_t shell_pid_ = 0;
  std::uint32_t cat_pid_ = 0;
};

TEST_F(InAppTerminalTest, SessionTypeReachesTheTerminalsPty) {
  Adventurer& s = add("s1", cat_pid_);
  s.canType = true;
  // The text carries the sequence that ends a bracketed paste, which could break out of the paste.
  // The output has [201~ without ^[, so the escape byte was removed, and the newline shows that
  // Enter followed the text.
  Answer typed = call("session_type", {{"sessionId", "s1"}, {"text", "hi\x1b[201~"}, {"key", nullptr}});
  ASSERT_TRUE(typed.ok) << typed.text;
  EXPECT_EQ(wait_for_output("hi[201~\n"), "hi[201~\n");
  Answer esc = call("session_type", {{"sessionId", "s1"}, {"text", ""}, {"key", "esc"}});
  ASSERT_TRUE(esc.ok) << esc.text;
  // The escape key is sent without Enter, and the terminal hands cat whole lines. It therefore
  // shows up in the file once this text and its Enter complete the line, as ^[x.
  ASSERT_TRUE(call("session_type", {{"sessionId", "s1"}, {"text", "x"}}).ok);
  EXPECT_EQ(wait_for_output("hi[201~\n^[x\n"), "hi[201~\n^[x\n");
}

// cat holds the foreground, so the shell is not the one reading input. Typing is refused even
// though canType is set; otherwise the text would land in cat, or run as a command at a prompt.
TEST_F(InAppTerminalTest, TheShellItselfIsNeverTypedInto) {
  Adventurer& s = add("shell", shell_pid_);
  s.canType = true;
  Answer typed = call("session_type", {{"sessionId", "shell"}, {"text", "touch oops"}});
  EXPECT_FALSE(typed.ok);
  EXPECT_EQ(typed.text, "그 터미널에서 에이전트가 지금 입력을 받고 있지 않아요 — 앱 안 터미널에서 확인해 주세요");
}

TEST_F(InAppTerminalTest, FocusSessionShowsTheAppAndTheTerminal) {
  add("s1", cat_pid_).unseen = true;
  Answer answer = call("focus_session", {{"sessionId", "s1"}});
  ASSERT_TRUE(answer.ok) << answer.text;
  // Answers are JSON text, so the string keeps its quotes. It succeeds without a display because
  // the session's terminal is inside the app.
  EXPECT_EQ(answer.text, "\"window\"");
  EXPECT_FALSE(core_->sessions.lock()->items.front().unseen);
  std::lock_guard lock(fake_.mutex);
  std::vector<std::string> seen;
  for (const auto& e : fake_.emitted) {
    if (e.event == "quarn://visible" || e.event == "term://focus") seen.push_back(e.event + " " + e.payload);
  }
  // The order matters: the app is shown first, then the terminal is named by its id, not by a pid.
  // Other events, such as the state change for the cleared mark, are filtered out above.
  EXPECT_EQ(seen, (std::vector<std::string>{"quarn://visible true", "term://focus {\"id\":" + std::to_string(id_) + "}"}));
}

}  // namespace
}  // namespace tv::app
