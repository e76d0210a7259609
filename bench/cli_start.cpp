// Whole-process time of the command-line modes that the agents start many times a minute,
// beside a bare C program, interleaved run by run so that every case sees the same machine
// load. Several builds can be compared in one run (for example before and after a change).
// The forwarders post to a stand-in server on 127.0.0.1 that answers at once with an empty 200.
//
//   cli_start_bench --bare BARE [--runs 300] NAME=TOLLVANE [NAME=TOLLVANE ...]
//
// bench/cli_start.sh builds the bare program and this runner with -O2 and runs them.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/loopback_stub.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Used both in config.json and in the path of the hook URL, so that the two agree.
const std::string kToken = "0123456789abcdef0123456789abcdef";
const std::string kKey = "fedcba9876543210fedcba9876543210";
const std::string kPayload =
    R"({"session_id":"s1","hook_event_name":"PreToolUse","cwd":"/tmp","tool_name":"Bash","tool_input":{"command":"ls"}})";
const std::string kStatusline =
    R"({"session_id":"s1","rate_limits":{"five_hour":{"used_percentage":42.5,"resets_at":4102444800}},"context_window":{"used_percentage":63.2}})";

// args[0] is the path to execute and input the file given as standard input. ms gets one time per
// round; the warm-up run is left out.
struct Case {
  std::string name;
  std::vector<std::string> args;
  fs::path input;
  std::vector<double> ms;
};

struct Options {
  std::string bare;
  int runs = 300;
  std::vector<std::pair<std::string, std::string>> builds;  // name, executable
};

// A build is split at its first '=', so "new=/opt/a=b" is named new and runs /opt/a=b. A flag
// without its value falls through to the last branch and is refused. A --runs that is not a number
// becomes 0 through atoi, which the final check refuses.
bool parse_options(int argc, char** argv, Options& out) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--bare" && i + 1 < argc) {
      out.bare = argv[++i];
    } else if (arg == "--runs" && i + 1 < argc) {
      out.runs = std::atoi(argv[++i]);
    } else if (auto eq = arg.find('='); eq != std::string::npos) {
      out.builds.emplace_back(arg.substr(0, eq), arg.substr(eq + 1));
    } else {
      return false;
    }
  }
  return !out.bare.empty() && !out.builds.empty() && out.runs > 0;
}

// Spawn and wait, standard input from a file, output dropped; the time of the whole process.
double run_once(const Case& c, const std::vector<std::string>& env) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, c.input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  // posix_spawn takes char* but does not change the strings. The pointers borrow from c.args and
  // env, which must outlive the call.
  for (const std::string& a : c.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = 0;
  // The clock starts once the lists are ready, so only spawn, run and wait are counted. argv[0] is
  // used as a path and not searched for on PATH.
  auto start = Clock::now();
  int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  int status = 0;
  if (spawned == 0) ::waitpid(pid, &status, 0);
  auto took = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  posix_spawn_file_actions_destroy(&actions);
  // A case that fails early would look fast, so a failed spawn, a signal or a nonzero exit ends
  // the whole benchmark.
  if (spawned != 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed\n", c.name.c_str());
    std::exit(1);
  }
  return took;
}

// Takes a copy, so sorting leaves the caller's order alone. An even count averages the middle two:
// 1, 2, 3, 10 gives 2.5. The list must not be empty, which runs > 0 ensures.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

fs::path write_input(const fs::path& dir, const std::string& name, const std::string& text) {
  fs::path path = dir / name;
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse_options(argc, argv, options)) {
    std::fputs("usage: cli_start_bench --bare BARE [--runs N] NAME=TOLLVANE...\n", stderr);
    return 2;
  }
  // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
  // pointer to a literal.
  char pattern[] = "/tmp/tollvane-bench-XXXXXX";
  fs::path dir = ::mkdtemp(pattern);
  // Started before config.json and the URL are written, because both carry its port; it lives
  // until main returns, after the last run.
  tv::test::LoopbackStub server([](const tv::test::StubRequest&) { return tv::test::StubReply{}; });
  fs::path data = dir / "data" / "com.ostrel.brisquarn";
  fs::create_directories(data);
  fs::create_directories(dir / "home" / ".claude");
  std::ofstream(data / "config.json") << "{\"port\": " << server.port() << ", \"token\": \"" << kToken
                                       << "\", \"signKey\": \"" << kKey << "\"}";
  // This is the children's whole environment. They inherit nothing else, so they see the temporary
  // home and data folders instead of the user's own.
  std::vector<std::string> env{"HOME=" + (dir / "home").string(), "XDG_DATA_HOME=" + (dir / "data").string(),
                               "PATH=/usr/bin:/bin"};
  fs::path payload = write_input(dir, "payload.json", kPayload);
  fs::path status = write_input(dir, "statusline.json", kStatusline);
  std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/brisquarn/claude/" + kToken;

  // Has to stay first: the baseline median is read from cases.front().
  std::vector<Case> cases{{"bare C program", {options.bare}, payload, {}}};
  for (const auto& [name, exe] : options.builds) {
    cases.push_back({name + " --hook codex", {exe, "--hook", "codex"}, payload, {}});
    cases.push_back({name + " --hook-sig", {exe, "--hook-sig", kKey, "--hook-url", url}, payload, {}});
    cases.push_back({name + " --statusline", {exe, "--statusline"}, status, {}});
  }
  for (Case& c : cases) run_once(c, env);  // warm the page cache
  // Two builds make 1 + 2 * 3 = 7 cases, so 300 rounds start 2100 processes after the warm-up.
  for (int i = 0; i < options.runs; ++i) {
    for (Case& c : cases) c.ms.push_back(run_once(c, env));
  }

  double bare = median(cases.front().ms);
  std::printf("%d runs each, interleaved; medians\n\n", options.runs);
  std::printf("| case | median ms | × bare | − bare ms |\n|---|---:|---:|---:|\n");
  for (const Case& c : cases) {
    // With a bare median of 0.50 ms, a case of 1.25 ms prints as 2.5 and +0.75, the second being
    // its cost beyond the bare program.
    double m = median(c.ms);
    std::printf("| %s | %.2f | %.1f | %+.2f |\n", c.name.c_str(), m, m / bare, m - bare);
  }
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  return 0;
}
