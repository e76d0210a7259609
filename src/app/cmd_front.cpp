/*
 * Answers commands that act outside the page: focusing a session, typing into its terminal and
 * opening a link. Each handler reads its arguments first and turns the first failure into an error
 * answer, so nothing acts on a half-read call. Focusing and typing both reach the app's own
 * terminals through the callbacks that in_app_terms builds.
 */
#include "app/cmd_front.h"

#include "app/window.h"
#include "appctx/app.h"
#include "core/adventurer.h"
#include "core/events.h"
#include "core/sign.h"
#include "gate/answers.h"
#include "term/links.h"
#include "term/pty.h"

namespace tv::app {
namespace {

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
  // A target without an in-app terminal is raised by its process id, which is read below without a
  // check, so front_target has to supply one of the two.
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
  // The outer result fails on a bad argument; the inner optional is empty when no key was sent.
  if (!key) return answer_error(key.error());
  // Text waits while the session asks for a decision; a key goes through.
  if (!*key) {
    Status free = check_not_waiting(app.core, *sid);
    if (!free) return answer_error(free.error());
  }
  term::TypeRequest request{*sid, *text, *key};
  return status_answer(term::console_type(app.core, in_app_terms(app), request, term::pause_120ms(), app_exe_path()));
}

Answer cmd_open_url(App&, const CommandCall& call) {
  auto url = arg_string(call, "url");
  if (!url) return answer_error(url.error());
  return status_answer(term::open_allowed_link(*url));
}

term::InAppTerms in_app_terms(App& app) {
  term::Terms& terms = term::terms_state(app);
  // The callbacks hold a reference to the terminal state, so the returned object must not outlive
  // it.
  return {[&terms](std::uint32_t pid) { return term::term_find_by_pid(terms, pid); },
          [&terms](std::uint32_t id) -> std::optional<std::string> {
            auto copy = term::term_copy(terms, id);
            // An exited terminal is reported like an unknown id, so a kind comes back just for one
            // still running.
            if (!copy || copy->exited) return std::nullopt;
            return copy->kind;
          },
          [&terms](std::uint32_t id, std::string_view bytes) { return term::term_write_bytes(terms, id, bytes); }};
}

}  // namespace tv::app
