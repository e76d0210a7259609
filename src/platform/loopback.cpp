#include "platform/loopback.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <chrono>
#include <string_view>

#include "platform/os_error.h"

namespace tv::platform {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

constexpr std::string_view kHost = "127.0.0.1";
constexpr std::string_view kPrefix = "http://127.0.0.1:";
constexpr std::size_t kMaxPortDigits = 5;
constexpr unsigned long kMaxPort = 65'535;
constexpr std::string_view kRoutePrefix = "/brisquarn/";

std::optional<std::uint16_t> port_of(std::string_view digits) {
  if (digits.empty() || digits.size() > kMaxPortDigits) return std::nullopt;
  unsigned long value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned long>(c - '0');
  }
  if (value == 0 || value > kMaxPort) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// "%2e" is a dot to many servers, so it counts as one here.
std::string decoded_dots(std::string_view segment) {
  std::string out;
  for (std::size_t i = 0; i < segment.size(); ++i) {
    bool encoded_dot = segment[i] == '%' && i + 2 < segment.size() && segment[i + 1] == '2' &&
                       (segment[i + 2] == 'e' || segment[i + 2] == 'E');
    if (encoded_dot) {
      out += '.';
      i += 2;
    } else {
      out += segment[i];
    }
  }
  return out;
}

bool has_dot_segment(std::string_view path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string segment = decoded_dots(path.substr(start, end - start));
    if (segment == "." || segment == "..") return true;
    start = end + 1;
  }
  return false;
}

// Anything else could end the request line early or smuggle in a header.
bool sendable_target(std::string_view target) {
  if (target.empty() || target.front() != '/') return false;
  for (char c : target) {
    if (c <= ' ' || c >= 0x7f || c == '#') return false;
  }
  return !has_dot_segment(target.substr(0, target.find('?')));
}

// The whole exchange on one io_context, which runs no longer than the time limit.
struct Exchange {
  asio::io_context io;
  tcp::socket socket{io};
  beast::flat_buffer buffer;
  http::request<http::string_body> request;
  http::response_parser<http::string_body> parser;
  beast::error_code error;
  bool done = false;

  void finish(beast::error_code ec) {
    error = ec;
    done = true;
  }

  void read_reply(bool whole) {
    auto on_read = [this](beast::error_code ec, std::size_t) { finish(ec); };
    if (whole) {
      http::async_read(socket, buffer, parser, on_read);
    } else {
      http::async_read_header(socket, buffer, parser, on_read);
    }
  }

  void start(std::uint16_t port, bool whole_reply) {
    tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
    socket.async_connect(endpoint, [this, whole_reply](beast::error_code connected) {
      if (connected) return finish(connected);
      http::async_write(socket, request, [this, whole_reply](beast::error_code written, std::size_t) {
        if (written) return finish(written);
        read_reply(whole_reply);
      });
    });
  }
};

void build_request(http::request<http::string_body>& out, const LoopbackRequest& request,
                   const LoopbackTarget& where) {
  out.version(11);
  out.method(request.postBody ? http::verb::post : http::verb::get);
  out.target(where.target);
  out.set(http::field::host, std::string(kHost) + ":" + std::to_string(where.port));
  if (request.postBody) {
    out.set("content-type", "application/json");
    out.body() = *request.postBody;
  }
  if (!request.nonce.empty()) out.set("x-hemlar-nonce", request.nonce);
  out.prepare_payload();
}

}  // namespace

std::optional<LoopbackTarget> parse_loopback_url(std::string_view url) {
  if (!url.starts_with(kPrefix)) return std::nullopt;
  std::string_view rest = url.substr(kPrefix.size());
  std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  auto port = port_of(rest.substr(0, slash));
  std::string_view target = rest.substr(slash);
  if (!port || !sendable_target(target)) return std::nullopt;
  return LoopbackTarget{*port, std::string(target)};
}

bool is_loopback_hook_url(std::string_view url) {
  auto where = parse_loopback_url(url);
  return where && where->target.starts_with(kRoutePrefix);
}

std::optional<std::string> hook_url_agent(std::string_view url) {
  auto where = parse_loopback_url(url);
  if (!where || !where->target.starts_with(kRoutePrefix)) return std::nullopt;
  std::string_view rest = std::string_view(where->target).substr(kRoutePrefix.size());
  std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  return std::string(rest.substr(0, slash));
}

namespace {

constexpr std::string_view kNotLoopback = "이 PC 안의 주소가 아니에요";
constexpr std::string_view kTimedOut = "시간 안에 답이 없었어요";
constexpr std::string_view kCutShort = "답을 다 받기 전에 연결이 끊겼어요";

std::string exchange_error_text(const boost::system::error_code& ec) {
  if (ec.category() == boost::system::system_category() || ec.category() == boost::system::generic_category()) {
    return os_error_text(ec.value());
  }
  return std::string(kCutShort);
}

}  // namespace

Result<LoopbackReply> loopback_call(const LoopbackRequest& request) {
  auto where = parse_loopback_url(request.url);
  if (!where) return fail(std::string(kNotLoopback));
  Exchange exchange;
  build_request(exchange.request, request, *where);
  exchange.start(where->port, request.readReply);
  exchange.io.run_for(std::chrono::milliseconds(request.timeoutMs));
  if (!exchange.done) return fail(std::string(kTimedOut));
  if (exchange.error) return fail(exchange_error_text(exchange.error));
  const auto& reply = exchange.parser.get();
  LoopbackReply out;
  out.status = static_cast<long>(reply.result_int());
  if (request.readReply) out.body = reply.body();
  if (auto sig = reply.find("x-hemlar-sig"); sig != reply.end()) out.signature = std::string(sig->value());
  return out;
}

}  // namespace tv::platform
