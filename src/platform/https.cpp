/*
 * Runs HTTP transfers through libcurl, with a new handle for each call. https_fetch downloads over
 * https, follows redirects and describes failures in text with a class prefix; https_get builds on
 * it and keeps only the body of a 2xx answer. http_request sends a method, headers and body, also
 * accepts plain http to loopback, leaves redirects to the caller and reports fixed failure kinds.
 * During a transfer, callbacks fill a sink on the calling function's stack. The sink's over-cap
 * flag has to be read before curl's result code, which shows such a stop only as a write error.
 */
#include "platform/https.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <string_view>
#include <utility>

#include "platform/text_format.h"

namespace tv::platform {
namespace {

// Seconds allowed for connecting when the options give no positive value.
constexpr long kConnectSecs = 15;

// call_once makes threads that start their first transfers together wait for one initialisation.
// Both request functions call this before they create a handle.
void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Sink {
  std::string body;
  std::size_t cap = 0;
  bool too_large = false;
};

// Returning less than n makes curl abort the transfer. With a cap of 10 and 8 bytes held, a chunk
// of 3 is refused whole since 11 > 10, while a chunk of 2 fits exactly. The body therefore stays
// within the cap.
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
  // curl may leave the detail buffer empty; the general text for the code then stands in.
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
    // A redirect to a plain http address ends with this code, because https_fetch allows only
    // https for redirects too.
    case CURLE_UNSUPPORTED_PROTOCOL:
      return "insecure: " + text;
    default:
      return text;
  }
}

using Handle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using HeaderList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

// The body as it comes, kept up to the cap; with a cap of 0 read and dropped.
struct RequestSink {
  std::string body;
  std::size_t cap = 0;
  bool over_cap = false;
  HttpHeaders headers;
  // Must point to a function object, as collect_body dereferences it without a test; the object
  // itself may be empty, which means the body is collected. It is borrowed from the caller's
  // options.
  const std::function<bool(std::string_view)>* stream = nullptr;
};

std::size_t collect_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<RequestSink*>(user);
  std::size_t n = size * count;
  // A stream takes the place of both body and cap. The view is valid only during the call, and
  // answering false aborts the transfer, which http_request reports as a broken exchange.
  if (*sink->stream) return (*sink->stream)(std::string_view(data, n)) ? n : 0;
  // Claiming the bytes as handled lets the transfer run to its end, so status and headers still
  // arrive.
  if (sink->cap == 0) return n;
  if (sink->body.size() + n > sink->cap) {
    sink->over_cap = true;
    return 0;
  }
  sink->body.append(data, n);
  return n;
}

// " text/html\r\n" becomes "text/html"; a text of blanks alone becomes empty.
std::string_view trim_line(std::string_view text) {
  std::size_t begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string_view::npos) return {};
  std::size_t end = text.find_last_not_of(" \t\r\n");
  return text.substr(begin, end - begin + 1);
}

// Header lines of every answer arrive here; a status line starts the next answer's set, so
// only the final answer's headers are kept.
std::size_t collect_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<RequestSink*>(user);
  std::size_t n = size * count;
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    sink->headers.clear();
    return n;
  }
  std::size_t colon = line.find(':');
  // The blank line that closes a header block has no colon and is passed over here.
  if (colon == std::string_view::npos) return n;
  std::string name(trim_line(line.substr(0, colon)));
  // Names are stored in lower case, "Content-Type" as "content-type", so lookups can compare
  // exactly. Only ASCII letters change, whatever the locale. A repeated header keeps one entry per
  // line, in order of arrival.
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  sink->headers.emplace_back(std::move(name), std::string(trim_line(line.substr(colon + 1))));
  return n;
}

std::string_view request_failure(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
      return kHttpResolveFailed;
    case CURLE_COULDNT_CONNECT:
      return kHttpConnectFailed;
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_READ_ERROR:
    // Also the result when the stream callback answers false; the over-cap case has been handled
    // before this function is called.
    case CURLE_WRITE_ERROR:
      return kHttpExchangeBroken;
    default:
      return kHttpOtherFailure;
  }
}

struct Target {
  // Decides the one protocol http_request allows, and keeps loopback requests away from a proxy.
  bool loopback_http = false;
};

// https anywhere, http to the loopback address only; curl's own reader decides what the host
// is, so that the check and the connection read the address alike.
Result<Target> check_target(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    return fail(std::string(kHttpOtherFailure));
  }
  auto part = [&](CURLUPart which) {
    char* text = nullptr;
    std::string out;
    if (curl_url_get(parsed.get(), which, &text, 0) == CURLUE_OK && text != nullptr) out = text;
    // curl allocates the text, so it is copied into out and then released. A part the address
    // lacks gives an empty string.
    curl_free(text);
    return out;
  };
  std::string scheme = part(CURLUPART_SCHEME);
  if (scheme == "https") return Target{false};
  // Only this literal address counts; the name "localhost" is refused, as what it resolves to is
  // not decided here.
  if (scheme == "http" && part(CURLUPART_HOST) == "127.0.0.1") return Target{true};
  return fail(std::string(kHttpOtherFailure));
}

