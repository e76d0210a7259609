/*
 * Runs the hook server on loopback ports and talks to it in raw HTTP bytes, so malformed and
 * half-sent requests can be tested as well as good ones. The server works on the threads of an app
 * runtime, while the client's socket work advances only when the test thread runs its io_context.
 * A test installs a route that records calls or holds them, starts the server, learns the port
 * from the emitted event and then connects. State shared by both sides is atomic or under a mutex.
 * Teardown stops the runtime before it resets the route.
 */
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "appctx/app.h"
#include "appctx/runtime.h"
#include "core/config.h"
#include "core/core.h"
#include "core/core_fixture.h"
#include "core/journal.h"
#include "core/scratch_home.h"
#include "gate/server.h"
#include "gate/server_route.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "support/eventually.h"

namespace tv::gate {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using asio::awaitable;
using Response = http::response<http::string_body>;
using namespace std::chrono_literals;

// 2097152 bytes, the largest body the server accepts. The tests send exactly this much and expect
// 200, then one byte more and expect 413.
constexpr std::size_t kBodyLimit = 2 * 1024 * 1024;

// Content-Length is written even for an empty body. Each line in extra_fields must bring its own
// CRLF, because the text is pasted in between two header lines.
std::string request_text(std::string_view method, std::string_view target, std::string_view body = {},
                         std::string_view extra_fields = {}) {
  std::string text;
  text.append(method).append(" ").append(target).append(" HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  text.append(extra_fields);
  text.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n\r\n").append(body);
  return text;
}

// Binding to port 0 lets the system choose. The probe closes on return so that the server can bind
// the number, which also means that nothing reserves it from then on.
std::uint16_t free_port() {
  asio::io_context io;
  tcp::acceptor probe(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  return probe.local_endpoint().port();
}

// One client connection; every wait is bounded so a fault fails the test instead of hanging it.
class Connection {
 public:
  // Opens the socket before any connect, so its descriptor exists from construction. The test that
  // uses up all descriptors depends on this.
  explicit Connection(asio::io_context& io) : io_(io), socket_(io) { socket_.open(tcp::v4()); }
  Connection(asio::io_context& io, std::uint16_t port) : Connection(io) { connect(port); }

  void connect(std::uint16_t port) { socket_.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port)); }

  // The server may refuse before it has read everything; a failed write is not the test's point.
  void send(std::string_view bytes) {
    beast::error_code ignored;
    asio::write(socket_, asio::buffer(bytes), ignored);
  }

  // Only starts the read; nothing arrives until the io_context runs. The response is kept alive by
  // the handler, but out is held by reference and must outlive the read. It stays empty on any
  // error. Bytes past the first response remain in buffer_ for the next call, so pipelined replies
  // can be read one by one.
  void begin_reply(std::optional<Response>& out) {
    out.reset();
    auto res = std::make_shared<Response>();
    http::async_read(socket_, buffer_, *res, [res, &out](beast::error_code ec, std::size_t) {
      if (!ec) out = std::move(*res);
    });
  }

  std::optional<Response> reply(std::chrono::seconds limit = test::kHangLimit) {
    std::optional<Response> out;
    begin_reply(out);
    run(limit);
    return out;
  }

  std::optional<Response> exchange(std::string_view bytes) {
    send(bytes);
    return reply();
  }

  // Whether the server closed the connection within the limit (after any reply bytes).
  bool closed_by_server(std::chrono::seconds limit = test::kHangLimit) {
    bool eof = false;
    auto sink = std::make_shared<std::string>();
    // Reads on until an error ends it, so reply bytes sent before the close are swallowed. A reset
    // counts as a close too, since a server that closes with unread input may cause one. A timeout
    // cancels the read with another error and gives false.
    asio::async_read(socket_, asio::dynamic_buffer(*sink), [sink, &eof](beast::error_code ec, std::size_t) {
      eof = ec == asio::error::eof || ec == asio::error::connection_reset;
    });
    run(limit);
    return eof;
  }

  // Closes only the sending side: the server sees the end of the input, while replies can still be
  // read here.
  void shut_down_sending() {
    beast::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
  }
  void hang_up() {
    beast::error_code ignored;
    socket_.close(ignored);
  }
  tcp::socket& socket() { return socket_; }

  // Waits for all work on the shared io_context, so a read still pending on another connection of
  // the same test would be waited for as well.
  void run(std::chrono::seconds limit) {
    // A context that ran out of work stays stopped, and run_for would return at once without this.
    io_.restart();
    io_.run_for(limit);
    if (io_.stopped()) return;
    beast::error_code ignored;
    // Reached only on timeout. The handlers write to variables of the caller, so the read is
    // cancelled and the context run once more to finish them before this returns.
    socket_.cancel(ignored);
    io_.restart();
    io_.run();
  }

 private:
  asio::io_context& io_;
  tcp::socket socket_;
  beast::flat_buffer buffer_;
};

// Uses a new connection for each request and closes it on return, so nothing carries over from one
// case to the next.
std::optional<Response> fetch(asio::io_context& io, std::uint16_t port, std::string_view bytes) {
  Connection conn(io, port);
  return conn.exchange(bytes);
}

// ---- test routes ----

struct Recorded {
  // Guards calls, which the server's threads append to while the test thread reads.
  std::mutex mutex;
  std::vector<HookCall> calls;

