#pragma once
// The start-up sequence of the running application.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "appctx/app.h"
#include "core/config.h"

namespace tv::app {

// What the running application owns. Going away it quits in one order: the runtime stops
// (every worker, timer and pooled job ends), then the tray worker, then the app and the core go.
struct Started {
  Started() = default;
  Started(Started&&) = default;
  Started& operator=(Started&& other) noexcept;
  Started(const Started&) = delete;
  Started& operator=(const Started&) = delete;
  ~Started();

  std::unique_ptr<Runtime> runtime;
  std::unique_ptr<Core> core;
  std::unique_ptr<App> app;
};
// The quitting order above; afterwards the holder is empty.
void stop_started(Started& started);

// Writes one line per step when TOLLVANE_TRACE is set.
using Trace = std::function<void(const std::string& line)>;
Trace env_trace();

// The team relay setting that still holds the old default address gets the current one.
bool migrate_relay(Config& config);

// Runs every start-up step in its fixed order. `handle` carries the window's event sink;
// `shell` may be a fake. Steps of parts not built yet are skipped in their place.
Result<Started> setup_app(shell::Shell* shell, const std::filesystem::path& data_dir, AppHandle handle,
                          const Trace& trace);

// The start-up notice: a runtime timer that after 5 s tells the user about a settings file set
// aside.
void show_startup_notice(App& app);

}  // namespace tv::app
