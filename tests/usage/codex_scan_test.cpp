// The Codex usage scan: turns priced from the running totals, plain and compressed logs, the
// rate-limit windows, and logs that are refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "chat/transcript_fixture.h"
#include "core/core_fixture.h"
#include "usage/codex_usage.h"
#include "usage/cost.h"
#include "usage/line_readers.h"
#include "usage/usage_fixture.h"

namespace tv::usage {
namespace {

namespace fs = std::filesystem;
using test::codex_count;
using test::codex_meta;
using test::codex_tokens;
using test::codex_turn;
using test::UJson;

// The temporary directory stands as the root of the logs, and one scan state lasts through a test
// body. A second scan() therefore continues from what the first one left, while a loop over
// separate cases has to reset the state itself.
class CodexScanTest : public test::TempDirTest {
 protected:
  fs::path day() const { return dir_ / "sessions" / "2026" / "04" / "01"; }
  void scan(const CodexScanOptions& options = {}) { scan_codex_logs(state_, dir_, now_, options); }
  CostSummary summary() { return aggregate_cost(state_, {1450.0, "", "fixed"}, now_); }

  // The log of the checks: one repeated total among three events.
  std::string log() const {
    // Reset times go in as Unix seconds and are expected back in milliseconds. The window length
    // picks the slot: 300 minutes is five hours, 10080 is seven days.
    UJson limits = {{"primary", {{"used_percent", 42.5}, {"window_minutes", 300}, {"resets_at", 1775030400}}},
                    {"secondary", {{"used_percent", 7}, {"window_minutes", 10080}, {"resets_at", 1775548800}}}};
    // The second event repeats the total 1000, so it must not be priced again. The third raises
    // the total to 2500 and is the one that carries the limits, which is why the snapshot is dated
    // at_ + 2.
    return codex_meta("t1") + codex_turn("gpt-5.5") + codex_count(at_, 1000, codex_tokens(800, 200, 200)) +
           codex_count(at_ + 1, 1000, codex_tokens(800, 200, 200)) +
           codex_count(at_ + 2, 2500, codex_tokens(1800, 300, 400), limits);
  }

