/*
 * Checks how limit windows are read from two kinds of input, primary and secondary windows with a
 * length and a status line with named ones, and what storing them sets off. The first tests call
 * the reading and writing functions directly. The others run an application shell, apply limits on
 * its main thread, and look at the per-account map, the limits events and the alert notices. Reset
 * times may arrive as seconds, milliseconds or text but are kept in milliseconds, hence the
 * factors of 1000.
 */
#include "usage/limits.h"

#include <gtest/gtest.h>

#include "app/cmd_limits.h"
#include "chat/transcript.h"
#include "gate/notify_fixture.h"
#include "platform/loopback.h"
#include "platform/platform.h"
#include "platform/text_format.h"
#include "support/eventually.h"

namespace tv::usage {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::uint64_t kHour = 3'600'000;
constexpr const char* kLimitsEvent = "quarn://limits";

// The reset time is in Unix seconds here, while the stored window holds milliseconds.
Json status_line(double five_pct, std::uint64_t five_reset_secs) {
  return {{"session_id", "s1"}, {"rate_limits", {{"five_hour", {{"used_percentage", five_pct}, {"resets_at", five_reset_secs}}}}}};
}

TEST(CodexLimits, WindowsFillTheSlotsByTheirLength) {
  const std::uint64_t secs = 1'797'000'000;
  struct Case {
    const char* name;
    Json rate_limits;
    std::optional<LimitWindow> five;
    std::optional<LimitWindow> seven;
  };
  // The length picks the slot, not the names primary and secondary. Lengths from 300 up to 1440
  // minutes land in the five-hour slot; 10080, a missing length, 0 and negatives go to the week.
  // When both windows land in one slot, the secondary replaces the primary: 7 and then 8 percent
  // leaves 8. A missing reset time becomes 0, and one already in milliseconds is not multiplied
  // again.
  const std::vector<Case> cases = {
      {"five hours and a week",
       {{"primary", {{"used_percent", 12.5}, {"window_minutes", 300}, {"resets_at", secs}}},
        {"secondary", {{"used_percent", 40}, {"window_minutes", 10080}, {"resets_at", secs + 1}}}},
       LimitWindow{12.5, secs * 1000},
       LimitWindow{40, (secs + 1) * 1000}},
      {"two short windows: the later wins",
       {{"primary", {{"used_percent", 1}, {"window_minutes", 300}}}, {"secondary", {{"used_percent", 2}, {"window_minutes", 300}}}},
       LimitWindow{2, 0},
       std::nullopt},
      {"no length goes to the week",
       {{"primary", {{"used_percent", 7}, {"resets_at", secs * 1000}}}},
       std::nullopt,
       LimitWindow{7, secs * 1000}},
      {"length 0 and a negative length go to the week",
       {{"primary", {{"used_percent", 7}, {"window_minutes", -5}}}, {"secondary", {{"used_percent", 8}, {"window_minutes", 0}}}},
       std::nullopt,
       LimitWindow{8, 0}},
      {"1440 minutes is still the short slot",
       {{"primary", {{"used_percent", 3}, {"window_minutes", 1440}, {"resets_at", "2026-12-19T12:00:00Z"}}}},
       LimitWindow{3, static_cast<std::uint64_t>(*chat::rfc3339_ms("2026-12-19T12:00:00Z"))},
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto snapshot = codex_limit_snapshot(c.rate_limits, 42);
    ASSERT_TRUE(snapshot.has_value());
    EXPECT_EQ(snapshot->updated, 42u);
    // Presence is compared first; the values are read only when both sides have a window, because
    // a failed EXPECT does not stop the test.
    EXPECT_EQ(snapshot->fiveHour.has_value(), c.five.has_value());
    EXPECT_EQ(snapshot->sevenDay.has_value(), c.seven.has_value());
    if (c.five && snapshot->fiveHour) {
      EXPECT_DOUBLE_EQ(snapshot->fiveHour->usedPct, c.five->usedPct);
      EXPECT_EQ(snapshot->fiveHour->resetsAt, c.five->resetsAt);
    }
    if (c.seven && snapshot->sevenDay) {
      EXPECT_DOUBLE_EQ(snapshot->sevenDay->usedPct, c.seven->usedPct);
      EXPECT_EQ(snapshot->sevenDay->resetsAt, c.seven->resetsAt);
    }
  }
}

TEST(CodexLimits, ResetTimesInSecondsMillisecondsAndTextAgree) {
  // One instant in four forms. Seconds and milliseconds differ by a factor of 1000, about 1.8e9
  // against 1.8e12, so a bare number's size is enough to tell them apart; 21:00 at +09:00 is 12:00
  // UTC.
  const std::int64_t ms = *chat::rfc3339_ms("2026-12-19T12:00:00Z");
  for (const Json& reset : {Json(ms / 1000), Json(ms), Json("2026-12-19T12:00:00Z"), Json("2026-12-19T21:00:00+09:00")}) {
    auto window = read_limit_window({{"used_percent", 50}, {"resets_at", reset}});
    ASSERT_TRUE(window.has_value()) << reset;
    EXPECT_EQ(window->resetsAt, static_cast<std::uint64_t>(ms)) << reset;
  }
  // An unusable reset time costs only itself: the window is kept for its percentage, with a reset
  // of 0.
  for (const Json& reset : {Json(-5), Json("soon"), Json(nullptr), Json::array()}) {
    EXPECT_EQ(read_limit_window({{"used_percent", 50}, {"resets_at", reset}})->resetsAt, 0u) << reset;
  }
}

TEST(CodexLimits, NoSnapshotWithoutAUsableWindow) {
  // A percentage given as text does not count, nor does a window that is null or a bare number.
  // With no window left the result is empty, not a snapshot with two empty slots.
  for (const Json& rate_limits : {Json(nullptr), Json::object(), Json({{"primary", {{"used_percent", "50"}}}}),
                                  Json({{"primary", nullptr}, {"secondary", 3}}), Json::array()}) {
    EXPECT_FALSE(codex_limit_snapshot(rate_limits, 1).has_value()) << rate_limits;
  }
}

TEST(WriteLimits, KeysInOrderAbsentValuesAsNull) {
  LimitsMap map;
  EXPECT_EQ(write_limits(map), "{}");
  // The values follow the member order: five-hour window, week, spend percentage, spent, spend
  // limit, updated. "work" goes in first but comes out second, since the map writes its keys in
  // sorted order.
  map["work"] = RateLimits{LimitWindow{80.5, 1000}, std::nullopt, 12.0, 3.5, std::nullopt, 7};
  map["Codex"] = RateLimits{std::nullopt, LimitWindow{10, 2000}, std::nullopt, std::nullopt, std::nullopt, 9};
  EXPECT_EQ(write_limits(map),
            R"({"Codex":{"fiveHour":null,"sevenDay":{"usedPct":10.0,"resetsAt":2000},"spendPct":null,"spendUsedUsd":null,)"
            R"("spendLimitUsd":null,"updated":9},"work":{"fiveHour":{"usedPct":80.5,"resetsAt":1000},"sevenDay":null,)"
            R"("spendPct":12.0,"spendUsedUsd":3.5,"spendLimitUsd":null,"updated":7}})");
}

TEST(StatuslineAccount, TakesWhatFollowsTheFirstAt) {
  // Without an "@", or with nothing after it, the default account's name is used. A second "@"
  // belongs to the account name.
  for (auto [agent, account] : {std::pair{"statusline", "기본"}, {"statusline@", "기본"}, {"statusline@work", "work"},
                                {"statusline@a@b", "a@b"}}) {
    EXPECT_EQ(statusline_account(agent), account) << agent;
  }
}

class LimitsAppTest : public test::ShellAppTest {
 protected:
  void apply(std::string_view account, const Json& input) {
    on_main([&] {
      apply_statusline_limits(app(), account, input);
      return true;
    });
  }
  std::vector<std::string> titles() {
    std::vector<std::string> out;
    for (const auto& n : notices()) out.push_back(n.title);
    return out;
  }
  // The division drops the milliseconds, so the reset can lie up to 999 ms earlier than asked for.
  std::uint64_t in_secs(std::uint64_t ms_from_now) { return (platform::now_ms() + ms_from_now) / 1000; }
};

TEST_F(LimitsAppTest, EachWindowAlertsOncePerResetTimeAndLevel) {
  // The extra 30 seconds keep the notice at 2 hours 30 minutes even if the test takes some seconds
  // to get there.
  const std::uint64_t reset = in_secs(2 * kHour + 30 * 60'000 + 30'000);
  struct Step {
    double pct;
    std::uint64_t reset;
    std::vector<std::string> new_titles;
  };
  // 79.9 is not rounded up into an alert, and 80.0 is enough for one. 85 is still on the same
  // level, 96.4 has reached a higher one and is shown as 96, and 99 adds nothing. A reset 18,000
  // seconds, or five hours, later counts as a new window, so 81 alerts again.
  const std::vector<Step> steps = {
      {79.9, reset, {}},
      {80.0, reset, {"한도 5시간 80% (work 계정) — 얼마 안 남았어요"}},
      {85.0, reset, {}},
      {96.4, reset, {"한도 5시간 96% (work 계정) — 얼마 안 남았어요"}},
      {99.0, reset, {}},
      {81.0, reset + 18'000, {"한도 5시간 81% (work 계정) — 얼마 안 남았어요"}},
  };
  std::vector<std::string> expected;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.pct);
    apply("work", status_line(step.pct, step.reset));
    // notices() also returns the earlier ones, so the expected titles pile up from step to step.
    expected.insert(expected.end(), step.new_titles.begin(), step.new_titles.end());
    EXPECT_EQ(titles(), expected);
  }
  EXPECT_EQ(notices().at(0).body, "2시간 30분 뒤 회복");
}

TEST_F(LimitsAppTest, DefaultAccountHasNoAccountPartAndAPastResetReadsZero) {
  // A reset one minute ago: the time left has to stop at zero, not go negative or wrap around.
  const std::uint64_t past = platform::now_ms() / 1000 - 60;
  Json input = status_line(50, past);
  // Only the week is high enough to alert; the five-hour window at 50 percent stays silent, hence
  // a single notice.
  input["rate_limits"]["seven_day"] = {{"used_percentage", 95.0}, {"resets_at", past}};
  apply("기본", input);
  ASSERT_EQ(notices().size(), 1u);
  EXPECT_EQ(notices()[0].title, "한도 주간 95% — 얼마 안 남았어요");
  EXPECT_EQ(notices()[0].body, "0시간 0분 뒤 회복");
}

TEST_F(LimitsAppTest, MapAndEventFollowTheStatusLineAlsoWithNoticesOff) {
  configure([](Config& c) { c.notify = false; });
  const std::uint64_t reset = in_secs(kHour);
  apply("work", status_line(90, reset));
  EXPECT_TRUE(notices().empty());
  // With notices off, no alert is recorded either, though the map and the event are still updated.
  EXPECT_TRUE(core().limitAlerts.lock()->empty());
  auto stored = core().rateLimits.lock()->at("work");
  ASSERT_TRUE(stored.fiveHour.has_value());
  EXPECT_EQ(stored.fiveHour->resetsAt, reset * 1000);
  EXPECT_EQ(events_named(kLimitsEvent).size(), 1u);

  // A status line without limits leaves the map and sends nothing.
  apply("work", Json{{"session_id", "s1"}, {"context_window", {{"used_percentage", 30}}}});
  EXPECT_EQ(events_named(kLimitsEvent).size(), 1u);

  // The answer of get_limits is the event's text.
  app::CommandCall call;
  call.name = "get_limits";
  app::Answer answer = on_main([&] { return app::cmd_get_limits(app(), call); });
  ASSERT_TRUE(answer.ok) << answer.text;
  EXPECT_EQ(answer.text, events_named(kLimitsEvent).back().payload);
  EXPECT_EQ(Json::parse(answer.text)["work"]["fiveHour"]["usedPct"], 90);
}

TEST_F(LimitsAppTest, UnchangedCodexSnapshotSendsNothingAChangedOneTheWholeMap) {
  apply("work", status_line(10, in_secs(kHour)));
  RateLimits codex{LimitWindow{20, 5000}, LimitWindow{30, 6000}, std::nullopt, std::nullopt, std::nullopt, 11};
  on_main([&] {
    publish_codex_limits(app(), codex);
    publish_codex_limits(app(), codex);
    return true;
  });
  // One event from the status line and one from the first publish; the identical second publish
  // adds none.
  ASSERT_EQ(events_named(kLimitsEvent).size(), 2u);
  // A single millisecond is enough to count as a change.
  codex.fiveHour->resetsAt = 5001;
  on_main([&] {
    publish_codex_limits(app(), codex);
    return true;
  });
  auto sent = events_named(kLimitsEvent);
  ASSERT_EQ(sent.size(), 3u);
  Json map = Json::parse(sent.back().payload);
  EXPECT_EQ(map["Codex"]["fiveHour"]["resetsAt"], 5001);
  EXPECT_TRUE(map.contains("work"));
}

TEST_F(LimitsAppTest, HookRouteStoresTheAccountsLimitsAndTheSessionsContext) {
  {
    auto list = core().sessions.lock();
    session_in(*list, "s1");
  }
  // The port is used only after this event, as an earlier call might find no server listening.
  ASSERT_TRUE(shell().wait_for_event("quarn://server-ok"));
  Config config = *core().config.lock();
  Json input = status_line(40, in_secs(kHour));
  input["context_window"] = {{"used_percentage", 62.0}};
  std::string url = fill("http://127.0.0.1:{}/brisquarn/statusline@work/{}", config.port, config.token);
  auto reply = platform::loopback_call({url, input.dump(), 10'000, true, {}});
  ASSERT_TRUE(reply.ok()) << reply.error();
  // Polls because the reply may arrive before the limits are stored.
  ASSERT_TRUE(test::eventually([&] { return core().rateLimits.lock()->contains("work"); }));
  EXPECT_EQ(session("s1").contextPct, 62.0);
  // The account comes from the "@work" in the path, so nothing may land under the default account.
  EXPECT_FALSE(core().rateLimits.lock()->contains("기본"));
}

}  // namespace
}  // namespace tv::usage
