#pragma once
// The global shortcut, a second start and quitting, which asks first while work would be cut off.
#include <cstdint>
#include <string>

#include "app/window.h"
#include "shell/shell.h"

namespace tv::app {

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
