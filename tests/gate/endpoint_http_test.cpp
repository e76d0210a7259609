// The endpoint behind the real loopback server: the reply as the agent's forwarder reads it, and
// a caller that closes its connection while the request waits.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "app/run_exe.h"
#include "core/sign.h"
#include "gate/answers.h"
#include "gate/endpoint_fixture.h"
#include "gate/server.h"

namespace tv::test {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// Default nonce of post(). The signature test checks the reply against this value and then against
// 32 'f' characters, which must not match.
const std::string kNonce = "0123456789abcdef0123456789abcdef";

// Runs the real hook server on a loopback port for each test. The calls go over real TCP sockets,
// while decisions are made directly on core_ from the test thread.
class EndpointServerTest : public EndpointTest {
 protected:
  // The order matters: the base fixture comes first because the server start needs application_,
  // and the route is installed before the server can take a call. The server start gives back no
  // port here, so the test polls the recorded events until the port is announced.
  void SetUp() override {
    EndpointTest::SetUp();
    gate::install_hook_route();
    gate::start_hook_server(*application_, free_port());
    ASSERT_TRUE(eventually([&] { return listening_port().has_value(); }));
    port_ = *listening_port();
  }
  void TearDown() override {
    // The route is set through a free function rather than on application_, so it is replaced with
    // an empty one before the base fixture tears down.
    gate::set_hook_route({});
    EndpointTest::TearDown();
  }

  // Binding to port 0 lets the system pick an unused port. The acceptor closes when the function
  // returns, which frees the port for the server to bind.
  static std::uint16_t free_port() {
    asio::io_context io;
    tcp::acceptor probe(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    return probe.local_endpoint().port();
  }

  std::optional<std::uint16_t> listening_port() {
    std::lock_guard lock(fake_.mutex);
    for (const auto& e : fake_.emitted) {
      if (e.event == "quarn://server-ok") return static_cast<std::uint16_t>(std::stoi(e.payload));
    }
    return std::nullopt;
  }

  // Connects and sends the hook call with the nonce header; the reply is read by the caller.
  tcp::socket post(const Json& payload, const std::string& nonce = kNonce, std::string_view agent = "claude") {
    tcp::socket socket(client_);
    socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port_));
    // The token is part of the path, so a call is addressed as /brisquarn/<agent>/<token>. The 11
    // stands for HTTP/1.1.
    http::request<http::string_body> req{http::verb::post, "/brisquarn/" + std::string(agent) + "/" + token_, 11};
    req.set(http::field::host, "127.0.0.1");
    req.set(http::field::content_type, "application/json");
    req.set(kNonceHeader, nonce);
    req.body() = payload.dump();
    // Derives Content-Length from the body, so it has to come after the body is set and before the
    // write.
    req.prepare_payload();
    http::write(socket, req);
    return socket;
  }

  // Blocks until one whole response has arrived. The buffer is local, so bytes read past that
  // response are lost; use it once per connection.
  static http::response<http::string_body> read_reply(tcp::socket& socket) {
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(socket, buffer, res);
    return res;
  }

  http::response<http::string_body> get(const std::string& target) {
    tcp::socket socket(client_);
    socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port_));
    http::request<http::empty_body> req{http::verb::get, target, 11};
    req.set(http::field::host, "127.0.0.1");
    http::write(socket, req);
    return read_reply(socket);
  }

  // The real executable in a profile of its own whose settings name this server's port.
  RunResult run_exe(const std::string& mode) {
    // HOME and XDG_DATA_HOME both point below the test's own directory, so the program reads the
    // settings written here and any hook file it made would show up under cli-home.
    const fs::path home = dir_ / "cli-home";
    const fs::path data = dir_ / "cli-data";
    fs::create_directories(home);
    fs::create_directories(data / "com.ostrel.brisquarn");
    fs::create_directories(dir_ / "cli-io");
    write(data / "com.ostrel.brisquarn" / "config.json",
          "{\"port\": " + std::to_string(port_) + ", \"token\": \"" + token_ + "\"}");
    return run_program({TOLLVANE_EXE, mode}, {"HOME=" + home.string(), "XDG_DATA_HOME=" + data.string(), "PATH=/usr/bin:/bin"},
                       "", dir_ / "cli-io");
  }

  // Never run: the client sockets use only blocking calls, which need the context but no running
  // loop. As a fixture member it outlives the sockets local to a test body.
  asio::io_context client_;
  std::uint16_t port_ = 0;
};

// Shuts the connection down without closing the descriptor, which makes a read blocked on another
// thread return. It holds a reference, so the socket must outlive it. Declare it after the
// std::async future: that future's destructor waits for its task, and locals are destroyed in
// reverse order, so the shutdown comes first.
struct UnblockOnExit {
  tcp::socket& socket;
  ~UnblockOnExit() { ::shutdown(socket.native_handle(), SHUT_RDWR); }
};

