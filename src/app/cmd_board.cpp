#include "app/cmd_board.h"

#include "appctx/app.h"
#include "views/board.h"

namespace tv::app {

// "root": missing or null lets the board choose; "force" reads git and GitHub again.
Answer cmd_get_board(App& app, const CommandCall& call) {
  auto root = opt_arg_string(call, "root");
  if (!root) return answer_error(root.error());
  auto force = arg_bool(call, "force");
  if (!force) return answer_error(force.error());
  return answer_json(views::board_result_json(views::get_board(app, *root, *force)));
}

}  // namespace tv::app
