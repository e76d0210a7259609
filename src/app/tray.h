#pragma once
// The tray: its pictures, its menu and the tooltip that tells what waits. Every handler runs on
// the main thread, except refresh_tray_tooltip (the tray worker).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/window.h"
#include "core/adventurer.h"
#include "shell/shell.h"

namespace tv::app {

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

}  // namespace tv::app
