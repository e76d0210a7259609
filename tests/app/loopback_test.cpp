#include "platform/loopback.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "app/loopback_stub.h"

namespace tv::platform {
namespace {

using test::LoopbackStub;
using test::StubReply;
using test::StubRequest;

TEST(LoopbackTarget, TakesPortAndTargetOfTheExactForm) {
  auto parsed = parse_loopback_url("http://127.0.0.1:47821/brisquarn/claude@work/tok?x=1");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->port, 47821);
  EXPECT_EQ(parsed->target, "/brisquarn/claude@work/tok?x=1");
  // The upper port limit together with the shortest target, a lone slash; port 1 below is the
  // lower limit.
  auto edges = parse_loopback_url("http://127.0.0.1:65535/");
  ASSERT_TRUE(edges);
  EXPECT_EQ(edges->port, 65535);
  EXPECT_EQ(parse_loopback_url("http://127.0.0.1:1/health")->port, 1);
}

TEST(LoopbackTarget, RefusesEverythingElse) {
  for (const char* url : {
           "http://127.0.0.1:0/health", "http://127.0.0.1:65536/health", "http://127.0.0.1:123456/health",
           "http://127.0.0.1:/health", "http://127.0.0.1:80", "http://127.0.0.1:-1/health",
           "http://127.0.0.1:80@evil.example/brisquarn/", "http://127.0.0.1.evil.example:80/",
           "http://user@127.0.0.1:80/", "http://[::1]:80/", "http://127.0.0.2:80/", " http://127.0.0.1:80/",
           "http://127.0.0.1:80/brisquarn/../health", "http://127.0.0.1:80/brisquarn/.",
           "http://127.0.0.1:80/brisquarn/%2e%2E/health", "http://127.0.0.1:80/a/./b",
           "http://127.0.0.1:80/a b", "http://127.0.0.1:80/a\r\nX-Injected: 1", "http://127.0.0.1:80/a#frag",
           "http://127.0.0.1:80/\x7f", "http://127.0.0.1:80/\xc3\xa9", "http://127.0.0.1:80\\evil/",
       }) {
    EXPECT_FALSE(parse_loopback_url(url)) << url;
  }
  // Dots are refused only as a whole path segment: "..b" and ".c" are ordinary names, and "../"
  // after the question mark belongs to the query, not to the path.
  EXPECT_TRUE(parse_loopback_url("http://127.0.0.1:80/a/..b/.c?x=../y"));
}

// The stub's port is chosen by the kernel, so each URL has to be put together at run time.
std::string url_of(const LoopbackStub& server, const std::string& path) {
  return "http://127.0.0.1:" + std::to_string(server.port()) + path;
}

// Lines as the kernel prints them on a little-endian PC; port 47821 is BACD.
constexpr std::string_view kTcpHead =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
constexpr std::string_view kTcp6Head =
    "  sl  local_address                         remote_address                        st tx_queue rx_queue tr "
    "tm->when retrnsmt   uid  timeout inode\n";

std::string tcp_line(std::string_view local, std::string_view state, std::string_view uid) {
  return "   0: " + std::string(local) + " 00000000:0000 " + std::string(state) +
         " 00000000:00000000 00:00000000 00000000  " + std::string(uid) + "        0 26309 1 0000000000000000 100 0 0 10 0\n";
}

std::string tcp_line(std::string_view local, std::string_view state, unsigned uid) {
  return tcp_line(local, state, std::to_string(uid));
}

// State is fixed to 0A, since the IPv6 cases are all about listeners. The 32 hex digits are four
// 32-bit words, each in the machine's byte order.
std::string tcp6_line(std::string_view local, unsigned uid) {
  return "   0: " + std::string(local) + " 00000000000000000000000000000000:0000 0A 00000000:00000000 00:00000000 "
         "00000000  " + std::to_string(uid) + "        0 7175 1 0000000000000000 100 0 0 10 0\n";
}

TEST(LoopbackListener, OnlyListenersOfThisUserOnThePortCount) {
  const std::string lo_mine = tcp_line("0100007F:BACD", "0A", 1000);
  const std::string lo_other = tcp_line("0100007F:BACD", "0A", 65534);
  const std::string any_other = tcp_line("00000000:BACD", "0A", 65534);
  const std::string client_other = tcp_line("0100007F:BACD", "01", 65534);
  // BACE is 47822, one above the port asked for.
  const std::string other_port = tcp_line("0100007F:BACE", "0A", 65534);
  const std::string other_host = tcp_line("0200007F:BACD", "0A", 65534);
  const std::string v6_any_other = tcp6_line("00000000000000000000000000000000:BACD", 65534);
  const std::string v6_mapped_other = tcp6_line("0000000000000000FFFF00000100007F:BACD", 65534);
  const std::string v6_one_other = tcp6_line("00000000000000000000000001000000:BACD", 65534);
  // An owner that cannot be read must not pass as this user, so the expected answer is foreign.
  const std::string bad_uid = tcp_line("0100007F:BACD", "0A", "10x0");
  struct Case {
    const char* what;
    std::string tcp;
    std::string tcp6;
    LoopbackListener who;
  };
  constexpr auto own = LoopbackListener::own;
  constexpr auto foreign = LoopbackListener::foreign;
  constexpr auto none = LoopbackListener::none;
  const Case cases[] = {
      {"this user's app", lo_mine, "", own},
      {"another user's listener", lo_other, "", foreign},
      {"another user's on any address beside ours", lo_mine + any_other, "", foreign},
      {"nobody listens, or the tables cannot be read", "", "", none},
      {"another user's connection, not a listener", lo_mine + client_other, "", own},
      {"another port", lo_mine + other_port, "", own},
      {"127.0.0.2 is not reached", lo_mine + other_host, "", own},
      {"only another port", other_port, "", none},
      {"dual-stack any address", lo_mine, v6_any_other, foreign},
      {"mapped 127.0.0.1", lo_mine, v6_mapped_other, foreign},
      {"::1 is not reached", lo_mine, v6_one_other, own},
      {"an unreadable uid", bad_uid, "", foreign},
  };
  for (const Case& c : cases) {
    // Both tables get their heading, because the first line of each is skipped unread.
    std::string tcp = std::string(kTcpHead) + c.tcp;
    std::string tcp6 = std::string(kTcp6Head) + c.tcp6;
    EXPECT_EQ(loopback_listener(tcp, tcp6, 47821, 1000), c.who) << c.what;
  }
  // With no heading, the only listener line is itself taken for the heading and nothing is left to
  // count.
  EXPECT_EQ(loopback_listener(lo_mine, "", 47821, 1000), LoopbackListener::none) << "the first line is the head";
}

// A socket of this process listening on a kernel-chosen port of `family`'s loopback or any address.
struct Listener {
  int fd = -1;
  // Stays 0 when any step of the constructor fails; callers test this instead of catching an
  // error.
  std::uint16_t port = 0;
  // `any` matters for IPv4 only; an IPv6 socket is bound to the any address in both cases. The
  // port field stays zero from the initialisation, which asks the kernel for a free port.
  Listener(int family, bool any) {
    fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage where{};
    socklen_t size = 0;
    if (family == AF_INET) {
      auto* v4 = reinterpret_cast<sockaddr_in*>(&where);
      v4->sin_family = AF_INET;
      v4->sin_addr.s_addr = htonl(any ? INADDR_ANY : INADDR_LOOPBACK);
      size = sizeof(*v4);
    } else {
      auto* v6 = reinterpret_cast<sockaddr_in6*>(&where);
      v6->sin6_family = AF_INET6;
      v6->sin6_addr = in6addr_any;
      size = sizeof(*v6);
    }
    // Leaving early keeps port at 0, and the destructor still closes a descriptor that was opened.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&where), size) != 0 || ::listen(fd, 1) != 0) return;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&where), &size) != 0) return;
    port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&where)->sin_port
                                   : reinterpret_cast<sockaddr_in6*>(&where)->sin6_port);
  }
  ~Listener() {
    if (fd >= 0) ::close(fd);
  }
};

