/*
 * Checks the window, tray, quit and folder picker logic against a fake shell that records what it
 * is told to do. A test sets the fake's answers, sends an event, a menu id or a command, and
 * compares the recorded operations, events and notifications with the expected ones. Settings that
 * must last are read back from the config file on disk. The geometry save runs on a delay in the
 * app; here the delayed work is collected, so a test can change the window's state between the
 * event and the save.
 */
#include "app/window.h"

#include <gtest/gtest.h>

#include <memory>

#include "app/dispatch.h"
#include "app/quit.h"
#include "app/shell_config.h"
#include "app/tray.h"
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
using Ops = std::vector<std::string>;

// Joins a real core and runtime to the fake shell. Tests call the window functions with `ws_`, or
// go through invoke, where commands find their window state by way of the app.
class WindowTest : public test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    shell_ = std::make_unique<shell::FakeShell>(host_);
    runtime_ = std::make_unique<Runtime>(1, 2);
    core_ = std::make_unique<Core>(dir_, config_defaults(), Journal{});
    AppHandle handle;
    // Captures the plain pointer; this holds because shell_ is declared before app_ and TearDown
    // does not reset it, so it outlives the app.
    handle.emit = [s = shell_.get()](const std::string& event, const std::string& payload) { s->emit(event, payload); };
    app_ = std::make_unique<App>(App{*core_, handle, *runtime_, shell_.get()});
    // Set after the shell was built, which works because host_ is a member that the shell keeps
    // using. Through it, invoke takes the same way into the dispatcher as a call from the page.
    host_.handle_command = [this](const std::string& name, const std::string& args, shell::Reply reply) {
      dispatch_text_call(*app_, name, args, [reply](Answer a) { reply({a.ok, std::move(a.text)}); });
    };
  }

  void TearDown() override {
    // The app goes first, since it was built from the core, the runtime and the shell.
    app_.reset();
    core_.reset();
    runtime_.reset();
    TempDirTest::TearDown();
  }

  std::vector<shell::Emitted> events() { return shell_->record().events; }

  // Reads the file instead of the config in memory, so a test that uses it proves that the change
  // was saved. If parsing fails, the test is marked failed and defaults are returned, so it can go
  // on.
  Config saved_config() {
    auto parsed = parse_config(read(dir_ / "config.json"));
    EXPECT_TRUE(parsed.ok());
    return parsed.ok() ? parsed->config : Config{};
  }

  shell::WindowEvent event(shell::WindowEventKind kind) {
    shell::WindowEvent e;
    e.kind = kind;
    return e;
  }

  // Replaces the whole set of answers, so answer({}) brings back the defaults.
  void answer(shell::FakeAnswers a) { shell_->set_answers(a); }

  // The geometry saver's delay, held until the test runs it.
  std::vector<std::function<void()>> delayed_;
  // Takes the place of the timer: the save waits in `delayed_` until a test calls it.
  WindowShell ws_{[this](shell::Shell&, std::function<void()> save) { delayed_.push_back(std::move(save)); }};

  shell::ShellHost host_;
  std::unique_ptr<shell::FakeShell> shell_;
  std::unique_ptr<Runtime> runtime_;
  std::unique_ptr<Core> core_;
  std::unique_ptr<App> app_;
};

// ---- close, show, shortcut ----

// The main window the app asks for: its title, sizes and colour as the window shows them first.
TEST(AppShellConfig, TheWindowHasItsTitleSizesAndBackground) {
  shell::ShellConfig c = app_shell_config("/data");
  EXPECT_EQ(c.title, "톨바네");
  EXPECT_EQ(c.start_page, "index.html");
  EXPECT_EQ(std::pair(c.width, c.height), std::pair(960, 640));
  EXPECT_EQ(std::pair(c.min_width, c.min_height), std::pair(320, 220));
  EXPECT_EQ(c.background_rgba, 0x1B1522FFu);
  EXPECT_TRUE(c.window_icon.has_value());
  // The web data directory is derived from the data directory that was passed in.
  EXPECT_EQ(c.web_data_dir, fs::path("/data/webview"));
}

