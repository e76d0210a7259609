#pragma once
// One HTTP request to the application on this PC, as the command-line modes make it: plain
// http to 127.0.0.1 only, so there is no proxy, no redirect and no name lookup to go wrong.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace tv::platform {

// Never through a proxy, never redirected, under one time limit for the whole exchange.
struct LoopbackRequest {
  std::string url;
  std::optional<std::string> postBody;  // none: GET
  long timeoutMs = 0;
  bool readReply = true;  // false: only the reply's head is awaited, its body is dropped unread
  std::string nonce;      // sent as x-hemlar-nonce when not empty
};

struct LoopbackReply {
  long status = 0;
  std::string body;
  std::string signature;  // x-hemlar-sig, empty when missing
};

// Where a loopback URL points: the port and the request target sent on the request line.
struct LoopbackTarget {
  std::uint16_t port = 0;
  std::string target;
};

// Only "http://127.0.0.1:{port}{path}" in exactly that form: a decimal port 1..65535 right after
// the host and a path of visible ASCII without "." or ".." segments and without a fragment.
std::optional<LoopbackTarget> parse_loopback_url(std::string_view url);

// "http://127.0.0.1:{port}/brisquarn/…": a loopback URL whose path lies under "/brisquarn/".
bool is_loopback_hook_url(std::string_view url);

// The {agent} segment of "http://127.0.0.1:{port}/brisquarn/{agent}/{token}", as written; none
// for any other URL.
std::optional<std::string> hook_url_agent(std::string_view url);

// Who a connection to 127.0.0.1:`port` would reach, read from the texts of /proc/net/tcp and
// /proc/net/tcp6: the sockets listening there, on 127.0.0.1 or on any address. `own` only when
// some listen and every one is owned by `uid`; a line that cannot be read counts as foreign.
enum class LoopbackListener { none, own, foreign };
LoopbackListener loopback_listener(std::string_view tcp, std::string_view tcp6, std::uint16_t port, unsigned uid);

// The same answer for this user, now: asked of the kernel's socket diagnostics, or read from
// /proc/net/tcp and /proc/net/tcp6 where those cannot be asked.
LoopbackListener loopback_listener_on(std::uint16_t port);

// Fails when the URL is no loopback URL, when nothing of this user listens on its port, or when
// no reply came in time. Nothing is sent to another user's listener.
Result<LoopbackReply> loopback_call(const LoopbackRequest& request);

}  // namespace tv::platform
