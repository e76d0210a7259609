#pragma once
// The main window and the state it shares with the tray (app/tray.h) and quitting
// (app/quit.h): closing only hides the window and its geometry is remembered. Every handler
// runs on the main thread.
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
// The geometry saver's delay: a runtime timer, then the save is posted to the main loop.
SaveDelay one_second_later(Runtime& runtime);

// The window's and the tray's state for the app's life.
struct WindowShell {
  explicit WindowShell(SaveDelay delay) : saveDelay(std::move(delay)) {}

  SaveDelay saveDelay;
  std::atomic<bool> geometryPending{false};  // a save is scheduled
  std::atomic<bool> trayBuilt{false};        // the tray menu and its check items exist
  std::atomic<bool> quitting{false};
  Locked<TrayView> tray;
};
// The app's one instance, its saves delayed on the app's runtime.
WindowShell& window_shell(App& app);

// Emits through the handle when it has an emitter; shared by the window, the tray and quitting.
void emit(App& app, std::string_view event, const std::string& payload);
// Saves config.json; a failed save keeps the values in memory.
void save_config_quietly(Core& core, const Config& config);

// ---- the window ----

// Unminimizes, shows and focuses the window, then emits quarn://visible true.
void show_main_window(App& app);
void emit_visible(App& app, bool visible);
// Close request: hide, quarn://visible false, the one-time hint. Move or resize: schedule a
// geometry save unless in small-window mode, minimized or maximized. Other kinds are ignored.
void on_window_event(App& app, WindowShell& ws, const shell::WindowEvent& event);
// The delayed save: win = [x, y, width, height] of at least 400 × 280, not while minimized or mini.
void save_window_geometry(App& app, WindowShell& ws);

}  // namespace tv::app
