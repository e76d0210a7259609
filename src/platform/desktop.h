#pragma once
// The desktop seen from outside the app's own window: the foreground window, the list of
// top-level windows, the user's idle time and process parents.
//
// On Linux this is X11 with the EWMH properties a window manager keeps and the XScreenSaver
// extension. The X libraries are opened with dlopen at the first query, so the command-line
// modes of the executable never load them. Every query answers an error ("not available")
// without a display, without the libraries, or without a window manager that keeps the
// properties; callers treat every error alike.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"

namespace tv::platform {

// An X11 window id; 0 stands for none.
using WindowHandle = std::int64_t;

struct DesktopWindow {
  WindowHandle handle = 0;
  std::optional<std::uint32_t> pid;  // _NET_WM_PID, when the window tells it
  std::string wm_class;              // the class half of WM_CLASS, e.g. "XTerm"
  std::string title;                 // _NET_WM_NAME, else WM_NAME; UTF-8
  bool skip_taskbar = false;         // _NET_WM_STATE_SKIP_TASKBAR: a helper window, not a program's own
  bool desktop_part = false;         // _NET_WM_WINDOW_TYPE desktop or dock: the desktop itself or a panel
};

// The window the window manager reports as active (_NET_ACTIVE_WINDOW).
Result<WindowHandle> foreground_window();
// Class, title and pid of one window; an error when the window is gone.
Result<DesktopWindow> window_info(WindowHandle handle);
// The top-level windows the window manager manages (_NET_CLIENT_LIST), in its order.
Result<std::vector<DesktopWindow>> client_windows();
// Asks the window manager to bring the window to the front (a _NET_ACTIVE_WINDOW client message
// to the root window, which also restores a minimised window). An error when the window is gone.
Status activate_window(WindowHandle handle);
// Milliseconds since the last keyboard or mouse input (XScreenSaver).
Result<std::uint64_t> idle_ms();

// The parent of a running process from /proc; nothing when it is gone or has none.
std::optional<std::uint32_t> parent_pid(std::uint32_t pid);
// This process's id.
std::uint32_t own_pid();
// The process's group is the foreground group of its controlling terminal: what is typed into
// that terminal reaches it. False when it is gone or has no terminal.
bool in_terminal_foreground(std::uint32_t pid);

// Unicode letters and numbers, from the C library's UTF-8 character tables.
bool is_alphanumeric(char32_t c);

}  // namespace tv::platform
