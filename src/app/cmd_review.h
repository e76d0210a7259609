#pragma once
// get_changes: what one session changed, its working tree's diff and its agent's edits by turn.
#include "app/dispatch.h"

namespace tv::app {

Answer cmd_get_changes(App& app, const CommandCall& call);

}  // namespace tv::app
