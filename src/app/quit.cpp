/*
 * Decides whether quitting ends the event loop at once or first shows the window and emits the
 * counts of open work. Menu-style requests pass through request_quit, while a terminate signal,
 * the quit command and a request made after quitting began go straight to chats_shutdown.
 */
#include "app/quit.h"


#include "app/commands.h"
#include "core/events.h"
#include "platform/text_format.h"
#include "term/pty.h"

namespace tv::app {
namespace {

// Chats are not built yet: none is ever open.
struct ChatCounts {
  std::uint64_t open = 0;
  std::uint64_t busy = 0;
};
ChatCounts chat_counts(App&) { return {}; }
std::uint64_t open_terminal_count(App& app) { return term::live_term_count(term::terms_state(app)); }

}  // namespace

void on_global_shortcut(App& app) {
  show_main_window(app);
  emit(app, kFocusWaitingEvent, "null");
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
  // Busy chats need no test of their own, being meant as part of open. One waiting hook call is
  // enough to ask, even with no terminal open.
  if (check.open == 0 && check.waits == 0) return chats_shutdown(app, ws);
  show_main_window(app);
  emit(app, kConfirmQuitEvent, quit_check_json(check));
}

void chats_shutdown(App& app, WindowShell& ws) {
  // Set before the loop is told to end, so an interrupt arriving meanwhile is not answered with
  // the question again.
  ws.quitting = true;
  if (app.shell != nullptr) app.shell->quit(0);
}

void on_quit_requested(App& app, WindowShell& ws, shell::QuitReason reason) {
  if (reason == shell::QuitReason::Terminate || ws.quitting) return chats_shutdown(app, ws);
  request_quit(app, ws);
}

Answer cmd_quit_app(App& app, const CommandCall&) {
  chats_shutdown(app, window_shell(app));
  return answer_null();
}

}  // namespace tv::app
