// The start-up's relay migration, and the commands that restart the hook server and the usage
// scan on the page's request.
#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <string>

#include "app/dispatch.h"
#include "app/setup.h"
#include "appctx/app.h"
#include "appctx/runtime.h"
#include "core/config.h"
#include "core/core.h"
#include "core/core_fixture.h"
#include "core/journal.h"
#include "core/relay.h"
#include "core/wake.h"
#include "support/eventually.h"
#include "support/free_port.h"

namespace tv::app {
namespace {

// Each case compares both the returned flag and the relay left in the config. Trailing slashes do
// not matter, so the old address with "//" still moves, while the old address with "/x" is a
// different relay and stays as it is. Without a team there is nothing to change and the result is
// false.
TEST(MigrateRelay, OnlyTheOldDefaultRelayMovesToTheNewOne) {
  struct Case {
    std::optional<std::string> relay;  // none: no team
    bool moved;
    std::string after;
  };
  const std::string old_relay(kOldDefaultRelay);
  const std::string new_relay(kDefaultRelay);
  const Case cases[] = {
      {old_relay, true, new_relay},
      {old_relay + "//", true, new_relay},
      {new_relay, false, new_relay},
      {"https://relay.example.com", false, "https://relay.example.com"},
      {old_relay + "/x", false, old_relay + "/x"},
      {std::nullopt, false, ""},
  };
  for (const Case& c : cases) {
    Config config = config_defaults();
    // Without a relay the team stays unset, so migrate_relay also has to cope with a config that
    // has no team.
    if (c.relay) {
      config.team = TeamCfg{};
      config.team->relay = *c.relay;
    }
    EXPECT_EQ(migrate_relay(config), c.moved) << c.relay.value_or("no team");
    if (c.relay) {
      EXPECT_EQ(config.team->relay, c.after);
    }
  }
}

// Gives the commands a real core and runtime but no shell, and sends them through the same
// dispatcher that the page's requests use.
class SetupCommandsTest : public test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    core_ = std::make_unique<Core>(dir_, config_defaults(), Journal{});
    runtime_ = std::make_unique<Runtime>(1, 1);
    // The app is built from the core and the runtime, so it is made last.
    app_ = std::make_unique<App>(App{*core_, AppHandle{}, *runtime_, nullptr});
  }
  void TearDown() override {
    // Stopping comes first, so that no pool job is still at work on the app or the core when they
    // go.
    runtime_->stop();
    app_.reset();
    runtime_.reset();
    core_.reset();
    TempDirTest::TearDown();
  }

  // Sends a command with empty arguments and blocks until its answer comes. The callback refers to
  // the local promise, which stays alive because get() waits for that answer.
  Answer call(std::string name) {
    std::promise<Answer> answered;
    CommandCall c{std::move(name), json::object(), false, [&](Answer a) { answered.set_value(std::move(a)); }};
    EXPECT_TRUE(dispatch_command(*app_, std::move(c)));
    return answered.get_future().get();
  }

  std::unique_ptr<Core> core_;
  std::unique_ptr<Runtime> runtime_;
  std::unique_ptr<App> app_;
};

TEST_F(SetupCommandsTest, RetryServerStartsTheServerOnlyAfterAFailedStart) {
  // A free port lets the retried server listen; otherwise the failure set below might not be
  // cleared.
  core_->config.lock()->port = test::free_loopback_port();
  // No failure: nothing to retry, and nothing is started.
  EXPECT_EQ(call("retry_server").text, "null");
  // The answer is "null" with or without a retry, so the test has to look at serverError to tell
  // the two apart.
  EXPECT_FALSE(core_->serverError.lock()->has_value());

  *core_->serverError.lock() = "포트를 쓸 수 없어요";
  EXPECT_EQ(call("retry_server").text, "null");
  // The new server clears the failure once it listens.
  EXPECT_TRUE(test::eventually([&] { return !core_->serverError.lock()->has_value(); }));
}

TEST_F(SetupCommandsTest, RefreshVaultWakesTheUsageWatcher) {
  WakeChannel channel = make_wake_channel();
  *core_->usageWake.lock() = std::move(channel.sender);
  // A zero wait only polls: nothing has woken the channel before the command, and one wake is
  // there after it.
  EXPECT_EQ(channel.receiver.wait_for(std::chrono::milliseconds(0)), WakeWait::timeout);
  EXPECT_EQ(call("refresh_vault").text, "null");
  EXPECT_EQ(channel.receiver.wait_for(std::chrono::milliseconds(0)), WakeWait::woken);
}

}  // namespace
}  // namespace tv::app
