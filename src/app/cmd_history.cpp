/*
 * Wraps the list of recent sessions as a JSON answer, with no arguments and no error path of its
 * own.
 */
#include "app/cmd_history.h"

#include "appctx/app.h"
#include "views/recent.h"

namespace tv::app {

Answer cmd_recent_sessions(App& app, const CommandCall&) {
  return answer_json(views::recent_sessions_json(views::list_recent_sessions(app)));
}

}  // namespace tv::app