// The whole file as text; one that cannot be opened gives an empty string, the same as a table
// without lines.
std::string proc_text(const char* path) {
  std::ostringstream text;
  text << std::ifstream(path).rdbuf();
  return text.str();
}

TEST(LoopbackListener, TheLiveAnswerAgreesWithTheProcTables) {
  const unsigned uid = static_cast<unsigned>(::getuid());
  for (auto [family, any] : {std::pair{AF_INET, false}, std::pair{AF_INET, true}, std::pair{AF_INET6, true}}) {
    Listener socket(family, any);
    if (socket.port == 0) {
      // Only a missing IPv6 is excused. IPv4 has to work, so its failure is reported and the loop
      // goes on to the next kind of socket.
      if (family == AF_INET6) continue;  // a PC without IPv6
      ADD_FAILURE() << "no listener for family " << family;
      continue;
    }
    // Asked twice, through the live lookup and through the table reader with this process's uid,
    // so that a difference between the two shows up.
    EXPECT_EQ(loopback_listener_on(socket.port), LoopbackListener::own) << family << " any " << any;
    EXPECT_EQ(loopback_listener(proc_text("/proc/net/tcp"), proc_text("/proc/net/tcp6"), socket.port, uid),
              LoopbackListener::own);
  }
  // The temporary listener is destroyed at the end of this statement, so its port is already
  // closed when the next line asks about it.
  std::uint16_t closed = Listener(AF_INET, false).port;
  EXPECT_EQ(loopback_listener_on(closed), LoopbackListener::none);
}

