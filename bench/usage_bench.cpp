// The usage watcher on a generated Claude projects folder (2,000 transcripts, 1 GB by default):
// its first round beside `cat` of the same files, then rounds after one line was appended to
// one transcript, with the peak resident memory. The generator writes from a fixed seed and
// prices every reply itself from its own copy of the rates, so the watcher's totals are
// checked against figures made without its code.
//
//   usage_bench [--files N] [--mb M] [--seed S] [--rounds R] [--dir DIR] [--keep]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "appctx/runtime.h"
#include "core/config.h"
#include "core/journal.h"
#include "platform/platform.h"
#include "usage/local_time.h"
#include "usage/watcher.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The defaults give 1024 MB (counted in units of 2^20 bytes) over 2,000 files, about 537 kB each.
// A kept folder is read again without being generated, so --files must then name the number it was
// made with: the final check compares the watcher's file count with it.
struct Options {
  int files = 2000;
  std::uint64_t mb = 1024;
  std::uint64_t seed = 20261219;
  int rounds = 20;
  std::string dir;
  bool keep = false;
};

// The generator's own rates (dollars per million: input, 5-minute write, 1-hour write, cache
// read, output); the last model has no price.
struct Model {
  const char* id;
  double rates[5];
  // False keeps a reply out of monthUsd and entries, though its lines still count in lines and
  // replyLines.
  bool priced;
};
// The order matters: generate() draws positions 0 to 3 for priced replies and position 4 for the
// one without a price, and the appended replies use position 0.
const Model kModels[] = {
    {"claude-sonnet-4-5-20250929", {3, 3.75, 6, 0.3, 15}, true},
    {"claude-opus-4-1-20250805", {15, 18.75, 30, 1.5, 75}, true},
    {"claude-haiku-4-5-20251001", {1, 1.25, 2, 0.1, 5}, true},
    {"claude-opus-4-5-20251101", {5, 6.25, 10, 0.5, 25}, true},
    {"claude-3-7-sonnet-20250219", {0, 0, 0, 0, 0}, false},
};

// An entry is one priced reply however many lines it takes, while replyLines counts each written
// copy, those of unpriced replies included.
struct Expected {
  double monthUsd = 0;
  std::uint64_t entries = 0;
  std::uint64_t bytes = 0;
  std::uint64_t lines = 0;
  std::uint64_t replyLines = 0;
};

class Filler {
 public:
  // Letters and spaces only, so a slice goes into a JSON string without escaping. The 31 is the
  // length of the alphabet: 26 letters and 5 spaces.
  explicit Filler(std::mt19937_64& rng) {
    const char* letters = "abcdefghijklmnopqrstuvwxyz     ";
    text_.resize(1 << 20);
    for (char& c : text_) c = letters[rng() % 31];
  }
  // The view points into text_, so the Filler must outlive it. The size must stay below the 1 MiB
  // of text, or the modulus is no longer valid; the callers ask for at most 3,999 bytes.
  std::string_view take(std::mt19937_64& rng, std::size_t size) const {
    return std::string_view(text_).substr(rng() % (text_.size() - size), size);
  }

 private:
  std::string text_;
};

// UTC with three digits of milliseconds. Adding 1000 and dropping the first digit pads them: 7 ms
// becomes "1007", then "007". The time must not be negative.
std::string stamp(std::int64_t ms) {
  std::time_t t = ms / 1000;
  std::tm tm{};
  gmtime_r(&t, &tm);
  char out[40];
  std::strftime(out, sizeof out, "%Y-%m-%dT%H:%M:%S", &tm);
  return std::string(out) + "." + std::to_string(1000 + ms % 1000).substr(1) + "Z";
}

std::string hex(std::mt19937_64& rng, int n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < n; ++i) out += digits[rng() % 16];
  return out;
}