// The comparison is exact, so "get" is refused.
bool known_method(const std::string& method) {
  return method == "GET" || method == "PUT" || method == "POST" || method == "DELETE";
}

}  // namespace

// Any HTTP status counts as a reply here, 404 included; errors stand for transfers that did not
// complete or grew past the cap.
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
  // Five redirects are followed; a sixth makes the transfer fail.
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, options.connect_secs > 0 ? options.connect_secs : kConnectSecs);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, options.secs);
  // Keeps curl from using signals for its timeouts, which would affect the other threads of the
  // process.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, options.user_agent.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, detail);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  if (options.no_proxy) curl_easy_setopt(c, CURLOPT_PROXY, "");
  if (!options.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, options.ca_file.c_str());
  CURLcode done = curl_easy_perform(c);
  // Comes before the test of done, since the abort by collect would otherwise be reported as a
  // plain write error.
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
  // Drops the six characters of "size: " so the message reads as a sentence; other prefixes stay.
  if (!reply) return fail(reply.error().starts_with("size: ") ? reply.error().substr(6) : reply.error());
  if (reply->status == 404) return fail("404 not found: " + url);
  if (reply->status < 200 || reply->status >= 300) return fail(fill("HTTP {}: {}", reply->status, url));
  // The body is a member of reply, not a local variable, so without the move it would be copied.
  return std::move(reply->body);
}

Result<HttpsReply> http_request(const HttpRequest& request, const HttpsOptions& options) {
  if (!known_method(request.method)) return fail(std::string(kHttpOtherFailure));
  init_curl_once();
  auto target = check_target(request.url);
  if (!target) return fail(target.error());
  Handle curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return fail(std::string(kHttpOtherFailure));
  CURL* c = curl.get();
  RequestSink sink{{}, options.cap, false, {}, &options.stream};
  HeaderList headers(nullptr, curl_slist_free_all);
  auto add_header = [&](const std::string& line) {
    // curl copies the line and returns the list's head. On failure it returns NULL and the old
    // list stays intact, still owned by headers.
    curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
    if (grown == nullptr) return false;
    // Release has to come before reset: reset alone would free the old head, which is still part
    // of the grown list.
    headers.release();
    headers.reset(grown);
    return true;
  };
  for (const auto& [name, value] : request.headers) {
    if (!add_header(name + ": " + value)) return fail(std::string(kHttpOtherFailure));
  }
  // The whole body goes at once, without waiting for a "100 Continue".
  if (!add_header("Expect:")) return fail(std::string(kHttpOtherFailure));
  HeaderList connect_to(nullptr, curl_slist_free_all);
  for (const ConnectTo& route : options.connect_to) {
    std::string line = fill("{}:{}:127.0.0.1:{}", route.host, route.port, route.to_port);
    curl_slist* grown = curl_slist_append(connect_to.get(), line.c_str());
    if (grown == nullptr) return fail(std::string(kHttpOtherFailure));
    connect_to.release();
    connect_to.reset(grown);
  }
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, target->loopback_http ? "http" : "https");
  // A 3xx answer goes back to the caller, so the request's headers and body are not sent on to
  // another address.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  // 2 demands that the certificate names the requested host.
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, options.connect_secs > 0 ? options.connect_secs : kConnectSecs);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, options.secs);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, options.user_agent.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, collect_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &sink);
  if (request.method == "PUT" || request.method == "POST") {
    // The explicit size lets the body hold zero bytes, which would otherwise end it early.
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    // curl keeps only the pointer, so request.body must stay unchanged until the transfer is over.
    // Setting it also makes the request a POST.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
  }
  // PUT needs its name set because the body option implies POST, and DELETE because the default is
  // GET. A body given with GET or DELETE is not sent.
  if (request.method != "GET" && request.method != "POST") {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  // Loopback and the tests' mapped names never go through a proxy.
  if (options.no_proxy || target->loopback_http || !options.connect_to.empty()) curl_easy_setopt(c, CURLOPT_PROXY, "");
  if (connect_to) curl_easy_setopt(c, CURLOPT_CONNECT_TO, connect_to.get());
  if (!options.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, options.ca_file.c_str());
  CURLcode done = curl_easy_perform(c);
  HttpsReply reply;
  // Read before the result is judged, because the over-cap case below depends on the status.
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply.status);
  if (sink.over_cap) {
    // A 200 past the cap is an error, as its content is what the caller wanted. A 500 past the cap
    // still returns status and headers, with an empty body and the flag set.
    if (reply.status < 300) return fail(fill("응답이 너무 커요 ({} 바이트 넘음)", options.cap));
    reply.body_over_cap = true;
    reply.headers = std::move(sink.headers);
    return reply;
  }
  if (done != CURLE_OK) return fail(std::string(request_failure(done)));
  reply.body = std::move(sink.body);
  reply.headers = std::move(sink.headers);
  return reply;
}

}  // namespace tv::platform