  test::SeoulTime tz_;
  std::int64_t now_ = test::test_now();
  // Must stay declared after now_, since members are initialised in declaration order.
  std::int64_t at_ = now_ - test::kHourMs;
  UsageScanState state_;
};

TEST_F(CodexScanTest, PlainAndCompressedLogsGiveTheSameTurns) {
  for (const char* name : {"rollout-a.jsonl", "rollout-a.jsonl.zst"}) {
    SCOPED_TRACE(name);
    // Without a new state and an emptied folder, turns left by the plain log could satisfy the
    // checks meant for the compressed one.
    state_ = UsageScanState{};
    fs::remove_all(dir_ / "sessions");
    const std::string text = log();
    test::write_bytes(day() / name, std::string(name).ends_with(".zst") ? test::zstd_bytes(text) : text);
    scan();
    ASSERT_EQ(state_.entries.size(), 2u);
    const UsageEntry& second = state_.entries.at("codex|t1|2500");
    EXPECT_EQ(second.account, "Codex");
    EXPECT_EQ(second.project, "api");
    EXPECT_EQ(second.session, "t1");
    // Cached tokens are part of the input and are priced apart. The figures fit 5, 0.5 and 30
    // dollars per million for fresh input, cached input and output: 600 fresh, 200 cached and 200
    // output give 0.003 + 0.0001 + 0.006 = 0.0091.
    EXPECT_NEAR(state_.entries.at("codex|t1|1000").usd, 0.0091, 1e-12);
    EXPECT_NEAR(second.usd, 0.01965, 1e-12);
    CostSummary s = summary();
    EXPECT_NEAR(s.monthUsd, 0.02875, 1e-12);
    // 0.0091 + 0.01965 = 0.02875 dollars, times 1450 is 41.6875, rounded to 42.
    EXPECT_EQ(s.monthKrw, 42);
    ASSERT_TRUE(state_.codex_limits.has_value());
    ASSERT_TRUE(state_.codex_limits->fiveHour.has_value());
    ASSERT_TRUE(state_.codex_limits->sevenDay.has_value());
    EXPECT_EQ(state_.codex_limits->fiveHour->resetsAt, 1'775'030'400'000u);
    EXPECT_EQ(state_.codex_limits->fiveHour->usedPct, 42.5);
    EXPECT_EQ(state_.codex_limits->sevenDay->resetsAt, 1'775'548'800'000u);
    EXPECT_EQ(state_.codex_limits->updated, static_cast<std::uint64_t>(at_ + 2));
    EXPECT_EQ(state_.codex_files.at((day() / name).string()).last_total, 2500u);
  }
}

TEST_F(CodexScanTest, ContinuedLogGathersOnlyNewCalls) {
  const fs::path file = day() / "rollout-b.jsonl";
  const std::string next = codex_count(at_ + 3, 4000, codex_tokens(1000, 0, 0));
  // The first write stops 40 bytes into the last line. The scan must leave that piece unread, or
  // the rest appended later would no longer form a whole event.
  test::write_file(file, log() + next.substr(0, 40));
  scan();
  EXPECT_EQ(state_.entries.size(), 2u);
  test::append_file(file, next.substr(40));
  scan();
  EXPECT_EQ(state_.entries.size(), 3u);
  // The completed line names neither session nor model, so both have to be carried over from the
  // first scan. 1000 input tokens at 5 dollars per million make 0.005.
  EXPECT_NEAR(state_.entries.at("codex|t1|4000").usd, 0.005, 1e-12);
  EXPECT_EQ(state_.codex_files.at(file.string()).position, fs::file_size(file));
}

TEST_F(CodexScanTest, TotalsWithoutTheirLastCall) {
  std::string text = codex_meta("t2") + codex_count(at_, 500, codex_tokens(100, 0, 0)) +  // before any model
                     codex_turn("gpt-6-luna") + codex_count(at_, 900, std::nullopt) +
                     codex_count(at_, 800, codex_tokens(1'000'000, 0, 0));
  test::write_file(day() / "rollout-c.jsonl", text);
  scan();
  // The model-less turn counts as unknown under the empty name; 900 had no last call, so the
  // last total stayed 500 and 800 still counts.
  EXPECT_EQ(state_.unknown_models, (std::map<std::string, std::uint64_t>{{"", 1}}));
  // Asserted first, so that a missing key ends the test here instead of failing in the lookup
  // below.
  ASSERT_EQ(state_.entries.count("codex|t2|800"), 1u);
  EXPECT_NEAR(state_.entries.at("codex|t2|800").usd, 0.1, 1e-12);
  EXPECT_EQ(state_.entries.size(), 1u);
}

TEST_F(CodexScanTest, LogsWithoutASessionKeepTheirOwnTurns) {
  // No session line, and the same text in both files. Keys made from the total alone would fold
  // the two turns into one; kept apart they add up to 2 × 0.005 = 0.01.
  const std::string text = codex_turn("gpt-5.5") + codex_count(at_, 1000, codex_tokens(1000, 0, 0));
  test::write_file(day() / "rollout-d.jsonl", text);
  test::write_file(day() / "rollout-e.jsonl", text);
  scan();
  EXPECT_EQ(state_.entries.size(), 2u);
  EXPECT_NEAR(summary().monthUsd, 0.01, 1e-12);
}

TEST_F(CodexScanTest, RateLimitWindows) {
  struct Case {
    const char* what;
    UJson limits;
    std::optional<std::uint64_t> five_hour_reset, seven_day_reset;
  };
  // An empty optional means that the slot must stay unset, while 0 means a window is there without
  // a usable reset time. Small numbers are seconds (2 becomes 2000), and one already in
  // milliseconds is left as it is. A one-day window of 1440 minutes still goes to the five-hour
  // slot.
  const Case cases[] = {
      {"two five-hour windows: the later one stays",
       {{"primary", {{"used_percent", 1}, {"window_minutes", 300}, {"resets_at", 1}}},
        {"secondary", {{"used_percent", 2}, {"window_minutes", 300}, {"resets_at", 2}}}},
       2000, std::nullopt},
      {"no length: seven-day slot; milliseconds kept",
       {{"primary", {{"used_percent", 1}, {"resets_at", 1'775'030'400'123}}}},
       std::nullopt, 1'775'030'400'123},
      {"text reset time",
       {{"secondary", {{"used_percent", 1}, {"window_minutes", 1440}, {"resets_at", "2026-04-01T06:00:00Z"}}}},
       1'775'023'200'000, std::nullopt},
      {"negative and unreadable reset times read as 0",
       {{"primary", {{"used_percent", 1}, {"window_minutes", 60}, {"resets_at", -5}}},
        {"secondary", {{"used_percent", 1}, {"window_minutes", 0}, {"resets_at", true}}}},
       0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    state_ = UsageScanState{};
    // The event has no last call, so it gives no turn to price, yet its limits must still be read.
    test::write_file(day() / "rollout-f.jsonl", codex_meta("t3") + codex_count(at_, 10, std::nullopt, c.limits));
    scan();
    ASSERT_TRUE(state_.codex_limits.has_value());
    const RateLimits& got = *state_.codex_limits;
    // Once presence agrees, the dereferences below have a value on both sides.
    ASSERT_EQ(got.fiveHour.has_value(), c.five_hour_reset.has_value());
    ASSERT_EQ(got.sevenDay.has_value(), c.seven_day_reset.has_value());
    if (got.fiveHour) {
      EXPECT_EQ(got.fiveHour->resetsAt, *c.five_hour_reset);
    }
    if (got.sevenDay) {
      EXPECT_EQ(got.sevenDay->resetsAt, *c.seven_day_reset);
    }
  }
  // A window without a number for its use gives no snapshot.
  state_ = UsageScanState{};
  // The use is given as the text "9", which is not taken for a number. The state was emptied just
  // before, as the limits of the last case would otherwise still be there.
  test::write_file(day() / "rollout-f.jsonl",
                   codex_meta("t3") + codex_count(at_, 10, std::nullopt, UJson{{"primary", {{"used_percent", "9"}}}}));
  scan();
  EXPECT_FALSE(state_.codex_limits.has_value());
}

TEST_F(CodexScanTest, RefusedLogs) {
  const std::string text = log();
  test::write_file(day() / "rollout-g.json", text);
  test::write_file(day() / "session-g.jsonl", text);
  test::write_bytes(day() / "rollout-h.jsonl.zst", "not zstd at all");
  // 64 MiB of zeros pack into a small file, so the limit of 16 MiB has to act on the unpacked
  // size.
  test::write_zstd_zeros(day() / "rollout-bomb.jsonl.zst", std::uint64_t{64} << 20);
  test::write_file(day() / "rollout-i.jsonl", "not json token_count\n{\"type\":\"session_meta\"\n" + text);
  scan({.maxDecompressed = std::uint64_t{16} << 20});
  // Only the plain log is read, its broken lines passed over; the two bad compressed logs are
  // left without a state, to be tried again.
  EXPECT_EQ(state_.entries.size(), 2u);
  // The readable copies all hold session t1 with the same totals, so two entries would result even
  // if a misnamed log were read. The count of files is what shows that it was not.
  EXPECT_EQ(state_.codex_files.size(), 1u);
  EXPECT_EQ(state_.codex_files.count((day() / "rollout-i.jsonl").string()), 1u);
}

}  // namespace
}  // namespace tv::usage
