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
    case CURLE_UNSUPPORTED_PROTOCOL:
      return "insecure: " + text;
    default:
      return text;
  }
}

}  // namespace

Result<HttpsReply> https_fetch(const std::string& url, const HttpsOptions& options) {
  if (!url.starts_with("https://")) return fail("insecure: not an https address: " + url);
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
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, options.connect_secs > 0 ? options.connect_secs : kConnectSecs);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, options.secs);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, options.user_agent.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, detail);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  if (options.no_proxy) curl_easy_setopt(c, CURLOPT_PROXY, "");
  if (!options.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, options.ca_file.c_str());
  CURLcode done = curl_easy_perform(c);
  if (sink.too_large) return fail(fill("size: download larger than {} bytes: {}", options.cap, url));
  if (done != CURLE_OK) return fail(transfer_failure(done, detail));
  HttpsReply reply;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply.status);
  reply.body = std::move(sink.body);
  return reply;
}

Result<std::string> https_get(const std::string& url, const HttpsOptions& options) {
  if (!url.starts_with("https://")) return fail("not an https address: " + url);
  auto reply = https_fetch(url, options);
  if (!reply) return fail(reply.error().starts_with("size: ") ? reply.error().substr(6) : reply.error());
  if (reply->status == 404) return fail("404 not found: " + url);
  if (reply->status < 200 || reply->status >= 300) return fail(fill("HTTP {}: {}", reply->status, url));
  return std::move(reply->body);
}

}  // namespace tv::platform
