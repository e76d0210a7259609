#include "app/cmd_front.h"

#include <chrono>
#include <thread>

#include "app/window.h"
#include "appctx/app.h"
#include "core/adventurer.h"
#include "core/events.h"
#include "core/sign.h"
#include "gate/answers.h"
#include "term/links.h"

namespace tv::app {
namespace {

constexpr auto kEnterPause = std::chrono::milliseconds(120);

Answer status_answer(const Status& status) { return status ? answer_null() : answer_error(status.error()); }

// A session in one of the app's terminals: the app's window comes up and the page shows that
// terminal in its panel.
Answer bring_terminal_forward(App& app, std::uint32_t id) {
  show_main_window(app);
  nlohmann::ordered_json payload = {{"id", id}};
  emit(app, kTermFocusEvent, compact_json(payload));
  return answer_json("window");
}

}  // namespace

Answer cmd_focus_session(App& app, const CommandCall& call) {
  auto sid = arg_string(call, "sessionId");
  if (!sid) return answer_error(sid.error());
  auto target = term::front_target(app.core, app.handle, in_app_terms(app), *sid);
  if (!target) return answer_error(target.error());
  if (target->term) return bring_terminal_forward(app, *target->term);
  auto raised = term::focus_session_window(*target->pid);
  return raised ? answer_json(*raised) : answer_error(raised.error());
}

Answer cmd_session_type(App& app, const CommandCall& call) {
  auto sid = arg_string(call, "sessionId");
  if (!sid) return answer_error(sid.error());
  auto text = arg_string(call, "text");
  if (!text) return answer_error(text.error());
  auto key = opt_arg_string(call, "key");
  if (!key) return answer_error(key.error());
  // Text waits while the session asks for a decision; a key goes through.
  if (!*key) {
    Status free = check_not_waiting(app.core, *sid);
    if (!free) return answer_error(free.error());
  }
  term::TypeRequest request{*sid, *text, *key};
  auto pause = [] { std::this_thread::sleep_for(kEnterPause); };
  return status_answer(term::console_type(app.core, in_app_terms(app), request, pause, app_exe_path()));
}

Answer cmd_open_url(App&, const CommandCall& call) {
  auto url = arg_string(call, "url");
  if (!url) return answer_error(url.error());
  return status_answer(term::open_allowed_link(*url));
}

}  // namespace tv::app

// PENDING-PTY: replaced by the terminal map's lookups once the terminals are merged.
namespace tv::app {
term::InAppTerms in_app_terms(App&) {
  return {[](std::uint32_t) { return std::optional<std::uint32_t>(); },
          [](std::uint32_t) { return std::optional<std::string>(); },
          [](std::uint32_t, std::string_view) -> Status { return fail("터미널을 찾지 못했어요"); }};
}
}  // namespace tv::app
