/*
 * Answers the cost summary from a copy, so no lock is held while it becomes JSON, and an exception
 * there becomes an error answer.
 */
#include "app/cmd_usage.h"

#include <exception>

#include "appctx/app.h"
#include "usage/cost.h"

namespace tv::app {

Answer cmd_get_vault(App& app, const CommandCall&) {
  CostSummary summary = *app.core.cost.lock();
  try {
    return answer_json(usage::cost_summary_json(summary));
  } catch (const std::exception& e) {
    return answer_error(e.what());
  }
}

}  // namespace tv::app
