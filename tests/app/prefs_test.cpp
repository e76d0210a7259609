/*
 * Checks the preference commands from the call to their effects: the stored values, config.json,
 * the event to the page, the window, the tray and the waiting permission requests. PrefsTest
 * builds a real Core and App on a temporary folder with a fake shell, and commands go in through
 * dispatch_command as JSON. The fake shell records events, window operations and tray ticks, which
 * the tests read back. The derived fixtures add waiting sessions for quiet time and direct calls
 * of apply_window_mode.
 */
#include "core/prefs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <limits>
#include <memory>

#include "app/dispatch.h"
#include "app/tray.h"
#include "app/window.h"
#include "app/window_mode.h"
#include "appctx/app.h"
#include "core/config.h"
#include "core/core.h"
#include "core/core_fixture.h"
#include "core/journal.h"
#include "platform/platform.h"
#include "shell/fake.h"

namespace tv::app {
namespace {

namespace fs = std::filesystem;

class PrefsTest : public test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    shell_ = std::make_unique<shell::FakeShell>(host_);
    runtime_ = std::make_unique<Runtime>(1, 2);
    make_app(dir_);
  }

  // The app goes first because it was given the core, the runtime and the shell; the shell
  // outlives all of them and is destroyed with the fixture.
  void TearDown() override {
    app_.reset();
    core_.reset();
    runtime_.reset();
    TempDirTest::TearDown();
  }

  // Called again, it acts as a restart: the old app is dropped before the core it works on is
  // replaced. The config is whatever the caller passes, by default the built-in values, so
  // config.json counts only if the caller loads it.
  void make_app(const fs::path& data_dir, Config config = config_defaults()) {
    app_.reset();
    core_ = std::make_unique<Core>(data_dir, std::move(config), Journal{});
    AppHandle handle;
    // Events leave the app through this function and end up in the fake shell's record, where
    // prefs_events finds them.
    handle.emit = [s = shell_.get()](const std::string& event, const std::string& payload) { s->emit(event, payload); };
    app_ = std::make_unique<App>(App{*core_, handle, *runtime_, shell_.get()});
  }

  // Turns the command with its callback into a plain call by waiting on a promise. The callback
  // refers to locals of this function, so it must not return before the answer is there; a command
  // that never answers would hang the test here.
  Answer call(std::string name, json args = json::object()) {
    std::promise<Answer> answered;
    auto result = answered.get_future();
    CommandCall c{std::move(name), std::move(args), false, [&](Answer a) { answered.set_value(std::move(a)); }};
    EXPECT_TRUE(dispatch_command(*app_, std::move(c)));
    return result.get();
  }

  json set_prefs(json args) {
    Answer a = call("set_prefs", std::move(args));
    EXPECT_TRUE(a.ok) << a.text;
    // A refused call has already been reported as a failure; returning null avoids parsing an
    // error message as JSON.
    return a.ok ? json::parse(a.text) : json();
  }

  std::size_t prefs_events() {
    std::size_t n = 0;
    for (const auto& e : shell_->record().events) n += e.event == "quarn://prefs" ? 1 : 0;
    return n;
  }

  shell::ShellHost host_;
  std::unique_ptr<shell::FakeShell> shell_;
  std::unique_ptr<Runtime> runtime_;
  std::unique_ptr<Core> core_;
  std::unique_ptr<App> app_;
};

// Compares the raw text, so key order and number form count too: budgetKrw and uiScale keep their
// ".0" even for whole numbers.
TEST_F(PrefsTest, GetPrefsGivesTheSixteenKeysInOrder) {
  Answer a = call("get_prefs");
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.text,
            R"({"mini":false,"alwaysOnTop":false,"notify":true,"notifyDone":false,"waitSecs":0,"budgetKrw":0.0,)"
            R"("posterAuto":true,"themeId":"fantasy-quarn","themeChosen":false,"sleepIdleMin":0,"guideSeen":false,)"
            R"("quietUntil":0,"quietHours":[],"uiScale":1.0,"motion":"auto","look":"game"})");
}

// The arguments sent, the key to look at afterwards and the value it should then have.
struct StoredCase {
  json args;
  const char* key;
  json stored;
};

