#include "platform/https.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <utility>

#include "platform/text_format.h"

namespace tv::platform {
namespace {

constexpr long kConnectSecs = 15;

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Sink {
  std::string body;
  std::size_t cap = 0;
  bool too_large = false;
};

std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  std::size_t n = size * count;
  if (sink->body.size() + n > sink->cap) {
    sink->too_large = true;
    return 0;
  }
  sink->body.append(data, n);
  return n;
}

// Phrased so the failure classes recognise them.
std::string transfer_failure(CURLcode code, const char* detail) {
  std::string text = *detail ? detail : curl_easy_strerror(code);
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return "dns: " + text;
    case CURLE_COULDNT_CONNECT:
      return "connect: " + text;
    case CURLE_OPERATION_TIMEDOUT:
      return "timeout: " + text;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
      return "network: " + text;
    default:
      return text;
  }
}

}  // namespace

Result<std::string> https_get(const std::string& url, const HttpsOptions& options) {
  if (!url.starts_with("https://")) return fail("not an https address: " + url);
  init_curl_once();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return fail("network: the HTTP client could not start");
  Sink sink{{}, options.cap, false};
  char detail[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, kConnectSecs);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, options.secs);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, options.user_agent.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, detail);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  if (!options.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, options.ca_file.c_str());
  CURLcode done = curl_easy_perform(c);
  if (sink.too_large) return fail(fill("download larger than {} bytes: {}", options.cap, url));
  if (done != CURLE_OK) return fail(transfer_failure(done, detail));
  long code = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
  if (code == 404) return fail("404 not found: " + url);
  if (code < 200 || code >= 300) return fail(fill("HTTP {}: {}", code, url));
  return std::move(sink.body);
}

}  // namespace tv::platform
