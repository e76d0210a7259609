#include "app/window.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <system_error>
#include <thread>

#include "app/commands.h"
#include "app/window_mode.h"
#include "core/prefs.h"
#include "platform/text_format.h"

namespace tv::app {
namespace {

constexpr int kIconSize = 64;
constexpr std::int64_t kMinSavedWidth = 400;
constexpr std::int64_t kMinSavedHeight = 280;

constexpr const char* kHintTitle = "톨바네는 계속 결재를 받고 있어요";
constexpr const char* kHintBody = "창만 숨겼어요 — 끄려면 {}의 톨바네 아이콘 › 종료";
constexpr const char* kHintWhere = "작업 표시줄 오른쪽 트레이";

struct Rgba {
  std::uint8_t r, g, b, a;
};

void emit(App& app, const std::string& event, const std::string& payload) {
  if (app.handle.emit) app.handle.emit(event, payload);
}

void put_pixel(shell::Picture& p, int col, int row, Rgba c) {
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
      double dx = col + (sx + 0.5) / 4 - centre;
      double dy = row + (sy + 0.5) / 4 - centre;
      if (dx * dx + dy * dy <= radius * radius) ++inside;
    }
  }
  return inside / 16.0;
}

bool in_gate_glyph(int col, int row) {
  bool bar = row >= 18 && row <= 25 && col >= 17 && col <= 46;
  bool stem = row >= 18 && row <= 47 && col >= 28 && col <= 35;
  return bar || stem;
}

// Chats and terminals are not built yet: none is ever open.
struct ChatCounts {
  std::uint64_t open = 0;
  std::uint64_t busy = 0;
};
ChatCounts chat_counts(App&) { return {}; }
std::uint64_t open_terminal_count(App&) { return 0; }
// The team sync is not built yet: no other PC has requests this PC may decide.
std::uint64_t remote_waiting_count(App&) { return 0; }

void save_config_quietly(Core& core, const Config& config) { static_cast<void>(save_config(core.dataDir, config)); }

void close_requested(App& app) {
  app.shell->hide();
  emit_visible(app, false);
  {
    auto config = app.core.config.lock();
    if (config->trayHintShown) return;
    config->trayHintShown = true;
    save_config_quietly(app.core, *config);
  }
  app.shell->notify(kHintTitle, fill(kHintBody, kHintWhere));
}

void moved_or_resized(App& app, WindowShell& ws) {
  if (app.core.config.lock()->mini) return;
  shell::WindowState state = app.shell->window_state();
  if (state.minimized || state.maximized) return;
  if (ws.geometryPending.exchange(true)) return;
  ws.saveDelay(*app.shell, [&app, &ws] { save_window_geometry(app, ws); });
}

void toggle_window_flag(App& app, WindowShell& ws, bool Config::*flag) {
  bool mini = false;
  bool top = false;
  {
    auto config = app.core.config.lock();
    (*config).*flag = !((*config).*flag);
    save_config_quietly(app.core, *config);
    mini = config->mini;
    top = config->alwaysOnTop;
  }
  apply_window_mode(app.core, app.shell, mini, top);
  sync_tray_checks(app, ws, mini, top);
  emit(app, "quarn://prefs", "null");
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

void one_second_later(shell::Shell& shell, std::function<void()> save) {
  auto job = std::make_shared<std::function<void()>>(std::move(save));
  try {
    std::thread([&shell, job] {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      shell.post(*job);
    }).detach();
  } catch (const std::system_error&) {
    shell.post(*job);  // without a thread the save runs at once rather than never
  }
}

WindowShell& process_window_shell() {
  static WindowShell* shared = new WindowShell();  // used by threads until the process ends
  return *shared;
}

// ---- the window ----

void show_main_window(App& app) {
  if (app.shell != nullptr) {
    app.shell->unminimize();
    app.shell->show();
    app.shell->focus();
  }
  emit_visible(app, true);
}

void emit_visible(App& app, bool visible) { emit(app, "quarn://visible", visible ? "true" : "false"); }

void on_window_event(App& app, WindowShell& ws, const shell::WindowEvent& event) {
  if (app.shell == nullptr) return;
  switch (event.kind) {
    case shell::WindowEventKind::CloseRequested: close_requested(app); break;
    case shell::WindowEventKind::Moved:
    case shell::WindowEventKind::Resized: moved_or_resized(app, ws); break;
    default: break;
  }
}

void save_window_geometry(App& app, WindowShell& ws) {
  ws.geometryPending = false;
  std::optional<shell::Rect> g = app.shell->geometry();
  if (!g || g->width < kMinSavedWidth || g->height < kMinSavedHeight) return;
  if (app.shell->window_state().minimized) return;
  auto config = app.core.config.lock();
  if (config->mini) return;
  config->win = std::array<std::int32_t, 4>{g->x, g->y, g->width, g->height};
  save_config_quietly(app.core, *config);
}

// ---- the tray ----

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
      bool inner = disc_cover(col, row, centre, centre - 4) == 1;
      Rgba c = !inner ? ring : in_gate_glyph(col, row) ? glyph : face;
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
    if (s.status == SessionStatus::questing) ++counts.working;
    if (s.status == SessionStatus::awaiting) ++counts.waiting;
    if (s.unseen) ++counts.finished;
  }
  counts.remote = remote_waiting;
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
  auto view = ws.tray.lock();
  if (broadcast < view->shownBroadcast) return;
  view->shownBroadcast = broadcast;
  TrayCounts counts = tray_counts(sessions, remote_waiting_count(app));
  if (app.shell == nullptr || !ws.trayBuilt) return;
  app.shell->set_tray_tooltip(tray_tooltip(counts));
  show_badge(app, *view, counts.waiting > 0);
}

// ---- shortcut, second start, quitting ----

void on_global_shortcut(App& app) {
  show_main_window(app);
  emit(app, "quarn://focus-waiting", "null");
}

void on_second_instance(App& app) { show_main_window(app); }

QuitCheck quit_check(App& app) {
  ChatCounts chats = chat_counts(app);
  std::uint64_t terminals = open_terminal_count(app);
  std::uint64_t waits = app.core.waiters.lock()->size();
  return QuitCheck{chats.open + terminals, chats.busy, waits};
}

std::string quit_check_json(const QuitCheck& check) {
  return compact_json(nlohmann::ordered_json{{"open", check.open}, {"busy", check.busy}, {"waits", check.waits}});
}

void request_quit(App& app, WindowShell& ws) {
  QuitCheck check = quit_check(app);
  if (check.open == 0 && check.waits == 0) return chats_shutdown(app, ws);
  show_main_window(app);
  emit(app, "quarn://confirm-quit", quit_check_json(check));
}

void chats_shutdown(App& app, WindowShell& ws) {
  ws.quitting = true;
  if (app.shell != nullptr) app.shell->quit(0);
}

void on_quit_requested(App& app, WindowShell& ws, shell::QuitReason reason) {
  if (reason == shell::QuitReason::Terminate || ws.quitting) return chats_shutdown(app, ws);
  request_quit(app, ws);
}

}  // namespace tv::app

namespace tv::app {

Answer cmd_quit_app(App& app, const CommandCall&) {
  chats_shutdown(app, process_window_shell());
  return answer_null();
}

}  // namespace tv::app
