// Runs under a virtual display without a window manager and plays one itself: it makes a
// terminal-like window for its own process, publishes it through the root window's EWMH
// properties and checks what the desktop queries and the presence tests make of it.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "appctx/app.h"
#include "appctx/runtime.h"
#include "core/config.h"
#include "core/core.h"
#include "core/journal.h"
#include "core/sessions.h"
#include "platform/desktop.h"
#include "platform/platform.h"
#include "term/focus.h"
#include "term/front.h"

// Last: Xlib defines Status, Bool and True as macros.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

// Counted by check and read at the end of main, so a failed check does not stop the ones after it.
int g_failures = 0;

// The executable's output in the given mode.
std::string run_mode(const char* exe, const std::vector<std::string>& args) {
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  pid_t pid = ::fork();
  // After dup2 the child closes both pipe descriptors, leaving its stdout as its write end, and
  // becomes the executable. If execv fails it exits with 127 and the caller gets an empty string,
  // since the exit status is not looked at.
  if (pid == 0) {
    ::dup2(fds[1], 1);
    ::close(fds[0]);
    ::close(fds[1]);
    // execv takes pointers to non-const char and finds the end of the list by a null pointer,
    // hence the casts and the nullptr pushed last.
    std::vector<char*> argv{const_cast<char*>(exe)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(exe, argv.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  // The parent has closed its write end by now; while it held one, read would never return 0.
  // Reading to the end before waitpid matters too: a child with more output than the pipe holds
  // would block while the parent waited for it.
  std::string out;
  char buf[512];
  ssize_t n = 0;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  ::waitpid(pid, nullptr, 0);
  return out;
}

void check(bool ok, const std::string& what) {
  std::printf("%s %s\n", ok ? "ok" : "FAILED", what.c_str());
  if (!ok) ++g_failures;
}

// The display connection is borrowed: main opens and closes it. The windows made here are never
// mapped; they exist as ids with properties, which is enough for the checks.
struct FakeWm {
  Display* display;
  Window root;

  // pid is what the window claims, not who made it. That lets this one process pose as the owner
  // of its own windows, of the child's and of one of pid 1.
  Window make_window(const char* wm_class, const char* title, long pid) {
    Window w = XCreateSimpleWindow(display, root, 0, 0, 100, 100, 0, 0, 0);
    XClassHint hint{const_cast<char*>("probe"), const_cast<char*>(wm_class)};
    XSetClassHint(display, w, &hint);
    Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    XChangeProperty(display, w, XInternAtom(display, "_NET_WM_NAME", False), utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title), static_cast<int>(std::strlen(title)));
    // Xlib expects format 32 data as an array of long, even where long has 64 bits. A pointer to a
    // 32-bit pid would be read past its end, which is why pid is a long.
    XChangeProperty(display, w, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    return w;
  }

  // Replaces both properties on each call, so a window left out of clients drops out of the list
  // although it still exists on the server.
  void publish(const std::vector<Window>& clients, Window active) {
    std::vector<long> list(clients.begin(), clients.end());
    long act = static_cast<long>(active);
    XChangeProperty(display, root, XInternAtom(display, "_NET_CLIENT_LIST", False), XA_WINDOW, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(list.data()),
                    static_cast<int>(list.size()));
    XChangeProperty(display, root, XInternAtom(display, "_NET_ACTIVE_WINDOW", False), XA_WINDOW, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&act), 1);
    // Xlib buffers requests. XSync waits until the server has handled them, so a query made after
    // publish sees the new lists even over another connection.
    XSync(display, False);
  }
};

}  // namespace

// Runs the queries, then raising, then the watcher step; each part publishes the window list it
// needs. Exits with 0 when no check failed and with 1 after a failure or without a display. An
// optional argument names the executable whose --console-info mode is checked as well.
int main(int argc, char** argv) {
  using namespace tv;
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::printf("no display\n");
    return 1;
  }
  FakeWm wm{display, DefaultRootWindow(display)};
  auto self = static_cast<std::uint32_t>(::getpid());

  // Has to run before the first publish, which creates the root properties whose absence is tested
  // here.
  auto before = platform::foreground_window();
  check(!before && before.error() == "no window manager", "no window manager before the properties exist");
  check(platform::idle_ms().ok(), "idle time");

  Window term = wm.make_window("XTerm", "✳ agent", static_cast<long>(self));
  wm.publish({term}, term);
  auto fg = platform::foreground_window();
  check(fg && *fg == static_cast<platform::WindowHandle>(term), "foreground window");
  auto info = platform::window_info(static_cast<platform::WindowHandle>(term));
  check(info && info->wm_class == "XTerm" && info->title == "✳ agent" && info->pid == self, "window info");
  // Xlib's default handler ends the process on an error such as BadWindow, so getting past this
  // line is part of the check.
  check(!platform::window_info(0x7ffffff0), "a window that is gone is an error, not the end of the process");
  check(term::window_title(static_cast<std::int64_t>(term)) == "✳ agent", "window title");

  // The child has no window of its own, so a lookup for it must climb to its parent, the probe. It
  // only sleeps and leaves through _exit, so it never touches the X connection it inherited.
  pid_t child = ::fork();
  if (child == 0) {
    ::pause();
    ::_exit(0);
  }
  auto child_pid = static_cast<std::uint32_t>(child);
  // The second pid is above the largest one Linux hands out; the expected size of 1 shows that it
  // gets no entry.
  auto consoles = term::console_windows({child_pid, 0x7ffffff0u});
  check(consoles.size() == 1 && consoles[child_pid].hwnd == static_cast<std::int64_t>(term) &&
            consoles[child_pid].title == "✳ agent",
        "the console of a child is its nearest ancestor's window");
  check(term::console_in_front(consoles[child_pid]), "a single-console terminal in front");
  check(term::terminal_in_front_of_active_user(), "a terminal in front of an active user");

  Window other = wm.make_window("Code", "editor", 1);
  wm.publish({term, other}, other);
  // term is still listed and consoles is unchanged; the active window alone makes the difference.
  check(!term::console_in_front(consoles[child_pid]), "another window in front");
  check(!term::terminal_in_front_of_active_user(), "no terminal in front");

  Window tabbed = wm.make_window("Gnome-terminal", "✳ agent", static_cast<long>(self));
  wm.publish({tabbed}, tabbed);
  // The window is found, but its title may belong to another tab. So the title comes back empty
  // and the console does not count as in front, although its window is active.
  auto tabs = term::console_windows({child_pid});
  check(tabs.count(child_pid) == 1 && tabs[child_pid].title.empty() && !term::console_in_front(tabs[child_pid]),
        "a tabbed terminal does not tell its tab");
  wm.publish({term, tabbed}, term);
  // Both windows carry the probe's pid, so neither can be picked: the entry stays, with handle 0.
  auto two = term::console_windows({child_pid});
  check(two.count(child_pid) == 1 && two[child_pid].hwnd == 0, "two windows of one process tell no console");

  // Bringing to the front: the probe stands in for the window manager, which receives the
  // activation requests sent to the root window.
  XSelectInput(display, wm.root, SubstructureRedirectMask | SubstructureNotifyMask);
  Atom active_atom = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
  // Returns the window of the last activation request since the previous call, or 0 when there was
  // none. XCheckTypedEvent takes events off the queue, so no request is seen twice. The value 2 is
  // EWMH's source indication for pagers and direct user actions.
  auto activation = [&]() -> Window {
    XSync(display, False);
    XEvent event;
    Window asked = 0;
    while (XCheckTypedEvent(display, ClientMessage, &event)) {
      if (event.xclient.message_type == active_atom && event.xclient.data.l[0] == 2) asked = event.xclient.window;
    }
    return asked;
  };
  // This window claims the child's pid and the app's window the parent's, so the search from the
  // child meets the terminal first.
  Window agent_term = wm.make_window("XTerm", "✳ agent", static_cast<long>(child_pid));
  Window app_window = wm.make_window("Tollvane", "톨바네", static_cast<long>(self));
  wm.publish({app_window, agent_term}, app_window);
  auto raised = term::focus_session_window(child_pid);
  check(raised && *raised == "window" && activation() == agent_term, "a single-console terminal is raised: window");

  Window agent_tabs = wm.make_window("Gnome-terminal", "✳ agent", static_cast<long>(child_pid));
  wm.publish({app_window, agent_tabs}, app_window);
  auto tab = term::focus_session_window(child_pid);
  check(tab && *tab == "window-tab" && activation() == agent_tabs, "a tabbed terminal is raised: window-tab");

  Window editor = wm.make_window("Code", "main.cpp — editor", static_cast<long>(child_pid));
  wm.publish({app_window, editor}, app_window);
  auto in_editor = term::focus_session_window(child_pid);
  check(in_editor && *in_editor == "window" && activation() == editor, "any other program's window is raised: window");

  if (argc > 1) {
    // The command-line mode prints the same console, one line per process that has one.
    Window titled = wm.make_window("XTerm", "a\tb\nc", static_cast<long>(child_pid));
    wm.publish({app_window, titled}, app_window);
    // The second pid has no console and must add no line. Tab separates the fields and newline
    // ends a record, so "a\tb\nc" has to come out as "a b c".
    std::string printed = run_mode(argv[1], {"--console-info", std::to_string(child_pid), "2147483000"});
    check(printed == std::to_string(child_pid) + "\t" + std::to_string(titled) + "\ta b c\n",
          "--console-info prints the console's window and title: " + printed);
  }

  // The agent's only ancestor with a window is the app itself.
  wm.publish({app_window}, app_window);
  // The climb from the child reaches the probe, whose window counts as the app's own. A result of
  // 0 from activation shows that no request was sent.
  auto none = term::focus_session_window(child_pid);
  check(!none && none.error() == term::kNoWindowFound && activation() == 0, "the app's own window is never raised");
  XSelectInput(display, wm.root, NoEventMask);

  // The watcher's console step clears the mark of the session whose console is in front.
  wm.publish({term}, term);
  auto dir = platform::make_unique_temp_dir("tv-desktop-probe");
  if (!dir) return 1;
  {
    // The inner scope destroys the core before its directory is removed below.
    Core core(*dir, config_defaults(), load_journal(*dir, platform::now_ms()));
    app::Runtime runtime(1, 1);
    int broadcasts = 0;
    AppHandle handle;
    handle.emit = [&](const std::string& event, const std::string&) { broadcasts += event == "quarn://state"; };
    app::App app{core, handle, runtime, nullptr};
    {
      // The lock ends with this block, because console_step needs the same sessions. The child's
      // pid leads to term, the active window, so the mark must go.
      auto list = core.sessions.lock();
      Adventurer& s = list->items[find_or_create_session(*list, "claude", "cli-1", "/w")];
      s.entry = "cli";
      s.pid = child_pid;
      s.unseen = true;
    }
    term::console_step(app);
    check(!core.sessions.lock()->items[0].unseen && broadcasts == 1, "the console step clears the mark");
    runtime.stop();
  }
  std::filesystem::remove_all(*dir);

  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  XCloseDisplay(display);
  std::printf("%s\n", g_failures == 0 ? "desktop probe passed" : "desktop probe failed");
  return g_failures == 0 ? 0 : 1;
}
