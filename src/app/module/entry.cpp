// The entry points of the application module.
#include "app/app_module.h"
#include "app/cli.h"
#include "app/run_app.h"

extern "C" int tollvane_app_api_version() { return tv::app::kAppModuleApiVersion; }

extern "C" int tollvane_app_main(int argc, char** argv) {
  if (auto code = tv::app::run_cli(argc, argv)) return *code;
  return tv::app::run_app();
}
