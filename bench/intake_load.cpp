// A load tool for the hook intake: posts PreToolUse and PostToolUse events of S sessions over
// C keep-alive connections to a running app on 127.0.0.1 for a fixed number of seconds, then
// prints events/s, latency p50/p99 and, given the app's pid, its CPU time per event.
// Usage: intake_load PORT TOKEN CONNECTIONS SESSIONS SECONDS [PID]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
  int port = 0;
  std::string token;
  int connections = 1;
  int sessions = 1;
  int seconds = 5;
  std::optional<int> pid;
};

std::string event_body(int session, bool pre) {
  std::string sid = "bench-s" + std::to_string(session);
  std::string common = R"("session_id":")" + sid + R"(","cwd":"/w/bench/)" + sid + R"(","tool_name":"Read",)"
                       R"("tool_input":{"file_path":"/w/bench/src/main.cpp"})";
  if (pre) return R"({"hook_event_name":"PreToolUse",)" + common + "}";
  return R"({"hook_event_name":"PostToolUse",)" + common + R"(,"tool_response":{"ok":true}})";
}

std::string request(const Options& o, const std::string& body) {
  // Content-Length is the body's size in bytes; the server needs it to find the end of a request
  // on a connection that stays open.
  return "POST /brisquarn/claude/" + o.token + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(o.port) +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

int connect_to(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  // Without TCP_NODELAY the kernel may hold back a small segment until earlier data is
  // acknowledged, and that wait would show up in the latencies.
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool send_all(int fd, const std::string& text) {
  std::size_t done = 0;
  // send may take only part of the text, so the loop goes on from `done`. MSG_NOSIGNAL turns a
  // write to a closed connection into an error return; otherwise SIGPIPE would end the whole tool.
  while (done < text.size()) {
    ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Reads one response; `buffer` keeps bytes of the next one. False when the connection ended.
bool read_response(int fd, std::string& buffer) {
  char chunk[8192];
  while (true) {
    std::size_t head_end = buffer.find("\r\n\r\n");
    if (head_end != std::string::npos) {
      std::size_t length = 0;
      // With the first letter left out, a pattern matches either case of it. It is 14 characters
      // long, strtoul skips the space after it, and a match past the head belongs to the body and
      // is ignored. Without the header the body counts as empty.
      std::size_t at = buffer.find("ontent-Length:");
      if (at == std::string::npos) at = buffer.find("ontent-length:");
      if (at != std::string::npos && at < head_end) length = std::strtoul(buffer.c_str() + at + 14, nullptr, 10);
      // A head that ends at offset 120 with Content-Length 15 makes 120 + 4 + 15 = 139 bytes. With
      // fewer in the buffer the loop receives more and looks again.
      std::size_t total = head_end + 4 + length;
      if (buffer.size() >= total) {
        buffer.erase(0, total);
        return true;
      }
    }
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
}

struct Worker {
  std::vector<double> latencies_ms;
  std::uint64_t failures = 0;
};

void run_worker(const Options& o, int index, Clock::time_point until, Worker& out) {
  int fd = connect_to(o.port);
  std::string buffer;
  for (std::uint64_t n = 0; Clock::now() < until; ++n) {
    // A lost or refused connection is tried again here, before the clock starts, so the latencies
    // hold no connect time.
    if (fd < 0 && (fd = connect_to(o.port)) < 0) {
      ++out.failures;
      continue;
    }
    // n / 2 gives a Pre event and the Post event after it the same session. With 4 connections and
    // 6 sessions, worker 1 sends n = 4 and n = 5 to (1 + 2 * 4) % 6 = 3.
    int session = static_cast<int>((static_cast<std::uint64_t>(index) + n / 2 * o.connections) % o.sessions);
    auto start = Clock::now();
    if (!send_all(fd, request(o, event_body(session, n % 2 == 0))) || !read_response(fd, buffer)) {
      ++out.failures;
      ::close(fd);
      fd = -1;
      // Bytes left from the closed connection would otherwise be read as the start of the next
      // one's reply.
      buffer.clear();
      continue;
    }
    out.latencies_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  if (fd >= 0) ::close(fd);
}

// utime + stime of the process in clock ticks.
std::optional<double> cpu_seconds(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The process name in parentheses may itself hold spaces or ')', so the split begins after the
  // last one. f[0] is then the state, the third field of stat, which puts utime (14th) at f[11]
  // and stime (15th) at f[12]; the division turns ticks into seconds.
  std::size_t close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(close + 2));
  std::vector<std::string> f((std::istream_iterator<std::string>(fields)), std::istream_iterator<std::string>());
  if (f.size() < 13) return std::nullopt;
  return (std::stod(f[11]) + std::stod(f[12])) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Expects ascending order. The index is rounded down: with 200 values p50 takes 0.50 * 199 = 99.5,
// so index 99, and p99 takes 197.01, so index 197.
double percentile(std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0;
  auto at = static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1));
  return sorted[at];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: intake_load PORT TOKEN CONNECTIONS SESSIONS SECONDS [PID]\n");
    return 2;
  }
  Options o;
  o.port = std::atoi(argv[1]);
  o.token = argv[2];
  o.connections = std::max(1, std::atoi(argv[3]));
  o.sessions = std::max(1, std::atoi(argv[4]));
  o.seconds = std::max(1, std::atoi(argv[5]));
  if (argc > 6) o.pid = std::atoi(argv[6]);

  std::optional<double> cpu_before = o.pid ? cpu_seconds(*o.pid) : std::nullopt;
  auto start = Clock::now();
  auto until = start + std::chrono::seconds(o.seconds);
  // One element per thread, so counting needs no lock. Sized before the threads start, since each
  // keeps a reference that a growing vector would break.
  std::vector<Worker> workers(static_cast<std::size_t>(o.connections));
  std::vector<std::thread> threads;
  for (int i = 0; i < o.connections; ++i) {
    threads.emplace_back([&, i] { run_worker(o, i, until, workers[static_cast<std::size_t>(i)]); });
  }
  for (auto& t : threads) t.join();
  double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  std::optional<double> cpu_after = o.pid ? cpu_seconds(*o.pid) : std::nullopt;

  std::vector<double> all;
  std::uint64_t failures = 0;
  for (auto& w : workers) {
    all.insert(all.end(), w.latencies_ms.begin(), w.latencies_ms.end());
    failures += w.failures;
  }
  std::sort(all.begin(), all.end());
  double events = static_cast<double>(all.size());
  std::printf("connections=%d sessions=%d events=%zu failures=%llu events/s=%.0f p50_ms=%.3f p99_ms=%.3f",
              o.connections, o.sessions, all.size(), static_cast<unsigned long long>(failures), events / elapsed,
              percentile(all, 0.50), percentile(all, 0.99));
  // Needs both readings, so a pid that can't be read leaves the figure out. 1.5 s of CPU time over
  // 30,000 events is 0.05 ms each.
  if (cpu_before && cpu_after && events > 0) {
    std::printf(" app_cpu_ms_per_event=%.4f", (*cpu_after - *cpu_before) * 1000.0 / events);
  }
  std::printf("\n");
  return failures > 0 && all.empty() ? 1 : 0;
}
