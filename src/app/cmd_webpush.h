#pragma once
// phone_test_push: a test notification to every phone that gave a push subscription.
// Asynchronous: the pushes run on the blocking pool.
#include "app/dispatch.h"

namespace tv::app {

Answer cmd_phone_test_push(App& app, const CommandCall& call);

}  // namespace tv::app
