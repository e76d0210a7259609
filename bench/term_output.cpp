// The terminal output path: a child writes N bytes into its pty; measured once as a plain
// blocking read() loop on a pty of the bench's own and once through the terminals' reader thread (read, kept
// output, base64, term://data event handed to the window), in MB/s, several rounds each.
//
//   bench_term_output [megabytes = 200] [rounds = 3]
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "platform/pty.h"
#include "term/pty.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

tv::platform::PtyChild start_writer(std::uint64_t bytes) {
  tv::platform::PtyStart start;
  start.program = "/bin/sh";
  start.args = {"-c", "stty raw -echo; exec head -c " + std::to_string(bytes) + " /dev/zero"};
  start.cwd = "/";
  for (char** e = environ; *e; ++e) start.env.emplace_back(*e);
  start.rows = 24;
  start.cols = 80;
  auto started = tv::platform::pty_start(start);
  if (auto* error = std::get_if<tv::platform::PtyError>(&started)) {
    std::fprintf(stderr, "pty: %s\n", error->text.c_str());
    std::exit(1);
  }
  return std::get<tv::platform::PtyChild>(std::move(started));
}

double mb_per_s(std::uint64_t bytes, Clock::duration took) {
  return static_cast<double>(bytes) / 1e6 / std::chrono::duration<double>(took).count();
}

// A blocking read() loop on a pty of its own until EIO: what a program that only wants the
// bytes would do.
double plain_loop(std::uint64_t bytes) {
  auto begin = Clock::now();
  int master = -1;
  pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    std::string count = std::to_string(bytes);
    ::execl("/bin/sh", "sh", "-c", ("stty raw -echo; exec head -c " + count + " /dev/zero").c_str(), nullptr);
    ::_exit(127);
  }
  std::vector<char> buffer(tv::term::kReadChunk);
  std::uint64_t got = 0;
  for (;;) {
    ssize_t n = ::read(master, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::uint64_t>(n);
  }
  auto took = Clock::now() - begin;
  ::close(master);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (got != bytes) std::fprintf(stderr, "plain loop read %llu of %llu bytes\n", static_cast<unsigned long long>(got),
                                 static_cast<unsigned long long>(bytes));
  return mb_per_s(got, took);
}

// Through a registered terminal; the window's side only counts what the events carry.
double output_path(std::uint64_t bytes) {
  std::mutex mutex;
  std::condition_variable arrived;
  std::uint64_t decoded = 0;
  tv::AppHandle handle;
  handle.emit = [&](const std::string& event, const std::string& payload) {
    if (event != tv::kTermDataEvent) return;
    auto start = payload.find("\"data\":\"") + 8;
    auto length = payload.size() - start - 2;
    std::uint64_t padding = payload[start + length - 1] == '=' ? (payload[start + length - 2] == '=' ? 2 : 1) : 0;
    std::lock_guard lock(mutex);
    decoded += length / 4 * 3 - padding;
    arrived.notify_all();
  };
  tv::term::Terms terms;
  auto begin = Clock::now();
  auto child = start_writer(bytes);
  tv::term::Term term;
  term.id = terms.take_id();
  term.kind = "shell";
  terms.add(std::move(term), std::move(child), handle);
  {
    std::unique_lock lock(mutex);
    arrived.wait(lock, [&] { return decoded >= bytes; });
  }
  auto took = Clock::now() - begin;
  terms.stop();
  return mb_per_s(decoded, took);
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t megabytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 200;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  const std::uint64_t bytes = megabytes * 1000 * 1000;
  std::vector<double> plain;
  std::vector<double> path;
  for (int i = 0; i < rounds; ++i) {
    plain.push_back(plain_loop(bytes));
    path.push_back(output_path(bytes));
    std::printf("round %d: plain read() %.1f MB/s, output path %.1f MB/s\n", i + 1, plain.back(), path.back());
  }
  std::sort(plain.begin(), plain.end());
  std::sort(path.begin(), path.end());
  double plain_median = plain[plain.size() / 2];
  double path_median = path[path.size() / 2];
  std::printf("median of %d: plain read() %.1f MB/s, output path %.1f MB/s (%.0f %%)\n", rounds, plain_median,
              path_median, 100.0 * path_median / plain_median);
  return 0;
}
