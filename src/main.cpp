/*
 * Runs the forwarder first and the app module only when it declines.
 */
#include "app/app_module.h"
#include "app/forward.h"

int main(int argc, char** argv) {
  if (auto code = tv::app::run_forwarder(argc, argv)) return *code;
  return tv::app::run_app_module(argc, argv);
}
