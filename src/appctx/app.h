#pragma once
// The application handle that command handlers, the hook server and background work share.
#include <functional>
#include <memory>

#include "appctx/runtime.h"
#include "core/app_handle.h"
#include "core/core.h"

namespace tv::shell {
class Shell;
}

namespace tv::app {

struct App {
  Core& core;
  AppHandle handle;           // emits events to the window, refreshes the tray
  Runtime& runtime;           // tasks and the blocking pool
  shell::Shell* shell = nullptr;  // the window shell; none in command-line use
};

void spawn_blocking(App& app, std::function<void()> work);

}  // namespace tv::app