// Values of the right type but out of range are adjusted, not refused. waitSecs keeps 0, lifts 1
// to 4 up to 5, and ends at 86340, a minute less than a day. Quiet hours need two different
// minutes of the day below 1440, and 1380 to 420 may cross midnight; anything else becomes an
// empty list. A theme id loses spaces, punctuation and Korean letters and is then cut to 40
// characters. The scale is held between 0.8 and 1.6.
TEST_F(PrefsTest, SetPrefsClampsAndValidatesEachValue) {
  const StoredCase cases[] = {
      {{{"waitSecs", 3}}, "waitSecs", 5},
      {{{"waitSecs", 1}}, "waitSecs", 5},
      {{{"waitSecs", 0}}, "waitSecs", 0},
      {{{"waitSecs", 600}}, "waitSecs", 600},
      {{{"waitSecs", 100000}}, "waitSecs", 86340},
      {{{"sleepIdleMin", 5000}}, "sleepIdleMin", 1440},
      {{{"sleepIdleMin", 30}}, "sleepIdleMin", 30},
      {{{"quietHours", {1380, 420}}}, "quietHours", {1380, 420}},
      {{{"quietHours", {600, 600}}}, "quietHours", json::array()},
      {{{"quietHours", {0, 1440}}}, "quietHours", json::array()},
      {{{"quietHours", {100}}}, "quietHours", json::array()},
      {{{"quietHours", {1, 2, 3}}}, "quietHours", json::array()},
      {{{"themeId", "my theme!"}}, "themeId", "mytheme"},
      {{{"themeId", "한글테마"}}, "themeId", ""},
      {{{"themeId", std::string(45, 'a') + "-_"}}, "themeId", std::string(40, 'a')},
      {{{"motion", "slow"}}, "motion", "auto"},
      {{{"motion", "calm"}}, "motion", "calm"},
      {{{"look", "GAME"}}, "look", "game"},
      {{{"look", "soft"}}, "look", "soft"},
      {{{"budgetKrw", -1}}, "budgetKrw", 0.0},
      {{{"budgetKrw", 50000.5}}, "budgetKrw", 50000.5},
      {{{"uiScale", 2}}, "uiScale", 1.6},
      {{{"uiScale", 0.5}}, "uiScale", 0.8},
      {{{"uiScale", 1.25}}, "uiScale", 1.25},
      {{{"notifyDone", true}}, "notifyDone", true},
      {{{"guideSeen", nullptr}}, "guideSeen", false},
  };
  for (const auto& c : cases) {
    // Each case starts from the default values, so nothing set by the case before it can make this
    // one pass.
    make_app(dir_);
    json prefs = set_prefs(c.args);
    EXPECT_EQ(prefs[c.key], c.stored) << c.args.dump();
    // Asked again through get_prefs, since a correct reply alone would not show that the value was
    // kept.
    EXPECT_EQ(json::parse(call("get_prefs").text)[c.key], c.stored) << c.args.dump();
  }
}

// An unknown word for motion is not an error, in contrast to a wrong type, which makes the whole
// call fail.
TEST_F(PrefsTest, AMotionOutsideItsSetIsDroppedWhileTheOtherArgumentsApply) {
  json prefs = set_prefs({{"motion", "slow"}, {"notify", false}, {"waitSecs", 30}});
  EXPECT_EQ(prefs["motion"], "auto");
  EXPECT_EQ(prefs["notify"], false);
  EXPECT_EQ(prefs["waitSecs"], 30);
}

TEST_F(PrefsTest, AnEmptyCallSavesEmitsAndChangesNothing) {
  json before = json::parse(call("get_prefs").text);
  // No file exists until the first save, so its presence after the call proves that even an empty
  // call writes.
  ASSERT_FALSE(fs::exists(dir_ / "config.json"));
  EXPECT_EQ(set_prefs(json::object()), before);
  EXPECT_TRUE(fs::exists(dir_ / "config.json"));
  EXPECT_EQ(prefs_events(), 1u);
  // The event carries no values, so a listener has to fetch the preferences itself.
  EXPECT_EQ(shell_->record().events.back().payload, "null");
}

