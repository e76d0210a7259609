/*
 * Forwards blocking work to the runtime's pool, which drops it after stopping.
 */
#include "appctx/app.h"

namespace tv::app {

void spawn_blocking(App& app, std::function<void()> work) { app.runtime.spawn_blocking(std::move(work)); }

}  // namespace tv::app
