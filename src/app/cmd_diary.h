#pragma once
// get_diary: the diary brought up to date and summarised.
#include "app/dispatch.h"

namespace tv::app {

Answer cmd_get_diary(App& app, const CommandCall& call);

}  // namespace tv::app
