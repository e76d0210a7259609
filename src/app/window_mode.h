#pragma once
// Puts the window-related preferences into effect on the window shell.
#include <atomic>

#include "core/core.h"
#include "core/prefs.h"

namespace tv::shell {
class Shell;
}

namespace tv {

// Always-on-top always; the size only when the small-window mode changes (or first applies):
// 400 × 280 logical pixels when on, the saved geometry or 960 × 640 logical pixels when off.
// Must run on the main thread (it asks the window); no shell does nothing.
void apply_window_mode(Core& core, shell::Shell* shell, bool mini, bool always_on_top,
                       std::atomic<MiniApplied>& last = applied_mini());
// The web view's zoom, clamped to 0.8 … 1.6.
void apply_ui_scale(shell::Shell* shell, double scale);

}  // namespace tv
