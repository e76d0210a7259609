#pragma once
// The application handle that command handlers, the hook server and background work share.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <typeindex>

#include "appctx/runtime.h"
#include "core/app_handle.h"
#include "core/core.h"

namespace tv::shell {
class Shell;
}

namespace tv::app {

// What a subsystem keeps for the app's whole life (throttles, caches, the away state, …), one
// object per type, made on first use. It goes with the app, after the runtime has stopped, so
// no background job outlives it.
class AppStates {
 public:
  template <class T, class Make>
  T& get(Make make) {
    std::lock_guard lock(mutex_);
    std::shared_ptr<void>& slot = slots_[std::type_index(typeid(T))];
    if (!slot) slot = std::shared_ptr<T>(make());
    return *static_cast<T*>(slot.get());
  }

 private:
  std::mutex mutex_;
  std::map<std::type_index, std::shared_ptr<void>> slots_;
};

struct App {
  Core& core;
  AppHandle handle;           // emits events to the window, refreshes the tray
  Runtime& runtime;           // tasks, timers and the blocking pool
  shell::Shell* shell = nullptr;  // the window shell; none in command-line use
  std::unique_ptr<AppStates> states = std::make_unique<AppStates>();
};

void spawn_blocking(App& app, std::function<void()> work);

}  // namespace tv::app
