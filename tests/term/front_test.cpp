/*
 * Tests how a session is brought to the front and how text reaches its terminal. Choosing a
 * window, wording the answer and cleaning the text take plain values, so those tests pass in
 * window lists, a parent lookup and strings made by hand. Typing and finding the front target run
 * against a Core over a temporary folder, with FakeTerms in place of the app's terminals: it maps
 * child pids to terminal ids and hands written bytes to a callback. Two tests fork real processes,
 * because whether an agent may be typed to depends on the state of a live process and its
 * terminal.
 */
#include "term/front.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

#include <chrono>
#include <cstdlib>
#include <map>

#include "core/core_fixture.h"
#include "core/journal.h"
#include "core/sessions.h"
#include "platform/platform.h"

namespace tv::test {
namespace {

using platform::DesktopWindow;

// The pid that plays the app itself. Its windows are never an answer, even when the walk up from a
// process passes through it.
constexpr std::uint32_t kApp = 500;

// The defaults describe a window that can be chosen: it has a title and no taskbar or panel flag
// is touched. Tests then spoil one property at a time.
DesktopWindow window(platform::WindowHandle handle, std::uint32_t pid, std::string title = "win",
                     std::string wm_class = "XTerm") {
  DesktopWindow w;
  w.handle = handle;
  w.pid = pid;
  w.title = std::move(title);
  w.wm_class = std::move(wm_class);
  return w;
}

// The map moves into the lambda, so the lookup does not depend on the caller's map. A pid that is
// not a key answers nullopt, which ends the walk up.
term::ParentOf parents(std::map<std::uint32_t, std::uint32_t> map) {
  return [map = std::move(map)](std::uint32_t pid) -> std::optional<std::uint32_t> {
    auto it = map.find(pid);
    if (it == map.end()) return std::nullopt;
    return it->second;
  };
}

TEST(ChooseWindow, TheConsoleTheNearestAncestorNeverTheAppsOwn) {
  // 100 agent → 90 shell → 80 editor → 70 session manager; 60 → 500 (the app) → 1.
  auto tree = parents({{100, 90}, {90, 80}, {80, 70}, {70, 1}, {60, kApp}, {kApp, 1}});
  // These three belong to 90, the nearest ancestor of 100, so if any of them counted the answer
  // would be 11, 12 or 13 instead of 2.
  DesktopWindow helper = window(11, 90, "tooltip");
  helper.skip_taskbar = true;
  DesktopWindow panel = window(12, 90, "panel");
  panel.desktop_part = true;
  DesktopWindow untitled = window(13, 90, "");
  // The order of this list is part of the test. Windows 2 and 3 both belong to 80 and the first
  // listed wins. Window 1 comes before both but loses, because its owner 70 is further from 100
  // than 80 is.
  std::vector<DesktopWindow> desktop = {window(1, 70, "session"), window(2, 80, "editor"), window(3, 80, "editor 2"),
                                        helper, panel, untitled, window(5, kApp, "톨바네"), window(6, 200, "other")};
  struct Case {
    const char* what;
    std::uint32_t pid;
    std::optional<term::ConsoleWindow> console;
    std::optional<platform::WindowHandle> chosen;
  };
  // Window 6 belongs to 200, which is no ancestor of 100, so the first row shows that a listed
  // console window beats the ancestry. A console with handle 0, with a handle that is not in the
  // list, or with the app's own window falls back to the ancestors.
  const std::vector<Case> cases = {
      {"the console's window", 100, term::ConsoleWindow{6, "other"}, 6},
      {"the nearest ancestor's first listed window", 100, std::nullopt, 2},
      {"a console without a window", 100, term::ConsoleWindow{0, ""}, 2},
      {"a console window that is no longer listed", 100, term::ConsoleWindow{99, "gone"}, 2},
      {"a console that is the app's own window", 100, term::ConsoleWindow{5, "톨바네"}, 2},
      {"the process's own window", 80, std::nullopt, 2},
      {"helpers, panels and untitled windows do not count", 90, std::nullopt, 2},
      {"the app's windows are never chosen", 60, std::nullopt, std::nullopt},
      {"an unknown process without windows", 4242, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(term::choose_window(c.pid, c.console, desktop, kApp, tree), c.chosen) << c.what;
}

TEST(ChooseWindow, AtMostFifteenAncestorsAndNoLoops) {
  std::map<std::uint32_t, std::uint32_t> chain;
  for (std::uint32_t pid = 1000; pid < 1020; ++pid) chain[pid] = pid + 1;
  auto tree = parents(chain);
  // 1015 is the fifteenth step up from 1000 and still counts. 1016 is the sixteenth and does not,
  // although the chain goes on to 1020.
  EXPECT_EQ(term::choose_window(1000, std::nullopt, {window(7, 1015)}, kApp, tree), 7);
  EXPECT_EQ(term::choose_window(1000, std::nullopt, {window(7, 1016)}, kApp, tree), std::nullopt);
  // 300 is its own parent here. The walk must end by itself, and since it never reaches 301 there
  // is no window to answer.
  auto loop = parents({{300, 300}});
  EXPECT_EQ(term::choose_window(300, std::nullopt, {window(8, 301)}, kApp, loop), std::nullopt);
  // No parents to be had: only the process's own windows.
  auto none = parents({});
  EXPECT_EQ(term::choose_window(400, std::nullopt, {window(9, 400)}, kApp, none), 9);
}

TEST(FrontAnswer, TabbedTerminalsSayWhetherTheSelectedTabIsTheSessions) {
  using term::TerminalKind;
  // The leading symbol is not part of the comparison: this title matches "⠂ fix tests" below,
  // although the two start with different symbols.
  term::ConsoleWindow titled{1, "✳ fix tests"};
  EXPECT_EQ(term::front_answer(TerminalKind::single, titled, "anything"), "window");
  EXPECT_EQ(term::front_answer(TerminalKind::none, std::nullopt, ""), "window");
  // For a tabbed terminal "tab" is answered only on a match of titles. No console, an empty
  // console title and a different title all give the weaker "window-tab".
  EXPECT_EQ(term::front_answer(TerminalKind::tabbed, std::nullopt, "fix tests"), "window-tab");
  EXPECT_EQ(term::front_answer(TerminalKind::tabbed, term::ConsoleWindow{1, ""}, "fix tests"), "window-tab");
  EXPECT_EQ(term::front_answer(TerminalKind::tabbed, titled, "⠂ fix tests"), "tab");
  EXPECT_EQ(term::front_answer(TerminalKind::tabbed, titled, "⠂ other tab"), "window-tab");
}

TEST(TerminalText, ControlsGoLinesArePastedAsOne) {
  // Line ends become \n and trailing ones are dropped; only text that still holds a \n is wrapped
  // in the bracketed paste marks. In "x\x1b[201~\rrm -rf ~\n" the escape byte and the lone \r go,
  // the last \n is trimmed, and the single line left needs no wrapping. Dropping the escape byte
  // matters: a paste end mark inside the text would otherwise close the paste early. Tabs and
  // leading spaces stay.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"hello", "hello"},
      {"  lead\tand tab", "  lead\tand tab"},
      {"a\r\nb\r\n", "\x1b[200~a\nb\x1b[201~"},
      {"a\nb", "\x1b[200~a\nb\x1b[201~"},
      {"x\x1b[201~\rrm -rf ~\n", "x[201~rm -rf ~"},
      {"\x03\x04stop\x07", "stop"},
      {"\n\r\n", ""},
      {"한글 ✳", "한글 ✳"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(term::terminal_text(in), out) << in;
}

// Terminals in a map: child process → terminal id, and what was written to each.
struct FakeTerms {
  std::map<std::uint32_t, std::uint32_t> children;
  std::function<Status(std::uint32_t, std::string_view)> write = [](std::uint32_t, std::string_view) {
    return ok_status();
  };

  // The lambdas capture this, so the FakeTerms must outlive what it hands out. They read children
  // and write when called, so later changes to either take effect. The second lookup goes from a
  // terminal id back to a text and answers nothing for an id no child has.
  term::InAppTerms access() {
    return {[this](std::uint32_t pid) -> std::optional<std::uint32_t> {
              auto it = children.find(pid);
              if (it == children.end()) return std::nullopt;
              return it->second;
            },
            [this](std::uint32_t id) -> std::optional<std::string> {
              for (const auto& [pid, term] : children) {
                if (term == id) return std::string("shell");
              }
              return std::nullopt;
            },
            [this](std::uint32_t id, std::string_view bytes) { return write(id, bytes); }};
  }
};

TEST(TerminalRunning, TheProcessOrAnAncestorIsATerminalsChild) {
  FakeTerms terms;
  terms.children = {{50, 3}};
  auto tree = parents({{100, 90}, {90, 50}, {50, 1}, {200, 1}});
  // The climb is 100, 90, 50, and 50 is terminal 3's child. The next check starts at 50 itself, so
  // the process is tried before its ancestors; 200 only leads to 1 and finds nothing.
  EXPECT_EQ(term::terminal_running(terms.access(), 100, tree), 3u);
  EXPECT_EQ(term::terminal_running(terms.access(), 50, tree), 3u);
  EXPECT_EQ(term::terminal_running(terms.access(), 200, tree), std::nullopt);
}

class FrontSessionTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    core_ = std::make_unique<Core>(dir_, config_defaults(), Journal{});
  }

  // Adds a session that passes the typing checks by default; tests leave out the pid or can_type
  // to reach a particular refusal. The fields are set while the list is locked.
  Adventurer& add(const std::string& sid, std::optional<std::uint32_t> pid, bool can_type = true) {
    auto list = core_->sessions.lock();
    Adventurer& s = list->items[find_or_create_session(*list, "claude", sid, "/w")];
    s.entry = "cli";
    s.pid = pid;
    s.canType = can_type;
    return s;
  }

  // Passing a failed result as exe shows whether typing got as far as needing the program: its
  // error text comes back only if every earlier check passed and no in-app terminal took the text.
  Status type(const std::string& sid, const std::string& text, std::optional<std::string> key = std::nullopt,
              Result<fs::path> exe = fs::path(TOLLVANE_EXE)) {
    return term::console_type(*core_, terms_.access(), {sid, text, std::move(key)}, [] {}, exe);
  }

  std::unique_ptr<Core> core_;
  FakeTerms terms_;
  FakeApp fake_;
};

TEST_F(FrontSessionTest, TypingChecksComeInTheirOrder) {
  add("no-type", 4242, false);
  add("no-pid", std::nullopt);
  add("ok", 4242);
  struct Case {
    std::string sid;
    std::string text;
    std::optional<std::string> key;
    std::string error;
  };
  // Rows with several faults show which check comes first: "no-type" also has empty text and an
  // unknown key, yet the refusal to type wins. Then come the missing pid, the key name, the blank
  // text and last the program. Key names are matched with their case, so "ESC" is unknown while
  // "esc" works in the tests below, and text of nothing but spaces, tabs and line ends counts as
  // empty.
  const std::vector<Case> cases = {
      {"missing", "hi", std::nullopt, "세션을 찾지 못했어요"},
      {"no-type", "", "bogus", "이 세션에는 여기서 보낼 수 없어요"},
      {"no-pid", "", "bogus", "세션 프로세스를 찾지 못했어요"},
      {"ok", "hi", "ESC", "모르는 키예요"},
      {"ok", "hi", "enter", "모르는 키예요"},
      {"ok", " \n\t\r\n ", std::nullopt, "보낼 말을 적어 주세요"},
      {"ok", "hi", std::nullopt, "exe gone"},
  };
  for (const Case& c : cases) {
    Status typed = type(c.sid, c.text, c.key, fail(std::string("exe gone")));
    ASSERT_FALSE(typed.ok()) << c.sid;
    EXPECT_EQ(typed.error(), c.error) << c.sid << " " << c.text;
  }
}

TEST_F(FrontSessionTest, AConsoleOutsideTheAppCannotBeAttachedTo) {
  add("ok", 4242);
  const std::string attach = "그 세션의 터미널에 붙지 못했어요(PID 4242) — 앱 밖에서 연 터미널에는 글을 넣을 수 없어요. 앱 안 터미널에서 이어 열어 주세요";
  // No terminal has a child here, so 4242 is not found inside the app and typing goes through the
  // program, which cannot attach to it. Text and key end in the same answer.
  Status text = type("ok", "  leading spaces");
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.error(), attach);
  Status esc = type("ok", "", "esc");
  ASSERT_FALSE(esc.ok());
  EXPECT_EQ(esc.error(), attach);
  // A program that cannot be started must give its own error, not the one about attaching.
  Status no_program = type("ok", "hi", std::nullopt, fs::path(dir_ / "no-such-program"));
  ASSERT_FALSE(no_program.ok());
  EXPECT_NE(no_program.error().find("그런 파일이나 폴더가 없어요"), std::string::npos) << no_program.error();
}

// A child on a pseudo-terminal of the test's own, leading its session: `cat` echoes what is
// typed, a sleeping child never reads.
struct PtyChild {
  // Both stay -1 until openpty and fork succeed, and the destructor tests each before using it.
  // Callers check that pid is above 0 first.
  int master = -1;
  pid_t pid = -1;

