#pragma once
// A blocking HTTPS GET through libcurl: https only, redirects followed (to https only), the
// body kept up to a size cap. The error texts name their class ("dns:", "connect:",
// "timeout:", "network:", "insecure:", "size:", "HTTP 503:", …) so callers can tell the
// failures apart.
#include <cstddef>
#include <filesystem>
#include <string>

#include "platform/result.h"

namespace tv::platform {

struct HttpsOptions {
  std::string user_agent;
  std::filesystem::path ca_file;  // only tests set it: the authority of their local server
  std::size_t cap = 0;            // the largest body kept; a larger one fails
  long secs = 0;                  // for the whole transfer
  long connect_secs = 0;          // 0: the client's own limit for making the connection
  bool no_proxy = false;          // true: never through a proxy, whatever the environment says
};

// Any reply that arrived, whatever its status; only a transfer that failed is an error.
struct HttpsReply {
  long status = 0;
  std::string body;
};

Result<HttpsReply> https_fetch(const std::string& url, const HttpsOptions& options);

// A status outside 2xx fails too, without its body.
Result<std::string> https_get(const std::string& url, const HttpsOptions& options);

}  // namespace tv::platform
