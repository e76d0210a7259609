#pragma once
// get_board: the repositories the agents worked in and one repository's board.
#include "app/dispatch.h"

namespace tv::app {

Answer cmd_get_board(App& app, const CommandCall& call);

}  // namespace tv::app
