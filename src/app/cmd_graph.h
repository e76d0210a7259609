#pragma once
// get_graph: one session's conversation as a graph of its messages, read afresh every call.
#include "app/dispatch.h"

namespace tv::app {

Answer cmd_get_graph(App& app, const CommandCall& call);

}  // namespace tv::app