// One reply line; returns its cost as the table prices it.
double reply_line(std::string& out, std::mt19937_64& rng, const Filler& filler, const Model& model,
                  const std::string& session, const std::string& msg, const std::string& req, std::int64_t time,
                  std::uint64_t output) {
  // The two cache writes are drawn apart because their rates differ. The line carries both their
  // sum and the split: 2,000 and 1,000 give 3,000 as cache_creation_input_tokens.
  std::uint64_t input = 1 + rng() % 5000, w5 = rng() % 20000, w1 = rng() % 4000, read = rng() % 200000;
  out += R"({"parentUuid":")" + hex(rng, 32) + R"(","isSidechain":false,"userType":"external","cwd":"/home/u/work/)" +
         "proj-" + session.substr(0, 2) + R"(","sessionId":")" + session + R"(","version":"2.0.1","message":{"id":")" +
         msg + R"(","type":"message","role":"assistant","model":")" + model.id +
         R"(","content":[{"type":"text","text":")" + std::string(filler.take(rng, 200 + rng() % 1800)) +
         R"("}],"stop_reason":null,"usage":{"input_tokens":)" + std::to_string(input) +
         R"(,"cache_creation_input_tokens":)" + std::to_string(w5 + w1) + R"(,"cache_read_input_tokens":)" +
         std::to_string(read) + R"(,"cache_creation":{"ephemeral_5m_input_tokens":)" + std::to_string(w5) +
         R"(,"ephemeral_1h_input_tokens":)" + std::to_string(w1) + R"(},"output_tokens":)" + std::to_string(output) +
         R"(,"service_tier":"standard"}},"requestId":")" + req + R"(","type":"assistant","uuid":")" + hex(rng, 32) +
         R"(","timestamp":")" + stamp(time) + "\"}\n";
  const double* r = model.rates;
  // Tokens times dollars per million, so the sum is divided by a million. For the first model,
  // 1,000 input, 2,000 and 1,000 written, 10,000 read and 500 output give 3,000 + 7,500 + 6,000 +
  // 3,000 + 7,500 = 27,000, or $0.027.
  return (double(input) * r[0] + double(w5) * r[1] + double(w1) * r[2] + double(read) * r[3] + double(output) * r[4]) /
         1'000'000.0;
}

// Writes a line without usage figures, which adds bytes to read but nothing to the expected cost:
// a system note one time in four, otherwise a tool result.
void other_line(std::string& out, std::mt19937_64& rng, const Filler& filler, const std::string& session,
                std::int64_t time) {
  if (rng() % 4 == 0) {
    out += R"({"type":"system","subtype":"info","content":")" + std::string(filler.take(rng, 100 + rng() % 400)) +
           R"(","sessionId":")" + session + R"(","timestamp":")" + stamp(time) + "\"}\n";
    return;
  }
  out += R"({"parentUuid":")" + hex(rng, 32) + R"(","cwd":"/home/u/work/proj","sessionId":")" + session +
         R"(","type":"user","message":{"role":"user","content":[{"tool_use_id":"toolu_)" + hex(rng, 24) +
         R"(","type":"tool_result","content":")" + std::string(filler.take(rng, 500 + rng() % 3500)) +
         R"("}]},"uuid":")" + hex(rng, 32) + R"(","timestamp":")" + stamp(time) + "\"}\n";
}