  std::size_t count() {
    std::lock_guard lock(mutex);
    return calls.size();
  }
};

// Both parameters are taken by value and so live in the coroutine's frame, whatever becomes of the
// caller. The status 201 and the extra header set this reply apart from the default route's plain
// 200.
awaitable<HookReply> record_call(std::shared_ptr<Recorded> recorded, HookCall call) {
  {
    std::lock_guard lock(recorded->mutex);
    recorded->calls.push_back(call);
  }
  co_return HookReply{201, R"({"ok":true})", {{"content-type", "application/json"}, {"x-hemlar-sig", "abc123"}}};
}

// Calls that wait until the test releases them, as a call waiting for a decision does: each
// holds a permit for its wait, and is refused with 503 when none is left.
struct Held {
  // Counts the calls that got a permit. Refused ones leave before the increment, so a test can
  // wait for an exact number.
  std::atomic<int> entered{0};
  std::atomic<int> unwound{0};  // frames that ended without giving a reply
  std::atomic<bool> released{false};
};

awaitable<HookReply> hold_until_released(std::shared_ptr<Held> held, HookCall call) {
  // The permit is a local of the coroutine and stays taken until the frame ends, whether by a
  // reply or by being abandoned.
  auto permit = take_hook_permit();
  if (!permit) co_return HookReply{503, {}, {}};
  // Its destructor runs however the frame ends. If the wait is cancelled, control never reaches
  // the line that sets replied, and the call is counted as unwound.
  struct Unwind {
    Held& held;
    bool replied = false;
    ~Unwind() {
      if (!replied) ++held.unwound;
    }
  } unwind{*held};
  ++held->entered;
  asio::steady_timer tick(co_await asio::this_coro::executor);
  // Polls every 10 ms instead of being signalled. Each pass suspends the coroutine, which frees
  // the worker for other calls and gives a cancellation a place to take effect.
  while (!held->released) {
    tick.expires_after(10ms);
    co_await tick.async_wait(asio::use_awaitable);
  }
  unwind.replied = true;
  co_return HookReply{200, "released:" + call.body, {}};
}

// Tries the predicate before looking at the clock, so it is tested at least once even with a limit
// of zero.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = test::kHangLimit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// A scratch HOME: a port move repairs the hooks of the agents' folders.
class HookServerTest : public test::ScratchHomeTest {
 protected:
  void SetUp() override {
    ScratchHomeTest::SetUp();
    // The core has to exist before the app, which is built from it. The token is kept as a plain
    // string so that tests can build paths without locking the config each time.
    core_.emplace(dir_, config_defaults(), Journal{});
    app_.emplace(app::App{*core_, fake_.handle(), runtime_});
    token_ = core_->config.lock()->token;
  }
  void TearDown() override {
    // The runtime stops first, so no server thread is still at work while the route and the
    // scratch home are taken down.
    runtime_.stop();
    // The route is set through a free function and is not part of the fixture. Without this reset
    // the next test would start with this test's route.
    set_hook_route({});
    ScratchHomeTest::TearDown();
  }

  // Filters by prefix because the fake app collects other events as well. The lock is needed since
  // events are emitted from server threads.
  std::vector<test::FakeApp::Emitted> server_events() {
    std::lock_guard lock(fake_.mutex);
    std::vector<test::FakeApp::Emitted> out;
    for (const auto& e : fake_.emitted) {
      if (e.event.starts_with("quarn://server-")) out.push_back(e);
    }
    return out;
  }

  // If the event was emitted more than once, the last payload wins. An empty result means it did
  // not come within the limit; with a limit of zero this serves to check that an event is absent.
  std::optional<std::string> wait_event(const std::string& name, std::chrono::milliseconds limit = test::kHangLimit) {
    std::optional<std::string> payload;
    eventually(
        [&] {
          for (const auto& e : server_events()) {
            if (e.event == name) payload = e.payload;
          }
          return payload.has_value();
        },
        limit);
    return payload;
  }

  // Starts the server on a port free a moment ago; the port it listens on.
  std::uint16_t start() {
    // The server may move to another port than the one asked for, so callers must use the returned
    // number. It is 0 when no ok event came.
    start_hook_server(*app_, free_port());
    auto ok = wait_event("quarn://server-ok");
    EXPECT_TRUE(ok.has_value());
    return ok ? static_cast<std::uint16_t>(std::stoi(*ok)) : 0;
  }

  // The agent goes into the path as it is. Callers that need escapes, such as %40 for the at sign,
  // write them themselves.
  std::string hook_path(std::string_view agent = "claude") { return "/brisquarn/" + std::string(agent) + "/" + token_; }

  std::shared_ptr<Held> hold_calls() {
    auto held = std::make_shared<Held>();
    // The lambda is not a coroutine itself. It hands its capture on as an argument, so the waiting
    // frame owns a share of the state and does not depend on the lambda, which teardown replaces.
    set_hook_route([held](app::App&, HookCall call) { return hold_until_released(held, std::move(call)); });
    return held;
  }

