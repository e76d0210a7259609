#include "app/forward.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/cli_fixture.h"
#include "app/loopback_stub.h"
#include "core/scratch_home.h"
#include "core/sign.h"
#include "platform/platform.h"
#include "usage/statusline.h"

namespace tv::app {
namespace {

using test::kKey;
using test::kToken;
using test::LoopbackStub;
using test::StubReply;
using test::StubRequest;
using json = nlohmann::ordered_json;

const std::string kPayload = "{\"hook_event_name\":\"PermissionRequest\",\"tool_name\":\"Bash\"}\n";
const std::string kDecision = R"({"hookSpecificOutput":{"decision":{"behavior":"allow"}}})";

StubReply signed_reply(const std::string& body, const std::string& key = kKey) {
  return {200, body, {{"x-hemlar-sig", hmac_hex(key, body)}}};
}

TEST(AgentWord, KeepsOnlyRouteCharactersUpToForty) {
  EXPECT_EQ(clean_agent_word("codex"), "codex");
  EXPECT_EQ(clean_agent_word("claude@work"), "claude@work");
  EXPECT_EQ(clean_agent_word("my agent!"), "myagent");
  EXPECT_EQ(clean_agent_word("../x/"), "x");
  EXPECT_EQ(clean_agent_word(std::string(50, 'a')), std::string(40, 'a'));
  EXPECT_EQ(clean_agent_word("?!"), "");
}

TEST(HookTimeLimit, FollowsTheServersWait) {
  EXPECT_EQ(hook_time_limit_secs(0), 86'400);
  EXPECT_EQ(hook_time_limit_secs(3), 10);
  EXPECT_EQ(hook_time_limit_secs(600), 605);
  EXPECT_EQ(hook_time_limit_secs(100'000), 86'345);
}

TEST(LoopbackUrl, OnlyThisPcsHookRoute) {
  EXPECT_TRUE(platform::is_loopback_hook_url("http://127.0.0.1:47821/brisquarn/claude/tok"));
  for (const char* url : {"http://127.0.0.1:@evil.example/brisquarn/claude/tok", "http://127.0.0.1:x@evil.example/brisquarn/",
                          "http://localhost:47821/brisquarn/claude/tok", "https://127.0.0.1:47821/brisquarn/claude/tok",
                          "http://127.0.0.1:47821/other", "http://127.0.0.1:47821/brisquarn/../other",
                          "http://127.0.0.1:", "HTTP://127.0.0.1:47821/brisquarn/x"}) {
    EXPECT_FALSE(platform::is_loopback_hook_url(url)) << url;
  }
}

usage::StatuslineInfo info_of(const std::string& text) {
  return usage::parse_statusline(json::parse(text, nullptr, false));
}

TEST(StatuslineText, BuildsThePiecesThatArePresent) {
  const std::uint64_t now = 1'700'000'000'000;
  std::uint64_t reset = now + 3 * 3'600'000 + 7 * 60'000 + 30'000;
  auto info = info_of(R"({"rate_limits":{"five_hour":{"used_percentage":42.5,"resets_at":)" + std::to_string(reset) +
                      R"(},"seven_day":{"used_percentage":10}},"context_window":{"used_percentage":63.2}})");
  EXPECT_EQ(statusline_text(info, now), "톨바네 · 5시간 42% (3:07 뒤 회복) · 주간 10% · 컨텍스트 63%");
  EXPECT_EQ(statusline_text(info_of("null"), now), "톨바네");
  auto spend = info_of(R"({"rate_limits":{"spend_limit":{"used_percentage":43.5}}})");
  EXPECT_EQ(statusline_text(spend, now), "톨바네 · 지출 한도 44%");
}

TEST(StatuslineText, ResetTimeReadsSoonHoursOrDays) {
  const std::uint64_t now = 1'700'000'000'000;
  auto text = [&](std::uint64_t reset_ms) {
    usage::StatuslineInfo info;
    info.limits = RateLimits{};
    info.limits->fiveHour = LimitWindow{1.0, reset_ms};
    return statusline_text(info, now);
  };
  EXPECT_EQ(text(now), "톨바네 · 5시간 1% (곧 뒤 회복)");
  EXPECT_EQ(text(0), "톨바네 · 5시간 1% (곧 뒤 회복)");
  EXPECT_EQ(text(now + 86'399'999), "톨바네 · 5시간 1% (23:59 뒤 회복)");
  EXPECT_EQ(text(now + 86'400'000), "톨바네 · 5시간 1% (1일 뒤 회복)");
  EXPECT_EQ(text(now + 60'000), "톨바네 · 5시간 1% (0:01 뒤 회복)");
}

TEST(Statusline, ResetSecondsBecomeMillisecondsAndOddValuesAreNone) {
  auto info = info_of(R"({"rate_limits":{"five_hour":{"used_percentage":5,"resets_at":1700000000},
      "seven_day":{"used_percentage":"10"}},"cwd":"","workspace":{"current_dir":"/w"},"model":{"display_name":""}})");
  ASSERT_TRUE(info.limits && info.limits->fiveHour);
  EXPECT_EQ(info.limits->fiveHour->resetsAt, 1'700'000'000'000u);
  EXPECT_FALSE(info.limits->sevenDay);
  EXPECT_EQ(info.folder, "/w");
  EXPECT_FALSE(info.model);
  EXPECT_FALSE(info_of(R"({"rate_limits":{"five_hour":{"resets_at":1}}})").limits);
}

class StatuslineAccountTest : public test::ScratchHomeTest {};

TEST_F(StatuslineAccountTest, AccountComesFromClaudeConfigDir) {
  EXPECT_EQ(statusline_agent_word(), "statusline");
  set_env("CLAUDE_CONFIG_DIR", default_claude().string());
  EXPECT_EQ(statusline_agent_word(), "statusline");
  set_env("CLAUDE_CONFIG_DIR", (home() / ".claude-work").string());
  EXPECT_EQ(statusline_agent_word(), "statusline@work");
  set_env("CLAUDE_CONFIG_DIR", (dir_ / "other" / ".claude-work").string());
  EXPECT_EQ(statusline_agent_word(), "statusline@work");
  set_env("BRISQUARN_CLAUDE_DIR", (home() / ".claude-work").string());
  set_env("CLAUDE_CONFIG_DIR", (home() / ".claude-work").string());
  EXPECT_EQ(statusline_agent_word(), "statusline");
}

class ForwardRunTest : public test::CliRunTest {};

TEST_F(ForwardRunTest, HookSigPrintsOnlyAProperlySignedReply) {
  std::string reply_body = kDecision;
  StubReply reply = signed_reply(kDecision);
  LoopbackStub server([&](const StubRequest&) { return reply; });
  std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/brisquarn/claude/" + kToken;

  auto printed = run({"--hook-sig", kKey, "--hook-url", url}, kPayload);
  EXPECT_EQ(printed.code, 0);
  EXPECT_EQ(printed.out, kDecision);
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].body, kPayload);
  EXPECT_NE(server.requests()[0].head.find("content-type: application/json"), std::string::npos);

  std::string upper = hmac_hex(kKey, kDecision);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::vector<StubReply> refused{
      {200, kDecision, {{"x-hemlar-sig", hmac_hex(kKey, kDecision + "\n")}}},
      {200, kDecision, {{"x-hemlar-sig", upper}}},
      {200, kDecision, {}},
      signed_reply(" \n\t"),
      {403, kDecision, {{"x-hemlar-sig", hmac_hex(kKey, kDecision)}}},
  };
  for (const StubReply& r : refused) {
    reply = r;
    auto silent = run({"--hook-sig", kKey, "--hook-url", url}, kPayload);
    EXPECT_EQ(silent.code, 0);
    EXPECT_EQ(silent.out, "") << r.body;
  }
}

TEST_F(ForwardRunTest, HookSigRefusesShortKeysAndForeignUrlsWithoutARequest) {
  std::string short_key = kKey.substr(0, 15);
  StubReply reply = signed_reply(kDecision, short_key);
  LoopbackStub server([&](const StubRequest&) { return reply; });
  std::string port = std::to_string(server.port());
  std::string url = "http://127.0.0.1:" + port + "/brisquarn/claude/" + kToken;
  std::vector<std::vector<std::string>> cases{
      {"--hook-sig", short_key, "--hook-url", url},
      {"--hook-sig", kKey, "--hook-url", "http://127.0.0.1:@127.0.0.1:" + port + "/brisquarn/claude/" + kToken},
      {"--hook-sig", kKey, "--hook-url", "http://localhost:" + port + "/brisquarn/claude/" + kToken},
      {"--hook-sig", kKey, "--hook-url"},
      {"--hook-sig"},
  };
  for (const auto& args : cases) {
    auto silent = run(args, kPayload);
    EXPECT_EQ(silent.code, 0);
    EXPECT_EQ(silent.out, "");
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(ForwardRunTest, HookPostsToTheAgentsRouteWithTheSettingsOfConfigJson) {
  LoopbackStub server([&](const StubRequest&) { return signed_reply(kDecision); });
  write_config(server.port(), ", \"waitSecs\": 3");
  auto codex = run({"--hook", "codex"}, kPayload);
  EXPECT_EQ(codex.code, 0);
  EXPECT_EQ(codex.out, kDecision);
  auto plain = run({"--hook"}, kPayload);
  EXPECT_EQ(plain.out, kDecision);
  static_cast<void>(run({"--hook", "claude@work !"}, kPayload));
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].path, "/brisquarn/codex/" + kToken);
  EXPECT_EQ(requests[0].body, kPayload);
  EXPECT_EQ(requests[1].path, "/brisquarn/claude/" + kToken);
  EXPECT_EQ(requests[2].path, "/brisquarn/claude@work/" + kToken);
}

TEST_F(ForwardRunTest, HookWithoutSettingsOrAppPrintsNothing) {
  auto no_config = run({"--hook", "codex"}, kPayload);
  EXPECT_EQ(no_config.code, 0);
  EXPECT_EQ(no_config.out, "");
  std::uint16_t closed = 0;
  {
    LoopbackStub gone([](const StubRequest&) { return StubReply{}; });
    closed = gone.port();
  }
  write_config(closed);
  auto refused = run({"--hook", "codex"}, kPayload);
  EXPECT_EQ(refused.code, 0);
  EXPECT_EQ(refused.out, "");
}

TEST_F(ForwardRunTest, StatuslinePostsItsInputAndPrintsTheStatus) {
  LoopbackStub server([](const StubRequest&) { return StubReply{}; });
  write_config(server.port());
  std::uint64_t reset = platform::now_ms() + 3 * 3'600'000 + 7 * 60'000 + 50'000;
  std::string input = R"({"rate_limits":{"five_hour":{"used_percentage":42.5,"resets_at":)" + std::to_string(reset) +
                      R"(},"seven_day":{"used_percentage":10}},"context_window":{"used_percentage":63.2}})";
  auto shown = run({"--statusline"}, input);
  EXPECT_EQ(shown.code, 0);
  EXPECT_EQ(shown.out, "톨바네 · 5시간 42% (3:07 뒤 회복) · 주간 10% · 컨텍스트 63%\n");
  auto bad = run({"--statusline"}, "not json", {"CLAUDE_CONFIG_DIR=" + (home() / ".claude-work").string()});
  EXPECT_EQ(bad.out, "톨바네\n");
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/brisquarn/statusline/" + kToken);
  EXPECT_EQ(requests[0].body, input);
  EXPECT_EQ(requests[1].path, "/brisquarn/statusline@work/" + kToken);
  EXPECT_EQ(requests[1].body, "not json");
}

TEST_F(ForwardRunTest, StatuslineDoesNotWaitForASlowApp) {
  LoopbackStub server([](const StubRequest&) {
    std::this_thread::sleep_for(std::chrono::seconds(3));
    return StubReply{};
  });
  write_config(server.port());
  auto started = std::chrono::steady_clock::now();
  auto shown = run({"--statusline"}, "{}");
  EXPECT_EQ(shown.out, "톨바네\n");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2500));
}

}  // namespace
}  // namespace tv::app
