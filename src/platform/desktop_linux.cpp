// Linux implementation of the desktop queries: X11 (EWMH properties, XScreenSaver) opened at
// run time, and /proc for process parents.
#include <locale.h>
#include <unistd.h>

#include <atomic>
#include <initializer_list>
#include <cstdlib>
#include <cwctype>
#include <mutex>
#include <string_view>

#include "platform/desktop.h"
#include "platform/platform.h"

// The X headers only give the types; nothing of libX11 or libXss is linked.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>
#undef Status
#undef Bool

namespace tv::platform {
namespace {

// Answers questions about other programs' windows, the user's idle time and processes. The window
// and idle queries lock one process-wide connection, then call connected(), which loads the
// libraries, opens the display and interns the atoms on first need. The helpers that read
// properties neither lock nor connect, so they must run after both steps and inside the lock.
// Process queries only parse /proc and touch neither the mutex nor X. Failures come back as error
// results or empty optionals.
constexpr const char* kNoDisplay = "no display";
constexpr const char* kNoWindowManager = "no window manager";
// 4096 units of 4 bytes are 16384 bytes of text, or 4096 atoms or window ids. read_property makes
// a single request, so this bounds what one property can yield.
constexpr long kPropertyLimit = 4096;  // in 32-bit units

// load_x11 hands this out only with the first eight pointers set. The three ss_ pointers are set
// together or stay null together, so testing one of them is enough.
struct XApi {
  decltype(&::XOpenDisplay) open_display = nullptr;
  decltype(&::XInternAtom) intern_atom = nullptr;
  decltype(&::XGetWindowProperty) get_property = nullptr;
  decltype(&::XFree) free = nullptr;
  decltype(&::XDefaultRootWindow) default_root = nullptr;
  decltype(&::XSetErrorHandler) set_error_handler = nullptr;
  decltype(&::XSendEvent) send_event = nullptr;
  decltype(&::XFlush) flush = nullptr;
  // Empty when libXss cannot be loaded.
  decltype(&::XScreenSaverQueryExtension) ss_query_extension = nullptr;
  decltype(&::XScreenSaverAllocInfo) ss_alloc_info = nullptr;
  decltype(&::XScreenSaverQueryInfo) ss_query_info = nullptr;
};

// Ids the X server gave for property names, filled by connected() once the display is open.
struct Atoms {
  Atom active = 0;
  Atom client_list = 0;
  Atom wm_pid = 0;
  Atom wm_name = 0;
  Atom utf8 = 0;
  Atom wm_state = 0;
  Atom skip_taskbar = 0;
  Atom window_type = 0;
  Atom type_desktop = 0;
  Atom type_dock = 0;
};

// One connection for the whole process, used only under `mutex`.
struct Connection {
  // Held for a whole public query, because the queries share the display, the idle buffer and the
  // fields filled on first use.
  std::mutex mutex;
  // Set before the attempt, so a failed load is remembered; a failed display open is not.
  bool libraries_tried = false;
  std::optional<XApi> api;
  // Also the mark that root and atoms are filled: connected() returns early once this is set.
  Display* display = nullptr;
  Window root = 0;
  Atoms atoms;
  // Allocated by the first successful idle_ms() and reused by later ones.
  XScreenSaverInfo* idle_info = nullptr;
};

// The object is deliberately left undestroyed, so a query still running on another thread while
// the process exits finds a valid mutex.
Connection& connection() {
  static Connection* c = new Connection();  // lives as long as the process
  return *c;
}

// Atomic because Xlib has one error handler per process: on_x_error may run on another thread, for
// another connection, without our mutex.
std::atomic<Display*> g_own_display{nullptr};
XErrorHandler g_previous_handler = nullptr;

// A window that vanished between two queries raises an X error; on our own connection the
// failing call's result says enough. Errors of other connections (the window module's) go to
// the handler that was there before.
int on_x_error(Display* display, XErrorEvent* event) {
  // Xlib ignores the returned value. What counts is that the handler returns, since Xlib's default
  // one ends the process.
  if (display == g_own_display.load()) return 0;
  return g_previous_handler != nullptr ? g_previous_handler(display, event) : 0;
}

// Writes to out only on success. The cast takes the field's type on faith, so name and field must
// mean the same function; a mix-up would still compile.
template <class Fn>
bool bind(void* module, const char* name, Fn& out) {
  auto symbol = module_symbol(module, name);
  if (!symbol) return false;
  out = reinterpret_cast<Fn>(*symbol);
  return true;
}

// Any missing libX11 function makes the whole result empty, while a missing libXss only costs the
// idle time.
std::optional<XApi> load_x11() {
  auto x11 = load_module("libX11.so.6");
  if (!x11) return std::nullopt;
  XApi api;
  bool ok = bind(*x11, "XOpenDisplay", api.open_display) && bind(*x11, "XInternAtom", api.intern_atom) &&
            bind(*x11, "XGetWindowProperty", api.get_property) && bind(*x11, "XFree", api.free) &&
            bind(*x11, "XDefaultRootWindow", api.default_root) &&
            bind(*x11, "XSetErrorHandler", api.set_error_handler) && bind(*x11, "XSendEvent", api.send_event) &&
            bind(*x11, "XFlush", api.flush);
  if (!ok) return std::nullopt;
  auto xss = load_module("libXss.so.1");
  if (xss) {
    // Binding into a copy keeps a half-bound libXss out of the result: if the second symbol is
    // missing, the first is dropped with the copy.
    XApi with_idle = api;
    if (bind(*xss, "XScreenSaverQueryExtension", with_idle.ss_query_extension) &&
        bind(*xss, "XScreenSaverAllocInfo", with_idle.ss_alloc_info) &&
        bind(*xss, "XScreenSaverQueryInfo", with_idle.ss_query_info)) {
      api = with_idle;
    }
  }
  return api;
}

// Opens the display on first use; a failed open is tried again by the next query.
Result<Connection*> connected(Connection& c) {
  // Checked before the libraries are loaded and again on every query, so without DISPLAY nothing
  // is opened.
  auto name = env("DISPLAY");
  if (!name || name->empty()) return fail(kNoDisplay);
  if (!c.libraries_tried) {
    c.libraries_tried = true;
    c.api = load_x11();
  }
  if (!c.api) return fail("X11 library not available");
  if (c.display != nullptr) return &c;
  Display* display = c.api->open_display(nullptr);
  if (display == nullptr) return fail(kNoDisplay);
  c.display = display;
  // Stored before on_x_error is installed, so the handler can already tell our connection when the
  // first error reaches it.
  g_own_display.store(display);
  g_previous_handler = c.api->set_error_handler(on_x_error);
  c.root = c.api->default_root(display);
  // The last argument, only_if_exists, is 0: the server creates a missing atom. The ids therefore
  // stay right even if a window manager that uses them starts later.
  c.atoms.active = c.api->intern_atom(display, "_NET_ACTIVE_WINDOW", 0);
  c.atoms.client_list = c.api->intern_atom(display, "_NET_CLIENT_LIST", 0);
  c.atoms.wm_pid = c.api->intern_atom(display, "_NET_WM_PID", 0);
  c.atoms.wm_name = c.api->intern_atom(display, "_NET_WM_NAME", 0);
  c.atoms.utf8 = c.api->intern_atom(display, "UTF8_STRING", 0);
  c.atoms.wm_state = c.api->intern_atom(display, "_NET_WM_STATE", 0);
  c.atoms.skip_taskbar = c.api->intern_atom(display, "_NET_WM_STATE_SKIP_TASKBAR", 0);
  c.atoms.window_type = c.api->intern_atom(display, "_NET_WM_WINDOW_TYPE", 0);
  c.atoms.type_desktop = c.api->intern_atom(display, "_NET_WM_WINDOW_TYPE_DESKTOP", 0);
  c.atoms.type_dock = c.api->intern_atom(display, "_NET_WM_WINDOW_TYPE_DOCK", 0);
  return &c;
}

// The format decides which container is filled. A property of another type than the one asked for
// reports its real type with both containers empty.
struct Property {
  Atom type = 0;  // 0: the window has no such property
  int format = 0;
  std::string bytes;         // format 8
  std::vector<long> values;  // format 32, as Xlib hands them: one long each
};

// Nothing when the request failed (the window is gone).
std::optional<Property> read_property(Connection& c, Window window, Atom name, Atom type) {
  Atom actual_type = 0;
  int actual_format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  // Reads from offset 0 and, with delete 0, leaves the property on the window.
  int status = c.api->get_property(c.display, window, name, 0, kPropertyLimit, 0, type, &actual_type,
                                   &actual_format, &count, &after, &data);
  if (status != Success) return std::nullopt;
  Property p;
  p.type = actual_type;
  p.format = actual_format;
  if (data != nullptr) {
    if (actual_format == 8) {
      p.bytes.assign(reinterpret_cast<const char*>(data), count);
    } else if (actual_format == 32) {
      const long* longs = reinterpret_cast<const long*>(data);
      // count is in items, not bytes, so it is the number of longs.
      p.values.assign(longs, longs + count);
    }
    // Xlib allocated the buffer, and it has to go back through XFree even when it holds no items.
    c.api->free(data);
  }
  return p;
}

// Latin-1 codes equal the first 256 Unicode code points, so two UTF-8 bytes suffice. For 0xE9, the
// top bits give 0xC0 | 3 = 0xC3 and the low six give 0x80 | 0x29 = 0xA9.
std::string latin1_to_utf8(std::string_view text) {
  std::string out;
  for (char ch : text) {
    // Where char is signed, 0xE9 would be negative and pass the test for ASCII below.
    auto byte = static_cast<unsigned char>(ch);
    if (byte < 0x80) {
      out += ch;
    } else {
      out += static_cast<char>(0xC0 | (byte >> 6));
      out += static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
  return out;
}

// "xterm\0XTerm\0" has its first zero at 5, the rest is "XTerm\0", and the result is "XTerm". Text
// without a zero byte gives an empty class; a missing second zero is accepted.
std::string window_class_of(const std::string& wm_class) {
  // WM_CLASS holds the instance name and the class name, each ended by a zero byte.
  auto first_end = wm_class.find('\0');
  if (first_end == std::string::npos) return {};
  std::string rest = wm_class.substr(first_end + 1);
  auto second_end = rest.find('\0');
  return second_end == std::string::npos ? rest : rest.substr(0, second_end);
}

std::string window_title_of(Connection& c, Window window) {
  auto net_name = read_property(c, window, c.atoms.wm_name, c.atoms.utf8);
  // The type check separates a present UTF-8 name from a missing one. A present but empty name is
  // still the answer and does not fall back to WM_NAME.
  if (net_name && net_name->type == c.atoms.utf8) return net_name->bytes;
  auto name = read_property(c, window, XA_WM_NAME, AnyPropertyType);
  if (!name || name->type == 0) return {};
  return name->type == XA_STRING ? latin1_to_utf8(name->bytes) : name->bytes;
}

// A failed request and a missing property both count as "not there", so callers get false for a
// window that has just gone.
bool has_atom(Connection& c, Window window, Atom name, std::initializer_list<Atom> wanted) {
  auto p = read_property(c, window, name, XA_ATOM);
  if (!p) return false;
  for (long v : p->values) {
    for (Atom a : wanted) {
      if (static_cast<Atom>(static_cast<unsigned long>(v)) == a) return true;
    }
  }
  return false;
}

Result<DesktopWindow> info_of(Connection& c, Window window) {
  auto wm_class = read_property(c, window, XA_WM_CLASS, XA_STRING);
  // The first read doubles as the existence test. A window that merely lacks WM_CLASS passes with
  // an empty class; only a failed request ends here. Later reads that fail leave their fields at
  // the defaults.
  if (!wm_class) return fail("no such window");
  DesktopWindow w;
  w.handle = static_cast<WindowHandle>(window);
  w.wm_class = window_class_of(wm_class->bytes);
  w.title = window_title_of(c, window);
  auto pid = read_property(c, window, c.atoms.wm_pid, XA_CARDINAL);
  // An absent, wrongly typed or zero pid leaves the field empty rather than naming process 0.
  if (pid && !pid->values.empty() && pid->values[0] > 0) {
    w.pid = static_cast<std::uint32_t>(static_cast<unsigned long>(pid->values[0]));
  }
  w.skip_taskbar = has_atom(c, window, c.atoms.wm_state, {c.atoms.skip_taskbar});
  w.desktop_part = has_atom(c, window, c.atoms.window_type, {c.atoms.type_desktop, c.atoms.type_dock});
  return w;
}

// An unset property on the root window is taken as the sign that no window manager keeps it. A
// property that is set but empty succeeds with an empty list.
Result<std::vector<Window>> root_windows(Connection& c, Atom name) {
  auto p = read_property(c, c.root, name, XA_WINDOW);
  if (!p || p->type == 0) return fail(kNoWindowManager);
  std::vector<Window> windows;
  for (long v : p->values) windows.push_back(static_cast<Window>(static_cast<unsigned long>(v)));
  return windows;
}

struct StatFields {
  unsigned long parent = 0;
  unsigned long group = 0;
  long terminal = 0;
  // The kernel reports -1 when no foreground group exists, and 0 as the terminal when there is
  // none.
  long foreground_group = -1;
};

// "pid (name) state ppid pgrp session tty_nr tpgid ...": the name may hold spaces and parentheses.
std::optional<StatFields> stat_fields(std::uint32_t pid) {
  auto stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return std::nullopt;
  // Searching from the end finds the parenthesis that closes the name: in "42 (a) b) S 7" the name
  // is "a) b", and a forward search would stop inside it.
  auto close = stat->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  const char* p = stat->c_str() + close + 1;
  while (*p == ' ') ++p;
  if (*p == '\0') return std::nullopt;
  ++p;  // the state letter
  StatFields f;
  char* end = nullptr;
  f.parent = std::strtoul(p, &end, 10);
  // If no digits were read, end stays at p. This tells a cut-off line from a real 0, and the same
  // test follows each number below.
  if (end == p) return std::nullopt;
  p = end;
  f.group = std::strtoul(p, &end, 10);
  if (end == p) return std::nullopt;
  p = end;
  static_cast<void>(std::strtol(p, &end, 10));  // the session
  if (end == p) return std::nullopt;
  p = end;
  f.terminal = std::strtol(p, &end, 10);
  if (end == p) return std::nullopt;
  p = end;
  f.foreground_group = std::strtol(p, &end, 10);
  if (end == p) return std::nullopt;
  return f;
}

}  // namespace

Result<WindowHandle> foreground_window() {
  Connection& c = connection();
  std::lock_guard lock(c.mutex);
  auto conn = connected(c);
  if (!conn) return fail(conn.error());
  auto active = root_windows(c, c.atoms.active);
  if (!active) return fail(active.error());
  // The window manager may report window 0 when nothing has the focus; that becomes an error, so
  // callers do not receive 0 as a handle.
  if (active->empty() || active->front() == 0) return fail("no active window");
  return static_cast<WindowHandle>(active->front());
}

Result<DesktopWindow> window_info(WindowHandle handle) {
  Connection& c = connection();
  std::lock_guard lock(c.mutex);
  auto conn = connected(c);
  if (!conn) return fail(conn.error());
  // Tested before the cast, which would turn a negative handle into a huge window id.
  if (handle <= 0) return fail("no such window");
  return info_of(c, static_cast<Window>(handle));
}

Result<std::vector<DesktopWindow>> client_windows() {
  Connection& c = connection();
  std::lock_guard lock(c.mutex);
  auto conn = connected(c);
  if (!conn) return fail(conn.error());
  auto listed = root_windows(c, c.atoms.client_list);
  if (!listed) return fail(listed.error());
  std::vector<DesktopWindow> windows;
  for (Window w : *listed) {
    auto info = info_of(c, w);
    // A window may close between the listing and this read; it is left out and the others are
    // still returned.
    if (info) windows.push_back(std::move(*info));
  }
  return windows;
}

Status activate_window(WindowHandle handle) {
  Connection& c = connection();
  std::lock_guard lock(c.mutex);
  auto conn = connected(c);
  if (!conn) return fail(conn.error());
  if (handle <= 0) return fail("no such window");
  auto window = static_cast<Window>(handle);
  // The message below is addressed to the root window, so sending it would not reveal that the
  // target is gone. Reading its properties does.
  if (!info_of(c, window)) return fail("no such window");
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = c.atoms.active;
  event.xclient.format = 32;
  event.xclient.data.l[0] = 2;  // the request comes from a pager: the user asked for it
  event.xclient.data.l[1] = CurrentTime;
  event.xclient.data.l[2] = 0;
  // EWMH asks for these two masks on messages to the root window; the window manager selects for
  // them there.
  long mask = SubstructureRedirectMask | SubstructureNotifyMask;
  // Success means only that the event was queued for the server; the window manager remains free
  // to decline.
  if (c.api->send_event(c.display, c.root, 0, mask, &event) == 0) return fail("the window manager was not asked");
  // No reply is awaited, so without the flush the event could sit in Xlib's buffer until a later
  // request.
  c.api->flush(c.display);
  return ok_status();
}

Result<std::uint64_t> idle_ms() {
  Connection& c = connection();
  std::lock_guard lock(c.mutex);
  auto conn = connected(c);
  if (!conn) return fail(conn.error());
  if (c.api->ss_query_info == nullptr) return fail("XScreenSaver library not available");
  // The extension is asked for only until the buffer exists; a failure here is tried again by the
  // next call.
  if (c.idle_info == nullptr) {
    int event_base = 0;
    int error_base = 0;
    if (c.api->ss_query_extension(c.display, &event_base, &error_base) == 0) {
      return fail("no XScreenSaver extension");
    }
    c.idle_info = c.api->ss_alloc_info();
    if (c.idle_info == nullptr) return fail("out of memory");
  }
  if (c.api->ss_query_info(c.display, c.root, c.idle_info) == 0) return fail("idle time not available");
  return static_cast<std::uint64_t>(c.idle_info->idle);
}

std::optional<std::uint32_t> parent_pid(std::uint32_t pid) {
  auto fields = stat_fields(pid);
  // The kernel gives 0 as the parent of a process that has none. The upper bound keeps the
  // narrowing cast from changing the number.
  if (!fields || fields->parent == 0 || fields->parent > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(fields->parent);
}

std::uint32_t own_pid() { return static_cast<std::uint32_t>(::getpid()); }

bool in_terminal_foreground(std::uint32_t pid) {
  auto fields = stat_fields(pid);
  // With a foreground group of 4200, a process in group 4200 qualifies and a background job in
  // group 4300 does not. The > 0 test comes before the cast, which would make -1 a huge group
  // number.
  return fields && fields->terminal != 0 && fields->foreground_group > 0 &&
         fields->group == static_cast<unsigned long>(fields->foreground_group);
}

bool is_alphanumeric(char32_t c) {
  // Created once and kept. Using its own locale object makes the answer independent of the locale
  // the process has set.
  static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  // Without that locale only ASCII letters and digits are recognised.
  if (utf8 == static_cast<locale_t>(nullptr)) return c < 0x80 && std::iswalnum(static_cast<wint_t>(c)) != 0;
  return ::iswalnum_l(static_cast<wint_t>(c), utf8) != 0;
}

}  // namespace tv::platform