  std::shared_ptr<Recorded> record_calls() {
    auto recorded = std::make_shared<Recorded>();
    set_hook_route([recorded](app::App&, HookCall call) { return record_call(recorded, std::move(call)); });
    return recorded;
  }

  // Declared first and therefore destroyed last, after the app and the core. TearDown has stopped
  // it by then.
  app::Runtime runtime_{2, 1};
  test::FakeApp fake_;
  std::optional<Core> core_;
  std::optional<app::App> app_;
  std::string token_;
  // Driven only by the test thread, inside Connection::run or an explicit run_for.
  asio::io_context client_;
};

std::string field(const Response& res, std::string_view name) { return std::string(res[name]); }

TEST_F(HookServerTest, FreePreferredPortListensThereClearsTheErrorAndAnswersHealth) {
  *core_->serverError.lock() = "earlier failure";
  const auto port = free_port();
  start_hook_server(*app_, port);
  ASSERT_TRUE(wait_event("quarn://server-ok"));

  const auto events = server_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload, std::to_string(port));
  EXPECT_FALSE(core_->serverError.lock()->has_value());
  // The port was free as configured, so nothing has changed that would need saving, and no config
  // file may appear.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "config.json"));

  // Health answers with or without an Origin header, unlike the hook path, and ignores the query
  // string.
  for (std::string extra : {"", "Origin: http://example.test\r\n"}) {
    auto res = fetch(client_, port, request_text("GET", "/health?probe=1", "", extra));
    ASSERT_TRUE(res) << extra;
    EXPECT_EQ(res->result_int(), 200u);
    EXPECT_EQ(res->body(), "tollvane ok");
    EXPECT_EQ(field(*res, "content-type"), "text/plain; charset=utf-8");
  }
}

TEST_F(HookServerTest, GuardAndRoutingRefusalsHaveEmptyBodies) {
  auto recorded = record_calls();
  const auto port = start();
  std::string wrong = token_;
  // Changes the first character whatever it is: an 'a' becomes 'b' and anything else becomes 'a'.
  // The length stays the same, so only the content is wrong.
  wrong[0] = wrong[0] == 'a' ? 'b' : 'a';

  struct Case {
    std::string method;
    std::string target;
    std::string extra;
    unsigned status;
  };
  // The rows also fix which refusal wins. A known path with a wrong token or any Origin gives 403,
  // a known path with the wrong method 405, and an unknown path 404 even with an Origin. Escapes
  // that are malformed or do not decode to UTF-8 give 400.
  const std::vector<Case> cases = {
      {"POST", "/brisquarn/claude/" + wrong, "", 403},
      {"POST", "/brisquarn/claude/" + token_.substr(1), "", 403},
      {"POST", "/brisquarn/claude/" + token_ + "0", "", 403},
      {"POST", hook_path(), "Origin: http://127.0.0.1\r\n", 403},
      {"POST", hook_path(), "origin: null\r\n", 403},
      {"POST", hook_path() + "/", "", 403},
      {"POST", hook_path() + "/x", "", 403},
      {"GET", hook_path(), "", 405},
      {"PUT", hook_path(), "", 405},
      {"POST", "/health", "", 405},
      {"GET", "/nope", "", 404},
      {"GET", "/nope", "Origin: http://127.0.0.1\r\n", 404},
      {"GET", "/health/", "", 404},
      {"POST", "/brisquarn/" + token_, "", 404},
      {"POST", "/brisquarn//" + token_, "", 404},
      {"POST", "/brisquarn/a/b/" + token_, "", 404},
      {"POST", "/brisquarn/a%zz/" + token_, "", 400},
      {"POST", "/brisquarn/%ff/" + token_, "", 400},
  };
  for (const auto& c : cases) {
    auto res = fetch(client_, port, request_text(c.method, c.target, "{}", c.extra));
    ASSERT_TRUE(res) << c.method << " " << c.target;
    EXPECT_EQ(res->result_int(), c.status) << c.method << " " << c.target << " " << c.extra;
    EXPECT_EQ(res->body(), "") << c.target;
    // The zero has to be stated: on a connection that stays open, a client could not otherwise
    // tell that the reply is complete.
    EXPECT_EQ(field(*res, "content-length"), "0") << c.target;
    if (c.status == 405) {
      // Allow names the method the path does take, so a POST to /health is told GET, while a GET
      // or PUT to the hook path is told POST.
      EXPECT_EQ(field(*res, "allow"), c.method == "POST" ? "GET" : "POST");
    }
  }
  // No refused request may get as far as the route.
  EXPECT_EQ(recorded->count(), 0u);
}

