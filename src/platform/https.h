#pragma once
// Blocking HTTP(S) through libcurl.
//
// `https_fetch`/`https_get`: a GET, https only, redirects followed (to https only), the body
// kept up to a size cap. Their error texts name their class ("dns:", "connect:", "timeout:",
// "network:", "insecure:", "size:", "HTTP 503:", …) so callers can tell the failures apart.
//
// `http_request`: one request of any method for the relay and Web Push: https with the
// certificate checked, plain http only to the loopback address 127.0.0.1 (never a name that
// resolves there), no redirect followed, no proxy for loopback. A request that gets no answer
// fails with one of the four short Korean texts below.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/result.h"

namespace tv::platform {

// Tests only: the connection for host:port goes to 127.0.0.1:to_port instead, while the name
// stays what TLS checks the certificate against.
struct ConnectTo {
  std::string host;
  int port = 443;
  int to_port = 0;
};

struct HttpsOptions {
  std::string user_agent;
  std::filesystem::path ca_file;  // only tests set it: the authority of their local server
  std::size_t cap = 0;            // the largest body kept; a larger one fails
  long secs = 0;                  // for the whole transfer
  long connect_secs = 0;          // 0: the client's own limit for making the connection
  bool no_proxy = false;          // true: never through a proxy, whatever the environment says
  std::vector<ConnectTo> connect_to = {};  // tests only; `http_request` alone reads it
  // `http_request` only: when set, the body goes here piece by piece instead of being kept
  // (no cap applies); false stops the transfer, which then fails.
  std::function<bool(std::string_view)> stream = {};
};

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// Any reply that arrived, whatever its status; only a transfer that failed is an error.
struct HttpsReply {
  long status = 0;
  std::string body;
  // The final answer's headers in their order, names in small letters (`http_request` only).
  HttpHeaders headers;
  // A failure status (300 and up) whose body was longer than the cap: the status is kept, the
  // body left empty.
  bool body_over_cap = false;
};

Result<HttpsReply> https_fetch(const std::string& url, const HttpsOptions& options);

// A status outside 2xx fails too, without its body.
Result<std::string> https_get(const std::string& url, const HttpsOptions& options);

struct HttpRequest {
  std::string method = "GET";  // "GET", "PUT", "POST" or "DELETE"
  std::string url;
  HttpHeaders headers;  // sent in this order
  std::string body;     // sent for PUT and POST
};

// The texts of a request that got no answer, by what went wrong.
inline constexpr std::string_view kHttpResolveFailed = "주소를 찾지 못했어요 — 인터넷·DNS 를 확인해 주세요";
inline constexpr std::string_view kHttpConnectFailed = "연결하지 못했어요 — 인터넷이 끊겼거나 방화벽이 막고 있어요";
inline constexpr std::string_view kHttpExchangeBroken = "연결이 끊겼어요 — 잠시 뒤 다시 해 볼게요";
inline constexpr std::string_view kHttpOtherFailure = "서버와 주고받지 못했어요";

// The reply whatever its status (the caller judges it), or one of the texts above; a body of a
// 2xx answer longer than `options.cap` fails with "응답이 너무 커요 ({} 바이트 넘음)"; with a
// cap of 0 any body is read and dropped. `secs` bounds the whole exchange.
Result<HttpsReply> http_request(const HttpRequest& request, const HttpsOptions& options);

}  // namespace tv::platform
