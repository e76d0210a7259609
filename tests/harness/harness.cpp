// Test-only harness: the real dispatcher and start-up on a data folder, with the fake shell.
// Reads one call per line, {"cmd": NAME, "args": {...}}, and prints one JSON value per line:
// {"ok": RESULT} or {"err": TEXT} for each call, {"event": NAME, "payload": VALUE} for each event.
#include <chrono>
#include <cstdio>
#include <future>
#include <iostream>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "app/dispatch.h"
#include "app/setup.h"
#include "core/config.h"
#include "core/datadir.h"
#include "platform/platform.h"
#include "shell/fake.h"
#include "support/free_port.h"

namespace {

using json = nlohmann::ordered_json;

std::mutex out_mutex;

void print_line(const json& value) {
  std::lock_guard lock(out_mutex);
  std::string text = value.dump(-1, ' ', false, json::error_handler_t::replace);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

json parse_or_text(const std::string& text) {
  json value = json::parse(text, nullptr, false);
  return value.is_discarded() ? json(text) : value;
}

void run_call(tv::app::App& app, tv::shell::FakeShell& fake, const std::string& line) {
  json call = json::parse(line, nullptr, false);
  if (!call.is_object() || !call.contains("cmd") || !call["cmd"].is_string()) {
    print_line(json{{"err", "harness: a line must be {\"cmd\": NAME, \"args\": {...}}"}});
    return;
  }
  std::string args = call.contains("args") ? call["args"].dump() : "{}";
  std::promise<tv::app::Answer> answered;
  auto answer = answered.get_future();
  tv::app::dispatch_text_call(app, call["cmd"].get<std::string>(), args,
                              [&answered](tv::app::Answer a) { answered.set_value(std::move(a)); });
  // Commands such as pick_folder finish on the main loop: keep it running while waiting.
  while (answer.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) fake.run_posted();
  tv::app::Answer a = answer.get();
  print_line(a.ok ? json{{"ok", parse_or_text(a.text)}} : json{{"err", a.text}});
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path data_dir;
  if (argc == 3 && std::string(argv[1]) == "--data") {
    data_dir = argv[2];
  } else {
    auto fresh = tv::platform::make_unique_temp_dir("tollvane-harness");
    if (!fresh) {
      std::fprintf(stderr, "%s\n", fresh.error().c_str());
      return 1;
    }
    data_dir = *fresh;
  }
  // A folder without settings gets a free port, so harnesses side by side never wait for one.
  if (!tv::platform::path_exists(data_dir / "config.json")) {
    tv::Config config = tv::config_defaults();
    std::uint16_t port = tv::test::free_loopback_port();
    config.port = port == 0 ? std::uint16_t{47821} : port;
    (void)tv::save_config(data_dir, config);
  }
  tv::shell::ShellHost host;
  tv::shell::FakeShell fake(host);
  tv::AppHandle handle;
  handle.emit = [](const std::string& event, const std::string& payload) {
    print_line(json{{"event", event}, {"payload", parse_or_text(payload)}});
  };
  auto started = tv::app::setup_app(&fake, data_dir, std::move(handle), tv::app::env_trace());
  if (!started) {
    std::fprintf(stderr, "%s\n", started.error().c_str());
    return 1;
  }
  std::string line;
  while (std::getline(std::cin, line)) {
    if (!line.empty()) run_call(*started->app, fake, line);
    fake.run_posted();
  }
  // The app's quit path: the loop ends, then every worker before the app goes.
  fake.quit(0);
  fake.run({});
  tv::app::stop_started(*started);
  std::fflush(stdout);
  return 0;
}
