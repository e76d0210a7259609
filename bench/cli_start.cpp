// Whole-process time of the command-line modes that the agents start many times a minute,
// beside a bare program and a Python forwarder doing the same post, measured in one run.
// For release timings build it in a release tree with the tests on:
//   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLLVANE_TESTS=ON
//   cmake --build build/bench --target cli_start_bench && build/bench/cli_start_bench
// bench/cli_start.sh measures the same under hyperfine.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/loopback_stub.h"
#include "app/run_exe.h"

namespace {

namespace fs = std::filesystem;

struct Scene {
  fs::path dir;
  std::unique_ptr<tv::test::LoopbackStub> server;
  std::vector<std::string> env;
};

Scene& scene() {
  static Scene s = [] {
    Scene made;
    char pattern[] = "/tmp/tollvane-bench-XXXXXX";
    made.dir = ::mkdtemp(pattern);
    made.server = std::make_unique<tv::test::LoopbackStub>([](const tv::test::StubRequest&) {
      return tv::test::StubReply{};
    });
    fs::path data = made.dir / "data" / "com.ostrel.brisquarn";
    fs::create_directories(data);
    fs::create_directories(made.dir / "home" / ".claude");
    std::ofstream(data / "config.json") << "{\"port\": " << made.server->port()
                                         << ", \"token\": \"0123456789abcdef0123456789abcdef\","
                                            " \"signKey\": \"fedcba9876543210fedcba9876543210\"}";
    made.env = {"HOME=" + (made.dir / "home").string(), "XDG_DATA_HOME=" + (made.dir / "data").string(),
                "PATH=/usr/bin:/bin"};
    return made;
  }();
  return s;
}

const std::string kPayload =
    R"({"session_id":"s1","hook_event_name":"PreToolUse","cwd":"/tmp","tool_name":"Bash","tool_input":{"command":"ls"}})";
const std::string kStatusline =
    R"({"session_id":"s1","rate_limits":{"five_hour":{"used_percentage":42.5,"resets_at":4102444800}},"context_window":{"used_percentage":63.2}})";

void run_each(benchmark::State& state, std::vector<std::string> args, const std::string& input) {
  Scene& s = scene();
  for (auto _ : state) {
    auto result = tv::test::run_program(args, s.env, input, s.dir, false);
    if (result.code != 0 && result.code != 2) state.SkipWithError("the program failed");
  }
}

}  // namespace

void add(const char* name, std::vector<std::string> args, const std::string& input) {
  benchmark::RegisterBenchmark(name, run_each, std::move(args), input)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
}

int main(int argc, char** argv) {
  const std::string exe = TOLLVANE_EXE;
  add("bare /bin/true", std::vector<std::string>{"/bin/true"}, std::string());
  add("tollvane --hook-status", std::vector<std::string>{exe, "--hook-status"},
                               std::string());
  add("tollvane --hook codex", std::vector<std::string>{exe, "--hook", "codex"},
                               kPayload);
  add("tollvane --statusline", std::vector<std::string>{exe, "--statusline"},
                               kStatusline);
  add("python3 py_forward.py", std::vector<std::string>{"/usr/bin/python3", PY_FORWARD}, kPayload);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;
  fs::remove_all(scene().dir, ignored);
  return 0;
}