// One generator feeds every draw, so an added or removed draw changes all that follows it. The
// timestamps also depend on the current time, because the replies have to fall in the current
// month to count in its total.
Expected generate(const fs::path& projects, const Options& o) {
  std::mt19937_64 rng(o.seed);
  Filler filler(rng);
  Expected expected;
  const std::int64_t now = static_cast<std::int64_t>(tv::platform::now_ms());
  const std::int64_t month = tv::usage::month_start_ms(now);
  // With the defaults 1,073,741,824 / 2,000 gives 536,870 bytes. Neither the file count nor this
  // result may be zero, as both are used as divisors.
  const std::uint64_t per_file = (o.mb << 20) / static_cast<std::uint64_t>(o.files);
  std::uint64_t reply_no = 0;
  for (int f = 0; f < o.files; ++f) {
    const std::string session = hex(rng, 8) + "-" + hex(rng, 4) + "-" + hex(rng, 4) + "-" + hex(rng, 4) + "-" + hex(rng, 12);
    fs::path dir = projects / ("-home-u-work-proj-" + std::to_string(f % 40));
    fs::create_directories(dir);
    // From half to one and a half times the average, so the files differ in size while the total
    // stays near the requested one: 268,435 to 805,304 bytes with the defaults.
    const std::uint64_t target = per_file / 2 + rng() % per_file;
    std::string text;
    text.reserve(target + 8192);
    // Starts between the beginning of the month and an hour ago. In the first hour of a month that
    // span is zero or negative, and the floor of 1 keeps the modulus valid.
    std::int64_t time = month + static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(std::max<std::int64_t>(now - month - 3'600'000, 1)));
    while (text.size() < target) {
      // Lines are a second apart until they reach one second before now, then share that time, so
      // none is dated in the future.
      time = std::min(time + 1000, now - 1000);
      ++expected.lines;
      // 83 of 100 draws give another kind of line. A reply has two lines on average, so about 83
      // of every 117 lines, or 71 %, are not replies.
      if (rng() % 100 >= 17) {
        other_line(text, rng, filler, session, time);
        continue;
      }
      // One reply, written once per content block: the last line holds its final counts.
      const Model& model = kModels[rng() % 16 == 0 ? 4 : rng() % 4];
      // The number runs on across files, so no two replies share a message id.
      const std::string msg = "msg_" + std::to_string(++reply_no);
      const std::string req = "req_" + hex(rng, 20);
      const int copies = 1 + static_cast<int>(rng() % 3);
      double cost = 0;
      for (int c = 0; c < copies; ++c) {
        // Each copy draws new token counts under the same ids, and the assignment keeps only the
        // last cost. Copies costing $0.02, $0.03 and $0.01 add $0.01, so a reader that summed them
        // or kept the first would miss the expected total.
        cost = reply_line(text, rng, filler, model, session, msg, req, time, 10 + rng() % 3000);
        ++expected.replyLines;
      }
      // The first copy was already counted at the top of the loop.
      expected.lines += static_cast<std::uint64_t>(copies - 1);
      if (model.priced) {
        expected.monthUsd += cost;
        ++expected.entries;
      }
    }
    expected.bytes += text.size();
    std::ofstream(dir / (session + ".jsonl"), std::ios::binary) << text;
  }
  return expected;
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// User plus system time. For RUSAGE_CHILDREN the figure covers children already waited for and
// keeps growing, the generator's share included, so callers take a difference.
double cpu_seconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Wall seconds; `cpu` gets the CPU seconds of find, xargs and cat, which move far less with the
// machine's load.
double time_cat(const fs::path& projects, double& cpu) {
  std::string command = "find '" + projects.string() + "' -name '*.jsonl' -print0 | xargs -0 cat > /dev/null";
  const double cpu_start = cpu_seconds(RUSAGE_CHILDREN);
  auto start = Clock::now();
  if (std::system(command.c_str()) != 0) std::fprintf(stderr, "cat failed\n");
  double wall = seconds_since(start);
  cpu = cpu_seconds(RUSAGE_CHILDREN) - cpu_start;
  return wall;
}

