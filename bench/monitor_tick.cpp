// One session-monitor tick with 50 session files (30 of running processes, 20 of ended ones),
// 30 sessions and 10 agent terminals that link to none of them, so every tick also walks the
// records' process parents; the files stay as they were between the ticks. Reports the tick's
// p50 and p99.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "chat/monitor.h"
#include "core/config.h"
#include "core/journal.h"
#include "platform/platform.h"
#include "platform/procs.h"

namespace fs = std::filesystem;
using namespace tv;

namespace {

// A pid that no longer names a process.
std::uint32_t ended_pid() {
  pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return static_cast<std::uint32_t>(child);
}

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Children that wait until they are killed: the agents of the session files.
std::vector<pid_t> start_agents(int count) {
  std::vector<pid_t> agents;
  for (int i = 0; i < count; ++i) {
    pid_t child = ::fork();
    if (child == 0) {
      ::pause();
      ::_exit(0);
    }
    agents.push_back(child);
  }
  return agents;
}

void stop_agents(const std::vector<pid_t>& agents) {
  for (pid_t child : agents) {
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
  }
}

fs::path scratch_home(const std::vector<pid_t>& agents) {
  auto made = platform::make_unique_temp_dir("tv-bench-monitor");
  if (!made) std::abort();
  fs::path home = *made / "home";
  fs::path sessions = home / ".claude" / "sessions";
  fs::create_directories(sessions);
  std::uint64_t now = platform::now_ms();
  for (int i = 0; i < 50; ++i) {
    std::uint32_t pid = i < 30 ? static_cast<std::uint32_t>(agents[static_cast<std::size_t>(i)]) : ended_pid();
    std::string start = std::to_string(platform::process_start_filetime(pid).value_or(0));
    nlohmann::json file{{"pid", pid},
                        {"sessionId", "bench-" + std::to_string(i)},
                        {"cwd", "/work/project-" + std::to_string(i)},
                        {"procStart", start},
                        {"startedAt", now - 60'000},
                        {"kind", "interactive"},
                        {"name", "session " + std::to_string(i)},
                        {"status", i % 3 == 0 ? "busy" : "idle"},
                        {"statusUpdatedAt", now - 1'000},
                        {"updatedAt", now - 1'000},
                        {"entrypoint", "cli"}};
    write_file(sessions / (std::to_string(i) + ".json"), file.dump());
  }
  ::setenv("HOME", home.c_str(), 1);
  ::unsetenv("CLAUDE_CONFIG_DIR");
  ::unsetenv("BRISQUARN_CLAUDE_DIR");
  ::setenv("CODEX_HOME", (home / ".codex").c_str(), 1);
  return *made;
}

void run_ticks(benchmark::State& state, chat::MonitorEnv env) {
  std::vector<pid_t> agents = start_agents(30);
  std::vector<pid_t> shells = start_agents(10);  // the terminals' children, parents of no agent
  fs::path root = scratch_home(agents);
  Core core(root / "data", config_defaults(), Journal{});
  chat::Chats chats;
  term::Terms terms;
  for (std::uint32_t id = 1; id <= 10; ++id) {
    term::Term t;
    t.id = id;
    t.kind = "claude";
    t.pid = static_cast<std::uint32_t>(shells[id - 1]);
    terms.lock()->emplace(id, std::move(t));
  }
  chat::Monitor monitor{.core = core,
                        .handle = {},
                        .chats = chats,
                        .terms = terms,
                        .gate = {},
                        .env = std::move(env),
                        .sleepTerm = [](const std::string&) {},
                        .tick = 0};
  // The monitor keeps what it read of a session file until the file changes, once the file's
  // time has settled (two seconds): the ticks measured here find the files as a running
  // session leaves them between its writes.
  std::this_thread::sleep_for(std::chrono::milliseconds(2'100));
  chat::monitor_tick(monitor);  // the sessions are made once
  std::vector<double> micros;
  for (auto _ : state) {
    auto begin = std::chrono::steady_clock::now();
    chat::monitor_tick(monitor);
    auto took = std::chrono::steady_clock::now() - begin;
    micros.push_back(std::chrono::duration<double, std::micro>(took).count());
  }
  std::sort(micros.begin(), micros.end());
  auto at = [&](double share) {
    return micros[static_cast<std::size_t>(share * static_cast<double>(micros.size() - 1))];
  };
  state.counters["p50_us"] = at(0.50);
  state.counters["p95_us"] = at(0.95);
  state.counters["p99_us"] = at(0.99);
  state.counters["max_us"] = micros.back();
  state.counters["sessions"] = static_cast<double>(core.sessions.lock()->items.size());
  stop_agents(agents);
  stop_agents(shells);
  fs::remove_all(root);
}
void BM_MonitorTick(benchmark::State& state) { run_ticks(state, chat::system_env()); }
BENCHMARK(BM_MonitorTick)->Iterations(3000)->Unit(benchmark::kMicrosecond);

// The same tick with the whole process table read once a tick for the parents, as a snapshot of
// all processes would be.
void BM_MonitorTickWholeTable(benchmark::State& state) {
  chat::MonitorEnv env = chat::system_env();
  auto table = std::make_shared<std::map<std::uint32_t, std::uint32_t>>();
  env.beginTick = [table, begin = env.beginTick] {
    begin();
    *table = term::process_parents();
  };
  env.parentOf = [table](std::uint32_t pid) -> std::optional<std::uint32_t> {
    auto it = table->find(pid);
    if (it == table->end()) return std::nullopt;
    return it->second;
  };
  run_ticks(state, std::move(env));
}
BENCHMARK(BM_MonitorTickWholeTable)->Iterations(1000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