// What the settings change is what the next start reads back from config.json.
TEST_F(PrefsTest, SettingsChangesSurviveARestart) {
  json saved = set_prefs({{"themeId", "joseon-court"}, {"themeChosen", true}, {"look", "soft"}, {"quietHours", {60, 300}},
                          {"budgetKrw", 300000}, {"sleepIdleMin", 30}});
  // The same folder with a newly loaded config stands for the next start of the program.
  make_app(dir_, load_config(dir_));
  json read = json::parse(call("get_prefs").text);
  // All sixteen keys are compared, so a setting that is missing from the file or altered in it is
  // noticed even if it is not named below.
  EXPECT_EQ(read, saved);
  EXPECT_EQ(read["themeId"], "joseon-court");
  EXPECT_EQ(read["quietHours"], json({60, 300}));
}

// Written straight into the config, as a hand-edited file could hold it. set_prefs would turn 2
// into 1.6, but reading gives 1.0 for a value outside the range and leaves the stored 3 alone.
TEST_F(PrefsTest, AStoredScaleOutOfRangeIsReportedAsOne) {
  core_->config.lock()->uiScale = 3;
  EXPECT_EQ(json::parse(call("get_prefs").text)["uiScale"], 1.0);
  EXPECT_EQ(core_->config.lock()->uiScale, 3);
}

// The budget is already 0 by default, so this call changes no amount. It must still clear the mark
// of the last alert and wake the watcher.
TEST_F(PrefsTest, ABudgetEmptiesTheAlertsAndWakesTheUsageWatcherEvenWhenUnchanged) {
  WakeChannel usage = make_wake_channel();
  *core_->usageWake.lock() = std::move(usage.sender);
  core_->config.lock()->budgetAlerted = "2024-05:80";
  set_prefs({{"budgetKrw", 0}});
  EXPECT_EQ(core_->config.lock()->budgetAlerted, "");
  // A zero wait only looks: the wake has to be sent before the command answers.
  EXPECT_EQ(usage.receiver.wait_for(std::chrono::milliseconds(0)), WakeWait::woken);
}

// The request for 20,000,000 minutes is cut to 10,000,000. The end is reckoned from the clock at
// some moment during the call, so it is checked between the times read before and after. Zero
// minutes store 0, not the current time.
TEST_F(PrefsTest, QuietMinutesSetTheEndOfQuietTime) {
  std::uint64_t before = platform::now_ms();
  json prefs = set_prefs({{"quietMinutes", 20000000}});
  std::uint64_t after = platform::now_ms();
  std::uint64_t until = prefs["quietUntil"];
  EXPECT_GE(until, before + 10000000ull * 60000);
  EXPECT_LE(until, after + 10000000ull * 60000);

  EXPECT_EQ(set_prefs({{"quietMinutes", 0}})["quietUntil"], 0);
}

