// The approval commands of the web UI: a decision on a permission request, answers to a
// question. Both answer null or the refusal text unchanged.
#include "app/commands.h"
#include "appctx/app.h"
#include "gate/answers.h"

namespace tv::app {

Answer cmd_decide(App& app, const CommandCall& call) {
  auto req_id = arg_u64(call, "reqId");
  if (!req_id) return answer_error(req_id.error());
  auto word = arg_string(call, "decision");
  if (!word) return answer_error(word.error());
  auto kind = read_decision_kind(*word);
  if (!kind) return answer_error(invalid_args(call, "decision", kind.error()).text);
  Status done = decide_request(app.handle, app.core, *req_id, *kind, "app");
  return done ? answer_null() : answer_error(done.error());
}

Answer cmd_answer_question(App& app, const CommandCall& call) {
  auto req_id = arg_u64(call, "reqId");
  if (!req_id) return answer_error(req_id.error());
  auto answers = arg_object(call, "answers");
  if (!answers) return answer_error(answers.error());
  Status done = answer_pending_question(app.handle, app.core, *req_id, *answers, "app");
  return done ? answer_null() : answer_error(done.error());
}

}  // namespace tv::app