TEST_F(HookServerTest, HookCallsReachTheRouteDecodedAndItsReplyIsWrittenAsGiven) {
  auto recorded = record_calls();
  const auto port = start();
  // Deliberately not valid UTF-8. The body must reach the route byte for byte, with no decoding or
  // repair.
  const std::string body = "{\"a\":\"\xff\xfe\"}";

  Connection conn(client_, port);
  // Shows that %40 is decoded to an at sign and that the query is no part of the token. The second
  // call below shows that a plus in the path stays a plus and does not turn into a space.
  auto first = conn.exchange(request_text("POST", hook_path("claude%40work") + "?v=1", body));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->result_int(), 201u);
  EXPECT_EQ(first->body(), R"({"ok":true})");
  EXPECT_EQ(field(*first, "content-type"), "application/json");
  EXPECT_EQ(field(*first, "x-hemlar-sig"), "abc123");
  EXPECT_EQ(field(*first, "content-length"), "11");

  // The same connection stays open for the next call.
  auto second = conn.exchange(request_text("POST", hook_path("statusline@a+b"), ""));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->result_int(), 201u);

  // The connection is still open, so the records are read under the same lock the route uses.
  std::lock_guard lock(recorded->mutex);
  ASSERT_EQ(recorded->calls.size(), 2u);
  EXPECT_EQ(recorded->calls[0].agent, "claude@work");
  EXPECT_EQ(recorded->calls[0].token, token_);
  EXPECT_EQ(recorded->calls[0].body, body);
  EXPECT_EQ(recorded->calls[1].agent, "statusline@a+b");
  EXPECT_EQ(recorded->calls[1].body, "");
}

// Installs no route, so the reply comes from the default one: status 200, no body and no content
// type.
TEST_F(HookServerTest, DefaultRouteGivesTheEmptyReply) {
  const auto port = start();
  auto res = fetch(client_, port, request_text("POST", hook_path(), R"({"hook_event_name":"Stop"})"));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->result_int(), 200u);
  EXPECT_EQ(res->body(), "");
  EXPECT_EQ(field(*res, "content-length"), "0");
  EXPECT_EQ(res.value().count(http::field::content_type), 0u);
}

TEST_F(HookServerTest, OversizedMalformedAndForeignRequestsGetTheirRefusals) {
  const auto port = start();
  const std::string at_limit(kBodyLimit, 'x');
  const std::string over_limit(kBodyLimit + 1, 'x');

  // Exactly at the limit still passes, so the comparison has to be "greater than" and not "greater
  // or equal".
  auto fits = fetch(client_, port, request_text("POST", hook_path(), at_limit));
  ASSERT_TRUE(fits);
  EXPECT_EQ(fits->result_int(), 200u);

  // The reply must reach the client even though the server never reads the upload.
  auto too_long = fetch(client_, port, request_text("POST", hook_path(), over_limit));
  ASSERT_TRUE(too_long);
  EXPECT_EQ(too_long->result_int(), 413u);

  std::string chunked = "POST " + hook_path() + " HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
  const std::string piece(64 * 1024, 'y');
  // Each piece is 0x10000 = 65536 bytes. The loop runs for sent = 0 up to and including 2097152,
  // which makes 33 pieces or 2162688 bytes, one piece over the limit. No Content-Length announces
  // this, so the server has to count as it reads.
  for (std::size_t sent = 0; sent <= kBodyLimit; sent += piece.size()) chunked += "10000\r\n" + piece + "\r\n";
  chunked += "0\r\n\r\n";
  auto too_many_chunks = fetch(client_, port, chunked);
  ASSERT_TRUE(too_many_chunks);
  EXPECT_EQ(too_many_chunks->result_int(), 413u);

  // The header limit is separate from the body limit and has its own status, 431 instead of 413.
  const std::string huge_header = "GET /health HTTP/1.1\r\nX-Big: " + std::string(70 * 1024, 'h') + "\r\n\r\n";
  auto header_too_big = fetch(client_, port, huge_header);
  ASSERT_TRUE(header_too_big);
  EXPECT_EQ(header_too_big->result_int(), 431u);

  auto garbage = fetch(client_, port, "hello there\r\n\r\n");
  ASSERT_TRUE(garbage);
  EXPECT_EQ(garbage->result_int(), 400u);

  auto http2 = fetch(client_, port, "GET /health HTTP/2.0\r\n\r\n");
  ASSERT_TRUE(http2);
  EXPECT_EQ(http2->result_int(), 400u);

  // HTTP/1.0 is answered and closed unless it asks to stay.
  Connection old(client_, port);
  // HTTP/1.0 connections do not persist by default, so the server closes after the reply without
  // being asked.
  auto res10 = old.exchange("GET /health HTTP/1.0\r\n\r\n");
  ASSERT_TRUE(res10);
  EXPECT_EQ(res10->body(), "tollvane ok");
  EXPECT_TRUE(old.closed_by_server());
}

TEST_F(HookServerTest, ExpectContinueIsAnsweredOnlyWithinTheBodyLimit) {
  auto recorded = record_calls();
  const auto port = start();

  Connection small(client_, port);
  // Sends the header alone. The body must wait for the interim reply, as a real client would do
  // it.
  small.send("POST " + hook_path() + " HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n");
  auto go_on = small.reply();
  // A 100 response has no body, so the reader is done after its header and can read the final
  // response next.
  ASSERT_TRUE(go_on);
  EXPECT_EQ(go_on->result_int(), 100u);
  auto done = small.exchange("{}");
  ASSERT_TRUE(done);
  EXPECT_EQ(done->result_int(), 201u);

  Connection big(client_, port);
  // 3000000 is above 2097152, so the announced length alone is enough to refuse. The client gets
  // 413 in place of the 100 and never sends a body.
  big.send("POST " + hook_path() + " HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 3000000\r\n\r\n");
  auto refused = big.reply();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->result_int(), 413u);
  // Counts both connections together: the small call reached the route and the big one did not.
  EXPECT_EQ(recorded->count(), 1u);
}

