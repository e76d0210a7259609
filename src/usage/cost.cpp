/*
 * Turns the scanned usage entries into a cost summary, its JSON text and an event for the front
 * end. aggregate_cost sums dollars per day, model, project and account, and converts to won at the
 * end with a single rate. cost_summary_json lays out the finished summary, and emit_vault stores
 * it in Core before sending it. Sums stay in unrounded dollars until that conversion, so rounding
 * errors do not pile up.
 */
#include "usage/cost.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <vector>

#include "core/adventurer.h"
#include "core/events.h"

namespace tv::usage {
namespace {

constexpr std::size_t kTopProjects = 8;
constexpr std::string_view kClaudePrefix = "claude-";

// One or two digits pass as part of a version. The limit of two keeps an eight-digit date suffix
// out of the displayed name.
bool short_number(std::string_view piece) {
  return !piece.empty() && piece.size() <= 2 &&
         std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The input map is in name order and the sort is stable, so entries with equal won amounts stay
// alphabetical. The cut comes after the sort; cutting earlier would drop names by spelling instead
// of by cost.
std::vector<NamedCost> named_costs(const std::map<std::string, double>& sums, double rate, std::size_t limit) {
  std::vector<NamedCost> out;
  out.reserve(sums.size());
  for (const auto& [name, usd] : sums) out.push_back({name, round_krw(usd * rate)});
  std::stable_sort(out.begin(), out.end(), [](const NamedCost& a, const NamedCost& b) { return a.krw > b.krw; });
  if (out.size() > limit) out.resize(limit);
  return out;
}

nlohmann::ordered_json named_json(const std::vector<NamedCost>& list) {
  auto out = nlohmann::ordered_json::array();
  for (const NamedCost& item : list) out.push_back({{"name", item.name}, {"krw", item.krw}});
  return out;
}

}  // namespace

double round_krw(double value) { return std::round(value); }

std::string model_display_name(std::string_view model) {
  if (model.size() <= 6 || !model.starts_with(kClaudePrefix)) return std::string(model);
  std::string_view rest = model;
  while (rest.starts_with(kClaudePrefix)) rest.remove_prefix(kClaudePrefix.size());
  std::vector<std::string_view> pieces;
  // Splits at each dash, keeping empty pieces. "opus-4-1-20250805" gives opus, 4, 1 and 20250805.
  // There is at least one piece even for empty text, so front() below is valid.
  while (true) {
    std::size_t dash = rest.find('-');
    pieces.push_back(rest.substr(0, dash));
    if (dash == std::string_view::npos) break;
    rest.remove_prefix(dash + 1);
  }
  std::string family(pieces.front());
  if (!family.empty() && family[0] >= 'a' && family[0] <= 'z') family[0] = static_cast<char>(family[0] - 'a' + 'A');
  std::string version;
  // Stops at the first piece that is not a short number. For opus, 4, 1, 20250805 the version
  // becomes "4.1" and the date ends the loop.
  for (std::size_t i = 1; i < pieces.size() && short_number(pieces[i]); ++i) {
    if (!version.empty()) version += '.';
    version += pieces[i];
  }
  return version.empty() ? family : family + " " + version;
}

CostSummary aggregate_cost(const UsageScanState& state, const RateInfo& rate, std::int64_t now) {
  const LocalDate today = local_date(now);
  const std::int64_t week_start = week_start_ms(now);
  // Last week is measured only up to the same point in the week as now, so a half-finished week is
  // compared with an equally long stretch and not with seven full days.
  const std::int64_t last_from = week_start - kWeekMs;
  const std::int64_t last_to = now - kWeekMs;
  double today_usd = 0, month_usd = 0;
  // Summed per pooled text first; the names are made and merged once per text.
  PooledSums model_ids, projects, accounts;
  for (const auto& [date, day] : state.entries.days()) {
    // Model, project and account sums cover the current month only. Today lies in that month, so
    // its sum can be taken in the same pass.
    if (date.year != today.year || date.month != today.month) continue;
    for (const auto& [model, usd] : day.models) model_ids[model] += usd;
    for (const auto& [name, usd] : day.projects) projects[name] += usd;
    for (const auto& [name, usd] : day.accounts) accounts[name] += usd;
    if (date == today) today_usd += day.usd;
    month_usd += day.usd;
  }
  // The week is asked for separately because it can begin in the previous month, whose days the
  // loop above skips.
  const double week_usd = state.entries.usd_between(week_start, now);
  const double last_week_usd = state.entries.usd_between(last_from, last_to);
  std::map<std::string, double> by_model, by_project, by_account;
  // Different identifiers can share a display name: "claude-opus-4-1" and
  // "claude-opus-4-1-20250805" both add to "Opus 4.1".
  for (const auto& [model, usd] : model_ids) by_model[model_display_name(model)] += usd;
  for (const auto& [name, usd] : projects) by_project[std::string(name)] += usd;
  for (const auto& [name, usd] : accounts) by_account[std::string(name)] += usd;

  CostSummary s;
  s.todayUsd = today_usd;
  s.monthUsd = month_usd;
  // Each won figure is rounded from its own dollar sum, so parts need not add up to the total: two
  // models at 0.4 won each show 0, while their total of 0.8 shows 1.
  s.todayKrw = round_krw(today_usd * rate.rate);
  s.monthKrw = round_krw(month_usd * rate.rate);
  s.rate = rate.rate;
  s.rateDate = rate.date;
  s.rateSource = rate.source;
  for (const auto& [name, usd] : by_model) s.byModel.push_back({name, usd, round_krw(usd * rate.rate)});
  // Sorted by unrounded dollars, so models whose won amounts round to the same figure still rank
  // by real cost.
  std::stable_sort(s.byModel.begin(), s.byModel.end(), [](const ModelCost& a, const ModelCost& b) { return a.usd > b.usd; });
  for (const auto& [model, count] : state.unknown_models) s.unknownModels.push_back(model);
  s.scannedFiles = state.read_positions.size();
  s.scanning = false;
  s.weekKrw = round_krw(week_usd * rate.rate);
  s.lastWeekKrw = round_krw(last_week_usd * rate.rate);
  s.byProject = named_costs(by_project, rate.rate, kTopProjects);
  // The limit equals the number of accounts, so none is cut, unlike the projects.
  s.byAccount = named_costs(by_account, rate.rate, by_account.size());
  return s;
}

// Budget fields are written as the summary holds them; aggregate_cost leaves them at their
// defaults, so a caller that wants a budget shown sets them before this.
nlohmann::ordered_json cost_summary_json(const CostSummary& s) {
  auto models = nlohmann::ordered_json::array();
  for (const ModelCost& m : s.byModel) models.push_back({{"model", m.model}, {"usd", m.usd}, {"krw", m.krw}});
  return {
      {"todayUsd", s.todayUsd},      {"monthUsd", s.monthUsd},       {"todayKrw", s.todayKrw},
      {"monthKrw", s.monthKrw},      {"rate", s.rate},               {"rateDate", s.rateDate},
      {"rateSource", s.rateSource},  {"byModel", models},            {"unknownModels", s.unknownModels},
      {"scannedFiles", s.scannedFiles}, {"scanning", s.scanning},    {"weekKrw", s.weekKrw},
      {"lastWeekKrw", s.lastWeekKrw}, {"byProject", named_json(s.byProject)},
      {"byAccount", named_json(s.byAccount)}, {"budgetKrw", s.budgetKrw}, {"budgetPct", s.budgetPct},
  };
}

std::string write_cost_summary(const CostSummary& summary) { return compact_json(cost_summary_json(summary)); }

std::string group_thousands(double amount) {
  char digits[64];
  std::snprintf(digits, sizeof digits, "%.0f", amount);
  std::string_view number(digits);
  std::string text;
  // The sign is taken off before counting digits; otherwise "-123456" would come out as
  // "-,123,456".
  if (number.starts_with('-')) {
    text += '-';
    number.remove_prefix(1);
  }
  for (std::size_t i = 0; i < number.size(); ++i) {
    // A comma goes in where the digits left are a multiple of three: for 2500000 that is at i = 1
    // (6 left) and i = 4 (3 left).
    if (i > 0 && (number.size() - i) % 3 == 0) text += ',';
    text += number[i];
  }
  return text;
}

void emit_vault(Core& core, const AppHandle& handle, const CostSummary& summary) {
  *core.cost.lock() = summary;
  std::string payload;
  try {
    payload = write_cost_summary(summary);
  } catch (const std::exception&) {
    // The summary is already stored in Core at this point; only the event is given up.
    return;
  }
  emit_event(handle, kVaultEvent, payload);
}

}  // namespace tv::usage
