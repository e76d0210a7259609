/*
 * Answers with the diary's summary, or with the error text when get_diary fails.
 */
#include "app/cmd_diary.h"

#include "appctx/app.h"
#include "usage/diary.h"

namespace tv::app {

Answer cmd_get_diary(App& app, const CommandCall&) {
  auto summary = usage::get_diary(app);
  if (!summary) return answer_error(summary.error());
  // The summary is already JSON text, so it goes into the answer directly.
  return {true, usage::diary_summary_json(*summary)};
}

}  // namespace tv::app
