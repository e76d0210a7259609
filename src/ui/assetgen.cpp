// Build tool: writes the embedded asset table of the built web UI as a C++ source.
// Usage: tollvane-assetgen <dist folder> <output .cpp>
#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/platform.h"
#include "ui/asset_pack.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: tollvane-assetgen <dist folder> <output .cpp>\n");
    return 2;
  }
  auto pack = tv::ui::pack_assets(argv[1]);
  if (!pack) {
    std::fprintf(stderr, "tollvane-assetgen: %s\n", pack.error().c_str());
    return 1;
  }
  const std::filesystem::path out = argv[2];
  std::filesystem::path tmp = out;
  tmp += ".tmp";
  auto written = tv::platform::write_file_atomic(out, tmp, tv::ui::table_source(*pack));
  if (!written) {
    std::fprintf(stderr, "tollvane-assetgen: %s\n", written.error().c_str());
    return 1;
  }
  return 0;
}
