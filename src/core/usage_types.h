#pragma once
// The usage records that Core keeps: the latest cost summary and the rate limits per account.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tv {

struct ModelCost {
  std::string model;
  double usd = 0.0;
  double krw = 0.0;
};

struct NamedCost {
  std::string name;
  double krw = 0.0;
};

// Built empty: every sum 0, every list and text empty. Won figures are whole numbers.
struct CostSummary {
  double todayUsd = 0.0;
  double monthUsd = 0.0;
  double todayKrw = 0.0;
  double monthKrw = 0.0;
  double rate = 0.0;
  std::string rateDate;
  std::string rateSource;
  std::vector<ModelCost> byModel;
  std::vector<std::string> unknownModels;
  std::uint64_t scannedFiles = 0;
  bool scanning = false;
  double weekKrw = 0.0;
  double lastWeekKrw = 0.0;
  std::vector<NamedCost> byProject;
  std::vector<NamedCost> byAccount;
  double budgetKrw = 0.0;
  double budgetPct = 0.0;
};

struct LimitWindow {
  double usedPct = 0.0;
  std::uint64_t resetsAt = 0;  // Unix ms
};

struct RateLimits {
  std::optional<LimitWindow> fiveHour;
  std::optional<LimitWindow> sevenDay;
  std::optional<double> spendPct;
  std::optional<double> spendUsedUsd;
  std::optional<double> spendLimitUsd;
  std::uint64_t updated = 0;  // Unix ms
};

}  // namespace tv