TEST_F(WindowTest, TheFirstCloseHidesAndHintsOnceAndKeepsTheHintShownInTheFile) {
  on_window_event(*app_, ws_, event(shell::WindowEventKind::CloseRequested));
  auto record = shell_->record();
  // Closing hides the window and does not end the app; quit_code is still empty below.
  EXPECT_EQ(record.window_ops, (Ops{"hide"}));
  ASSERT_EQ(record.events.size(), 1u);
  EXPECT_EQ(record.events[0].event, "quarn://visible");
  EXPECT_EQ(record.events[0].payload, "false");
  ASSERT_EQ(record.notifications.size(), 1u);
  EXPECT_EQ(record.notifications[0].title, "톨바네는 계속 결재를 받고 있어요");
  EXPECT_EQ(record.notifications[0].body, "창만 숨겼어요 — 끄려면 패널 트레이(알림 영역)의 톨바네 아이콘 › 종료");
  EXPECT_TRUE(saved_config().trayHintShown);
  EXPECT_FALSE(record.quit_code.has_value());

  // The second close hides again but adds no notification, because the hint is already marked as
  // shown.
  show_main_window(*app_);
  on_window_event(*app_, ws_, event(shell::WindowEventKind::CloseRequested));
  EXPECT_EQ(shell_->record().notifications.size(), 1u);
  EXPECT_EQ(shell_->record().window_ops.back(), "hide");
}

TEST_F(WindowTest, TheShortcutRestoresShowsAndFocusesThenAsksForTheWaitingRequests) {
  shell::FakeAnswers a;
  a.state = shell::WindowState{true, true, false, false};
  answer(a);
  on_global_shortcut(*app_);
  // The order counts: a minimized window is restored before it is shown and focused.
  EXPECT_EQ(shell_->record().window_ops, (Ops{"unminimize", "show", "focus"}));
  auto e = events();
  ASSERT_EQ(e.size(), 2u);
  // The page hears that it is visible before it is asked to bring up the waiting requests.
  EXPECT_EQ(e[0].event, "quarn://visible");
  EXPECT_EQ(e[0].payload, "true");
  EXPECT_EQ(e[1].event, "quarn://focus-waiting");
  EXPECT_EQ(e[1].payload, "null");
  EXPECT_FALSE(shell_->window_state().minimized);
}

TEST_F(WindowTest, WithoutAWindowShowingStillTellsThePage) {
  // This app has no shell but shares the event handle, so its event still lands in the same
  // record.
  App windowless{*core_, app_->handle, *runtime_, nullptr};
  on_second_instance(windowless);
  ASSERT_EQ(events().size(), 1u);
  EXPECT_EQ(events()[0].payload, "true");
}

// ---- geometry ----

struct GeometryCase {
  // Printed with a failed check, to tell which case it was.
  const char* name;
  shell::Rect at_save;
  bool minimized_at_save;
  // Position and size expected in the config; empty when nothing may be saved.
  std::optional<std::array<std::int32_t, 4>> saved;
};

// The smallest size kept is 400 × 280: 399 wide or 279 high is refused. A negative position is
// valid, since a monitor can lie left of the main one.
TEST_F(WindowTest, TheDelayedSaveKeepsOnlyUsableSizesOfAnUnminimizedWindow) {
  const GeometryCase cases[] = {
      {"too narrow", {10, 20, 399, 600}, false, std::nullopt},
      {"too low", {10, 20, 800, 279}, false, std::nullopt},
      {"smallest", {10, 20, 400, 280}, false, std::array<std::int32_t, 4>{10, 20, 400, 280}},
      {"left monitor", {-1500, 40, 1200, 800}, false, std::array<std::int32_t, 4>{-1500, 40, 1200, 800}},
      {"minimized meanwhile", {10, 20, 1200, 800}, true, std::nullopt},
  };
  for (const auto& c : cases) {
    // Clears what the case before it saved; otherwise a refused save would look like a kept one.
    core_->config.lock()->win.reset();
    delayed_.clear();
    on_window_event(*app_, ws_, event(shell::WindowEventKind::Moved));
    ASSERT_EQ(delayed_.size(), 1u) << c.name;
    // The answers change after the event but before the save, so the result shows that geometry
    // and state are read when the save runs.
    shell::FakeAnswers a;
    a.geometry = c.at_save;
    a.state.minimized = c.minimized_at_save;
    answer(a);
    delayed_[0]();
    EXPECT_EQ(core_->config.lock()->win, c.saved) << c.name;
    if (c.saved) {
      EXPECT_EQ(saved_config().win, c.saved) << c.name;
    }
    // Back to a normal window, since a minimized one would keep the next case from scheduling its
    // save.
    answer({});
  }
}