TEST_F(HookServerTest, PortTakenForGoodMovesToAFollowingPortAndSavesIt) {
  // Stays open for the whole test, so the wanted port never becomes free.
  tcp::acceptor holder(client_, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  const auto held = holder.local_endpoint().port();
  const auto began = std::chrono::steady_clock::now();
  start_hook_server(*app_, held);
  auto ok = wait_event("quarn://server-ok");
  ASSERT_TRUE(ok);
  // The server must go on trying the wanted port for a while before it gives up, since the other
  // holder may be short-lived. Moving too early would change the saved config for no reason.
  EXPECT_GE(std::chrono::steady_clock::now() - began, 5500ms);

  const auto port = static_cast<std::uint16_t>(std::stoi(*ok));
  EXPECT_GT(port, held);
  // The new port has to be one of the 19 that follow the taken one.
  EXPECT_LT(port, held + 20);
  const auto events = server_events();
  // The move is announced before the ok event, so by the time a listener hears ok it already knows
  // the new port.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].event, "quarn://server-moved");
  EXPECT_EQ(events[0].payload, std::to_string(port));
  EXPECT_EQ(events[1].event, "quarn://server-ok");

  EXPECT_EQ(core_->config.lock()->port, port);
  auto saved = parse_config(read(dir_ / "config.json"));
  ASSERT_TRUE(saved.ok()) << saved.error();
  // Read back from disk, so the move outlasts a restart. The token must survive the rewrite,
  // because the agents' hooks carry it in their path.
  EXPECT_EQ(saved->config.port, port);
  EXPECT_EQ(saved->config.token, token_);

  auto res = fetch(client_, port, request_text("GET", "/health"));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body(), "tollvane ok");
}

TEST_F(HookServerTest, NoPortLeftReportsTheFirstBindErrorAndKeepsIt) {
  // 65535 has no following port; when another program already holds it the outcome is the same.
  beast::error_code ec;
  tcp::acceptor holder(client_);
  // Errors are collected and ignored here. If the bind fails because the port is in use, the
  // server finds it taken all the same.
  holder.open(tcp::v4(), ec);
  holder.bind(tcp::endpoint(asio::ip::address_v4::loopback(), 65535), ec);
  holder.listen(8, ec);

  start_hook_server(*app_, 65535);
  // Given a longer limit than usual, because the server first spends its retries on the wanted
  // port.
  auto error = wait_event("quarn://server-error", 60s);
  ASSERT_TRUE(error);
  const std::string text = "포트 65535~65535 를 열 수 없어요: Address already in use";
  // The event carries the message as a quoted JSON string, while the core keeps the plain text.
  EXPECT_EQ(*error, nlohmann::json(text).dump());
  EXPECT_EQ(core_->serverError.lock()->value_or(""), text);
  EXPECT_EQ(server_events().size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "config.json"));
}

TEST_F(HookServerTest, AllPermitsHeldByWaitingCallsRefuseOnlyFurtherWaitingCalls) {
  auto held = hold_calls();
  const auto port = start();
  std::vector<std::unique_ptr<Connection>> waiting;
  for (int i = 0; i < 256; ++i) {
    waiting.push_back(std::make_unique<Connection>(client_, port));
    // The body is the caller's index and comes back in the reply, so each answer can later be
    // matched to its own connection.
    waiting.back()->send(request_text("POST", hook_path(), std::to_string(i)));
  }
  // All 256 permits must be taken before the next call is sent, or that call could still get one.
  ASSERT_TRUE(eventually([&] { return held->entered == 256; })) << held->entered;

  // The 257th waiting call. Its 503 comes from the route, which found no permit left.
  auto refused = fetch(client_, port, request_text("POST", hook_path(), "{}"));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->result_int(), 503u);
  EXPECT_EQ(refused->body(), "");
  // Calls answered at once take no permit.
  auto healthy = fetch(client_, port, request_text("GET", "/health"));
  ASSERT_TRUE(healthy);
  EXPECT_EQ(healthy->body(), "tollvane ok");
  auto unknown = fetch(client_, port, request_text("GET", "/nope"));
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->result_int(), 404u);
  // The guard still comes first.
  auto wrong = fetch(client_, port, request_text("POST", "/brisquarn/claude/x", "{}"));
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->result_int(), 403u);

  // A caller that hangs up gives its permit back.
  waiting.back()->hang_up();
  waiting.pop_back();
  ASSERT_TRUE(eventually([&] { return held->unwound == 1; }));
  waiting.push_back(std::make_unique<Connection>(client_, port));
  // Takes the place of the caller that left and reuses its body "255", so the check by index at
  // the end still holds. The count of entered calls rises to 257, because it never goes down.
  waiting.back()->send(request_text("POST", hook_path(), "255"));
  ASSERT_TRUE(eventually([&] { return held->entered == 257; })) << held->entered;

  held->released = true;
  // Sized in advance: each pending read holds a reference to its element, and growing the vector
  // would move them.
  std::vector<std::optional<Response>> replies(waiting.size());
  // All reads are started first and then run together. Calling reply() on one connection at a time
  // would give each its own time limit, and together those could add up to a very long wait.
  for (std::size_t i = 0; i < waiting.size(); ++i) waiting[i]->begin_reply(replies[i]);
  client_.restart();
  client_.run_for(30s);
  if (!client_.stopped()) {
    // Closing the sockets ends the reads that are still open. The second run lets their handlers
    // finish while replies still exists.
    for (auto& conn : waiting) conn->hang_up();
    client_.restart();
    client_.run();
  }
  for (std::size_t i = 0; i < replies.size(); ++i) {
    ASSERT_TRUE(replies[i]) << i;
    EXPECT_EQ(replies[i]->body(), "released:" + std::to_string(i));
  }
  // Only the caller that hung up was unwound; the 256 released ones all gave a reply.
  EXPECT_EQ(held->unwound, 1);
}

