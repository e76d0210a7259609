/*
 * Copies the limits under their lock and writes the JSON after its release; an exception from the
 * writer becomes an error answer.
 */
#include "app/cmd_limits.h"

#include <exception>

#include "appctx/app.h"
#include "usage/limits.h"

namespace tv::app {

Answer cmd_get_limits(App& app, const CommandCall&) {
  usage::LimitsMap copy = *app.core.rateLimits.lock();
  try {
    return Answer{true, usage::write_limits(copy)};
  } catch (const std::exception& e) {
    return answer_error(e.what());
  }
}

}  // namespace tv::app