// All arguments are checked before the first is applied. The first two cases pair a valid notify
// with a bad value, so a half-applied call would show as notify turned off.
TEST_F(PrefsTest, AnyWrongTypeFailsBeforeAnythingChanges) {
  // Saved up front so that there is a file to compare with after each refused call.
  ASSERT_TRUE(save_config(dir_, *core_->config.lock()).ok());
  const std::string file = read(dir_ / "config.json");
  struct Bad {
    json args;
    // The exact message expected, or nullptr where only the refusal matters.
    const char* text;
  };
  const Bad cases[] = {
      {{{"notify", false}, {"mini", "yes"}},
       "`set_prefs` 명령의 `mini` 값이 잘못됐어요: 받은 값은 문자열 \"yes\", 받을 수 있는 값은 true 나 false"},
      {{{"notify", false}, {"waitSecs", -1}},
       "`set_prefs` 명령의 `waitSecs` 값이 잘못됐어요: 받은 값은 정수 -1, 받을 수 있는 값은 0 이상의 정수"},
      {{{"waitSecs", 1.5}},
       "`set_prefs` 명령의 `waitSecs` 값이 잘못됐어요: 받은 값은 숫자 1.5, 받을 수 있는 값은 0 이상의 정수"},
      {{{"sleepIdleMin", 4294967296ull}},
       "`set_prefs` 명령의 `sleepIdleMin` 값이 잘못됐어요: 받은 값은 정수 4294967296, 받을 수 있는 값은 0 이상 4294967295 이하의 정수"},
      {{{"quietHours", {10, 70000}}},
       "`set_prefs` 명령의 `quietHours` 값이 잘못됐어요: 받은 값은 정수 70000, 받을 수 있는 값은 0 이상 65535 이하의 정수"},
      {{{"quietHours", "22:00"}},
       "`set_prefs` 명령의 `quietHours` 값이 잘못됐어요: 받은 값은 문자열 \"22:00\", 받을 수 있는 값은 목록"},
      {{{"budgetKrw", "1000"}},
       "`set_prefs` 명령의 `budgetKrw` 값이 잘못됐어요: 받은 값은 문자열 \"1000\", 받을 수 있는 값은 유한한 숫자"},
      {{{"themeId", 7}}, nullptr},
      {{{"budgetKrw", std::numeric_limits<double>::infinity()}},
       "`set_prefs` 명령의 `budgetKrw` 값이 잘못됐어요: 유한한 숫자여야 해요"},
      {{{"uiScale", std::nan("")}},
       "`set_prefs` 명령의 `uiScale` 값이 잘못됐어요: 유한한 숫자여야 해요"},
  };
  for (const auto& c : cases) {
    Answer a = call("set_prefs", c.args);
    EXPECT_FALSE(a.ok) << c.args.dump();
    if (c.text != nullptr) {
      EXPECT_EQ(a.text, c.text);
    }
    EXPECT_EQ(read(dir_ / "config.json"), file) << c.args.dump();
  }
  // All cases ran on one app, so this covers them together: neither the memory nor the page saw
  // any of the refused values.
  EXPECT_TRUE(core_->config.lock()->notify);
  EXPECT_EQ(prefs_events(), 0u);
}

TEST_F(PrefsTest, AFailedSaveIsReportedAndTheValuesStayInMemory) {
  // An ordinary file stands where a parent folder is needed, so the data folder cannot be created
  // and saving fails.
  write(dir_ / "blocker", "a file where the data folder should be");
  make_app(dir_ / "blocker" / "data");
  Answer a = call("set_prefs", {{"waitSecs", 60}});
  EXPECT_FALSE(a.ok);
  // rfind with position 0 tests for a prefix; what follows it in the message is left open.
  EXPECT_EQ(a.text.rfind("파일을 쓰지 못했어요", 0), 0u) << a.text;
  // The new value is kept and the event is sent although the save failed, so the running program
  // and the file differ from here on.
  EXPECT_EQ(core_->config.lock()->waitSecs, 60u);
  EXPECT_EQ(prefs_events(), 1u);
}

// A session waiting in a chat window, one in an external terminal, the connection test and a
// waiter whose request is on no session.
class QuietReleaseTest : public PrefsTest {
 protected:
  // The items end up as chat at 0, terminal at 1 and the connection test at 2. The last one has
  // two requests, a pending ask with id 3 and a question card with id 4, so both places that hold
  // a request id are covered. The lock on the list is released when this function ends, before a
  // command needs it.
  void SetUp() override {
    PrefsTest::SetUp();
    auto list = core_->sessions.lock();
    list->items.push_back(waiting_session("chat", 1, 1u));
    list->items.push_back(waiting_session("terminal", 2, std::nullopt));
    Adventurer test = waiting_session(std::string(kConnectionTestSession), 3, std::nullopt);
    QuestionCard card;
    card.reqId = 4;
    test.question = card;
    list->items.push_back(std::move(test));
  }

  // The chat argument is what sets a chat window session apart from one in an external terminal,
  // which has none.
  static Adventurer waiting_session(std::string id, std::uint64_t req_id, std::optional<std::uint32_t> chat) {
    Adventurer s;
    s.id = std::move(id);
    s.status = SessionStatus::awaiting;
    s.chat = chat;
    PendingAsk ask;
    ask.reqId = req_id;
    s.pending.push_back(ask);
    return s;
  }