TEST_F(HookServerTest, HalfHeadersBeyondTheCapCloseTheOldestAndHealthStillAnswers) {
  // One worker: the connections start their header reads in the order they were accepted.
  app::Runtime single(1, 1);
  app::App served{*core_, fake_.handle(), single};
  ServerLimits limits;
  // Twelve callers against a cap of eight: the four oldest have to go.
  limits.headerWaitCap = 8;
  limits.headerGrace = 0ms;  // every caller past the cap has had its grace
  // Long enough that the ordinary header timeout cannot be what closes these connections during
  // the test.
  limits.headerWait = 60s;
  start_hook_server(served, free_port(), limits);
  auto ok = wait_event("quarn://server-ok");
  ASSERT_TRUE(ok);
  const auto port = static_cast<std::uint16_t>(std::stoi(*ok));

  // Lacks the empty line that ends a header, so the server goes on waiting for more.
  const std::string half = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  std::vector<std::unique_ptr<Connection>> slow;
  for (int i = 0; i < 12; ++i) {
    slow.push_back(std::make_unique<Connection>(client_, port));
    slow.back()->send(half);
  }
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(slow[i]->closed_by_server()) << i;

  // These requests arrive while the slow callers fill the cap, and they must still be served.
  for (int round = 0; round < 3; ++round) {
    auto res = fetch(client_, port, request_text("GET", "/health"));
    ASSERT_TRUE(res) << round;
    EXPECT_EQ(res->body(), "tollvane ok");
  }
  // The newest slow caller was never cut: its header, once whole, is answered.
  auto late = slow.back()->exchange("\r\n");
  ASSERT_TRUE(late);
  EXPECT_EQ(late->body(), "tollvane ok");
  // The runtime is local to this test, so TearDown does not stop it. It has to end before the app
  // and limits it was started with go out of scope.
  single.stop();
}

// Callers past the cap that are only slow to send their header are not cut within their grace;
// past the ceiling the oldest are, whatever their age.
TEST_F(HookServerTest, ABurstPastTheCapWithinTheGraceLosesNoCaller) {
  app::Runtime single(1, 1);
  app::App served{*core_, fake_.handle(), single};
  ServerLimits limits;
  // With a cap of 8 and a ceiling of 16, the 14 callers of the first wave lie between the two,
  // where only the grace protects them. A grace of 24 hours cannot run out during the test.
  limits.headerWaitCap = 8;
  limits.headerWaitCeiling = 16;
  limits.headerGrace = 24h;
  limits.headerWait = 24h;
  start_hook_server(served, free_port(), limits);
  auto ok = wait_event("quarn://server-ok");
  ASSERT_TRUE(ok);
  const auto port = static_cast<std::uint16_t>(std::stoi(*ok));

  const std::string half = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  std::vector<std::unique_ptr<Connection>> slow;
  for (int i = 0; i < 14; ++i) {
    slow.push_back(std::make_unique<Connection>(client_, port));
    slow.back()->send(half);
  }
  // Every caller is still served: the last one in is answered once the server has counted it.
  for (std::size_t i = slow.size(); i-- > 0;) {
    auto res = slow[i]->exchange("\r\n");
    ASSERT_TRUE(res) << i;
    EXPECT_EQ(res->body(), "tollvane ok");
  }

  std::vector<std::unique_ptr<Connection>> flood;
  // 19 callers against a ceiling of 16 cost the three oldest their connection, although their
  // grace is far from over.
  for (int i = 0; i < 19; ++i) {
    flood.push_back(std::make_unique<Connection>(client_, port));
    flood.back()->send(half);
  }
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(flood[i]->closed_by_server()) << i;
  auto late = flood.back()->exchange("\r\n");
  ASSERT_TRUE(late);
  EXPECT_EQ(late->body(), "tollvane ok");
  single.stop();
}

