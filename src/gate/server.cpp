// The hook server task: binding with the port fallback, the guard, the routes and the serving
// of each connection. All of the server's Asio and Beast code lives here.
#include "gate/server.h"

#include <sys/ioctl.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/url/pct_string_view.hpp>
#include <nlohmann/json.hpp>

#include "appctx/app.h"
#include "appctx/executor.h"
#include "core/config.h"
#include "core/events.h"
#include "core/ids.h"
#include "core/log.h"
#include "core/sign.h"
#include "gate/hook_status.h"
#include "gate/server_route.h"
#include "platform/text_format.h"

namespace tv::gate {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using asio::awaitable;
using asio::use_awaitable;
using namespace asio::experimental::awaitable_operators;
using Parser = http::request_parser<http::string_body>;

constexpr auto kTuple = asio::as_tuple(use_awaitable);

constexpr std::string_view kHookPrefix = "/brisquarn/";
constexpr std::uint64_t kBodyLimit = 2 * 1024 * 1024;
constexpr std::uint32_t kHeaderLimit = 64 * 1024;
// Bytes read ahead while a hook call waits. Hook callers never send a next request before their
// answer, so reaching this ends the call as a hang-up would.
constexpr std::size_t kReadAheadLimit = 64 * 1024;
constexpr auto kIoWait = std::chrono::seconds(30);
constexpr auto kDrainWait = std::chrono::seconds(2);
constexpr int kPreferredTries = 12;
constexpr auto kRetryPause = std::chrono::milliseconds(500);
constexpr auto kAcceptPause = std::chrono::milliseconds(100);
constexpr std::ptrdiff_t kPermitCount = 256;

// ---- the route slot ----

awaitable<HookReply> empty_reply(app::App&, HookCall) { co_return HookReply{}; }

struct RouteSlot {
  std::mutex mutex;
  std::shared_ptr<const HookRoute> route = std::make_shared<const HookRoute>(empty_reply);
};

RouteSlot& route_slot() {
  static RouteSlot slot;
  return slot;
}

std::shared_ptr<const HookRoute> current_route() {
  auto& slot = route_slot();
  std::lock_guard lock(slot.mutex);
  return slot.route;
}

// ---- permits ----

using Permits = std::counting_semaphore<kPermitCount>;

Permits& hook_permits() {
  static Permits permits(kPermitCount);
  return permits;
}

// ---- sockets ----

// The app starts long-lived children; a listener they inherit would keep the port after the
// app quits. Asio has no option for close-on-exec, but passes this request through to the socket.
struct CloseOnExec {
  int name() const { return FIOCLEX; }
  void* data() { return nullptr; }
};

template <class Socket>
void set_close_on_exec(Socket& socket, beast::error_code& ec) {
  CloseOnExec request;
  socket.io_control(request, ec);
}

std::optional<tcp::acceptor> listen_on(const asio::any_io_executor& ex, std::uint16_t port, beast::error_code& ec) {
  const tcp::endpoint at(asio::ip::address_v4::loopback(), port);
  tcp::acceptor acceptor(ex);
  acceptor.open(at.protocol(), ec);
  if (!ec) set_close_on_exec(acceptor, ec);
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(at, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return std::nullopt;
  return acceptor;
}

std::uint16_t saturating_add(std::uint16_t port, unsigned n) {
  return static_cast<std::uint16_t>(std::min(port + n, 65535u));
}

struct Listener {
  tcp::acceptor acceptor;
  std::uint16_t port;
};

// The preferred port 12 times with a pause after each failure, then the 19 ports after it once
// each; the failure text names the first error.
awaitable<Result<Listener>> bind_hook_port(std::uint16_t preferred) {
  auto ex = co_await asio::this_coro::executor;
  std::optional<beast::error_code> first_error;
  auto try_port = [&](std::uint16_t port) -> std::optional<Listener> {
    beast::error_code ec;
    auto acceptor = listen_on(ex, port, ec);
    if (!acceptor) {
      if (!first_error) first_error = ec;
      return std::nullopt;
    }
    const auto got = acceptor->local_endpoint(ec).port();
    return Listener{std::move(*acceptor), got};
  };

  asio::steady_timer pause(ex);
  for (int attempt = 1; attempt <= kPreferredTries; ++attempt) {
    if (auto bound = try_port(preferred)) co_return std::move(*bound);
    pause.expires_after(kRetryPause);
    co_await pause.async_wait(use_awaitable);
  }
  const auto end = saturating_add(preferred, 20);
  for (auto port = saturating_add(preferred, 1); port < end; ++port) {
    if (auto bound = try_port(port)) co_return std::move(*bound);
  }
  co_return fail(fill("포트 {}~{} 를 열 수 없어요: {}", preferred, saturating_add(preferred, 19), first_error->message()));
}

// ---- events ----

void server_failed(app::App& app, const std::string& text) {
  *app.core.serverError.lock() = text;
  emit_event(app.handle, kServerErrorEvent, nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void announce_listening(app::App& app, std::uint16_t preferred, std::uint16_t port) {
  *app.core.serverError.lock() = std::nullopt;
  if (port != preferred) {
    {
      auto config = app.core.config.lock();
      config->port = port;
      log_if_failed("config.json", save_config(app.core.dataDir, *config));
    }
    // The hooks written into the agents' settings still name the old port.
    ensure_hooks(app.core);
    emit_event(app.handle, kServerMovedEvent, std::to_string(port));
  }
  emit_event(app.handle, kServerOkEvent, std::to_string(port));
}

// ---- replies ----

HookReply refusal(unsigned status) { return HookReply{status, {}, {}}; }

HookReply health_reply() { return HookReply{200, "tollvane ok", {{"content-type", "text/plain; charset=utf-8"}}}; }

// What a failed read is answered with; nothing when the caller is gone or went silent.
std::optional<HookReply> refusal_for(const beast::error_code& ec) {
  if (ec == http::error::header_limit) return refusal(431);
  if (ec == http::error::body_limit) return refusal(413);
  if (ec == http::error::end_of_stream || ec == http::error::partial_message) return std::nullopt;
  if (ec.category() == make_error_code(http::error::bad_target).category()) return refusal(400);
  return std::nullopt;
}

// One connection: the stream, the bytes read but not yet parsed, and whether the caller's side
// has ended. After the socket reported its end once, Asio waits for a readiness change that never
// comes, so the connection must not be read again then. `header_reads` counts the header reads
// begun, `reading_header` tells whether one runs; both change on the connection's strand only.
struct Conn {
  explicit Conn(tcp::socket socket) : stream(std::move(socket)) {}
  beast::tcp_stream stream;
  beast::flat_buffer buffer;
  bool input_ended = false;
  std::uint64_t header_reads = 0;
  bool reading_header = false;
};

// The connections still waiting for a whole header, oldest first; takes no token to fill, so it
// is capped. Beyond the cap the oldest are cut once they have had their grace: a caller that has
// not sent its header by then is stuck or hostile, while the newest is most likely the next hook
// call or a /health probe. A burst of calls that are only slow to be read (the PC is busy) stays
// within the grace; past the ceiling the oldest is cut whatever its age.
class HeaderWaits {
 public:
  explicit HeaderWaits(const ServerLimits& limits)
      : cap_(std::max<std::size_t>(limits.headerWaitCap, 1)),
        ceiling_(std::max(limits.headerWaitCeiling, cap_)),
        grace_(limits.headerGrace),
        limit_(limits.headerWait) {}

  std::chrono::milliseconds time_limit() const { return limit_; }

  // Counts a connection in; `cut` ends its wait and may be called from any thread.
  std::uint64_t enter(std::function<void()> cut) {
    std::vector<std::function<void()>> cuts;
    std::uint64_t ticket = 0;
    {
      std::lock_guard lock(mutex_);
      const auto now = std::chrono::steady_clock::now();
      ticket = next_++;
      waiting_.emplace(ticket, Waiting{now, std::move(cut)});
      while (waiting_.size() > cap_) {
        auto oldest = waiting_.begin();
        if (waiting_.size() <= ceiling_ && now - oldest->second.since < grace_) break;
        cuts.push_back(std::move(oldest->second.cut));
        waiting_.erase(oldest);
      }
    }
    for (auto& c : cuts) c();
    return ticket;
  }

  void leave(std::uint64_t ticket) {
    std::lock_guard lock(mutex_);
    waiting_.erase(ticket);
  }

 private:
  struct Waiting {
    std::chrono::steady_clock::time_point since;
    std::function<void()> cut;
  };

  std::mutex mutex_;
  const std::size_t cap_;
  const std::size_t ceiling_;
  const std::chrono::milliseconds grace_;
  const std::chrono::milliseconds limit_;
  std::uint64_t next_ = 1;
  std::map<std::uint64_t, Waiting> waiting_;
};

awaitable<bool> write_reply(Conn& conn, unsigned version, HookReply reply, bool keep_alive) {
  http::response<http::string_body> res;
  res.version(version == 10 ? 10 : 11);
  res.result(reply.status);
  for (auto& field : reply.headers) res.set(field.name, field.value);
  res.body() = std::move(reply.body);
  res.keep_alive(keep_alive);
  res.prepare_payload();
  conn.stream.expires_after(kIoWait);
  auto [ec, written] = co_await http::async_write(conn.stream, res, kTuple);
  co_return !ec;
}

// After a last reply, reads what the caller still sends before closing, so that unread input
// does not make the kernel reset the connection and drop that reply (a refused upload, for one).
awaitable<void> close_connection(Conn& conn, bool drain) {
  beast::error_code ec;
  conn.stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  if (drain && !ec) {
    conn.stream.expires_after(kDrainWait);
    std::array<char, 16384> sink;
    for (;;) {
      auto [read_ec, n] = co_await conn.stream.async_read_some(asio::buffer(sink), kTuple);
      if (read_ec) break;
    }
  }
  conn.stream.socket().close(ec);
}

// ---- the guard and the routes ----

std::string_view path_of(std::string_view target) { return target.substr(0, target.find('?')); }

// Equal lengths are compared in constant time; the config lock is held only for the comparison.
bool token_matches(Core& core, std::string_view given) {
  auto config = core.config.lock();
  const std::string& token = config->token;
  return same_secret(given, token);
}

bool guard_refuses(Core& core, const http::request<http::string_body>& req, std::string_view path) {
  if (!path.starts_with(kHookPrefix)) return false;
  if (req.count(http::field::origin) != 0) return true;
  return !token_matches(core, path.substr(path.rfind('/') + 1));
}

enum class Route { none, health, hook, wrong_method };

struct Match {
  Route route = Route::none;
  std::string_view allow;  // the method the path takes, for a wrong method
  std::string_view agent;
  std::string_view token;
};

Match only(Route route, std::string_view allow = {}) { return Match{route, allow, {}, {}}; }

Match match_route(http::verb method, std::string_view path) {
  if (path == "/health") return method == http::verb::get ? only(Route::health) : only(Route::wrong_method, "GET");
  if (!path.starts_with(kHookPrefix)) return only(Route::none);
  const auto rest = path.substr(kHookPrefix.size());
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos) return only(Route::none);
  const auto agent = rest.substr(0, slash);
  const auto token = rest.substr(slash + 1);
  if (agent.empty() || token.empty() || token.find('/') != std::string_view::npos) return only(Route::none);
  if (method != http::verb::post) return only(Route::wrong_method, "POST");
  return {Route::hook, {}, agent, token};
}

// A path segment with its percent escapes decoded; nothing for a broken escape or for bytes that
// are not UTF-8.
std::optional<std::string> decode_segment(std::string_view raw) {
  auto checked = boost::urls::make_pct_string_view(raw);
  if (!checked) return std::nullopt;
  std::string text = checked->decode();
  if (valid_utf8(text) != text) return std::nullopt;
  return text;
}

bool wants_continue(const http::request<http::string_body>& req) {
  return beast::iequals(req[http::field::expect], "100-continue");
}

awaitable<beast::error_code> read_body(Conn& conn, Parser& parser) {
  if (parser.is_done()) co_return beast::error_code{};
  if (const auto length = parser.content_length(); length && *length > kBodyLimit) co_return http::error::body_limit;
  parser.body_limit(kBodyLimit);
  conn.stream.expires_after(kIoWait);
  if (wants_continue(parser.get())) {
    http::response<http::empty_body> go_on{http::status::continue_, parser.get().version()};
    auto [ec, written] = co_await http::async_write(conn.stream, go_on, kTuple);
    if (ec) co_return ec;
  }
  auto [ec, n] = co_await http::async_read(conn.stream, conn.buffer, parser, kTuple);
  co_return ec;
}

// Reads what the caller sends while its call is answered and returns when the call must end:
// the end of the stream or a reset means it hung up, and so does filling the read-ahead limit,
// so the socket is never left unwatched. Bytes of a next request within the limit stay in the
// buffer for it. Each read is tried at once before waiting for readiness: the end may have come
// in together with the request, and Asio would not be told of it again.
awaitable<void> watch_hang_up(Conn& conn) {
  auto& socket = conn.stream.socket();
  beast::error_code ec;
  socket.non_blocking(true, ec);
  while (!ec && conn.buffer.size() < kReadAheadLimit) {
    conn.buffer.commit(socket.read_some(conn.buffer.prepare(kReadAheadLimit - conn.buffer.size()), ec));
    if (ec == asio::error::would_block) std::tie(ec) = co_await socket.async_wait(tcp::socket::wait_read, kTuple);
  }
  if (ec != asio::error::operation_aborted) conn.input_ended = true;
  beast::error_code ignored;
  socket.non_blocking(false, ignored);
}

awaitable<std::optional<HookReply>> run_route(app::App& app, std::shared_ptr<const HookRoute> route, HookCall call) {
  try {
    co_return co_await (*route)(app, std::move(call));
  } catch (...) {
    co_return std::nullopt;
  }
}

awaitable<std::optional<HookReply>> answer_hook(app::App& app, Conn& conn, Parser& parser, const Match& match) {
  auto agent = decode_segment(match.agent);
  auto token = decode_segment(match.token);
  if (!agent || !token) co_return refusal(400);
  if (auto ec = co_await read_body(conn, parser)) co_return refusal_for(ec);

  std::string nonce(parser.get()[kNonceHeader]);
  if (!is_nonce(nonce)) nonce.clear();
  HookCall call{std::move(*agent), std::move(*token), std::move(parser.get().body()), std::move(nonce)};
  conn.stream.expires_never();
  auto ended = co_await (run_route(app, current_route(), std::move(call)) || watch_hang_up(conn));
  if (ended.index() != 0) co_return std::nullopt;
  co_return std::move(std::get<0>(ended));
}

// The guard, then the route. Only a route that waits takes a permit.
awaitable<std::optional<HookReply>> answer_request(app::App& app, Conn& conn, Parser& parser) {
  const auto& req = parser.get();
  const std::string_view path = path_of(req.target());
  if (guard_refuses(app.core, req, path)) co_return refusal(403);

  const Match match = match_route(req.method(), path);
  switch (match.route) {
    case Route::health:
      co_return health_reply();
    case Route::hook:
      co_return co_await answer_hook(app, conn, parser, match);
    case Route::wrong_method: {
      auto reply = refusal(405);
      reply.headers.push_back({"allow", std::string(match.allow)});
      co_return reply;
    }
    case Route::none:
      break;
  }
  co_return refusal(404);
}

// Reads the next header while counted among the header waits; the cap may cut it short.
awaitable<beast::error_code> read_next_header(HeaderWaits& waits, const std::shared_ptr<Conn>& conn, Parser& parser) {
  auto strand = co_await asio::this_coro::executor;
  const std::uint64_t round = ++conn->header_reads;
  std::weak_ptr<Conn> weak = conn;
  const std::uint64_t ticket = waits.enter([strand, weak, round] {
    asio::post(strand, [weak, round] {
      auto c = weak.lock();
      if (c && c->reading_header && c->header_reads == round) c->stream.cancel();
    });
  });
  conn->reading_header = true;
  conn->stream.expires_after(waits.time_limit());
  auto [ec, n] = co_await http::async_read_header(conn->stream, conn->buffer, parser, kTuple);
  conn->reading_header = false;
  waits.leave(ticket);
  co_return ec;
}

awaitable<void> serve_connection(app::App& app, std::shared_ptr<HeaderWaits> waits, tcp::socket socket) {
  auto held = std::make_shared<Conn>(std::move(socket));
  Conn& conn = *held;
  bool drain = false;
  try {
    for (bool open = true; open;) {
      Parser parser;
      parser.header_limit(kHeaderLimit);
      parser.body_limit(boost::none);  // set for the hook route once the guard has passed
      const beast::error_code ec = co_await read_next_header(*waits, held, parser);
      std::optional<HookReply> reply;
      if (ec) {
        reply = refusal_for(ec);
      } else {
        reply = co_await answer_request(app, conn, parser);
      }
      if (!reply) break;
      open = !ec && parser.is_done() && parser.get().keep_alive() && !conn.input_ended;
      const unsigned version = parser.is_header_done() ? parser.get().version() : 11;
      if (!co_await write_reply(conn, version, std::move(*reply), open)) break;
      drain = !open && !conn.input_ended;
    }
  } catch (const std::exception&) {
    // A reply the library cannot write: the connection is closed below.
  }
  co_await close_connection(conn, drain);
}

// Errors of one connection or of a passing shortage of descriptors or memory; the listener
// itself is still good.
bool accept_error_passes(const beast::error_code& ec) {
  namespace errc = boost::system::errc;
  return ec == asio::error::connection_aborted || ec == asio::error::connection_reset ||
         ec == asio::error::no_descriptors || ec == errc::too_many_files_open_in_system ||
         ec == asio::error::no_buffer_space || ec == asio::error::no_memory || ec == errc::protocol_error ||
         ec == asio::error::no_permission;
}

// Serves until the listener fails; the result is the error's text.
awaitable<std::string> accept_connections(app::App& app, tcp::acceptor& acceptor, const ServerLimits& limits) {
  auto waits = std::make_shared<HeaderWaits>(limits);
  asio::steady_timer pause(acceptor.get_executor());
  for (;;) {
    auto strand = asio::make_strand(acceptor.get_executor());
    auto [ec, socket] = co_await acceptor.async_accept(strand, kTuple);
    if (ec && !accept_error_passes(ec)) co_return ec.message();
    if (ec) {
      pause.expires_after(kAcceptPause);
      co_await pause.async_wait(use_awaitable);
      continue;
    }
    beast::error_code ignored;
    set_close_on_exec(socket, ignored);
    asio::co_spawn(strand, serve_connection(app, waits, tcp::socket(std::move(socket))), asio::detached);
  }
}

awaitable<void> run_hook_server(app::App& app, std::uint16_t preferred, ServerLimits limits) {
  auto bound = co_await bind_hook_port(preferred);
  if (!bound) {
    server_failed(app, bound.error());
    co_return;
  }
  announce_listening(app, preferred, bound->port);
  server_failed(app, co_await accept_connections(app, bound->acceptor, limits));
}

}  // namespace

HookPermit::~HookPermit() {
  if (held_) hook_permits().release();
}

std::optional<HookPermit> take_hook_permit() {
  if (!hook_permits().try_acquire()) return std::nullopt;
  return HookPermit();
}

void set_hook_route(HookRoute route) {
  auto next = std::make_shared<const HookRoute>(route ? std::move(route) : HookRoute(empty_reply));
  auto& slot = route_slot();
  std::lock_guard lock(slot.mutex);
  slot.route = std::move(next);
}

void start_hook_server(app::App& app, std::uint16_t port, ServerLimits limits) {
  asio::co_spawn(app::task_executor(app.runtime), run_hook_server(app, port, limits), asio::detached);
}

}  // namespace tv::gate
