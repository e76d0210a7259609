#pragma once
// get_timeline: the timeline of a period, for the work dialog.
#include <cstdint>

#include "app/dispatch.h"

namespace tv::app {

// "shift": a whole number (signed 64-bit); fractions, texts and other values are refused.
Result<std::int64_t> shift_arg(const CommandCall& call);

Answer cmd_get_timeline(App& app, const CommandCall& call);

}  // namespace tv::app
