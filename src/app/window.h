#pragma once
// The main window, the tray and quitting: closing only hides the window, the tray tells what
// waits, the window's geometry is remembered, and quitting asks first while work would be cut off.
// Every handler here runs on the main thread, except refresh_tray_tooltip (the tray worker).
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "appctx/app.h"
#include "core/adventurer.h"
#include "core/locked.h"
#include "shell/shell.h"

namespace tv::app {

struct TrayIcons {
  shell::Picture plain;
  shell::Picture badged;  // the plain one with a dot in the upper right corner
};

// What the tray shows, behind the tooltip lock.
struct TrayView {
  std::uint64_t shownBroadcast = 0;  // the newest state broadcast shown
  std::optional<TrayIcons> icons;    // none: the picture never changes
  bool badged = false;
};

// Runs the function on the main loop about a second later.
using SaveDelay = std::function<void(shell::Shell& shell, std::function<void()> save)>;
// The geometry saver's delay: a short thread sleeps, then posts the save to the main loop.
// When no thread can be started the save is posted at once.
void one_second_later(shell::Shell& shell, std::function<void()> save);

// The window's and the tray's process-wide state.
struct WindowShell {
  explicit WindowShell(SaveDelay delay = one_second_later) : saveDelay(std::move(delay)) {}

  SaveDelay saveDelay;
  std::atomic<bool> geometryPending{false};  // a save is scheduled
  std::atomic<bool> trayBuilt{false};        // the tray menu and its check items exist
  std::atomic<bool> quitting{false};
  Locked<TrayView> tray;
};
WindowShell& process_window_shell();

// ---- the window ----

// Unminimizes, shows and focuses the window, then emits quarn://visible true.
void show_main_window(App& app);
void emit_visible(App& app, bool visible);
// Close request: hide, quarn://visible false, the one-time hint. Move or resize: schedule a
// geometry save unless in small-window mode, minimized or maximized. Other kinds are ignored.
void on_window_event(App& app, WindowShell& ws, const shell::WindowEvent& event);
// The delayed save: win = [x, y, width, height] of at least 400 × 280, not while minimized or mini.
void save_window_geometry(App& app, WindowShell& ws);

// ---- the tray ----

inline constexpr std::string_view kTrayTitle = "톨바네";

// The plain tray picture, drawn here: the app has no icon file.
shell::Picture plain_tray_picture();
// A copy with the yellow dot and its dark rim in the upper right corner.
shell::Picture badged_picture(const shell::Picture& plain);
TrayIcons make_tray_icons(const shell::Picture& icon);

// The menu open / mini / top / quit with the check items' states; the middle click opens the
// window (the tray's left click has no event on this desktop). Fails when the shell cannot
// build the tray.
Status build_tray(App& app, WindowShell& ws, bool mini, bool always_on_top);
void on_tray_menu(App& app, WindowShell& ws, std::string_view item_id);
void sync_tray_checks(App& app, WindowShell& ws, bool mini, bool always_on_top);

struct TrayCounts {
  std::uint64_t working = 0;
  std::uint64_t waiting = 0;  // local and remote
  std::uint64_t remote = 0;
  std::uint64_t finished = 0;
};
TrayCounts tray_counts(const std::vector<Adventurer>& sessions, std::uint64_t remote_waiting);
// "톨바네 — 작업 중 2 · 결재 대기 4(다른 PC 3) · 새로 끝남 0"
std::string tray_tooltip(const TrayCounts& counts);
// Tooltip and picture from a copy of the session list; a broadcast older than the one shown
// is dropped. Going back to the plain picture also ends the window's attention request.
void refresh_tray_tooltip(App& app, WindowShell& ws, const std::vector<Adventurer>& sessions,
                          std::uint64_t broadcast);

// ---- shortcut, second start, quitting ----

// Shows the window, then emits quarn://focus-waiting.
void on_global_shortcut(App& app);
void on_second_instance(App& app);

// The payload of quarn://confirm-quit.
struct QuitCheck {
  std::uint64_t open = 0;   // open chat windows and terminals
  std::uint64_t busy = 0;   // chat windows at work
  std::uint64_t waits = 0;  // hook calls waiting for a decision
};
QuitCheck quit_check(App& app);
std::string quit_check_json(const QuitCheck& check);
// Quits at once, or shows the window and asks the web UI while something would be cut off.
void request_quit(App& app, WindowShell& ws);
// Sets the quitting flag and ends the event loop with exit code 0.
void chats_shutdown(App& app, WindowShell& ws);
// Interrupt asks like the tray's quit (unless already quitting); Terminate quits at once.
void on_quit_requested(App& app, WindowShell& ws, shell::QuitReason reason);

}  // namespace tv::app
