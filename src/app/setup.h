#pragma once
// The start-up sequence of the running application.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "appctx/app.h"
#include "core/config.h"

namespace tv::app {

// What the running application owns for the rest of the process.
struct Started {
  std::unique_ptr<Runtime> runtime;
  std::unique_ptr<Core> core;
  std::unique_ptr<App> app;
};

// Writes one line per step when TOLLVANE_TRACE is set.
using Trace = std::function<void(const std::string& line)>;
Trace env_trace();

// The team relay setting that still holds the old default address gets the current one.
bool migrate_relay(Config& config);

// Runs every start-up step in its fixed order. `handle` carries the window's event sink;
// `shell` may be a fake. Steps of parts not built yet are skipped in their place.
Result<Started> setup_app(shell::Shell* shell, const std::filesystem::path& data_dir, AppHandle handle,
                          const Trace& trace);

// The start-up notice thread: after 5 s tells the user about a settings file set aside.
void show_startup_notice(App& app);

}  // namespace tv::app
