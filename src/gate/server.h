#pragma once
// The loopback hook server: GET /health and POST /brisquarn/{agent}/{token} on 127.0.0.1.
#include <cstdint>

namespace tv::app {
struct App;
}

namespace tv::gate {

// Spawns the server task on the runtime and returns at once. The task binds 127.0.0.1, trying
// `port` 12 times half a second apart and then the 19 ports after it; it reports with
// quarn://server-moved, quarn://server-ok or quarn://server-error and keeps the failure text in
// Core::serverError (cleared once it listens). A move saves the new port in config.json.
// `app` must outlive the runtime's work.
void start_hook_server(app::App& app, std::uint16_t port);

}  // namespace tv::gate