// Linux reports ru_maxrss in kilobytes. It is a high-water mark that does not fall when memory is
// freed, so it must be read before later work can raise it.
double peak_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Steps i forward so the value is not read as an option. An option at the end of the line gets
    // an empty string, which the number conversions reject with an exception.
    auto next = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
    if (a == "--files") o.files = std::stoi(next());
    else if (a == "--mb") o.mb = std::stoull(next());
    else if (a == "--seed") o.seed = std::stoull(next());
    else if (a == "--rounds") o.rounds = std::stoi(next());
    else if (a == "--dir") o.dir = next();
    else if (a == "--keep") o.keep = true;
  }
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  Options o = parse(argc, argv);
  if (o.dir.empty()) {
    auto made = tv::platform::make_unique_temp_dir("usage-bench");
    if (!made) return 1;
    o.dir = made->string();
  }
  const fs::path home = o.dir;
  const fs::path projects = home / ".claude" / "projects";
  // Its presence marks a folder as generated, and it is written after the transcripts, so a later
  // run with the same --dir goes straight to the timing.
  const fs::path expected_file = home / "expected.txt";

  // The files are written by a child, so the peak memory below is the watcher's alone.
  if (!fs::exists(expected_file)) {
    auto start = Clock::now();
    pid_t child = fork();
    if (child == 0) {
      Expected e = generate(projects, o);
      std::ofstream(expected_file) << std::to_string(e.entries) << " " << e.bytes << " " << e.lines << " "
                                   << e.replyLines << " " << std::to_string(e.monthUsd) << "\n";
      char exact[64];
      // Seventeen significant digits bring a double back exactly; the rounded figure on the line
      // before has only six decimals.
      std::snprintf(exact, sizeof exact, "%.17g", e.monthUsd);
      std::ofstream(expected_file, std::ios::app) << exact << "\n";
      // Ends the child here, so it neither goes on into the benchmark nor runs the parent's exit
      // handlers. The streams above were temporaries and are already closed.
      std::_Exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    std::printf("generated in %.1f s\n", seconds_since(start));
  }
  std::ifstream in(expected_file);
  Expected e;
  // Takes the rounded total as text to step over it; the exact one after it goes into monthUsd.
  std::string rounded;
  in >> e.entries >> e.bytes >> e.lines >> e.replyLines >> rounded >> e.monthUsd;
  std::printf("%d files, %.1f MB, %llu lines (%.1f %% not replies), %llu priced replies, $%.6f\n", o.files,
              static_cast<double>(e.bytes) / 1e6, static_cast<unsigned long long>(e.lines),
              100.0 - 100.0 * static_cast<double>(e.replyLines) / static_cast<double>(e.lines),
              static_cast<unsigned long long>(e.entries), e.monthUsd);

  double cat_cpu[3] = {};
  // Two runs before the watcher bring the files into the page cache as far as memory allows, so
  // its first round is compared with cat on similar terms.
  double cat_before = time_cat(projects, cat_cpu[0]);
  double cat_warm = time_cat(projects, cat_cpu[1]);

  ::setenv("HOME", home.c_str(), 1);
  ::unsetenv("CLAUDE_CONFIG_DIR");
  ::unsetenv("BRISQUARN_CLAUDE_DIR");
  fs::create_directories(home / "data");
  double rss_before = peak_mb();
  {
    tv::Core core(home / "data", tv::config_defaults(), tv::load_journal(home / "data", 0));
    tv::app::Runtime runtime(1, 1);
    tv::app::App app{core, {}, runtime, nullptr};
    tv::usage::WatcherHooks hooks;
    std::int64_t clock_ahead = 0;  // moved on to time the round that looks at every transcript
    // Captures clock_ahead by reference, so the later change reaches the watcher without new
    // hooks.
    hooks.now = [&clock_ahead] { return static_cast<std::int64_t>(tv::platform::now_ms()) + clock_ahead; };
    hooks.load_rate = [](const fs::path&) { return tv::usage::FxRate{}; };
    hooks.refresh_rate = [](tv::usage::FxRate&, const fs::path&) {};
    hooks.codex_home = [] { return std::optional<fs::path>(); };
    hooks.pause = [](std::chrono::milliseconds) {};
    tv::usage::UsageWatcher watcher(app, hooks);
    watcher.start();
    const double cpu_start = cpu_seconds(RUSAGE_SELF);
    auto start = Clock::now();
    watcher.round();
    double first = seconds_since(start);
    const double first_cpu = cpu_seconds(RUSAGE_SELF) - cpu_start;
    // Peak, summary and entry count are all taken before the appended replies, which would change
    // them.
    double rss = peak_mb();
    tv::CostSummary s = *core.cost.lock();
    const std::size_t entries = watcher.state().entries.size();
    // The sums add the same costs in a different order, so the dollars may differ by one part in a
    // billion: $0.00005 on $50,000. The counts must match exactly.
    bool totals_ok = std::abs(s.monthUsd - e.monthUsd) <= 1e-9 * e.monthUsd && entries == e.entries &&
                     s.scannedFiles == static_cast<std::uint64_t>(o.files);

    // One more reply in one transcript per round.
    fs::path one;
    for (const auto& entry : fs::recursive_directory_iterator(projects)) {
      if (entry.path().extension() == ".jsonl") one = entry.path();
    }
    const std::uintmax_t one_size = fs::file_size(one);
    std::vector<double> appended;
    std::mt19937_64 rng(o.seed + 1);
    Filler filler(rng);
    for (int r = 0; r < o.rounds; ++r) {
      std::string text;
      // A new message id each round makes it a new reply, not another copy of the last. Its cost
      // is ignored because the totals were already taken.
      reply_line(text, rng, filler, kModels[0], "00000000-0000-0000-0000-000000000000", "msg_more_" + std::to_string(r),
                 "req_more", static_cast<std::int64_t>(tv::platform::now_ms()) - 1000, 100);
      // The temporary stream closes at the end of the statement, so the line is in the file before
      // the clock starts.
      std::ofstream(one, std::ios::binary | std::ios::app) << text;
      auto at = Clock::now();
      watcher.round();
      appended.push_back(seconds_since(at) * 1000.0);
    }
    auto idle_start = Clock::now();
    watcher.round();
    double idle = seconds_since(idle_start) * 1000.0;
    // 301 seconds, just past the five minutes after which a round looks at every transcript.
    clock_ahead = 301'000;
    auto all_start = Clock::now();
    watcher.round();
    double look_all = seconds_since(all_start) * 1000.0;
    // The report takes the middle element as the median and the last as the maximum; with 20
    // rounds the median is the eleventh value. It needs at least one round.
    std::sort(appended.begin(), appended.end());
    fs::resize_file(one, one_size);  // a kept folder times the same again
    // Runs after the file is cut back, so it reads the same bytes as the first two.
    double cat_after = time_cat(projects, cat_cpu[2]);
    double cat = std::min({cat_before, cat_warm, cat_after});
    double cat_cpu_best = std::min({cat_cpu[0], cat_cpu[1], cat_cpu[2]});

    std::printf("cat of the same files: %.3f s / %.3f s / %.3f s (best %.3f s, %.0f MB/s)\n", cat_before, cat_warm,
                cat_after, cat, static_cast<double>(e.bytes) / 1e6 / cat);
    std::printf("first round: %.3f s (%.0f MB/s, %.2f x cat)\n", first, static_cast<double>(e.bytes) / 1e6 / first,
                first / cat);
    std::printf("peak resident memory: %.1f MB (%.1f MB before the watcher)\n", rss, rss_before);
    std::printf("round after one appended line: median %.2f ms, max %.2f ms over %d rounds; unchanged: %.2f ms\n",
                appended[appended.size() / 2], appended.back(), o.rounds, idle);
    std::printf("round that looks at every transcript (every 5 minutes): %.2f ms\n", look_all);
    std::printf("totals after the first round: watcher $%.6f, %zu entries; generator $%.6f, %llu entries: %s\n",
                s.monthUsd, entries, e.monthUsd, static_cast<unsigned long long>(e.entries),
                totals_ok ? "equal" : "DIFFERENT");
    std::printf("CPU time: cat %.3f s (best of three), first round %.3f s (%.2f x cat)\n", cat_cpu_best, first_cpu,
                first_cpu / cat_cpu_best);
    runtime.stop();
    // Without --keep the whole folder goes, also one named with --dir, with anything else in it.
    if (!o.keep) fs::remove_all(home);
    return totals_ok ? 0 : 1;
  }
}
