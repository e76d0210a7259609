#pragma once
// The seam between the hook server and the handler of POST /brisquarn/{agent}/{token}.
//
// The server calls the route once per guarded hook call, as a coroutine on that connection's
// strand, and writes the reply it gives. A route that waits for a decision takes one of the
// server's 256 permits first (take_hook_permit) and keeps it for the whole wait; calls answered
// at once take none, so they are served however many calls wait. A route must wait with Asio
// operations (timers, channels, `co_spawn` onto the blocking pool), never by blocking its
// thread, and must hold no lock across a `co_await`.
//
// Hang-up: while the route runs the server keeps reading the socket. When the caller closes the
// connection (or it is reset), or sends 64 KiB more while it waits (a hook caller never sends
// its next request before the answer), the server cancels the route with terminal cancellation: the
// operation it is suspended in ends with `operation_aborted` (an exception under
// `use_awaitable`, an error code under `as_tuple`) and every later `co_await` throws, so the
// frame unwinds and its guards run. Nothing is written back then. A custom asynchronous
// operation must install a cancellation handler to be woken; `this_coro::cancellation_state`
// tells whether the call was cancelled.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

namespace tv::app {
struct App;
}

namespace tv::gate {

struct HookCall {
  std::string agent;  // the {agent} segment, percent-decoded, valid UTF-8, never empty
  std::string token;  // the {token} segment, percent-decoded; the guard has matched it already
  std::string body;   // the whole request body as sent, at most 2 MiB; no origin header came
  std::string nonce;  // x-hemlar-nonce when it is 32 lower-case hex digits, else empty
};

struct HeaderField {
  std::string name;
  std::string value;
};

// A reply as written: the server adds content-length and the connection header.
struct HookReply {
  unsigned status = 200;  // the default record is the empty reply
  std::string body;
  std::vector<HeaderField> headers;  // for example content-type and x-hemlar-sig
};

// An exception that leaves the route closes the connection without a reply.
using HookRoute = std::function<boost::asio::awaitable<HookReply>(app::App& app, HookCall call)>;

// One of the server's permits, given back when it goes.
class HookPermit {
 public:
  HookPermit(HookPermit&& other) noexcept : held_(other.held_) { other.held_ = false; }
  HookPermit& operator=(HookPermit&&) = delete;
  HookPermit(const HookPermit&) = delete;
  HookPermit& operator=(const HookPermit&) = delete;
  ~HookPermit();

 private:
  friend std::optional<HookPermit> take_hook_permit();
  HookPermit() = default;
  bool held_ = true;
};

// A permit for a call that is about to wait, taken without waiting; none while all 256 are held.
std::optional<HookPermit> take_hook_permit();

// Replaces the process-wide route; an empty function puts back the default, which gives the
// empty reply to every call. Calls already running keep the route they started with.
void set_hook_route(HookRoute route);

}  // namespace tv::gate