  // Plays the part of a request that is blocked until someone answers. The sender goes into the
  // core's table under the request id, and the receiver stays with the test, which sees it close
  // when the sender is dropped without a reply.
  OneShotReceiver<WaiterReply> waiter(std::uint64_t id) {
    auto channel = make_oneshot<WaiterReply>();
    core_->waiters.lock()->emplace(id, std::move(channel.sender));
    return std::move(channel.receiver);
  }

  // Looks without waiting, so it is meant for use after a command has answered. A receiver that is
  // still open gives false.
  static bool closed(OneShotReceiver<WaiterReply>& r) {
    return r.wait_for(std::chrono::milliseconds(0)).end == OneShotEnd::closed;
  }
};

TEST_F(QuietReleaseTest, OnlyWaitsOutsideChatWindowsAndTheConnectionTestEnd) {
  auto chat = waiter(1);
  auto terminal = waiter(2);
  auto test_ask = waiter(3);
  auto test_question = waiter(4);
  // Id 9 belongs to no session, and such a wait is ended as well.
  auto stray = waiter(9);
  set_prefs({{"quietMinutes", 30}});
  EXPECT_FALSE(closed(chat));
  EXPECT_TRUE(closed(terminal));
  EXPECT_FALSE(closed(test_ask));
  EXPECT_FALSE(closed(test_question));
  EXPECT_TRUE(closed(stray));
  auto waiters = core_->waiters.lock();
  // Ids 1, 3 and 4 remain. Ended waits are removed from the table, not just closed.
  EXPECT_EQ(waiters->size(), 3u);
  EXPECT_EQ(waiters->count(2), 0u);
}

TEST_F(QuietReleaseTest, TheReleaseLeavesThePendingItemsAndZeroMinutesReleaseNothing) {
  auto terminal = waiter(2);
  set_prefs({{"quietMinutes", 0}});
  EXPECT_FALSE(closed(terminal));
  set_prefs({{"quietMinutes", 30}});
  EXPECT_TRUE(closed(terminal));
  // Only the wait ends. The terminal session, second in the list, still shows its ask.
  EXPECT_EQ(core_->sessions.lock()->items[1].pending.size(), 1u);
}

TEST_F(PrefsTest, WindowFlagsTakeEffectAndTickTheTray) {
  WindowShell& ws = window_shell(*app_);
  // The tray has to exist before the call, since its ticks are part of what is checked.
  ASSERT_TRUE(build_tray(*app_, ws, false, false).ok());
  set_prefs({{"alwaysOnTop", true}});
  auto record = shell_->record();
  ASSERT_FALSE(record.window_ops.empty());
  EXPECT_EQ(record.window_ops.front(), "always_on_top on");
  // Both ticks are set again, also the one for mini, which did not change. The size is asserted
  // first because the next lines index into the list.
  ASSERT_EQ(record.tray_checks.size(), 2u);
  EXPECT_EQ(record.tray_checks[0], std::make_pair(std::string("mini"), false));
  EXPECT_EQ(record.tray_checks[1], std::make_pair(std::string("top"), true));

  set_prefs({{"uiScale", 1.4}});
  EXPECT_EQ(shell_->record().window_ops.back(), "zoom 1.400000");
}

// ---- apply_window_mode ----

class WindowModeTest : public PrefsTest {
 protected:
  // Returns only what this call added to the shell's record, so several calls in one test can be
  // compared one by one. last_ carries over between them, as it must for a repeated mode to be
  // recognised.
  std::vector<std::string> apply(bool mini, bool top) {
    std::size_t before = shell_->record().window_ops.size();
    apply_window_mode(*core_, shell_.get(), mini, top, last_);
    auto ops = shell_->record().window_ops;
    return {ops.begin() + static_cast<std::ptrdiff_t>(before), ops.end()};
  }

  // Sets the display scale and the monitors that the fake shell reports. By default there is a
  // single 1920x1080 monitor at the origin.
  void answer(double scale, std::vector<shell::Rect> monitors = {shell::Rect{0, 0, 1920, 1080}}) {
    shell::FakeAnswers a;
    a.scale = scale;
    a.monitors = std::move(monitors);
    shell_->set_answers(a);
  }

