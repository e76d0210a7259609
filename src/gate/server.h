#pragma once
// The loopback hook server: GET /health and POST /brisquarn/{agent}/{token} on 127.0.0.1.
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace tv::app {
struct App;
}

namespace tv::gate {

// Connections that have not yet sent a whole request header: past this many, one more makes
// the oldest close once it has waited `kHeaderGrace`. A burst of real calls on a busy PC is
// read in that time; a caller that holds a connection open without its header is not.
inline constexpr std::size_t kHeaderWaitCap = 256;
// The grace gives way past twice the cap: with the 256 waiting calls this keeps the server
// within a limit of 1,024 descriptors, the app's own files included.
inline constexpr std::size_t kHeaderWaitCeiling = 2 * kHeaderWaitCap;
inline constexpr std::chrono::milliseconds kHeaderGrace{1000};
// How long a connection may take to send a whole header; a loopback caller sends it at once.
inline constexpr std::chrono::milliseconds kHeaderWait{5000};

struct ServerLimits {
  std::size_t headerWaitCap = kHeaderWaitCap;
  std::size_t headerWaitCeiling = kHeaderWaitCeiling;
  std::chrono::milliseconds headerGrace = kHeaderGrace;
  std::chrono::milliseconds headerWait = kHeaderWait;
};

// Spawns the server task on the runtime and returns at once. The task binds 127.0.0.1, trying
// `port` 12 times half a second apart and then the 19 ports after it; it reports with
// quarn://server-moved, quarn://server-ok or quarn://server-error and keeps the failure text in
// Core::serverError (cleared once it listens). A move saves the new port in config.json.
// `app` must outlive the runtime's work.
void start_hook_server(app::App& app, std::uint16_t port, ServerLimits limits = {});

}  // namespace tv::gate
