// The cost summary: the day, week and month windows, the per-name lists, display names, the
// JSON keys and the won figures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "usage/cost.h"
#include "usage/usage_fixture.h"

namespace tv::usage {
namespace {

using test::kDayMs;
using test::kHourMs;
using test::seoul;

class AggregateTest : public ::testing::Test {
 protected:
  void add(std::string key, std::int64_t time, double usd, std::string_view model = "claude-sonnet-4",
           std::string_view project = "shop", std::string_view account = "기본") {
    state_.entries.put(key, UsageEntry{model, "s1", project, account, time, usd, local_date(time)});
  }
  CostSummary sum() { return aggregate_cost(state_, {1000.0, "2026-04-01", "live"}, now_); }

  test::SeoulTime tz_;
  std::int64_t now_ = test::test_now();  // Wednesday 2026-04-01 15:00
  UsageScanState state_;
};

TEST_F(AggregateTest, DayWeekAndMonthWindows) {
  const std::int64_t week_start = seoul(2026, 3, 30);
  add("today", now_ - kHourMs, 1.0);
  add("week start", week_start, 2.0);                            // Monday 00:00: this week, last month
  add("last month in this week", seoul(2026, 3, 31, 12), 4.0);   // week only
  add("a week ago", now_ - 7 * kDayMs, 8.0);                     // last week's window, its end
  add("last week start", week_start - 7 * kDayMs, 16.0);         // last week's window, its start
  add("last thursday", seoul(2026, 3, 26, 12), 32.0);            // after last week's window: neither
  add("before last week", week_start - 7 * kDayMs - 1, 64.0);    // neither
  add("later today", now_ + kHourMs, 128.0);                     // today and month, not yet in the week

  CostSummary s = sum();
  EXPECT_DOUBLE_EQ(s.todayUsd, 129.0);
  EXPECT_DOUBLE_EQ(s.monthUsd, 129.0);
  EXPECT_EQ(s.todayKrw, 129'000);
  EXPECT_EQ(s.weekKrw, 7'000);
  EXPECT_EQ(s.lastWeekKrw, 24'000);
  ASSERT_EQ(s.byModel.size(), 1u);
  EXPECT_EQ(s.byModel[0].model, "Sonnet 4");
  EXPECT_DOUBLE_EQ(s.byModel[0].usd, 129.0);
  EXPECT_FALSE(s.scanning);
  EXPECT_EQ(s.budgetKrw, 0);
}

TEST_F(AggregateTest, ListsSortedAndCut) {
  const char* projects[] = {"a", "b", "c", "d", "e", "f", "g", "h", "i"};
  for (int i = 0; i < 9; ++i) add(projects[i], now_, 0.5 * (i + 1), "claude-sonnet-4", projects[i]);
  add("no account", now_, 2.0, "claude-opus-4-5", "b", "");  // left out of byAccount only
  CostSummary s = sum();
  // "b" (1 + 2 dollars) ties "f" (3): byte order keeps "b" first; "a" is the ninth and goes.
  std::vector<std::string> names;
  for (const NamedCost& p : s.byProject) names.push_back(p.name);
  EXPECT_EQ(names, (std::vector<std::string>{"i", "h", "g", "b", "f", "e", "d", "c"}));
  EXPECT_EQ(s.byProject.front().krw, 4500);
  ASSERT_EQ(s.byAccount.size(), 1u);
  EXPECT_EQ(s.byAccount[0].name, "기본");
  EXPECT_EQ(s.byAccount[0].krw, 22'500);
  ASSERT_EQ(s.byModel.size(), 2u);
  EXPECT_EQ(s.byModel[0].model, "Sonnet 4");
  EXPECT_EQ(s.byModel[1].model, "Opus 4.5");
  EXPECT_EQ(s.monthKrw, 24'500);
}

TEST(RoundKrw, HalvesAwayFromZero) {
  EXPECT_EQ(round_krw(2.5), 3);
  EXPECT_EQ(round_krw(-2.5), -3);
  EXPECT_EQ(round_krw(0.4999), 0);
  EXPECT_EQ(round_krw(153.3375), 153);
}

TEST_F(AggregateTest, EqualModelsKeepByteOrderAndUnknownsAreSorted) {
  add("1", now_, 0.5, "claude-sonnet-4");
  add("2", now_, 0.5, "claude-haiku-4-5");
  state_.unknown_models = {{"zeta", 1}, {"", 2}, {"claude-3-5-sonnet", 1}};
  state_.read_positions = {{"/a.jsonl", 10}, {"/b.jsonl", 0}};
  CostSummary s = sum();
  ASSERT_EQ(s.byModel.size(), 2u);
  EXPECT_EQ(s.byModel[0].model, "Haiku 4.5");
  EXPECT_EQ(s.byModel[1].model, "Sonnet 4");
  EXPECT_EQ(s.unknownModels, (std::vector<std::string>{"", "claude-3-5-sonnet", "zeta"}));
  EXPECT_EQ(s.scannedFiles, 2u);
}

TEST(ModelDisplayName, FamilyAndVersion) {
  const std::pair<const char*, const char*> cases[] = {
      {"claude-sonnet-4", "Sonnet 4"},
      {"claude-haiku-4-5-20251001", "Haiku 4.5"},
      {"claude-opus-4-1-20250805", "Opus 4.1"},
      {"claude-claude-fable-5", "Fable 5"},
      {"claude-3-5-sonnet-20241022", "3 5"},
      {"claude-opus", "Opus"},
      {"claude", "claude"},
      {"gpt-5.5-codex", "gpt-5.5-codex"},
      {"claude-sonnet-100", "Sonnet"},
  };
  for (const auto& [model, want] : cases) EXPECT_EQ(model_display_name(model), want) << model;
}

TEST(GroupThousands, CommasAndHalfToEven) {
  const std::pair<double, const char*> cases[] = {
      {0, "0"}, {999, "999"}, {1000, "1,000"}, {1234.5, "1,234"}, {1235.5, "1,236"},
      {2'500'000, "2,500,000"}, {-1'234'567, "-1,234,567"},
  };
  for (const auto& [amount, want] : cases) EXPECT_EQ(group_thousands(amount), want) << amount;
}

TEST(CostSummaryJson, KeysInOrder) {
  CostSummary s;
  s.byModel.push_back({"Sonnet 4", 0.5, 725});
  s.byProject.push_back({"shop", 725});
  auto json = cost_summary_json(s);
  std::vector<std::string> keys;
  for (const auto& [key, value] : json.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"todayUsd", "monthUsd", "todayKrw", "monthKrw", "rate", "rateDate",
                                            "rateSource", "byModel", "unknownModels", "scannedFiles", "scanning",
                                            "weekKrw", "lastWeekKrw", "byProject", "byAccount", "budgetKrw",
                                            "budgetPct"}));
  EXPECT_EQ(json["byModel"][0].dump(), R"({"model":"Sonnet 4","usd":0.5,"krw":725.0})");
  EXPECT_EQ(json["byProject"][0].dump(), R"({"name":"shop","krw":725.0})");
}

}  // namespace
}  // namespace tv::usage