// While one save is pending, further events add none. Running it frees the slot, so the next move
// schedules a second one.
TEST_F(WindowTest, ADragSchedulesOneSaveAndTheNextMoveAfterItAnother) {
  for (int i = 0; i < 5; ++i) on_window_event(*app_, ws_, event(shell::WindowEventKind::Resized));
  on_window_event(*app_, ws_, event(shell::WindowEventKind::Focused));
  ASSERT_EQ(delayed_.size(), 1u);
  delayed_[0]();
  on_window_event(*app_, ws_, event(shell::WindowEventKind::Moved));
  EXPECT_EQ(delayed_.size(), 2u);
}

TEST_F(WindowTest, NothingIsScheduledInSmallWindowModeOrWhileMinimizedOrMaximized) {
  core_->config.lock()->mini = true;
  on_window_event(*app_, ws_, event(shell::WindowEventKind::Moved));
  // Turned off again so that only the window's state can hold back the events in the loop: first
  // minimized, then maximized.
  core_->config.lock()->mini = false;
  for (bool maximized : {false, true}) {
    shell::FakeAnswers a;
    a.state.minimized = !maximized;
    a.state.maximized = maximized;
    answer(a);
    on_window_event(*app_, ws_, event(shell::WindowEventKind::Resized));
  }
  EXPECT_TRUE(delayed_.empty());
}

// The save checks the mode again when it runs, so the small window's geometry does not replace the
// normal one. Here no geometry was stored before, so none may appear.
TEST_F(WindowTest, SmallWindowModeTurnedOnBeforeTheSaveKeepsTheOldGeometry) {
  on_window_event(*app_, ws_, event(shell::WindowEventKind::Moved));
  core_->config.lock()->mini = true;
  ASSERT_EQ(delayed_.size(), 1u);
  delayed_[0]();
  EXPECT_FALSE(core_->config.lock()->win.has_value());
}

// ---- the tray ----

TEST_F(WindowTest, TheTrayMenuHasItsItemsInOrderWithTheFlagsTicked) {
  // The pictures must be in place before build_tray, which sends the plain one to the shell.
  ws_.tray.lock()->icons = make_tray_icons(plain_tray_picture());
  ASSERT_TRUE(build_tray(*app_, ws_, true, false).ok());
  auto record = shell_->record();
  ASSERT_EQ(record.tray_menus.size(), 1u);
  const auto& menu = record.tray_menus[0];
  using K = shell::TrayItemKind;
  struct Want {
    const char* id;
    const char* label;
    K kind;
    bool checked;
  };
  // Separators have neither id nor label. The flags true and false passed above show up as a
  // ticked "mini" and an unticked "top".
  const Want want[] = {{"open", "톨바네 열기", K::Item, false}, {"", "", K::Separator, false},
                       {"mini", "작은 창 모드", K::Check, true}, {"top", "항상 위", K::Check, false},
                       {"", "", K::Separator, false},           {"quit", "종료", K::Item, false}};
  ASSERT_EQ(menu.items.size(), std::size(want));
  for (std::size_t i = 0; i < menu.items.size(); ++i) {
    EXPECT_EQ(menu.items[i].id, want[i].id);
    EXPECT_EQ(menu.items[i].label, want[i].label);
    EXPECT_EQ(menu.items[i].kind, want[i].kind);
    EXPECT_EQ(menu.items[i].checked, want[i].checked) << want[i].id;
  }
  EXPECT_EQ(menu.activate_id, "open");
  EXPECT_EQ(record.tray_tooltips, (Ops{"톨바네"}));
  ASSERT_EQ(record.tray_icons.size(), 1u);
  EXPECT_EQ(record.tray_icons[0].rgba, plain_tray_picture().rgba);
}

