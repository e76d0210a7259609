/*
 * Checks how a named range turns into a start instant, and how journal entries from that instant
 * on are counted into the ledger's JSON answer. The two calendar tests set their own zone and
 * dates, so the machine's zone and clock do not matter to them. The JSON tests build entries in
 * memory and pass them through ledger_stats and then ledger_json.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "app/cmd_ledger.h"
#include "core/journal.h"
#include "support/local_zone.h"

namespace tv::app {
namespace {

using test::LocalZone;

// Whole multiples of 24 hours land on local midnights here because Seoul stays at +09:00 on all
// the dates used.
constexpr std::uint64_t kDay = 86'400'000;

TEST(LedgerSince, RangesStartAtLocalMidnights) {
  LocalZone seoul("Asia/Seoul");
  const std::uint64_t sunday_20261220 = 1'797'692'400'000;  // 2026-12-20 00:00 +09:00
  struct Case {
    const char* range;
    // The fourth number is the weekday counted from Sunday as 0; 2026-12-01 is a Tuesday, hence 2.
    platform::LocalDate today;
    std::uint64_t since;
  } cases[] = {
      {"today", {2026, 12, 20, 0}, sunday_20261220},
      {"week", {2026, 12, 20, 0}, sunday_20261220 - 6 * kDay},  // Sunday: the Monday six days before
      {"week", {2026, 12, 14, 1}, sunday_20261220 - 6 * kDay},  // Monday: that Monday
      {"month", {2026, 12, 1, 2}, sunday_20261220 - 19 * kDay},
      {"month", {2026, 12, 20, 0}, sunday_20261220 - 19 * kDay},
      {"anything", {2026, 12, 20, 0}, sunday_20261220},
  };
  for (const Case& c : cases) EXPECT_EQ(ledger_since(c.range, c.today), c.since) << c.range << " " << c.today.day;
}

TEST(LedgerSince, SkippedMidnightGivesTheFirstExistingInstant) {
  LocalZone brazil("America/Sao_Paulo");
  // 2018-11-04: clocks jumped from 00:00 to 01:00; the day began at 01:00 -02:00 = 03:00 UTC.
  EXPECT_EQ(platform::local_midnight_ms(2018, 11, 4), 1'541'300'400'000u);
}

Entry decision(std::uint64_t ts, const char* result, std::optional<std::string> via, std::optional<std::uint64_t> wait) {
  Entry e;
  e.ts = ts;
  e.sid = "s";
  e.kind = "decision";
  e.tool = "Bash";
  e.result = result;
  e.via = std::move(via);
  e.waitMs = wait;
  return e;
}

TEST(LedgerJson, CountsAndWaitStatisticsFromTheSinceOn) {
  std::vector<Entry> entries{
      decision(50, "allow", "app", 9000),  // before since: only in recent
      decision(100, "allow", "app", 5000),
      decision(110, "always", "team", 1000),
      decision(120, "deny", "terminal", 9000),
      decision(130, "timeout", std::nullopt, std::nullopt),
      decision(140, "answer", "phone", 3000),
  };
  Entry turn;
  turn.ts = 150;
  turn.kind = "turn";
  entries.push_back(turn);

  // The since is inclusive: the entry at exactly 100 counts and the one at 50 does not. The
  // timeout and the answer add to decisions but to none of allowed, always or denied.
  json j = ledger_json(ledger_stats(entries, 100));
  EXPECT_EQ(j["since"], 100);
  EXPECT_EQ(j["decisions"], 5);
  EXPECT_EQ(j["allowed"], 1);
  EXPECT_EQ(j["always"], 1);
  EXPECT_EQ(j["denied"], 1);
  EXPECT_EQ(j["inApp"], 2);
  EXPECT_EQ(j["inTerminal"], 1);
  // The timeout has no via and "phone" is neither an app nor a terminal value, so both land here;
  // "team" counts as in the app.
  EXPECT_EQ(j["unknown"], 2);
  EXPECT_EQ(j["waitTotalMs"], 18000);
  // The timeout's missing wait must be left out, not taken as 0: with a 0 among five values the
  // middle would be 3000.
  EXPECT_EQ(j["waitMedianMs"], 5000);  // of 1000, 3000, 5000, 9000: the upper middle
  EXPECT_EQ(j["waitMaxMs"], 9000);
  EXPECT_EQ(j["turns"], 1);
  // Newest first, decisions only: the turn at 150 would otherwise lead the list.
  ASSERT_EQ(j["recent"].size(), 6u);
  EXPECT_EQ(j["recent"][0]["ts"], 140);
  EXPECT_EQ(j["recent"][5]["ts"], 50);

  std::vector<std::string> keys;
  for (auto& [k, v] : j.items()) keys.push_back(k);
  // The JSON type has to keep insertion order; sorted keys would begin with "allowed".
  EXPECT_EQ(keys, (std::vector<std::string>{"since", "decisions", "allowed", "always", "denied", "inApp",
                                            "inTerminal", "unknown", "waitTotalMs", "waitMedianMs", "waitMaxMs",
                                            "turns", "recent"}));
}

TEST(LedgerJson, EmptyJournalAnswersZeros) {
  json j = ledger_json(ledger_stats({}, 7));
  EXPECT_EQ(j.dump(),
            R"({"since":7,"decisions":0,"allowed":0,"always":0,"denied":0,"inApp":0,"inTerminal":0,"unknown":0,)"
            R"("waitTotalMs":0,"waitMedianMs":0,"waitMaxMs":0,"turns":0,"recent":[]})");
}

}  // namespace
}  // namespace tv::app
