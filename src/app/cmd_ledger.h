#pragma once
#include <cstdint>
#include <string_view>

#include "app/dispatch.h"
#include "core/core.h"
#include "core/ledger.h"
#include "platform/platform.h"

namespace tv::app {

// Start of the range: today's local midnight, the Monday of this week, or the 1st of the month.
std::uint64_t ledger_since(std::string_view range, platform::LocalDate today);
json ledger_json(const LedgerStats& stats);

}  // namespace tv::app