TEST_F(WindowTest, AFailingTrayFailsTheBuild) {
  shell::FakeAnswers a;
  a.tray_error = "no tray";
  answer(a);
  EXPECT_FALSE(build_tray(*app_, ws_, false, false).ok());
  // The flag stays unset after a failure, so later code does not take the tray for existing.
  EXPECT_FALSE(ws_.trayBuilt);
}

TEST_F(WindowTest, TopTogglesSavesTicksAndTellsThePage) {
  ASSERT_TRUE(build_tray(*app_, ws_, false, false).ok());
  on_tray_menu(*app_, ws_, "top");
  EXPECT_TRUE(saved_config().alwaysOnTop);
  auto record = shell_->record();
  EXPECT_EQ(record.window_ops.front(), "always_on_top on");
  // One toggle sets both ticks, "mini" first and then "top", so index 1 is the tick for "top".
  ASSERT_EQ(record.tray_checks.size(), 2u);
  EXPECT_EQ(record.tray_checks[1], std::make_pair(std::string("top"), true));
  ASSERT_FALSE(record.events.empty());
  EXPECT_EQ(record.events.back().event, "quarn://prefs");

  on_tray_menu(*app_, ws_, "top");
  EXPECT_FALSE(saved_config().alwaysOnTop);
  EXPECT_EQ(shell_->record().tray_checks.back(), std::make_pair(std::string("top"), false));

  on_tray_menu(*app_, ws_, "mini");
  EXPECT_TRUE(saved_config().mini);
  // Two toggles of "top" filled indexes 0 to 3, so the tick for "mini" from the third is at index
  // 4.
  EXPECT_EQ(shell_->record().tray_checks.at(4), std::make_pair(std::string("mini"), true));
}

TEST_F(WindowTest, OpenShowsTheWindowAndUnknownIdsDoNothing) {
  on_tray_menu(*app_, ws_, "nope");
  EXPECT_TRUE(shell_->record().window_ops.empty());
  on_tray_menu(*app_, ws_, "open");
  EXPECT_EQ(shell_->record().window_ops, (Ops{"unminimize", "show", "focus"}));
}

// Without a built tray there is no menu to tick, so the call has to leave the shell alone.
TEST_F(WindowTest, ChecksAreNotSetBeforeTheTrayExists) {
  sync_tray_checks(*app_, ws_, true, true);
  EXPECT_TRUE(shell_->record().tray_checks.empty());
}

struct Pixel {
  int col;
  int row;
};

std::array<std::uint8_t, 4> pixel(const shell::Picture& p, Pixel at) {
  // Rows follow one another with 4 bytes per pixel: in a picture 64 wide, column 48 of row 16
  // starts at (16 × 64 + 48) × 4 = 4288.
  auto i = (static_cast<std::size_t>(at.row) * static_cast<std::size_t>(p.width) + static_cast<std::size_t>(at.col)) * 4;
  return {p.rgba[i], p.rgba[i + 1], p.rgba[i + 2], p.rgba[i + 3]};
}

// Every byte is 7, alpha included, so a pixel that the badge did not touch reads {7, 7, 7, 7}.
shell::Picture blank(int width, int height) {
  return shell::Picture{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width * height * 4), 7)};
}

