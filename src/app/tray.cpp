/*
 * Draws the tray pictures pixel by pixel and keeps the menu's check marks, the tooltip and the
 * badge in step with the app. build_tray has to succeed before sync_tray_checks and
 * refresh_tray_tooltip reach the shell, as both test trayBuilt. Menu clicks arrive by item id, and
 * the two check items flip a saved setting that is then applied to the window and the tray and
 * announced by an event. The tray lock in WindowShell guards the pictures, the badge state and the
 * number of the last broadcast shown.
 */
#include "app/tray.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/quit.h"
#include "app/window_mode.h"
#include "core/events.h"
#include "platform/text_format.h"
#include "team/team_state.h"

namespace tv::app {
namespace {

constexpr int kIconSize = 64;

struct Rgba {
  std::uint8_t r, g, b, a;
};

void put_pixel(shell::Picture& p, int col, int row, Rgba c) {
  // Four bytes per pixel, row by row: in a 64-pixel-wide picture column 2 of row 1 starts at (64 +
  // 2) * 4 = 264. There is no bounds check, so callers keep col and row inside the picture.
  auto at = (static_cast<std::size_t>(row) * static_cast<std::size_t>(p.width) + static_cast<std::size_t>(col)) * 4;
  p.rgba[at] = c.r;
  p.rgba[at + 1] = c.g;
  p.rgba[at + 2] = c.b;
  p.rgba[at + 3] = c.a;
}

// The share of a pixel inside the circle, from a 4 × 4 grid of samples.
double disc_cover(int col, int row, double centre, double radius) {
  int inside = 0;
  for (int sy = 0; sy < 4; ++sy) {
    for (int sx = 0; sx < 4; ++sx) {
      // Samples sit at 0.125, 0.375, 0.625 and 0.875 of the pixel in both directions, so the
      // result moves in steps of 1/16.
      double dx = col + (sx + 0.5) / 4 - centre;
      double dy = row + (sy + 0.5) / 4 - centre;
      if (dx * dx + dy * dy <= radius * radius) ++inside;
    }
  }
  return inside / 16.0;
}

// A T shape: the bar spans columns 17 to 46 and the stem columns 28 to 35, both centred on 32, the
// middle of the 64-pixel picture.
bool in_gate_glyph(int col, int row) {
  bool bar = row >= 18 && row <= 25 && col >= 17 && col <= 46;
  bool stem = row >= 18 && row <= 47 && col >= 28 && col <= 35;
  return bar || stem;
}

void toggle_window_flag(App& app, WindowShell& ws, bool Config::*flag) {
  bool mini = false;
  bool top = false;
  {
    // The lock ends with this block, so the window, the tray and the event are handled without it.
    // Both flags are copied out because the later calls take the pair, whichever one was flipped.
    auto config = app.core.config.lock();
    (*config).*flag = !((*config).*flag);
    save_config_quietly(app.core, *config);
    mini = config->mini;
    top = config->alwaysOnTop;
  }
  apply_window_mode(app.core, app.shell, mini, top);
  sync_tray_checks(app, ws, mini, top);
  emit(app, kPrefsEvent, "null");
}

shell::TrayMenu tray_menu(bool mini, bool always_on_top) {
  using shell::TrayItemKind;
  shell::TrayMenu menu;
  menu.items = {
      {"open", "톨바네 열기", TrayItemKind::Item, false},
      {"", "", TrayItemKind::Separator, false},
      {"mini", "작은 창 모드", TrayItemKind::Check, mini},
      {"top", "항상 위", TrayItemKind::Check, always_on_top},
      {"", "", TrayItemKind::Separator, false},
      {"quit", "종료", TrayItemKind::Item, false},
  };
  menu.activate_id = "open";
  return menu;
}

// Shows the picture that matches whether anything waits; the caller holds the tooltip lock.
void show_badge(App& app, TrayView& view, bool badged) {
  // Without pictures the state is not recorded either, so a later call can still show the badge.
  // An unchanged state sends nothing to the shell.
  if (!view.icons || view.badged == badged) return;
  view.badged = badged;
  if (badged) {
    app.shell->set_tray_icon(view.icons->badged);
    return;
  }
  app.shell->set_tray_icon(view.icons->plain);
  app.shell->request_attention(false);
}

}  // namespace

shell::Picture plain_tray_picture() {
  shell::Picture p{kIconSize, kIconSize, std::vector<std::uint8_t>(kIconSize * kIconSize * 4, 0)};
  const double centre = kIconSize / 2.0;
  const Rgba ring{240, 190, 80, 255};
  const Rgba face{58, 40, 92, 255};
  const Rgba glyph{250, 244, 230, 255};
  for (int row = 0; row < kIconSize; ++row) {
    for (int col = 0; col < kIconSize; ++col) {
      double outer = disc_cover(col, row, centre, centre - 1);
      if (outer == 0) continue;
      // Only pixels wholly inside radius 28 get the face or the glyph; partly covered ones stay
      // ring, so the ring's inner edge is not smoothed.
      bool inner = disc_cover(col, row, centre, centre - 4) == 1;
      Rgba c = !inner ? ring : in_gate_glyph(col, row) ? glyph : face;
      // Smooths the outer edge through alpha: 12 of 16 samples inside give 0.75 * 255 = 191.25,
      // stored as 191.
      c.a = static_cast<std::uint8_t>(std::lround(outer * 255));
      put_pixel(p, col, row, c);
    }
  }
  return p;
}

shell::Picture badged_picture(const shell::Picture& plain) {
  shell::Picture p = plain;
  float scaled = static_cast<float>(std::min(p.width, p.height)) * 0.24f;
  std::int64_t r = 0;
  if (!std::isnan(scaled)) {
    r = static_cast<std::int64_t>(std::min(std::trunc(scaled), static_cast<float>(std::numeric_limits<std::int32_t>::max())));
  }
  // For 64 by 64 the radius is 15.36 cut to 15, which puts the centre at column 48, row 16. The
  // dot then covers columns 33 to 63 and rows 1 to 31, with the rim one pixel further out where
  // the picture has room.
  const std::int64_t cx = p.width - 1 - r;
  const std::int64_t cy = r + 1;
  for (int row = 0; row < p.height; ++row) {
    for (int col = 0; col < p.width; ++col) {
      std::int64_t dx = col - cx;
      std::int64_t dy = row - cy;
      std::int64_t d2 = dx * dx + dy * dy;
      if (d2 <= r * r) {
        put_pixel(p, col, row, Rgba{255, 206, 60, 255});
      } else if (d2 <= (r + 1) * (r + 1)) {
        put_pixel(p, col, row, Rgba{40, 24, 8, 255});
      }
    }
  }
  return p;
}

TrayIcons make_tray_icons(const shell::Picture& icon) { return TrayIcons{icon, badged_picture(icon)}; }

Status build_tray(App& app, WindowShell& ws, bool mini, bool always_on_top) {
  // Running without a shell counts as success, but trayBuilt stays as it was.
  if (app.shell == nullptr) return ok_status();
  if (Status built = app.shell->set_tray_menu(tray_menu(mini, always_on_top)); !built) return built;
  ws.trayBuilt = true;
  app.shell->set_tray_tooltip(std::string(kTrayTitle));
  auto view = ws.tray.lock();
  if (view->icons) app.shell->set_tray_icon(view->icons->plain);
  return ok_status();
}

void on_tray_menu(App& app, WindowShell& ws, std::string_view item_id) {
  if (item_id == "open") {
    show_main_window(app);
  } else if (item_id == "mini") {
    toggle_window_flag(app, ws, &Config::mini);
  } else if (item_id == "top") {
    toggle_window_flag(app, ws, &Config::alwaysOnTop);
  } else if (item_id == "quit") {
    request_quit(app, ws);
  }
}

void sync_tray_checks(App& app, WindowShell& ws, bool mini, bool always_on_top) {
  if (app.shell == nullptr || !ws.trayBuilt) return;
  app.shell->set_tray_checked("mini", mini);
  app.shell->set_tray_checked("top", always_on_top);
}

TrayCounts tray_counts(const std::vector<Adventurer>& sessions, std::uint64_t remote_waiting) {
  TrayCounts counts;
  for (const Adventurer& s : sessions) {
    // The unseen mark is counted apart from the status, so one session can add to finished and to
    // working or waiting as well.
    if (s.status == SessionStatus::questing) ++counts.working;
    if (s.status == SessionStatus::awaiting) ++counts.waiting;
    if (s.unseen) ++counts.finished;
  }
  counts.remote = remote_waiting;
  // Remote waits are part of waiting and are also kept apart for the bracket in the tooltip: 1
  // local and 3 remote give waiting 4, remote 3.
  counts.waiting += remote_waiting;
  return counts;
}

std::string tray_tooltip(const TrayCounts& counts) {
  std::string others = counts.remote > 0 ? fill("(다른 PC {})", counts.remote) : "";
  return fill("톨바네 — 작업 중 {} · 결재 대기 {}{} · 새로 끝남 {}", counts.working, counts.waiting, others,
              counts.finished);
}

void refresh_tray_tooltip(App& app, WindowShell& ws, const std::vector<Adventurer>& sessions,
                          std::uint64_t broadcast) {
  std::uint64_t remote = team::remote_waiting_count(app.core);  // takes the team lock alone
  auto view = ws.tray.lock();
  // After broadcast 7 a late 6 is dropped, while a repeated 7 is shown again. The lock is held to
  // the end, so an older tooltip cannot overtake a newer one on its way to the shell.
  if (broadcast < view->shownBroadcast) return;
  view->shownBroadcast = broadcast;
  TrayCounts counts = tray_counts(sessions, remote);
  if (app.shell == nullptr || !ws.trayBuilt) return;
  app.shell->set_tray_tooltip(tray_tooltip(counts));
  show_badge(app, *view, counts.waiting > 0);
}

}  // namespace tv::app
