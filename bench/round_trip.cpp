// The hook server and its route under load, one connection per call as the forwarders make
// them: a permission request decided at once (post → decide → reply), and the intake rate of
// events that do not wait.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "appctx/app.h"
#include "appctx/runtime.h"
#include "core/config.h"
#include "core/core.h"
#include "core/journal.h"
#include "gate/answers.h"
#include "gate/endpoint.h"
#include "gate/server.h"
#include "platform/platform.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Json = nlohmann::ordered_json;

std::uint16_t free_port() {
  asio::io_context io;
  tcp::acceptor probe(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  return probe.local_endpoint().port();
}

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
    // The window gets its snapshot text as in the running app; only the server's port is kept.
    handle.emit = [this](const std::string& event, const std::string& payload) {
      if (event == "quarn://server-ok") port_.store(static_cast<std::uint16_t>(std::stoi(payload)));
    };
    app_ = std::make_unique<tv::app::App>(tv::app::App{*core_, handle, runtime_, nullptr});
    tv::gate::install_hook_route();
    tv::gate::start_hook_server(*app_, free_port());
    while (port_.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~Bench() {
    runtime_.stop();
    // Notification jobs were started detached; they only read the notify flag.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::filesystem::remove_all(dir_);
  }

  // Connects and sends the call; the reply is read with `reply`.
  tcp::socket send(const Json& payload) {
    tcp::socket socket(client_);
    socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port_.load()));
    http::request<http::string_body> req{http::verb::post, "/brisquarn/claude/" + token_, 11};
    req.set(http::field::host, "127.0.0.1");
    req.body() = payload.dump();
    req.prepare_payload();
    http::write(socket, req);
    return socket;
  }

  static http::response<http::string_body> reply(tcp::socket& socket) {
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(socket, buffer, res);
    return res;
  }

  tv::Core& core() { return *core_; }
  tv::app::App& app() { return *app_; }

 private:
  std::filesystem::path dir_;
  std::string token_;
  std::atomic<std::uint16_t> port_{0};
  std::unique_ptr<tv::Core> core_;
  tv::app::Runtime runtime_{2, 1};
  std::unique_ptr<tv::app::App> app_;
  asio::io_context client_;
};

bool waiter_registered(tv::Core& core, std::uint64_t id) { return core.waiters.lock()->count(id) == 1; }

void BM_PermissionRoundTrip(benchmark::State& state) {
  Bench bench;
  Json payload = {{"hook_event_name", "PermissionRequest"}, {"session_id", "bench"}, {"cwd", "/w/bench"},
                  {"tool_name", "Bash"}, {"tool_input", {{"command", "npm test"}}}};
  for (auto _ : state) {
    std::uint64_t id = bench.core().nextRequestId.load();
    tcp::socket socket = bench.send(payload);
    while (!waiter_registered(bench.core(), id)) std::this_thread::yield();
    if (!tv::decide_request(bench.app().handle, bench.core(), id, tv::DecisionKind::allow, "app").ok()) {
      state.SkipWithError("the decision was refused");
      break;
    }
    benchmark::DoNotOptimize(Bench::reply(socket));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PermissionRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_EventIntake(benchmark::State& state) {
  Bench bench;
  Json payload = {{"hook_event_name", "PreToolUse"}, {"session_id", "bench"}, {"cwd", "/w/bench"},
                  {"tool_name", "Read"}, {"tool_input", {{"file_path", "/w/bench/README.md"}}}};
  for (auto _ : state) {
    tcp::socket socket = bench.send(payload);
    benchmark::DoNotOptimize(Bench::reply(socket));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EventIntake)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