TEST_F(WindowTest, TheBadgeIsADotWithADarkRimInTheUpperRightCorner) {
  const std::array<std::uint8_t, 4> dot{255, 206, 60, 255};
  const std::array<std::uint8_t, 4> rim{40, 24, 8, 255};
  const std::array<std::uint8_t, 4> kept{7, 7, 7, 7};
  // 64 × 64: r = 15, centre at column 48, row 16.
  shell::Picture square = badged_picture(blank(64, 64));
  // The radius is 0.24 of the shorter side, cut to a whole number: 15.36 becomes 15. The centre
  // lies r + 1 pixels in from the top and right edges: column 64 − 15 − 1 = 48, row 16. The dot
  // reaches to distance 15 and the rim to 16.
  EXPECT_EQ(pixel(square, {48, 16}), dot);
  EXPECT_EQ(pixel(square, {63, 16}), dot);
  EXPECT_EQ(pixel(square, {48, 1}), dot);
  EXPECT_EQ(pixel(square, {48, 0}), rim);
  EXPECT_EQ(pixel(square, {48, 32}), rim);
  EXPECT_EQ(pixel(square, {48, 33}), kept);
  EXPECT_EQ(pixel(square, {59, 27}), rim);  // 11² + 11² = 242 lies between 225 and 256
  EXPECT_EQ(pixel(square, {0, 63}), kept);
  // 25 × 40: 25 × 0.24 in single precision is 6, centre at column 18, row 7.
  shell::Picture tall = badged_picture(blank(25, 40));
  EXPECT_EQ(pixel(tall, {18, 7}), dot);
  EXPECT_EQ(pixel(tall, {24, 7}), dot);
  EXPECT_EQ(pixel(tall, {18, 14}), rim);
  EXPECT_EQ(pixel(tall, {18, 15}), kept);
  // Too small for a dot: r = 0 leaves a single yellow pixel at the corner.
  shell::Picture tiny = badged_picture(blank(4, 4));
  // 4 × 0.24 = 0.96 is cut to 0, so the dot is its centre pixel and the rim reaches one pixel
  // around it.
  EXPECT_EQ(pixel(tiny, {3, 1}), dot);
  EXPECT_EQ(pixel(tiny, {2, 1}), rim);
}

TEST_F(WindowTest, ThePlainPictureIsAnOpaqueEmblemOnAClearGround) {
  shell::Picture p = plain_tray_picture();
  ASSERT_EQ(p.width, 64);
  ASSERT_EQ(p.height, 64);
  ASSERT_EQ(p.rgba.size(), 64u * 64 * 4);
  // The fourth byte is alpha: the corner is fully clear, the middle fully opaque.
  EXPECT_EQ(pixel(p, {0, 0})[3], 0);
  EXPECT_EQ(pixel(p, {32, 40})[3], 255);
  EXPECT_NE(pixel(p, {32, 40}), pixel(p, {40, 40}));  // the glyph stands out from the face
}

Adventurer session(SessionStatus status, bool unseen = false) {
  Adventurer s;
  s.status = status;
  s.unseen = unseen;
  return s;
}

TEST_F(WindowTest, TheTooltipCountsWorkWaitsAndUnseenTurns) {
  // Four requests wait, three of them on other PCs. The part in brackets is left out when no other
  // PC has one, as in the next text.
  EXPECT_EQ(tray_tooltip(TrayCounts{2, 4, 3, 0}), "톨바네 — 작업 중 2 · 결재 대기 4(다른 PC 3) · 새로 끝남 0");
  std::vector<Adventurer> list{session(SessionStatus::questing), session(SessionStatus::questing),
                               session(SessionStatus::awaiting), session(SessionStatus::idle, true)};
  TrayCounts counts = tray_counts(list, 0);
  EXPECT_EQ(tray_tooltip(counts), "톨바네 — 작업 중 2 · 결재 대기 1 · 새로 끝남 1");
  // The second argument is added to the waiting count: one local request plus two from elsewhere
  // give 3.
  EXPECT_EQ(tray_counts(list, 2).waiting, 3u);
}

