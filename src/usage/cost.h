#pragma once
// The cost summary: today's, this week's and this month's cost in dollars and won, by model,
// project and account, summed from the per-day sums of the entries after each scan.
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "appctx/app.h"
#include "core/usage_types.h"
#include "usage/fx.h"
#include "usage/scan_state.h"

namespace tv::usage {

// The rate every conversion of a summary uses, with its date and source.
using RateInfo = FxRate;

// Whole won, halves away from zero.
double round_krw(double value);

// "claude-opus-4-1-20250805" → "Opus 4.1"; identifiers of other makers stay as written.
std::string model_display_name(std::string_view model);

// `scanning` false, no budget; `now` decides today, the month and the two week windows.
CostSummary aggregate_cost(const UsageScanState& state, const RateInfo& rate, std::int64_t now);

nlohmann::ordered_json cost_summary_json(const CostSummary& summary);
std::string write_cost_summary(const CostSummary& summary);

// 2500000 → "2,500,000"; the fraction is rounded, an exact half to the even neighbour.
std::string group_thousands(double amount);

// Keeps the summary in Core and sends it as quarn://vault.
void emit_vault(Core& core, const AppHandle& handle, const CostSummary& summary);

}  // namespace tv::usage