  // The mode applied last. Each test has its own fixture object and so begins with never, the
  // state at program start.
  std::atomic<MiniApplied> last_{MiniApplied::never};
};

using Ops = std::vector<std::string>;

// With no saved geometry the window keeps the size it was created with, so no size operation may
// appear.
TEST_F(WindowModeTest, AtStartWithoutSavedGeometryOnlyTheTopFlagIsSet) {
  EXPECT_EQ(apply(false, true), (Ops{"always_on_top on"}));
  EXPECT_EQ(apply(false, false), (Ops{"always_on_top off"}));
}

// Sizes are recorded in physical pixels, so at scale 2.0 the 800x560 stands for 400x280 logical
// and the 1920x1280 for 960x640. The second call is already in small mode and must not resize
// again, which would undo a size the user had chosen.
TEST_F(WindowModeTest, SmallWindowSizesInLogicalPixelsAndLeavingItWithoutGeometryGivesTheNormalSize) {
  answer(2.0);
  EXPECT_EQ(apply(true, false), (Ops{"always_on_top off", "size 800x560"}));
  EXPECT_EQ(apply(true, true), (Ops{"always_on_top on"}));
  EXPECT_EQ(apply(false, true), (Ops{"always_on_top on", "size 1920x1280"}));
}

// The saved values are x, y, width and height. Size and position are judged separately: a window
// too far off the screen gets its size back but not its place, with the limit on the right between
// x 1800 and 1801. A little past the top left corner is still accepted. A width of 399 is under
// the minimum of 400 and voids the whole record, position included.
TEST_F(WindowModeTest, TheSavedGeometryComesBackAndItsPositionOnlyWhenOnScreen) {
  struct Case {
    std::array<std::int32_t, 4> win;
    Ops ops;
  };
  const Case cases[] = {
      {{200, 150, 1200, 800}, {"always_on_top off", "size 1200x800", "move 200,150"}},
      {{-3000, 100, 1200, 800}, {"always_on_top off", "size 1200x800"}},
      {{1800, 100, 1200, 800}, {"always_on_top off", "size 1200x800", "move 1800,100"}},
      {{1801, 100, 1200, 800}, {"always_on_top off", "size 1200x800"}},
      {{-40, -10, 400, 280}, {"always_on_top off", "size 400x280", "move -40,-10"}},
      {{10, 10, 399, 600}, {"always_on_top off"}},
  };
  for (const auto& c : cases) {
    core_->config.lock()->win = c.win;
    // Each case has to count as a fresh start; a mode that was already applied would not restore
    // the geometry again.
    last_ = MiniApplied::never;
    EXPECT_EQ(apply(false, false), c.ops) << c.win[0] << "," << c.win[1] << " " << c.win[2] << "x" << c.win[3];
  }
}

// With an empty monitor list no position can be shown to be visible, so the size is restored and
// the move is left out.
TEST_F(WindowModeTest, WithoutMonitorsThePositionCountsAsOffScreen) {
  answer(1.0, {});
  core_->config.lock()->win = std::array<std::int32_t, 4>{200, 150, 1200, 800};
  EXPECT_EQ(apply(false, false), (Ops{"always_on_top off", "size 1200x800"}));
}

TEST_F(WindowModeTest, NoWindowNoChangeAndTheZoomIsClamped) {
  apply_window_mode(*core_, nullptr, true, true, last_);
  // The mode must not be noted as applied when there was no window, or a later call with one would
  // take it as done and skip the resize.
  EXPECT_EQ(last_.load(), MiniApplied::never);
  apply_ui_scale(shell_.get(), 3.0);
  apply_ui_scale(shell_.get(), 0.1);
  apply_ui_scale(nullptr, 1.0);
  // The call with a null shell adds no entry, and the other two are held to the limits 1.6 and
  // 0.8.
  EXPECT_EQ(shell_->record().window_ops, (Ops{"zoom 1.600000", "zoom 0.800000"}));
}

}  // namespace
}  // namespace tv::app
