// The watcher as start-up runs it: a transcript in the profile's Claude folder reaches
// quarn://vault and get_vault.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/platform.h"
#include "support/app_fixture.h"
#include "usage/usage_fixture.h"

namespace tv::test {
namespace {

class VaultCommandTest : public AppTest {
 protected:
  // The scratch home points the exchange-rate service at a closed port: the rate falls back.
  void prepare(Config&) override {
    const std::int64_t at = static_cast<std::int64_t>(platform::now_ms()) - 1000;
    std::string text =
        line(claude_reply("claude-sonnet-4-20250514", {{"input_tokens", 1000}, {"output_tokens", 100}}, at)) +
        line(claude_reply("claude-opus-4-1-20250805",
                          {{"input_tokens", 2000},
                           {"cache_creation", {{"ephemeral_5m_input_tokens", 1000}, {"ephemeral_1h_input_tokens", 500}}},
                           {"cache_read_input_tokens", 10000},
                           {"output_tokens", 300}},
                          at, "msg_2", "req_2"));
    write_file(default_claude() / "projects" / "-w-shop" / "s1.jsonl", text);
  }
};

TEST_F(VaultCommandTest, WatcherPublishesAndGetVaultAnswersTheKeptSummary) {
  auto sent = shell().wait_for_event("quarn://vault", R"("scanning":false)");
  ASSERT_TRUE(sent.has_value());
  auto summary = nlohmann::json::parse(*sent);
  EXPECT_NEAR(summary["monthUsd"].get<double>(), 0.10575, 1e-12);
  EXPECT_EQ(summary["rateSource"], "fixed");
  EXPECT_EQ(summary["monthKrw"], 153);
  EXPECT_EQ(summary["scannedFiles"], 1);
  EXPECT_EQ(summary["byModel"][0]["model"], "Opus 4.1");

  auto answer = shell().invoke("get_vault", "{}");
  ASSERT_TRUE(answer.ok) << answer.text;
  EXPECT_EQ(nlohmann::json::parse(answer.text)["monthUsd"], summary["monthUsd"]);
}

}  // namespace
}  // namespace tv::test
