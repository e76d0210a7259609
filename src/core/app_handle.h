#pragma once
// What the shared state needs of the running application. The window shell fills the members
// when it starts; a member left empty is skipped.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/adventurer.h"

namespace tv {

struct AppHandle {
  // Sends an event with its JSON payload text to every window; failures are the shell's.
  std::function<void(const std::string& event, const std::string& payload)> emit;
  // Refreshes the tray's tooltip and picture from a copy of the session list; a refresh with a
  // lower broadcast number than the one shown is dropped by the tray.
  std::function<void(std::vector<Adventurer> sessions, std::uint64_t broadcast)> refresh_tray;
  // Runs the work once the delay has passed, on the app's runtime. Without it every change of
  // the session list is sent at once; with it bursts are sent at most once per interval.
  std::function<void(std::chrono::milliseconds delay, std::function<void()> work)> later;
};

// Sends the event when a window is there to take it.
inline void emit_event(const AppHandle& handle, std::string_view event, const std::string& payload) {
  if (handle.emit) handle.emit(std::string(event), payload);
}

}  // namespace tv