// Broadcasts carry rising numbers, and one with a lower number than the last shown is ignored. The
// icon is sent only when the badge has to appear or go, while the tooltip follows the current
// counts.
TEST_F(WindowTest, RefreshesShowTheBadgeWhileSomethingWaitsAndDropOlderBroadcasts) {
  TrayIcons icons = make_tray_icons(plain_tray_picture());
  ws_.tray.lock()->icons = icons;
  ASSERT_TRUE(build_tray(*app_, ws_, false, false).ok());
  std::vector<Adventurer> waiting{session(SessionStatus::awaiting)};
  std::vector<Adventurer> calm{session(SessionStatus::questing)};

  refresh_tray_tooltip(*app_, ws_, waiting, 5);
  refresh_tray_tooltip(*app_, ws_, calm, 4);  // older: dropped
  auto record = shell_->record();
  EXPECT_EQ(record.tray_tooltips.back(), "톨바네 — 작업 중 0 · 결재 대기 1 · 새로 끝남 0");
  // One tooltip came from build_tray and one from broadcast 5; broadcast 4 left no trace.
  EXPECT_EQ(record.tray_tooltips.size(), 2u);
  ASSERT_EQ(record.tray_icons.size(), 2u);
  EXPECT_EQ(record.tray_icons[1].rgba, icons.badged.rgba);

  refresh_tray_tooltip(*app_, ws_, waiting, 6);  // still badged: the picture is not sent again
  EXPECT_EQ(shell_->record().tray_icons.size(), 2u);

  refresh_tray_tooltip(*app_, ws_, calm, 7);
  record = shell_->record();
  EXPECT_EQ(record.tray_tooltips.back(), "톨바네 — 작업 중 1 · 결재 대기 0 · 새로 끝남 0");
  ASSERT_EQ(record.tray_icons.size(), 3u);
  EXPECT_EQ(record.tray_icons[2].rgba, icons.plain.rgba);
  // With nothing left waiting, the request for attention is withdrawn as well.
  EXPECT_EQ(record.window_ops.back(), "attention off");
}

TEST_F(WindowTest, BroadcastsReachTheTrayThroughTheSharedWorker) {
  ASSERT_TRUE(build_tray(*app_, ws_, false, false).ok());
  std::mutex m;
  std::condition_variable cv;
  std::uint64_t last = 0;
  app_->handle.refresh_tray = [&](std::vector<Adventurer> sessions, std::uint64_t broadcast) {
    refresh_tray_tooltip(*app_, ws_, sessions, broadcast);
    // Locks only after the refresh, so once the test sees `last` change, the tooltip is already
    // recorded.
    std::lock_guard lock(m);
    last = broadcast;
    cv.notify_all();
  };
  // The lock on the sessions lasts for this statement only, so broadcast_state can take it next.
  core_->sessions.lock()->items.push_back(session(SessionStatus::awaiting));
  broadcast_state(*core_, app_->handle);
  std::unique_lock lock(m);
  // The condition is tested before waiting, so a broadcast that finished earlier is not missed.
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return last > 0; }));
  EXPECT_EQ(shell_->record().tray_tooltips.back(), "톨바네 — 작업 중 0 · 결재 대기 1 · 새로 끝남 0");
}

// ---- quitting ----

TEST_F(WindowTest, QuittingWithNothingOpenEndsAtOnceWithCodeZero) {
  on_tray_menu(*app_, ws_, "quit");
  EXPECT_EQ(shell_->record().quit_code, 0);
  EXPECT_TRUE(ws_.quitting);
  // No question goes to the page when nothing is open or waiting.
  EXPECT_TRUE(events().empty());
}

TEST_F(WindowTest, QuittingWhileHookCallsWaitShowsTheWindowAndAsks) {
  auto channel = make_oneshot<WaiterReply>();
  // An entry in `waiters` stands for a hook call that still waits for its answer; this alone is
  // enough to hold back the quit.
  core_->waiters.lock()->emplace(1, std::move(channel.sender));
  request_quit(*app_, ws_);
  auto record = shell_->record();
  EXPECT_FALSE(record.quit_code.has_value());
  EXPECT_EQ(record.window_ops, (Ops{"unminimize", "show", "focus"}));
  ASSERT_EQ(record.events.size(), 2u);
  // Event 0 comes from showing the window; the question follows once the page can be seen.
  EXPECT_EQ(record.events[1].event, "quarn://confirm-quit");
  EXPECT_EQ(record.events[1].payload, R"({"open":0,"busy":0,"waits":1})");
  EXPECT_EQ(quit_check_json(QuitCheck{1, 1, 0}), R"({"open":1,"busy":1,"waits":0})");

  // An interrupt is held back like a request from the menu while a call waits, but a terminate
  // ends the app regardless.
  on_quit_requested(*app_, ws_, shell::QuitReason::Interrupt);
  EXPECT_FALSE(shell_->record().quit_code.has_value());
  on_quit_requested(*app_, ws_, shell::QuitReason::Terminate);
  EXPECT_EQ(shell_->record().quit_code, 0);
}