TEST_F(EndpointServerTest, DecidedRequestIsAnsweredWithASignatureBoundToItsNonceAndBody) {
  Json payload = permission_payload("w1", {{"command", "npm test"}});
  tcp::socket socket = post(payload);
  // The response arrives only once the request is decided, so the blocking read needs a thread of
  // its own while this one makes the decision.
  auto reply = std::async(std::launch::async, [&] {
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(socket, buffer, res);
    return res;
  });
  // A failed assertion must not leave the reader blocked: ending the connection frees it.
  UnblockOnExit unblock{socket};
  ASSERT_TRUE(eventually([&] { return first_pending_id("w1").has_value(); }));
  ASSERT_TRUE(decide_request(app_, *core_, *first_pending_id("w1"), DecisionKind::allow, "app").ok());
  ASSERT_EQ(reply.wait_for(test::kHangLimit), std::future_status::ready);
  auto res = reply.get();

  EXPECT_EQ(res.result_int(), 200u);
  EXPECT_EQ(res[http::field::content_type], "application/json");
  std::string sig(res["x-hemlar-sig"]);
  std::string key = core_->config.lock()->signKey;
  // The same body and signature are checked twice, with only the nonce changed. The second check
  // must fail, which shows that a reply cannot be passed off as the answer to another call.
  EXPECT_TRUE(reply_binding_matches({key, kNonce, payload.dump(), res.body(), sig}));
  EXPECT_FALSE(reply_binding_matches({key, std::string(32, 'f'), payload.dump(), res.body(), sig}));
  EXPECT_EQ(Json::parse(res.body())["hookSpecificOutput"]["decision"]["behavior"], "allow");
}

TEST_F(EndpointServerTest, ClosedConnectionClosesTheWaitingRequest) {
  tcp::socket socket = post(permission_payload("w2", {{"command", "git push"}}));
  ASSERT_TRUE(eventually([&] { return first_pending_id("w2").has_value(); }));
  // Nothing has been read or decided at this point, so the closed connection alone has to end the
  // waiting call.
  socket.close();

  ASSERT_TRUE(eventually([&] { return session("w2").pending.empty(); }));
  // The hang-up is journaled just after the request leaves the session.
  ASSERT_TRUE(eventually([&] { return journal_entries().size() == 1; }));
  auto entries = journal_entries();
  EXPECT_EQ(entries[0].result, "closed");
  EXPECT_EQ(entries[0].via, "terminal");
  EXPECT_TRUE(eventually([&] { return core_->waiters.lock()->empty(); }));
}

TEST_F(EndpointServerTest, WithEveryPermitHeldByWaitingCallsHealthAndEventsStillAnswer) {
  std::vector<tcp::socket> waiting;
  // The sockets stay in the vector because destroying one would close its connection and end its
  // call. The 256 calls share the session "full" and differ in their command.
  for (int i = 0; i < 256; ++i) waiting.push_back(post(permission_payload("full", {{"command", "sleep " + std::to_string(i)}})));
  // Wait until all 256 are registered; otherwise the next call could still get a permit and wait
  // instead of being refused.
  ASSERT_TRUE(eventually([&] { return core_->waiters.lock()->size() == 256; })) << core_->waiters.lock()->size();

  // Call 257 gets 503 at once and adds no request, so the pending count stays at 256.
  tcp::socket refused = post(permission_payload("one-more", {{"command", "ls"}}));
  EXPECT_EQ(read_reply(refused).result_int(), 503u);
  EXPECT_EQ(pending_count(), 256u);

  auto health = get("/health");
  EXPECT_EQ(health.result_int(), 200u);
  EXPECT_EQ(health.body(), "tollvane ok");

  // An event is answered without waiting for a decision, so it must get through even while
  // permission calls are being refused.
  tcp::socket event = post(Json{{"hook_event_name", "SessionStart"}, {"session_id", "e1"}, {"cwd", "/w/e1"}});
  auto answered = read_reply(event);
  EXPECT_EQ(answered.result_int(), 200u);
  EXPECT_EQ(session("e1").status, SessionStatus::entering);

  // The settings modes see the app running and leave its files alone.
  auto install = run_exe("--install-hooks");
  EXPECT_EQ(install.code, 3) << install.out << install.err;
  EXPECT_FALSE(fs::exists(dir_ / "cli-home" / ".claude" / "settings.json"));

  // Closing the sockets ends the calls on the server side. The poll lets every request go before
  // the fixture is torn down.
  for (auto& socket : waiting) socket.close();
  EXPECT_TRUE(eventually([&] { return pending_count() == 0; }));
}

TEST_F(EndpointServerTest, ReadAheadPastTheLimitEndsTheWaitingCallAsAHangUp) {
  tcp::socket socket = post(permission_payload("w3", {{"command", "git push"}}));
  ASSERT_TRUE(eventually([&] { return first_pending_id("w3").has_value(); }));
  // Kept now because the id can no longer be looked up once the request has left the session.
  const std::uint64_t id = *first_pending_id("w3");
  // Sends 70 * 1024 = 71,680 bytes behind the complete request while its call is still waiting.
  // They stand ahead of the end of the stream, so the server meets them before it can see the
  // close.
  asio::write(socket, asio::buffer(std::string(70 * 1024, 'x')));
  socket.close();

  ASSERT_TRUE(eventually([&] { return session("w3").pending.empty(); }));
  // A decision that comes after the hang-up must be reported as failed, since no caller is left to
  // receive it.
  EXPECT_FALSE(decide_request(app_, *core_, id, DecisionKind::allow, "app").ok());
  // The hang-up is journaled just after the request leaves the session.
  ASSERT_TRUE(eventually([&] { return journal_entries().size() == 1; }));
  auto entries = journal_entries();
  EXPECT_EQ(entries[0].result, "closed");
}

}  // namespace
}  // namespace tv::test
