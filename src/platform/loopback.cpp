#include "platform/loopback.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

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

// Five digits reach at most 99999, so the sum cannot overflow and one range check at the end is
// enough: "8080" gives 8080, "65536" gives none. Signs and spaces fail the digit test. Leading
// zeros pass, so "00080" is port 80.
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
    // The bound i + 2 < size lets a "%2e" at the very end match, while a cut-off "%2" stays as
    // written.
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
  // The test is <=, so the piece after a last slash is looked at too, even when empty. For
  // "/a/%2E." the segments are "", "a" and "..", and the last one makes the result true. At the
  // end of the path start becomes size + 1, which stops the loop.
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
    // Both ends of the range are needed because char may be signed: a byte from 0x80 up is then
    // negative and caught by c <= ' ', and otherwise by c >= 0x7f.
    if (c <= ' ' || c >= 0x7f || c == '#') return false;
  }
  // Dots after the '?' are query data and do not move the path, so the check stops there. With no
  // '?', find returns npos and the whole target is checked.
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
  // Tells a finished exchange from one that ran out of time; in the second case error still holds
  // its default, which means success.
  bool done = false;

  void finish(beast::error_code ec) {
    error = ec;
    done = true;
  }

  // With whole false the read completes at the end of the header, so a caller that needs just the
  // status does not wait for a slow or endless body.
  void read_reply(bool whole) {
    auto on_read = [this](beast::error_code ec, std::size_t) { finish(ec); };
    if (whole) {
      http::async_read(socket, buffer, parser, on_read);
    } else {
      http::async_read_header(socket, buffer, parser, on_read);
    }
  }

  // Only queues the connect; nothing proceeds until io is run. Each step either starts the next
  // one or calls finish with its error, so finish runs once at most.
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
  // Tests whether a body is present, not whether it has content: an empty string still makes a
  // POST.
  if (request.postBody) {
    out.set("content-type", "application/json");
    out.body() = *request.postBody;
  }
  if (!request.nonce.empty()) out.set("x-hemlar-nonce", request.nonce);
  // Has to come after the body is set, since it derives Content-Length from it.
  out.prepare_payload();
}

// The columns of a /proc/net/tcp line: local address, state and uid.
constexpr std::size_t kLocalColumn = 1;
constexpr std::size_t kStateColumn = 3;
constexpr std::size_t kUidColumn = 7;
constexpr std::string_view kListenState = "0A";

// Splits on runs of spaces, so the padding the kernel uses to align the table yields no empty
// columns. The views point into `line` and are valid as long as its text is.
std::vector<std::string_view> columns(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (true) {
    at = line.find_first_not_of(' ', at);
    if (at == std::string_view::npos) return out;
    std::size_t end = std::min(line.find(' ', at), line.size());
    out.push_back(line.substr(at, end - at));
    at = end;
  }
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Eight digits fill 32 bits exactly, so the shift never loses a digit. "1F90" gives 8080. Shorter
// text is accepted, which the port needs; callers that want a full address word check the length
// themselves.
std::optional<std::uint32_t> hex_word(std::string_view text) {
  if (text.empty() || text.size() > 8) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    int digit = hex_digit(c);
    if (digit < 0) return std::nullopt;
    value = value << 4 | static_cast<std::uint32_t>(digit);
  }
  return value;
}

// The kernel prints each 32-bit word of the address as it lies in memory: network order read
// as a host number, hence ntohl.
bool reaches_loopback_v4(std::string_view address) {
  auto word = hex_word(address);
  if (!word || address.size() != 8) return false;
  std::uint32_t host = ntohl(*word);
  return host == INADDR_LOOPBACK || host == INADDR_ANY;
}

// "::" (a dual-stack socket takes IPv4 too) or the mapped 127.0.0.1 / 0.0.0.0.
bool reaches_loopback_v6(std::string_view address) {
  if (address.size() != 32) return false;
  std::array<std::uint32_t, 4> words{};
  for (std::size_t i = 0; i < words.size(); ++i) {
    auto word = hex_word(address.substr(i * 8, 8));
    if (!word) return false;
    words[i] = ntohl(*word);
  }
  bool mapped_prefix = words[0] == 0 && words[1] == 0 && (words[2] == 0 || words[2] == 0xFFFF);
  return mapped_prefix && (words[3] == INADDR_ANY || (words[2] == 0xFFFF && words[3] == INADDR_LOOPBACK));
}

// Notes the listeners on `port` that a loopback connection may reach.
void scan_listeners(std::string_view table, bool v6, std::uint16_t port, unsigned uid, LoopbackListener& seen) {
  bool header = true;
  while (!table.empty() && seen != LoopbackListener::foreign) {
    std::size_t nl = std::min(table.find('\n'), table.size());
    std::string_view line = table.substr(0, nl);
    // The min covers a last line without a line feed, where nl + 1 would go past the end.
    table.remove_prefix(std::min(nl + 1, table.size()));
    // True for the first line alone, which holds the column titles.
    if (std::exchange(header, false)) continue;
    auto cols = columns(line);
    if (cols.size() <= kUidColumn || cols[kStateColumn] != kListenState) continue;
    std::string_view local = cols[kLocalColumn];
    std::size_t colon = local.rfind(':');
    // An unreadable port is an empty optional, which compares unequal to any number, so the line
    // is skipped.
    if (colon == std::string_view::npos || hex_word(local.substr(colon + 1)) != port) continue;
    std::string_view address = local.substr(0, colon);
    if (!(v6 ? reaches_loopback_v6(address) : reaches_loopback_v4(address))) continue;
    // strtoul needs a terminated string, which a view into the table is not.
    std::string uid_text(cols[kUidColumn]);
    char* end = nullptr;
    unsigned long owner = std::strtoul(uid_text.c_str(), &end, 10);
    // The whole column must be a number equal to uid; text that does not parse counts as foreign,
    // the cautious answer.
    bool mine = end != uid_text.c_str() && *end == '\0' && owner == uid;
    seen = mine ? LoopbackListener::own : LoopbackListener::foreign;
  }
}