TEST_F(WindowTest, QuitAppEndsWithoutAskingAndAnswersNull) {
  auto channel = make_oneshot<WaiterReply>();
  core_->waiters.lock()->emplace(1, std::move(channel.sender));
  shell::CommandResult r = shell_->invoke("quit_app", "{}");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.text, "null");
  EXPECT_EQ(shell_->record().quit_code, 0);
  // The command was given no `ws_`; it finds its window state through the app, so the flag is read
  // there.
  EXPECT_TRUE(window_shell(*app_).quitting);
}

// ---- the folder picker ----

TEST_F(WindowTest, PickFolderTitlesStartAtHomeAndAnswerThePathOrNull) {
  struct Case {
    std::string args;
    std::string title;
  };
  const std::string hundred(100, 'x');
  // A title that is missing, null, empty or made of white space gives the default one; the wide
  // space U+3000 counts as white space. Other titles keep their leading spaces and are cut at 80
  // characters: 30 x and 60 y become 30 x and 50 y.
  const Case cases[] = {
      {"{}", "세션을 시작할 폴더"},
      {R"({"title":null})", "세션을 시작할 폴더"},
      {R"({"title":""})", "세션을 시작할 폴더"},
      {R"({"title":" \u3000\t"})", "세션을 시작할 폴더"},
      {R"({"title":"  계정 폴더"})", "  계정 폴더"},
      {R"({"title":")" + hundred + R"("})", std::string(80, 'x')},
      {R"({"title":")" + std::string(30, 'x') + std::string(60, 'y') + R"("})", std::string(30, 'x') + std::string(50, 'y')},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    shell::CommandResult r = shell_->invoke("pick_folder", c.args);
    EXPECT_TRUE(r.ok) << c.args;
    // The fake picks nothing by default, which stands for a cancelled dialog and is answered with
    // null, not an error.
    EXPECT_EQ(r.text, "null") << c.args;
    auto picks = shell_->record().picks;
    ASSERT_EQ(picks.size(), i + 1);
    EXPECT_EQ(picks.back().title, c.title) << c.args;
    EXPECT_EQ(picks.back().kind, shell::PickKind::Folder);
    EXPECT_EQ(picks.back().start_dir, platform::home_dir().value_or(fs::path()));
  }

  shell::FakeAnswers a;
  // Only the first picked path is answered.
  a.picked = {"/home/me/프로젝트", "/ignored"};
  answer(a);
  shell::CommandResult chosen = shell_->invoke("pick_folder", "{}");
  EXPECT_TRUE(chosen.ok);
  EXPECT_EQ(chosen.text, R"("/home/me/프로젝트")");

  // A file name may hold bytes that are not UTF-8. The byte FF is replaced by U+FFFD, written EF
  // BF BD, so that the answer is valid JSON text.
  a.picked = {"/home/me/bad\xFF"};
  answer(a);
  EXPECT_EQ(shell_->invoke("pick_folder", "{}").text, "\"/home/me/bad\xEF\xBF\xBD\"");

  shell::CommandResult wrong = shell_->invoke("pick_folder", R"({"title":5})");
  EXPECT_FALSE(wrong.ok);
  // rfind from position 0 tests how the text starts, so the rest of the message is free to change.
  EXPECT_EQ(wrong.text.rfind("`pick_folder` 명령의 `title` 값이 잘못됐어요", 0), 0u) << wrong.text;
}

}  // namespace
}  // namespace tv::app
