/*
 * Passes the phone screen's commands to the remote module and wraps the results as answers. The
 * remote writers return finished JSON text, so the answers are built directly around it.
 */
#include "app/cmd_phone.h"

#include "appctx/app.h"
#include "remote/pairing.h"

namespace tv::app {
namespace {

Answer status_answer(const remote::PhoneStatus& status) { return {true, remote::phone_status_json(status)}; }

}  // namespace

Answer cmd_phone_status(App& app, const CommandCall&) { return status_answer(remote::build_phone_status(app)); }

Answer cmd_phone_pair(App& app, const CommandCall&) {
  // Pairing answers with the pairing details to show, where the other commands answer with a
  // status.
  auto shown = remote::phone_pair(app);
  if (!shown) return answer_error(shown.error());
  return {true, remote::pairing_shown_json(*shown)};
}

Answer cmd_phone_unpair(App& app, const CommandCall&) {
  auto status = remote::phone_unpair(app);
  return status ? status_answer(*status) : answer_error(status.error());
}

Answer cmd_phone_set(App& app, const CommandCall& call) {
  // Both settings may be left out; an absent one stays an empty optional, distinct from false or
  // empty text.
  auto approve = opt_arg_bool(call, "approve");
  if (!approve) return answer_error(approve.error());
  auto push = opt_arg_string(call, "push");
  if (!push) return answer_error(push.error());
  return status_answer(remote::phone_set(app, {*approve, *push}));
}

}  // namespace tv::app
