// The hook route under load: a permission request decided at once (post → decide → reply), and
// the intake rate of events that do not wait.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include <boost/asio.hpp>

#include "app/app.h"
#include "app/runtime.h"
#include "core/config.h"
#include "core/journal.h"
#include "core/lib.h"
#include "gate/answers.h"
#include "gate/endpoint.h"
#include "platform/platform.h"

namespace {

namespace asio = boost::asio;
using Json = nlohmann::ordered_json;

// One app on a fresh data folder, its hook calls run on one io thread as the server runs them.
class Bench {
 public:
  Bench() {
    dir_ = *tv::platform::make_unique_temp_dir("tv-bench");
    tv::Config cfg = tv::config_defaults();
    cfg.notify = false;
    token_ = cfg.token;
    core_ = std::make_unique<tv::Core>(dir_, cfg, tv::load_journal(dir_, tv::platform::now_ms()));
    tv::AppHandle handle;
    // The window gets its snapshot text as in the running app; nobody reads it here.
    handle.emit = [](const std::string&, const std::string&) {};
    app_ = std::make_unique<tv::app::App>(tv::app::App{*core_, handle, runtime_, nullptr});
    loop_ = std::thread([this] { io_.run(); });
  }
  ~Bench() {
    io_.stop();
    loop_.join();
    runtime_.stop();
    // Notification jobs were started detached; they only read the notify flag.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::filesystem::remove_all(dir_);
  }

  std::future<tv::gate::HookReply> call(const Json& payload) {
    tv::gate::HookCall hook{"claude", token_, payload.dump()};
    return asio::co_spawn(io_, tv::gate::handle_hook(*app_, std::move(hook)), asio::use_future);
  }

  tv::Core& core() { return *core_; }
  tv::app::App& app() { return *app_; }

 private:
  std::filesystem::path dir_;
  std::string token_;
  std::unique_ptr<tv::Core> core_;
  tv::app::Runtime runtime_{1, 1};
  std::unique_ptr<tv::app::App> app_;
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
  std::thread loop_;
};

bool waiter_registered(tv::Core& core, std::uint64_t id) { return core.waiters.lock()->count(id) == 1; }

void BM_PermissionRoundTrip(benchmark::State& state) {
  Bench bench;
  Json payload = {{"hook_event_name", "PermissionRequest"}, {"session_id", "bench"}, {"cwd", "/w/bench"},
                  {"tool_name", "Bash"}, {"tool_input", {{"command", "npm test"}}}};
  for (auto _ : state) {
    std::uint64_t id = bench.core().nextRequestId.load();
    auto reply = bench.call(payload);
    while (!waiter_registered(bench.core(), id)) std::this_thread::yield();
    if (!tv::decide_request(bench.app().handle, bench.core(), id, tv::DecisionKind::allow, "app").ok()) {
      state.SkipWithError("the decision was refused");
      break;
    }
    benchmark::DoNotOptimize(reply.get());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PermissionRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_EventIntake(benchmark::State& state) {
  Bench bench;
  Json payload = {{"hook_event_name", "PreToolUse"}, {"session_id", "bench"}, {"cwd", "/w/bench"},
                  {"tool_name", "Read"}, {"tool_input", {{"file_path", "/w/bench/README.md"}}}};
  for (auto _ : state) benchmark::DoNotOptimize(bench.call(payload).get());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EventIntake)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
