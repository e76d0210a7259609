#pragma once
// A blocking HTTPS GET through libcurl: https only, redirects followed (to https only), the
// body kept up to a size cap. The error texts name their class ("dns:", "connect:",
// "timeout:", "network:", "HTTP 503:", …) so callers can tell the failures apart.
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
};

Result<std::string> https_get(const std::string& url, const HttpsOptions& options);

}  // namespace tv::platform