  explicit PtyChild(const char* program) {
    int slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return;
    pid = ::fork();
    if (pid == 0) {
      ::close(master);
      // login_tty starts a new session with the slave as its controlling terminal and standard
      // streams. Without it the child would not hold the terminal's foreground, which typing
      // depends on.
      if (::login_tty(slave) != 0) ::_exit(127);
      ::execl(program, program, static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(slave);
  }
  ~PtyChild() {
    // The kill comes before the wait, since a child that is still reading its terminal would keep
    // waitpid blocked.
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    if (master >= 0) ::close(master);
  }

  // Reads until the output holds `wanted`, or 20 s have passed.
  std::string read_until(const std::string& wanted) {
    std::string out;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (out.find(wanted) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd p{master, POLLIN, 0};
      // Waiting in slices of 100 ms lets the loop look at the deadline again even when no output
      // comes.
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[512];
      ssize_t n = ::read(master, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    // The output may lack the wanted text after a timeout or a closed terminal, so callers search
    // it again.
    return out;
  }
};

TEST_F(FrontSessionTest, AnAgentInAnInAppTerminalIsTypedIntoThere) {
  PtyChild cat("/bin/cat");
  ASSERT_GT(cat.pid, 0);
  auto pid = static_cast<std::uint32_t>(cat.pid);
  // The agent's process is the terminal's child itself.
  terms_.children = {{pid, 1}};
  std::vector<std::string> writes;
  // Records each write on its own and also passes it to the real terminal, so the test can check
  // both the split into writes and what the child received.
  terms_.write = [&](std::uint32_t id, std::string_view bytes) -> Status {
    EXPECT_EQ(id, 1u);
    writes.emplace_back(bytes);
    if (::write(cat.master, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) return fail("write");
    return ok_status();
  };
  add("in-app", pid);
  // The child leads its terminal's foreground once it has started: wait until `cat` answers.
  ASSERT_TRUE(::write(cat.master, "ping\n", 5) == 5);
  // The line appears twice: once as the terminal's echo and once from cat, each \n coming out as
  // \r\n.
  ASSERT_NE(cat.read_until("ping\r\nping\r\n").find("ping\r\nping"), std::string::npos);
  // The failed exe shows that typing into an in-app terminal does not need the program.
  ASSERT_TRUE(type("in-app", "hi\x1b[201~", std::nullopt, fail(std::string("never asked"))).ok());
  // The text and the Enter that submits it are two writes. The escape byte is dropped, and a
  // single line gets no paste marks.
  EXPECT_EQ(writes, (std::vector<std::string>{"hi[201~", "\r"}));
  EXPECT_NE(cat.read_until("hi[201~\r\nhi[201~\r\n").find("hi[201~\r\nhi[201~\r\n"), std::string::npos);
  writes.clear();
  ASSERT_TRUE(type("in-app", "", "esc", fail(std::string("never asked"))).ok());
  // A key is sent as its byte alone, with no Enter after it.
  EXPECT_EQ(writes, (std::vector<std::string>{"\x1b"}));
}

TEST_F(FrontSessionTest, NothingIsTypedIntoATerminalWhoseForegroundIsNotTheAgent) {
  // A process of its own session with no terminal at all stands for an agent that does not
  // hold its terminal's foreground.
  pid_t loose = ::fork();
  if (loose == 0) {
    ::setsid();
    ::pause();
    ::_exit(0);
  }
  ASSERT_GT(loose, 0);
  auto pid = static_cast<std::uint32_t>(loose);
  // The pid is terminal 2's direct child, so the terminal is found and only the foreground check
  // is left to refuse.
  terms_.children = {{pid, 2}};
  bool written = false;
  terms_.write = [&](std::uint32_t, std::string_view) {
    written = true;
    return ok_status();
  };
  add("background", pid);
  // The result is kept and the child is ended and reaped before the first ASSERT, which returns at
  // once on failure and would leave the child paused.
  Status typed = type("background", "hi");
  ::kill(loose, SIGKILL);
  ::waitpid(loose, nullptr, 0);
  ASSERT_FALSE(typed.ok());
  EXPECT_EQ(typed.error(), "그 터미널에서 에이전트가 지금 입력을 받고 있지 않아요 — 앱 안 터미널에서 확인해 주세요");
  EXPECT_FALSE(written);
}

TEST_F(FrontSessionTest, FrontTargetFindsTheSessionClearsItsMarkAndTellsWhere) {
  AppHandle handle = fake_.handle();
  auto missing = term::front_target(*core_, handle, terms_.access(), "missing");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "세션을 찾지 못했어요");

  // With neither a pid nor a terminal there is nothing to bring forward, so the call fails and
  // sends no event.
  add("no-pid", std::nullopt).unseen = true;
  auto unknown = term::front_target(*core_, handle, terms_.access(), "no-pid");
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error(), "이 세션을 띄운 창을 아직 몰라요 — 터미널·에디터에서 직접 열어 주세요");
  EXPECT_EQ(fake_.emit_count(), 0u);

  // Success outside the app answers the pid for a window search, clears the unseen mark and sends
  // one event.
  add("outside", 4242).unseen = true;
  auto outside = term::front_target(*core_, handle, terms_.access(), "outside");
  ASSERT_TRUE(outside.ok());
  EXPECT_EQ(outside->pid, 4242u);
  EXPECT_EQ(outside->term, std::nullopt);
  EXPECT_FALSE(core_->sessions.lock()->items.back().unseen);
  EXPECT_EQ(fake_.emit_count(), 1u);

  // A session known to run in terminal 7, and one whose agent runs under terminal 8's child.
  terms_.children = {{700, 7}, {800, 8}};
  // The session's own terminal number is enough; no pid is needed.
  add("in-term", std::nullopt).term = 7;
  auto in_term = term::front_target(*core_, handle, terms_.access(), "in-term");
  ASSERT_TRUE(in_term.ok());
  EXPECT_EQ(in_term->term, 7u);
  // front_target takes no parent lookup, so this case needs real ancestry: the session gets the
  // test's own pid, and the test's parent is entered as terminal 8's child. Once a terminal is
  // found, the answer leaves the pid empty.
  Adventurer& under = add("under", static_cast<std::uint32_t>(::getpid()));
  static_cast<void>(under);
  terms_.children[static_cast<std::uint32_t>(::getppid())] = 8;
  auto under_term = term::front_target(*core_, handle, terms_.access(), "under");
  ASSERT_TRUE(under_term.ok());
  EXPECT_EQ(under_term->term, 8u);
  EXPECT_EQ(under_term->pid, std::nullopt);
}

TEST(FocusSessionWindow, WithoutADisplayNoWindowIsFound) {
  const char* display = std::getenv("DISPLAY");
  // Copied because the pointer from getenv may not survive a change of the variable.
  std::string saved = display != nullptr ? display : "";
  tv::platform::unset_env("DISPLAY");
  auto raised = term::focus_session_window(static_cast<std::uint32_t>(::getpid()));
  // Restored before the assertions, so a failure here does not leave later tests without a
  // display.
  if (display != nullptr) tv::platform::set_env("DISPLAY", saved.c_str());
  ASSERT_FALSE(raised.ok());
  EXPECT_EQ(raised.error(), "이 세션의 창을 찾지 못했어요 — 창이 닫혔거나 이 화면에 없는 창일 수 있어요");
}

}  // namespace
}  // namespace tv::test
