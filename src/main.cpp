#include <cstdio>

#include "core/datadir.h"

int main() {
  auto dir = tv::resolve_data_dir();
  if (!dir) {
    std::fprintf(stderr, "%s\n", dir.error().c_str());
    return 1;
  }
  std::printf("%s\n", dir->c_str());
  return 0;
}
