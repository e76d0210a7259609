// The cost summary: the day, week and month windows, the per-name lists, display names, the
// JSON keys and the won figures.
#include <gtest/gtest.h>

#include <map>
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
  // A key used twice replaces the earlier entry, so the tests give each call its own. The local
  // date is stored beside the time because day and month sums go by date, while week sums go by
  // the exact time.
  void add(std::string key, std::int64_t time, double usd, std::string_view model = "claude-sonnet-4",
           std::string_view project = "shop", std::string_view account = "기본") {
    state_.entries.put(key, UsageEntry{model, "s1", project, account, time, usd, local_date(time)});
  }
  CostSummary sum() { return aggregate_cost(state_, {1000.0, "2026-04-01", "live"}, now_); }

  test::SeoulTime tz_;
  std::int64_t now_ = test::test_now();  // Wednesday 2026-04-01 15:00
  UsageScanState state_;
};

// Each amount is a different power of two, so a wrong sum tells which entries were wrongly counted
// or missed.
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
  // From Monday 00:00 up to now: 1 + 2 + 4 = 7 dollars at 1000 won.
  EXPECT_EQ(s.weekKrw, 7'000);
  // The same stretch one week earlier, Monday 00:00 to Wednesday 15:00 with both ends included: 8
  // + 16 = 24. Thursday is left out, so that a part of this week is compared with an equal part of
  // the last.
  EXPECT_EQ(s.lastWeekKrw, 24'000);
  ASSERT_EQ(s.byModel.size(), 1u);
  EXPECT_EQ(s.byModel[0].model, "Sonnet 4");
  EXPECT_DOUBLE_EQ(s.byModel[0].usd, 129.0);
  EXPECT_FALSE(s.scanning);
  EXPECT_EQ(s.budgetKrw, 0);
}

TEST_F(AggregateTest, ListsSortedAndCut) {
  const char* projects[] = {"a", "b", "c", "d", "e", "f", "g", "h", "i"};
  // Projects "a" to "i" get 0.5 to 4.5 dollars in steps of 0.5, so one more than the eight kept
  // names competes for a place.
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
  // 0.5 × (1 + 2 + ... + 9) = 22.5 dollars. The 2 dollars without an account are missing here but
  // are part of the month, which makes 24.5.
  EXPECT_EQ(s.byAccount[0].krw, 22'500);
  ASSERT_EQ(s.byModel.size(), 2u);
  EXPECT_EQ(s.byModel[0].model, "Sonnet 4");
  EXPECT_EQ(s.byModel[1].model, "Opus 4.5");
  EXPECT_EQ(s.monthKrw, 24'500);
}

// Halves go away from zero on both sides, unlike group_thousands, which sends them to the even
// neighbour.
TEST(RoundKrw, HalvesAwayFromZero) {
  EXPECT_EQ(round_krw(2.5), 3);
  EXPECT_EQ(round_krw(-2.5), -3);
  EXPECT_EQ(round_krw(0.4999), 0);
  EXPECT_EQ(round_krw(153.3375), 153);
}

TEST_F(AggregateTest, EqualModelsKeepByteOrderAndUnknownsAreSorted) {
  // Sonnet is put in first, so keeping the order of arrival would fail. With equal cost the
  // display names decide, and "Haiku 4.5" sorts before "Sonnet 4".
  add("1", now_, 0.5, "claude-sonnet-4");
  add("2", now_, 0.5, "claude-haiku-4-5");
  // The summary lists just the names, without their counts, and the empty name stays in the list.
  state_.unknown_models = {{"zeta", 1}, {"", 2}, {"claude-3-5-sonnet", 1}};
  state_.read_positions = {{"/a.jsonl", 10}, {"/b.jsonl", 0}};
  CostSummary s = sum();
  ASSERT_EQ(s.byModel.size(), 2u);
  EXPECT_EQ(s.byModel[0].model, "Haiku 4.5");
  EXPECT_EQ(s.byModel[1].model, "Sonnet 4");
  EXPECT_EQ(s.unknownModels, (std::vector<std::string>{"", "claude-3-5-sonnet", "zeta"}));
  // Files are counted by their stored positions, so one still at position 0 counts too.
  EXPECT_EQ(s.scannedFiles, 2u);
}

TEST(ModelDisplayName, FamilyAndVersion) {
  // The part after "claude-" is the family, and the short numbers that follow make the version,
  // joined by a dot. A date such as 20251001, or even 100, is too long for a version and is
  // dropped. Reading stops at a part that is not a number: "3-5-sonnet" takes "3" as the family
  // and "5" as the version. Names without the prefix come back unchanged.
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
  // 1234.5 and 1235.5 lie halfway and go to the even neighbours 1234 and 1236. The minus sign
  // takes no part in the grouping.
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
  // The keys are gathered as the object yields them, so an object type that sorts its keys would
  // fail this check.
  for (const auto& [key, value] : json.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"todayUsd", "monthUsd", "todayKrw", "monthKrw", "rate", "rateDate",
                                            "rateSource", "byModel", "unknownModels", "scannedFiles", "scanning",
                                            "weekKrw", "lastWeekKrw", "byProject", "byAccount", "budgetKrw",
                                            "budgetPct"}));
  // Won amounts are floating-point values, so a whole amount is written as 725.0.
  EXPECT_EQ(json["byModel"][0].dump(), R"({"model":"Sonnet 4","usd":0.5,"krw":725.0})");
  EXPECT_EQ(json["byProject"][0].dump(), R"({"name":"shop","krw":725.0})");
}

// The figures of one plain pass over every entry, as the summary must give them however the
// entries came and went.
struct PlainSums {
  double today = 0, month = 0, week = 0, lastWeek = 0;
  std::map<std::string, double> models, projects, accounts, sessions;
};

// Recomputes from the entries alone, without the kept day sums, so that a mistake in updating
// those sums cannot show up on both sides.
PlainSums plain_sums(const UsageScanState& state, std::int64_t now) {
  PlainSums p;
  const LocalDate today = local_date(now);
  const std::int64_t week_start = week_start_ms(now);
  for (const UsageEntry& e : state.entries) {
    // The calendar date decides, not the time, so an entry later today is already in today and
    // month.
    if (e.date.year == today.year && e.date.month == today.month) {
      p.models[model_display_name(e.model)] += e.usd;
      p.projects[std::string(e.project)] += e.usd;
      if (!e.account.empty()) p.accounts[std::string(e.account)] += e.usd;
      if (e.date == today) p.today += e.usd;
      p.month += e.usd;
    }
    if (e.time >= week_start && e.time <= now) p.week += e.usd;
    // Both ends move back by the same week, which keeps the two windows equally long.
    if (e.time >= week_start - kWeekMs && e.time <= now - kWeekMs) p.lastWeek += e.usd;
    // Sessions are summed over the whole state, not just over this month.
    if (!e.session.empty()) p.sessions[std::string(e.session)] += e.usd;
  }
  return p;
}

TEST_F(AggregateTest, KeptDaySumsEqualAPlainPass) {
  const std::int64_t week_start = seoul(2026, 3, 30);
  struct Step {
    const char* key;
    std::int64_t time;
    double usd;
    std::string_view model, session;
  };
  // Dollars in powers of two keep every sum exact in any order.
  const std::vector<Step> steps = {
      {"a", now_ - kHourMs, 1, "claude-sonnet-4", "s1"},
      {"b", week_start, 2, "claude-opus-4-5", "s1"},
      {"c", week_start - 1, 4, "claude-sonnet-4", "s2"},               // last month, before this week
      {"d", now_ - kWeekMs, 8, "claude-sonnet-4", "s2"},               // end of last week's window
      {"e", now_ - kWeekMs + 1, 16, "claude-haiku-4-5", ""},           // just after it
      {"f", now_ + 1, 32, "claude-sonnet-4", "s3"},                    // today, not yet in the week
      {"a", now_ - 20 * kDayMs, 64, "claude-sonnet-4", "s3"},          // the key again, on another day
      {"b", week_start + kHourMs, 128, "claude-sonnet-4", "s1"},       // again, the same day
      {"c", seoul(2026, 4, 1), 256, "claude-opus-4-5", "s2"},          // again, into this month
      {"g", seoul(2026, 3, 1), 512, "claude-sonnet-4", "s4"},
      {"g", seoul(2026, 3, 1) + 5, 1024, "claude-sonnet-4", "s4"},     // its day's only entry, replaced
  };
  // Wednesday, the last minute of that week's Sunday, the first instant of the next Monday, and
  // the first of the next month. The same kept sums must answer for each of these moments.
  const std::int64_t nows[] = {now_, seoul(2026, 4, 5, 23, 59), seoul(2026, 4, 6), seoul(2026, 5, 1)};
  for (const Step& step : steps) {
    state_.entries.put(step.key, UsageEntry{step.model, step.session, "shop", "기본", step.time, step.usd,
                                            local_date(step.time)});
    for (std::int64_t now : nows) {
      SCOPED_TRACE(std::string(step.key) + " at " + std::to_string(now));
      PlainSums want = plain_sums(state_, now);
      // At one won per dollar the whole-dollar sums pass through rounding unchanged, so won and
      // dollars can be compared directly.
      CostSummary got = aggregate_cost(state_, {1.0, "", "fixed"}, now);
      EXPECT_EQ(got.todayUsd, want.today);
      EXPECT_EQ(got.monthUsd, want.month);
      EXPECT_EQ(got.weekKrw, round_krw(want.week));
      EXPECT_EQ(got.lastWeekKrw, round_krw(want.lastWeek));
      std::map<std::string, double> models, projects, accounts, sessions;
      for (const ModelCost& m : got.byModel) models[m.model] = m.usd;
      for (const NamedCost& n : got.byProject) projects[n.name] = n.krw;
      for (const NamedCost& n : got.byAccount) accounts[n.name] = n.krw;
      EXPECT_EQ(models, want.models);
      EXPECT_EQ(projects, want.projects);
      EXPECT_EQ(accounts, want.accounts);
      // Session sums are kept per day, so they have to be added over the days to match the plain
      // pass.
      for (const auto& [date, day] : state_.entries.days()) {
        for (const auto& [session, usd] : day.sessions) sessions[std::string(session)] += usd;
      }
      EXPECT_EQ(sessions, want.sessions);
    }
  }
  // Pruning drops the days it empties and keeps the rest summed.
  state_.entries.erase_older(seoul(2026, 3, 20));
  // The entry "g" was the sole one on March 1, so its day has to go with it and not stay behind
  // with a sum of zero.
  EXPECT_EQ(state_.entries.days().count(LocalDate{2026, 3, 1}), 0u);
  EXPECT_EQ(aggregate_cost(state_, {1.0, "", "fixed"}, now_).monthUsd, plain_sums(state_, now_).month);
  // The entry "d", at the end of last week's window, is newer than March 20 and must survive the
  // pruning with its 8 dollars.
  EXPECT_EQ(aggregate_cost(state_, {1.0, "", "fixed"}, now_).lastWeekKrw, round_krw(plain_sums(state_, now_).lastWeek));
}

}  // namespace
}  // namespace tv::usage