TEST(LoopbackCall, PostsJsonAndReadsStatusBodyAndSignature) {
  LoopbackStub server([](const StubRequest&) { return StubReply{201, "answer", {{"X-Hemlar-Sig", "abc"}}}; });
  // A body makes the call a POST with a JSON content type; the 2000 is the time limit in
  // milliseconds and the true asks for the reply's body. A status such as 201 is a result, not an
  // error.
  auto reply = loopback_call({url_of(server, "/brisquarn/codex/tok"), std::string("{\"a\":1}"), 2000, true, {}});
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->status, 201);
  EXPECT_EQ(reply->body, "answer");
  // Taken from the reply's X-Hemlar-Sig header; the next test shows that it is empty when the
  // header is missing.
  EXPECT_EQ(reply->signature, "abc");
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/brisquarn/codex/tok");
  EXPECT_EQ(requests[0].body, "{\"a\":1}");
  // The search is by exact case, so the lower-case spelling of this header is part of what is
  // checked.
  EXPECT_NE(requests[0].head.find("content-type: application/json"), std::string::npos);
  EXPECT_NE(requests[0].head.find("Host: 127.0.0.1:" + std::to_string(server.port())), std::string::npos);
}

TEST(LoopbackCall, GetsWithoutABodyAndCanDropTheReply) {
  LoopbackStub server([](const StubRequest&) { return StubReply{200, "tollvane ok", {}}; });
  auto health = loopback_call({url_of(server, "/health"), std::nullopt, 2000, true, {}});
  ASSERT_TRUE(health) << health.error();
  EXPECT_EQ(health->body, "tollvane ok");
  EXPECT_EQ(health->signature, "");
  // With false the status still comes back, but the body is left empty although the stub did send
  // one.
  auto dropped = loopback_call({url_of(server, "/health"), std::string("{}"), 2000, false, {}});
  ASSERT_TRUE(dropped) << dropped.error();
  EXPECT_EQ(dropped->status, 200);
  EXPECT_EQ(dropped->body, "");
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].head.find("content-type"), std::string::npos);
}

TEST(LoopbackCall, FailsForForeignUrlsClosedPortsAndLateReplies) {
  EXPECT_FALSE(loopback_call({"http://localhost:80/health", std::nullopt, 2000, true, {}}));
  std::uint16_t closed = 0;
  {
    // The stub lives only in this block. Its destructor closes the socket, which leaves a port
    // number that was valid a moment ago and has no listener now.
    LoopbackStub gone([](const StubRequest&) { return StubReply{}; });
    closed = gone.port();
  }
  EXPECT_FALSE(loopback_call({"http://127.0.0.1:" + std::to_string(closed) + "/health", std::nullopt, 2000, true, {}}));
  // The answer takes 800 ms against a limit of 100 ms, so the call has to give up well before it.
  // The stub's destructor waits for the sleeping thread, so the test itself still lasts about 800
  // ms.
  LoopbackStub slow([](const StubRequest&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    return StubReply{200, "late", {}};
  });
  auto late = loopback_call({url_of(slow, "/health"), std::nullopt, 100, true, {}});
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), "시간 안에 답이 없었어요");
}

}  // namespace
}  // namespace tv::platform
