// The connection test over the real loopback server with a scratch Claude Code folder, and the
// hooks following the server when it has to take another port.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

#include "app/dispatch.h"
#include "core/config.h"
#include "core/datadir.h"
#include "gate/answers.h"
#include "gate/conntest.h"
#include "gate/endpoint_fixture.h"
#include "gate/hook_status.h"
#include "gate/hook_fixture.h"
#include "gate/hooks.h"
#include "gate/server.h"
#include "gate/settings_files.h"
#include "platform/os_error.h"
#include "platform/text_format.h"
#include "platform/platform.h"

namespace tv::test {
namespace {

using tcp = asio::ip::tcp;

constexpr std::string_view kTestSid = "hemlar-connection-test";

// HOME and the data home point into the test's folder and the Claude Code folder variables are
// unset while the test runs.
class ScratchHome {
 public:
  explicit ScratchHome(const fs::path& home) {
    for (const char* name : {"HOME", "BRISQUARN_CLAUDE_DIR", "CLAUDE_CONFIG_DIR", "XDG_DATA_HOME"}) {
      const char* value = std::getenv(name);
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
      tv::platform::unset_env(name);
    }
    fs::create_directories(home / ".claude");
    tv::platform::set_env("HOME", home.c_str());
    tv::platform::set_env("XDG_DATA_HOME", (home / "data").c_str());
  }
  ~ScratchHome() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        tv::platform::set_env(name.c_str(), value->c_str());
      } else {
        tv::platform::unset_env(name.c_str());
      }
    }
  }
  ScratchHome(const ScratchHome&) = delete;
  ScratchHome& operator=(const ScratchHome&) = delete;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

class ConnTest : public EndpointTest {
 protected:
  void SetUp() override {
    EndpointTest::SetUp();
    home_ = std::make_unique<ScratchHome>(claude_dir().parent_path());
    gate::install_hook_route();
  }
  void TearDown() override {
    gate::set_hook_route({});
    EndpointTest::TearDown();  // the core goes with its tray worker
    home_.reset();
  }

  fs::path claude_dir() const { return dir_ / "home" / ".claude"; }
  fs::path settings_path() const { return claude_dir() / "settings.json"; }

  // The config.json the forwarder reads: the app's settings as they are now.
  void publish_config() {
    Config config = *core_->config.lock();
    const fs::path data = claude_dir().parent_path() / "data" / kIdentifier;
    fs::create_directories(data);
    ASSERT_TRUE(save_config(data, config).ok());
  }

