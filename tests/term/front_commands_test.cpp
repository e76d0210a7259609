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

namespace tv::app {
namespace {

namespace fs = std::filesystem;

class FrontCommandsTest : public test::ScratchHomeTest {
 protected:
  void SetUp() override {
    ScratchHomeTest::SetUp();
    const char* display = std::getenv("DISPLAY");
    display_ = display ? std::optional<std::string>(display) : std::nullopt;
    const char* path = std::getenv("PATH");
    path_ = path ? path : "";
    ::unsetenv("DISPLAY");
    runtime_ = std::make_unique<Runtime>(1, 2);
    core_ = std::make_unique<Core>(dir_ / "data", config_defaults(), Journal{});
    app_ = std::make_unique<App>(App{*core_, fake_.handle(), *runtime_});
  }

  void TearDown() override {
    app_.reset();
    core_.reset();
    runtime_.reset();
    if (display_) ::setenv("DISPLAY", display_->c_str(), 1);
    ::setenv("PATH", path_.c_str(), 1);
    ScratchHomeTest::TearDown();
  }

  Answer call(std::string name, json args) {
    std::promise<Answer> answered;
    auto result = answered.get_future();
    CommandCall c{std::move(name), std::move(args), false, [&](Answer a) { answered.set_value(std::move(a)); }};
    EXPECT_TRUE(dispatch_command(*app_, std::move(c)));
    return result.get();
  }

  Adventurer& add(const std::string& sid, std::optional<std::uint32_t> pid) {
    auto list = core_->sessions.lock();
    Adventurer& s = list->items[find_or_create_session(*list, "claude", sid, "/w")];
    s.entry = "cli";
    s.pid = pid;
    return s;
  }

  std::size_t events_named(const std::string& name) {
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
  ::setenv("PATH", ((dir_ / "bin").string() + ":/usr/bin:/bin").c_str(), 1);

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
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!fs::exists(dir_ / "opened") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(read(dir_ / "opened"), "https://github.com/");
}

TEST_F(FrontCommandsTest, FocusSessionWithoutADisplayFindsNoWindowButClearsTheMark) {
  add("s1", 4242).unseen = true;
  Answer answer = call("focus_session", {{"sessionId", "s1"}});
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.text, "이 세션의 창을 찾지 못했어요 — 창이 닫혔거나 관리자 권한으로 연 창일 수 있어요");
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
  s.canType = false;
  Answer text = call("session_type", {{"sessionId", "s1"}, {"text", "hi"}, {"key", nullptr}});
  EXPECT_FALSE(text.ok);
  EXPECT_EQ(text.text, "지금 이 세션에 권한 창·질문이 떠 있어요 — 먼저 결재하거나 답한 뒤에 보내 주세요");
  // The key passes the waiting check and meets the session's own refusal.
  Answer key = call("session_type", {{"sessionId", "s1"}, {"text", ""}, {"key", "esc"}});
  EXPECT_FALSE(key.ok);
  EXPECT_EQ(key.text, "이 세션에는 여기서 보낼 수 없어요");
  Answer no_text = call("session_type", {{"sessionId", "s1"}, {"key", "esc"}});
  EXPECT_FALSE(no_text.ok);
  EXPECT_NE(no_text.text, "이 세션에는 여기서 보낼 수 없어요");
}

}  // namespace
}  // namespace tv::app
