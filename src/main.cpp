#include "app/cli.h"
#include "app/run_app.h"

int main(int argc, char** argv) {
  if (auto code = tv::app::run_cli(argc, argv)) return *code;
  return tv::app::run_app();
}