  static std::uint16_t free_port() {
    asio::io_context io;
    tcp::acceptor probe(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    return probe.local_endpoint().port();
  }

  std::optional<std::string> event_payload(std::string_view event) {
    std::lock_guard lock(fake_.mutex);
    for (const auto& e : fake_.emitted) {
      if (e.event == event) return e.payload;
    }
    return std::nullopt;
  }

  std::uint16_t start_server(std::uint16_t port) {
    gate::start_hook_server(*application_, port);
    EXPECT_TRUE(eventually([&] { return event_payload("quarn://server-ok").has_value(); }));
    auto ok = event_payload("quarn://server-ok");
    return ok ? static_cast<std::uint16_t>(std::stoi(*ok)) : 0;
  }

  std::string own_url(std::uint16_t port, std::string_view token) {
    return fill("http://127.0.0.1:{}/brisquarn/claude/{}", port, token);
  }

  // A user's own group first, then the application's entry.
  void write_permission_hook(const Json& entry) {
    Json settings = {{"hooks",
                      {{"PermissionRequest",
                        Json::array({{{"matcher", "*"}, {"hooks", Json::array({{{"type", "command"}, {"command", "my-check"}}})}},
                                     {{"matcher", "*"}, {"hooks", Json::array({entry})}}})}}}};
    write(settings_path(), settings.dump());
  }

  Json http_entry(const std::string& url) { return {{"type", "http"}, {"url", url}, {"timeout", 86400}}; }
  // The forwarder as installed now, and as earlier installs wrote it with a key and URL: the
  // app's own executable, run through the shell as the agent runs it.
  Json command_entry() { return {{"type", "command"}, {"command", fill("\"{}\" --hook claude", TOLLVANE_EXE)}}; }
  Json signed_command_entry(const std::string& key, const std::string& url) {
    return {{"type", "command"}, {"command", fill("\"{}\" --hook-sig {} --hook-url {}", TOLLVANE_EXE, key, url)}};
  }
  Json shell_entry(const std::string& command) { return {{"type", "command"}, {"command", command}}; }
  // A forwarder of our own name that reads the payload and then runs `body`.
  Json scripted_entry(const std::string& body) {
    const fs::path script = dir_ / "scripted" / "tollvane";
    fs::create_directories(script.parent_path());
    write(script, "#!/bin/sh\ncat >/dev/null\n" + body + "\n");
    fs::permissions(script, fs::perms::owner_all);
    return shell_entry(fill("\"{}\" --hook claude", script.string()));
  }

  // test_request as the web UI calls it; the answer arrives when the command is done.
  std::future<app::Answer> call_test_request() {
    auto promise = std::make_shared<std::promise<app::Answer>>();
    auto answer = promise->get_future();
    app::CommandCall call;
    call.name = "test_request";
    call.respond = [promise](app::Answer a) { promise->set_value(std::move(a)); };
    EXPECT_TRUE(app::dispatch_command(*application_, std::move(call)));
    return answer;
  }

  bool no_test_session() { return get_state(*core_).find(kTestSid) == std::string::npos; }

  std::unique_ptr<ScratchHome> home_;
};

struct DecidedCase {
  const char* name;
  std::function<Json(std::uint16_t port)> entry;
  DecisionKind decision;
  std::string answer;
};

TEST_F(ConnTest, WaitsForTheCardAndAnswersWithTheDecisionOfTheReply) {
  std::uint16_t port = start_server(free_port());
  core_->config.lock()->port = port;  // the forwarder reads the port from config.json
  publish_config();
  const std::vector<DecidedCase> cases = {
      {"http hook, deny", [&](std::uint16_t p) { return http_entry(own_url(p, token_)); }, DecisionKind::deny, "\"deny\""},
      {"command hook, allow", [&](std::uint16_t) { return command_entry(); }, DecisionKind::allow, "\"allow\""},
      // The key, port and token written into an earlier command are not used: config.json's are.
      {"earlier command with a stale key and URL, allow",
       [&](std::uint16_t) { return signed_command_entry(std::string(32, 'f'), own_url(1, "old")); },
       DecisionKind::allow, "\"allow\""},
  };
  for (const DecidedCase& c : cases) {
    SCOPED_TRACE(c.name);
    write_permission_hook(c.entry(port));

    auto answer = call_test_request();
    ASSERT_TRUE(eventually([&] { return first_pending_id(std::string(kTestSid)).has_value(); }));
    EXPECT_EQ(answer.wait_for(50ms), std::future_status::timeout);
    EXPECT_EQ(session(std::string(kTestSid)).name, "연결 시험");
    EXPECT_FALSE(no_test_session());

    ASSERT_TRUE(decide_request(app_, *core_, *first_pending_id(std::string(kTestSid)), c.decision, "app").ok());
    ASSERT_EQ(answer.wait_for(kHangLimit), std::future_status::ready);
    app::Answer got = answer.get();
    EXPECT_TRUE(got.ok) << got.text;
    EXPECT_EQ(got.text, c.answer);
    EXPECT_TRUE(no_test_session());
    EXPECT_TRUE(journal_entries().empty());
  }
}

TEST_F(ConnTest, BrokenRoadsAreToldApartAndLeaveNoSession) {
  std::uint16_t port = start_server(free_port());
  core_->config.lock()->port = port;  // the forwarder reads the port from config.json
  std::uint16_t nobody = free_port();
  struct BrokenCase {
    const char* name;
    std::optional<Json> entry;  // none: no settings file
    std::string error;          // empty: the answer is "unsigned"
    std::optional<std::string> signKey = std::nullopt;  // config.json's key for the case
    std::optional<std::uint16_t> configPort = std::nullopt;
  };
  const std::vector<BrokenCase> cases = {
      {"no settings file", std::nullopt, std::string(gate::kTestNotConnected)},
      {"no own entry", Json{{"type", "http"}, {"url", "http://127.0.0.1:9/elsewhere"}},
       std::string(gate::kTestNotConnected)},
      {"URL off the loopback", http_entry(fill("http://example.com:{}/brisquarn/claude/{}", port, token_)),
       std::string(gate::kTestNotConnected)},
      {"old token", http_entry(own_url(port, "old")), std::string(gate::kTestMismatch)},
      {"nothing listens", http_entry(own_url(nobody, token_)),
       fill(gate::kTestUnreachable, platform::os_error_text(ECONNREFUSED))},
      // The forwarder prints nothing when it cannot reach the app.
      {"command hook, nothing listens on the configured port", command_entry(), "", std::nullopt, nobody},
      // A forwarder that is gone or broken is what the agent would run: nothing comes back.
      {"command hook, executable gone", shell_entry("\"/opt/Tollvane-gone/tollvane\" --hook claude"), ""},
      {"command hook that exits at once", scripted_entry("exit 3"), ""},
  };
  for (const BrokenCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(settings_path());
    if (c.entry) write_permission_hook(*c.entry);
    std::string key = core_->config.lock()->signKey;
    if (c.signKey) core_->config.lock()->signKey = *c.signKey;
    if (c.configPort) core_->config.lock()->port = *c.configPort;
    publish_config();
    auto result = gate::run_connection_test(*application_);
    core_->config.lock()->signKey = key;
    core_->config.lock()->port = port;
    if (c.error.empty()) {
      ASSERT_TRUE(result.ok()) << result.error();
      EXPECT_EQ(*result, "unsigned");
    } else {
      ASSERT_FALSE(result.ok()) << *result;
      EXPECT_EQ(result.error(), c.error);
    }
    EXPECT_TRUE(no_test_session());
  }
  EXPECT_TRUE(journal_entries().empty());
}

// The forwarder waits for the card like any request, then prints nothing for a reply it cannot
// check: a key too short to sign with.
TEST_F(ConnTest, AReplyTheForwarderCannotCheckAnswersUnsigned) {
  std::uint16_t port = start_server(free_port());
  core_->config.lock()->port = port;
  core_->config.lock()->signKey = std::string(15, 'k');
  publish_config();
  write_permission_hook(command_entry());
  auto answer = call_test_request();
  ASSERT_TRUE(eventually([&] { return first_pending_id(std::string(kTestSid)).has_value(); }));
  ASSERT_TRUE(decide_request(app_, *core_, *first_pending_id(std::string(kTestSid)), DecisionKind::allow, "app").ok());
  ASSERT_EQ(answer.wait_for(kHangLimit), std::future_status::ready);
  app::Answer got = answer.get();
  EXPECT_TRUE(got.ok) << got.text;
  EXPECT_EQ(got.text, "\"unsigned\"");
  EXPECT_TRUE(no_test_session());
}

// A second test while the first waits is refused; the first keeps its card and its answer.
TEST_F(ConnTest, ASecondTestWhileTheFirstWaitsIsRefused) {
  std::uint16_t port = start_server(free_port());
  core_->config.lock()->port = port;
  publish_config();
  write_permission_hook(command_entry());

  auto first = call_test_request();
  ASSERT_TRUE(eventually([&] { return first_pending_id(std::string(kTestSid)).has_value(); }));
  auto second = gate::run_connection_test(*application_);
  ASSERT_FALSE(second.ok()) << *second;
  EXPECT_EQ(second.error(), gate::kTestBusy);
  EXPECT_FALSE(no_test_session());
  EXPECT_EQ(first.wait_for(50ms), std::future_status::timeout);

  ASSERT_TRUE(decide_request(app_, *core_, *first_pending_id(std::string(kTestSid)), DecisionKind::allow, "app").ok());
  ASSERT_EQ(first.wait_for(kHangLimit), std::future_status::ready);
  app::Answer got = first.get();
  EXPECT_TRUE(got.ok) << got.text;
  EXPECT_EQ(got.text, "\"allow\"");
  EXPECT_TRUE(no_test_session());
}

// What the command prints is read as the agent reads it.
TEST_F(ConnTest, TheCommandsOutputIsTheAnswer) {
  std::uint16_t port = start_server(free_port());
  core_->config.lock()->port = port;
  const std::pair<const char*, const char*> cases[] = {
      {R"(printf '{"hookSpecificOutput":{"decision":{"behavior":"deny"}}}')", "deny"},
      {"echo not json", "none"},
      {"printf '  \\n'", "unsigned"},
  };
  for (const auto& [body, answer] : cases) {
    SCOPED_TRACE(body);
    write_permission_hook(scripted_entry(body));
    auto result = gate::run_connection_test(*application_);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(*result, answer);
  }
}

TEST(ConnTestHook, FindsTheFirstOwnUrlAndTheFirstOwnCommand) {
  Json settings = Json::parse(R"({"hooks":{"PermissionRequest":[
    "odd", {"hooks":"odd"},
    {"hooks":[{"type":"http","url":"http://127.0.0.1:9/elsewhere"},
              {"type":"command","command":"t /brisquarn/ --hook-url"}]},
    {"hooks":[{"type":"command","command":"t --hook-sig K1 --hook-url   http://127.0.0.1:7/brisquarn/claude/a  more"},
              {"type":"http","url":"http://127.0.0.1:8/brisquarn/claude/b"}]}]}})");
  auto hook = gate::find_test_hook(settings);
  ASSERT_TRUE(hook.ok()) << hook.error();
  EXPECT_EQ(hook->url, "http://127.0.0.1:7/brisquarn/claude/a");
  // The command is the first own one, even when it names no URL.
  EXPECT_EQ(hook->command, "t /brisquarn/ --hook-url");

  EXPECT_EQ(gate::option_word("t --hook-sig  K1\tx --hook-sig K2", "hook-sig"), "K1");
  EXPECT_EQ(gate::option_word("t --hook-sig", "hook-sig"), "");

  EXPECT_FALSE(gate::find_test_hook(Json::parse(R"({"hooks":{"PermissionRequest":{}}})")).ok());
  EXPECT_FALSE(gate::find_test_hook(Json::array()).ok());
}

