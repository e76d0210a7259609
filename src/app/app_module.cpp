/*
 * Hands the process's arguments to the main function of a separately loaded module and passes its
 * exit code back.
 */
#include "app/app_module.h"

#include <cstdio>

#include "platform/platform.h"

namespace tv::app {

int run_app_module(int argc, char** argv) {
  using MainFn = int (*)(int, char**);
  auto entry = platform::sibling_module_entry(kAppModuleFile, "tollvane_app", kAppModuleApiVersion, "앱", "main");
  if (!entry) {
    std::fprintf(stderr, "톨바네 앱 모듈을 불러오지 못했어요: %s\n", entry.error().c_str());
    return 1;
  }
  // The cast is valid only while the module's main keeps the signature of MainFn.
  return reinterpret_cast<MainFn>(*entry)(argc, argv);
}

}  // namespace tv::app
