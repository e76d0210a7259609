/*
 * Reacts to the shell's window events by hiding the window, announcing its visibility and
 * remembering its geometry. A move or resize passes a few quick checks and arms one delayed save,
 * which travels through a runtime timer and back to the main loop. The save then looks at the
 * window and the config again, since both may have changed while it waited. The config stays
 * locked while its file is written, so two saves from here cannot mix.
 */
#include "app/window.h"

#include <chrono>
#include <memory>

#include "app/window_mode.h"
#include "core/events.h"
#include "core/log.h"
#include "core/prefs.h"
#include "platform/text_format.h"

namespace tv::app {
namespace {

constexpr std::int64_t kMinSavedWidth = 400;
constexpr std::int64_t kMinSavedHeight = 280;
constexpr auto kSaveDelay = std::chrono::milliseconds(1000);

constexpr const char* kHintTitle = "톨바네는 계속 결재를 받고 있어요";
constexpr const char* kHintBody = "창만 숨겼어요 — 끄려면 {}의 톨바네 아이콘 › 종료";
constexpr const char* kHintWhere = "패널 트레이(알림 영역)";

void close_requested(App& app) {
  app.shell->hide();
  // Announced before the hint is considered, because the block below returns early once the hint
  // has been shown.
  emit_visible(app, false);
  {
    // The lock ends with this block, so the config is not held while the shell shows the notice.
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
  // Only the first event of a burst gets past this. Moves at 0, 300 and 900 ms lead to one save at
  // about 1000 ms, with the geometry read at that time.
  if (ws.geometryPending.exchange(true)) return;
  ws.saveDelay(*app.shell, [&app, &ws] { save_window_geometry(app, ws); });
}

}  // namespace

void emit(App& app, std::string_view event, const std::string& payload) {
  emit_event(app.handle, event, payload);
}

void save_config_quietly(Core& core, const Config& config) {
  log_if_failed("config.json", save_config(core.dataDir, config));
}

SaveDelay one_second_later(Runtime& runtime) {
  return [&runtime](shell::Shell& shell, std::function<void()> save) {
    // The timer's work runs on the blocking pool, so the save is posted on to the shell's loop,
    // where the window may be asked.
    runtime.post_after(kSaveDelay, [&shell, save = std::move(save)] { shell.post(save); });
  };
}

WindowShell& window_shell(App& app) {
  return app.states->get<WindowShell>([&app] { return std::make_unique<WindowShell>(one_second_later(app.runtime)); });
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

void emit_visible(App& app, bool visible) { emit(app, kVisibleEvent, visible ? "true" : "false"); }

void on_window_event(App& app, WindowShell& ws, const shell::WindowEvent& event) {
  // The handlers below use the shell without checking it again.
  if (app.shell == nullptr) return;
  switch (event.kind) {
    case shell::WindowEventKind::CloseRequested: close_requested(app); break;
    case shell::WindowEventKind::Moved:
    case shell::WindowEventKind::Resized: moved_or_resized(app, ws); break;
    default: break;
  }
}

void save_window_geometry(App& app, WindowShell& ws) {
  // Cleared before the early returns, so that a skipped save still lets the next move schedule
  // one.
  ws.geometryPending = false;
  std::optional<shell::Rect> g = app.shell->geometry();
  if (!g || g->width < kMinSavedWidth || g->height < kMinSavedHeight) return;
  if (app.shell->window_state().minimized) return;
  auto config = app.core.config.lock();
  if (config->mini) return;
  config->win = std::array<std::int32_t, 4>{g->x, g->y, g->width, g->height};
  save_config_quietly(app.core, *config);
}

}  // namespace tv::app