TEST(ConnTestPayload, IsThePermissionRequestClaudeCodeWouldSend) {
  Json payload = gate::connection_test_payload("/data");
  EXPECT_EQ(payload.dump(),
            R"({"hook_event_name":"PermissionRequest","session_id":"hemlar-connection-test","cwd":"/data/연결 시험",)"
            R"("tool_name":"Bash","tool_input":{"command":"echo 톨바네 연결 시험","description":)"
            R"("연결 시험이에요 — 어느 쪽을 눌러도 아무것도 실행하지 않아요"},"permission_suggestions":[],"hemlar_test":true})");
}

// The forwarder's commands name no port: a move leaves them as they are and they stay current.
TEST_F(ConnTest, PortMoveKeepsTheForwarderHooksCurrent) {
  use_test_identity();
  asio::io_context io;
  tcp::acceptor taken(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  std::uint16_t busy = taken.local_endpoint().port();
  core_->config.lock()->port = busy;
  ASSERT_TRUE(gate::install_claude_hooks(claude_dir(), own_url(busy, token_)).ok());
  const std::string installed = read(settings_path());

  core_->config.lock()->codexWanted = false;

  // The busy port is tried for about 6 s first.
  gate::start_hook_server(*application_, busy);
  auto until = std::chrono::steady_clock::now() + 30s;
  while (!event_payload("quarn://server-moved") && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(event_payload("quarn://server-moved").has_value());
  std::uint16_t moved = static_cast<std::uint16_t>(std::stoi(*event_payload("quarn://server-moved")));
  ASSERT_NE(moved, busy);
  EXPECT_EQ(read(settings_path()), installed);
  EXPECT_TRUE(gate::hooks_current(claude_dir(), own_url(moved, token_)));
}

}  // namespace
}  // namespace tv::test