TEST_F(HookServerTest, CallerThatHangsUpEndsItsWaitingRoute) {
  auto held = hold_calls();
  const auto port = start();
  Connection gone(client_, port);
  gone.send(request_text("POST", hook_path(), "{}"));
  ASSERT_TRUE(eventually([&] { return held->entered == 1; }));
  EXPECT_EQ(held->unwound, 0);

  gone.hang_up();
  EXPECT_TRUE(eventually([&] { return held->unwound == 1; }));

  // The end of the input may come in together with the request; a half-close reads as a hang-up.
  Connection half(client_, port);
  half.send(request_text("POST", hook_path(), "{}"));
  half.shut_down_sending();
  EXPECT_TRUE(half.closed_by_server());
  // The half-closed call may be cut off before it reaches the route, so entered can be 1 or 2.
  // Comparing the two counters holds in both cases.
  EXPECT_EQ(held->unwound, held->entered);
  // Confirms that the calls ended because the callers left and not because the test let them go.
  EXPECT_FALSE(held->released);

  auto health = fetch(client_, port, request_text("GET", "/health"));
  ASSERT_TRUE(health);
  EXPECT_EQ(health->body(), "tollvane ok");
}

// While a call waits, the server watches its connection for a hang-up. Bytes of a next request
// must not be taken for one, nor be lost.
TEST_F(HookServerTest, PipelinedRequestWhileACallWaitsIsKeptForAfterIt) {
  auto held = hold_calls();
  const auto port = start();
  Connection conn(client_, port);
  // Sent in a single write, so the second request may already be in the server's buffer when the
  // first one enters the route.
  conn.send(request_text("POST", hook_path(), "first") + request_text("GET", "/health"));
  ASSERT_TRUE(eventually([&] { return held->entered == 1; }));
  // Leaves time for the second request to be seen while the first waits. The check after it shows
  // that this did not end the waiting call.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(held->unwound, 0);

  held->released = true;
  auto first = conn.reply();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->body(), "released:first");
  auto second = conn.reply();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->body(), "tollvane ok");
}

TEST_F(HookServerTest, ServerSocketsDoNotLeakIntoChildProcesses) {
  auto held = hold_calls();
  const auto port = start();
  Connection conn(client_, port);
  // The least that asio's io_control asks of a command: a request number and a pointer to its
  // argument. FIOCLEX sets close-on-exec and takes no argument, so the pointer is null.
  struct CloseOnExec {
    int name() const { return FIOCLEX; }
    void* data() { return nullptr; }
  } close_on_exec;
  conn.socket().io_control(close_on_exec);  // the test's own end would show up otherwise
  conn.send(request_text("POST", hook_path(), "{}"));
  // Once the call has entered the route, the listening socket and the accepted one are both open,
  // and either could be inherited.
  ASSERT_TRUE(eventually([&] { return held->entered == 1; }));

  platform::CaptureRequest ls;
  ls.program = "ls";
  // In the child, /proc/self is the ls process, so the listing shows what it inherited. Linux
  // prints a socket there as a link that starts with "socket:".
  ls.args = {"-l", "/proc/self/fd"};
  ls.time_limit = 10s;
  const auto listed = platform::spawn_captured(ls);
  ASSERT_EQ(listed.end, platform::CaptureEnd::exited) << listed.os_error;
  EXPECT_EQ(listed.out.find("socket:"), std::string::npos) << listed.out;
  // Lets the held call finish, so it is no longer waiting when the runtime is stopped.
  held->released = true;
}

int highest_open_fd() {
  int highest = 0;
  // Every name in this directory is a descriptor number. The iteration opens one of its own, which
  // is listed with the others.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    highest = std::max(highest, std::stoi(entry.path().filename().string()));
  }
  return highest;
}

TEST_F(HookServerTest, AcceptGoesOnAfterDescriptorsRanOut) {
  const auto port = start();
  Connection conn(client_);  // its socket exists before the descriptors run out

  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  rlimit starved = before;
  // The limit is one above the highest number allowed. With 20 as the highest open descriptor it
  // becomes 21, so only gaps below 21 are left.
  starved.rlim_cur = static_cast<rlim_t>(highest_open_fd() + 1);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &starved), 0);
  std::vector<int> fillers;
  // Fills those gaps until open fails, so that the server has no number left for an accepted
  // connection.
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fillers.push_back(fd);

  // Succeeds all the same: the kernel completes the connection in the listen queue before the
  // server accepts it.
  conn.connect(port);
  conn.send(request_text("GET", "/health"));
  std::this_thread::sleep_for(400ms);  // the server's accepts fail meanwhile

  // Descriptors and limit are both given back before the reply is awaited, since the server can
  // accept the queued connection only then.
  for (int fd : fillers) ::close(fd);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);
  auto res = conn.reply();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body(), "tollvane ok");
  // Running out of descriptors is a passing state, so it must not be reported as a server failure.
  EXPECT_FALSE(wait_event("quarn://server-error", 0ms));
}

TEST(DescriptorLimit, SoftLimitIsRaisedToTheHardOne) {
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  // The hard limit has to be above 64, or lowering the soft limit to 64 would leave nothing to
  // raise.
  ASSERT_GT(before.rlim_max, 64u);
  rlimit lowered = before;
  lowered.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);

  EXPECT_TRUE(platform::raise_descriptor_limit().ok());
  rlimit after{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &after), 0);
  EXPECT_EQ(after.rlim_cur, before.rlim_max);
  EXPECT_EQ(after.rlim_max, before.rlim_max);
  // The limit belongs to the whole process, so it is put back for the tests that run after this
  // one.
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);
}

