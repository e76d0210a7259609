#pragma once
// The loopback hook server: GET /health and POST /brisquarn/{agent}/{token} on 127.0.0.1.
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace tv::app {
struct App;
}

namespace tv::gate {

// Connections that have not yet sent a whole request header, at most; one more makes the
// oldest of them close. With the 256 waiting calls this keeps the server within a limit of
// 1,024 descriptors, the app's own files included.
inline constexpr std::size_t kHeaderWaitCap = 256;
// How long a connection may take to send a whole header; a loopback caller sends it at once.
inline constexpr std::chrono::milliseconds kHeaderWait{5000};

struct ServerLimits {
  std::size_t headerWaitCap = kHeaderWaitCap;
  std::chrono::milliseconds headerWait = kHeaderWait;
};

// Spawns the server task on the runtime and returns at once. The task binds 127.0.0.1, trying
// `port` 12 times half a second apart and then the 19 ports after it; it reports with
// quarn://server-moved, quarn://server-ok or quarn://server-error and keeps the failure text in
// Core::serverError (cleared once it listens). A move saves the new port in config.json.
// `app` must outlive the runtime's work.
void start_hook_server(app::App& app, std::uint16_t port, ServerLimits limits = {});

}  // namespace tv::gate
