#include "app/window_mode.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "shell/shell.h"

namespace tv {
namespace {

int physical(int logical, double scale) { return static_cast<int>(std::lround(logical * scale)); }

// The same margins the geometry saver's numbers are judged by: a title bar's worth of the
// window must lie on some monitor.
bool on_screen(std::int64_t x, std::int64_t y, const std::vector<shell::Rect>& monitors) {
  return std::any_of(monitors.begin(), monitors.end(), [&](const shell::Rect& m) {
    std::int64_t mx = m.x, my = m.y, mw = m.width, mh = m.height;
    return x + 40 >= mx && y >= my - 10 && x + 120 <= mx + mw && y + 60 <= my + mh;
  });
}

// Puts the saved geometry back; false when none of usable size is saved.
bool restore_saved_geometry(Core& core, shell::Shell& shell) {
  auto config = core.config.lock();
  if (!config->win) return false;
  const auto& [x, y, width, height] = *config->win;
  if (width < kMiniWidth || height < kMiniHeight) return false;
  shell.set_size(width, height);
  if (on_screen(x, y, shell.monitors())) shell.move(x, y);
  return true;
}

}  // namespace

void apply_window_mode(Core& core, shell::Shell* shell, bool mini, bool always_on_top,
                       std::atomic<MiniApplied>& last) {
  if (shell == nullptr) return;
  shell->set_always_on_top(always_on_top);
  MiniApplied wanted = mini ? MiniApplied::on : MiniApplied::off;
  MiniApplied before = last.exchange(wanted);
  if (before == wanted) return;
  double scale = shell->scale_factor();
  if (mini) {
    shell->set_size(physical(kMiniWidth, scale), physical(kMiniHeight, scale));
    return;
  }
  if (restore_saved_geometry(core, *shell)) return;
  // At start-up the window keeps the start size it was built with.
  if (before == MiniApplied::never) return;
  shell->set_size(physical(kNormalWidth, scale), physical(kNormalHeight, scale));
}

void apply_ui_scale(shell::Shell* shell, double scale) {
  if (shell != nullptr) shell->set_zoom(clamp_scale(scale));
}

}  // namespace tv