// ---- random and malformed input ----

std::string random_bytes(std::mt19937& rng, std::size_t max_size) {
  // Both ends are included, so an empty string is a possible result.
  std::uniform_int_distribution<std::size_t> size(0, max_size);
  // Draws int and casts afterwards, because the standard does not allow character types for this
  // distribution.
  std::uniform_int_distribution<int> byte(0, 255);
  std::string out(size(rng), '\0');
  for (auto& c : out) c = static_cast<char>(byte(rng));
  return out;
}

// Makes one to eight random edits on its own copy: overwrite, insert, erase or cut off. The
// results stay close to a valid request and so get further into the parser than pure noise.
std::string mutate(std::mt19937& rng, std::string text) {
  std::uniform_int_distribution<int> byte(0, 255);
  const int edits = std::uniform_int_distribution<int>(1, 8)(rng);
  // Stops as soon as the text is empty, because size() - 1 would then wrap around to a huge upper
  // bound.
  for (int i = 0; i < edits && !text.empty(); ++i) {
    const auto at = std::uniform_int_distribution<std::size_t>(0, text.size() - 1)(rng);
    switch (std::uniform_int_distribution<int>(0, 3)(rng)) {
      case 0:
        text[at] = static_cast<char>(byte(rng));
        break;
      case 1:
        text.insert(at, 1, static_cast<char>(byte(rng)));
        break;
      case 2:
        text.erase(at, 1);
        break;
      default:
        // Cuts the text at the chosen place. Position 0 leaves nothing and so ends the loop.
        text.resize(at);
        break;
    }
  }
  return text;
}

TEST_F(HookServerTest, RandomAndMalformedBytesNeverStopTheServer) {
  const auto port = start();
  const std::string hook = hook_path();
  std::vector<std::string> inputs = {
      "",
      "\r\n\r\n",
      "GET / HTTP/1.1\r\n",
      "GET /health HTTP/1.1\nHost: x\n\n",
      "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n",
      "GET /health HTTP/1.1\r\nX: \x00\x01\r\n\r\n",
      "GET /\xc3\x28\xff HTTP/1.1\r\nHost: x\r\n\r\n",
      "GET /health HTTP/1.1\r\nX-Name: \xc3\x28\xed\xa0\x80\r\n\r\n",
      "GET /" + std::string(100 * 1024, 'a') + " HTTP/1.1\r\n\r\n",
      "POST " + hook + " HTTP/1.1\r\nContent-Length: -1\r\n\r\n",
      "POST " + hook + " HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nabc",
      "POST " + hook + " HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n",
      "POST " + hook + " HTTP/1.1\r\nContent-Length: 10\r\n\r\nshort",
      "POST " + hook + " HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
      "POST " + hook + " HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nffffffffffffffffffff\r\n",
      "POST " + hook + " HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
      "POST " + hook + " HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\nabc",
      "POST /brisquarn/%c3%28/" + token_ + " HTTP/1.1\r\nContent-Length: 0\r\n\r\n",
      "POST /brisquarn/" + std::string(60 * 1024, 'q') + "/" + token_ + " HTTP/1.1\r\n\r\n",
      "POST " + hook + " HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n",
  };
  // Many tiny fields instead of one long one, so the header grows large by number alone.
  std::string many_fields = "GET /health HTTP/1.1\r\n";
  for (int i = 0; i < 5000; ++i) many_fields += "X-" + std::to_string(i) + ": v\r\n";
  inputs.push_back(many_fields + "\r\n");

  // A fixed seed makes the generator produce the same sequence in every run, so a failure can be
  // repeated.
  std::mt19937 rng(20240607);
  const std::string valid = request_text("POST", hook, R"({"hook_event_name":"PreToolUse","tool_input":{}})");
  // The index in a failure message tells the kind of input: 0 to 20 are written by hand, 21 to 170
  // are noise, 171 to 320 are edited requests, and 321 to 420 are well-formed requests with random
  // bodies.
  for (int i = 0; i < 150; ++i) inputs.push_back(random_bytes(rng, 4096));
  for (int i = 0; i < 150; ++i) inputs.push_back(mutate(rng, valid));
  for (int i = 0; i < 100; ++i) inputs.push_back(request_text("POST", hook, random_bytes(rng, 8192)));

  for (std::size_t i = 0; i < inputs.size(); ++i) {
    Connection conn(client_, port);
    conn.send(inputs[i]);
    // Tells the server that no more bytes will come. Without it, an unfinished request would keep
    // the connection open until a timeout, and a complete one would keep it open for a next
    // request.
    conn.shut_down_sending();
    // What the server replies does not matter here, only that it lets go of the connection in
    // every case, even when nothing was sent.
    EXPECT_TRUE(conn.closed_by_server()) << "input " << i;
  }
  auto res = fetch(client_, port, request_text("GET", "/health"));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body(), "tollvane ok");
  EXPECT_FALSE(wait_event("quarn://server-error", 0ms));
}

}  // namespace
}  // namespace tv::gate