// A file of /proc, whose size is not known beforehand; empty when it cannot be read.
std::string read_proc_file(const char* path) {
  std::string text;
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  std::array<char, 16 * 1024> buffer;
  // A short read does not mean the end here, as /proc hands out its text in pieces; the loop goes
  // on until read returns 0 or fails.
  while (true) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer.data(), static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

// The same state as kListenState, "0A" in hex, as the number that the diagnostics use.
constexpr int kTcpListen = 10;

// The same rule as the two text checks, on binary addresses in network order. For IPv4 just the
// first word is meaningful.
bool reaches_loopback(const inet_diag_msg& socket) {
  std::array<std::uint32_t, 4> words{};
  for (std::size_t i = 0; i < words.size(); ++i) words[i] = ntohl(socket.id.idiag_src[i]);
  if (socket.idiag_family == AF_INET) return words[0] == INADDR_LOOPBACK || words[0] == INADDR_ANY;
  bool mapped_prefix = words[0] == 0 && words[1] == 0 && (words[2] == 0 || words[2] == 0xFFFF);
  return mapped_prefix && (words[3] == INADDR_ANY || (words[2] == 0xFFFF && words[3] == INADDR_LOOPBACK));
}

// The kernel's listening TCP sockets of one family, asked for by state over sock_diag: the
// same rows as the /proc table's listeners, without the walk over every other socket that
// makes reading that table slow on a busy machine. False when the answer could not be read.
bool diag_listeners(int family, std::uint16_t port, unsigned uid, LoopbackListener& seen) {
  int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return false;
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } ask{};
  ask.header.nlmsg_len = sizeof ask;
  ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  ask.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  ask.request.sdiag_family = static_cast<std::uint8_t>(family);
  ask.request.sdiag_protocol = IPPROTO_TCP;
  // A bit mask of states, not a state number: bit 10 gives 1024.
  ask.request.idiag_states = 1u << kTcpListen;
  // The port id stays zero, which addresses the kernel.
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  bool ok = ::sendto(fd, &ask, sizeof ask, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) == sizeof ask;
  // Aligned because the bytes are read in place through nlmsghdr pointers.
  alignas(nlmsghdr) std::array<char, 16 * 1024> buffer;
  // A dump may span several datagrams with several messages each, so reading goes on until a DONE
  // or ERROR message. An error leaves ok false, which sends listener_on to the /proc tables.
  for (bool done = !ok; !done;) {
    ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ok = false;
      break;
    }
    int left = static_cast<int>(got);
    for (auto* h = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
      if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR) {
        ok = h->nlmsg_type == NLMSG_DONE;
        done = true;
        break;
      }
      // Once a foreign listener is found the remaining rows are skipped but still received, so
      // that ok reflects how the dump ended.
      if (h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)) || seen == LoopbackListener::foreign) continue;
      const auto* socket = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
      if (socket->idiag_state != kTcpListen || ntohs(socket->id.idiag_sport) != port || !reaches_loopback(*socket)) continue;
      seen = socket->idiag_uid == uid ? LoopbackListener::own : LoopbackListener::foreign;
    }
  }
  ::close(fd);
  return ok;
}

LoopbackListener listener_on(std::uint16_t port) {
  const auto uid = static_cast<unsigned>(::getuid());
  LoopbackListener seen = LoopbackListener::none;
  // Both families must answer. If the second query fails, what the first put in `seen` is dropped
  // and the tables are scanned from none.
  if (diag_listeners(AF_INET, port, uid, seen) && diag_listeners(AF_INET6, port, uid, seen)) return seen;
  return loopback_listener(read_proc_file("/proc/net/tcp"), read_proc_file("/proc/net/tcp6"), port, uid);
}

}  // namespace

LoopbackListener loopback_listener(std::string_view tcp, std::string_view tcp6, std::uint16_t port, unsigned uid) {
  LoopbackListener seen = LoopbackListener::none;
  scan_listeners(tcp, false, port, uid, seen);
  scan_listeners(tcp6, true, port, uid, seen);
  return seen;
}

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
  // For "/brisquarn/a/t" the rest is "a/t" and the result "a"; "/brisquarn/a" has no second slash
  // and gives none. The result is copied because the view points into `where`, which ends with
  // this function.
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
  // Only in these two categories is the value an errno number; elsewhere the same number means
  // something different.
  if (ec.category() == boost::system::system_category() || ec.category() == boost::system::generic_category()) {
    return os_error_text(ec.value());
  }
  return std::string(kCutShort);
}

}  // namespace

Result<LoopbackReply> loopback_call(const LoopbackRequest& request) {
  auto where = parse_loopback_url(request.url);
  if (!where) return fail(std::string(kNotLoopback));
  // What cannot be verified as this user's is treated as nothing listening.
  switch (listener_on(where->port)) {
    case LoopbackListener::none: return fail(os_error_text(ECONNREFUSED));
    case LoopbackListener::foreign: return fail("다른 사용자의 프로그램이 이 포트를 쓰고 있어요");
    case LoopbackListener::own: break;
  }
  Exchange exchange;
  build_request(exchange.request, request, *where);
  exchange.start(where->port, request.readReply);
  // Returns when the callbacks are through or the time is up, whichever is first. The limit covers
  // connect, write and read, not the listener lookup before it.
  exchange.io.run_for(std::chrono::milliseconds(request.timeoutMs));
  // Must be tested before error, because a timeout leaves error unset and would otherwise pass for
  // a reply.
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
