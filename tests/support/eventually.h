#pragma once
// Waiting on state that other threads or processes move: the condition is looked at again every
// few milliseconds until it holds, or false once a generous limit has passed.
#include <chrono>
#include <thread>

namespace tv::test {

// The limit of a wait on state: only a hang reaches it, however busy the machine is.
inline constexpr std::chrono::seconds kHangLimit{90};

template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = kHangLimit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace tv::test
