/*
 * Answers the timeline of a named range moved by a whole-number shift, which is checked to fit a
 * signed 64-bit value before the query runs.
 */
#include "app/cmd_timeline.h"

#include <limits>

#include "appctx/app.h"
#include "views/timeline_query.h"

namespace tv::app {

Result<std::int64_t> shift_arg(const CommandCall& call) {
  auto value = arg_value(call, "shift");
  if (!value) return Error{value.error()};
  const json& v = *value;
  // is_number_integer is also true for unsigned numbers, so those are left to the range check
  // below.
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    // 9223372036854775807 passes; one more is refused.
    if (n <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return static_cast<std::int64_t>(n);
  }
  return wrong_arg(call, "shift", v, "i64");
}

Answer cmd_get_timeline(App& app, const CommandCall& call) {
  auto range = arg_string(call, "range");
  if (!range) return answer_error(range.error());
  auto shift = shift_arg(call);
  if (!shift) return answer_error(shift.error());
  auto timeline = views::get_timeline(app, *range, *shift);
  if (!timeline) return answer_error(timeline.error());
  return {true, views::timeline_json(*timeline)};
}

}  // namespace tv::app
