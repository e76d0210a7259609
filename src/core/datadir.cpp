/*
 * Picks the data folder from one ordered list of candidates, which both lookups share so that they
 * agree on the places. One lookup creates folders, the other only looks.
 */
#include "core/datadir.h"

#include <array>

#include "platform/platform.h"

namespace tv {
namespace {

// The data home first, then the per-user runtime folder; relative bases do not count.
std::array<std::optional<std::filesystem::path>, 2> data_dir_candidates() {
  std::array<std::optional<std::filesystem::path>, 2> dirs{platform::data_home(), std::nullopt};
  if (auto runtime = platform::env("XDG_RUNTIME_DIR")) dirs[1] = std::filesystem::path(*runtime);
  for (auto& dir : dirs) {
    if (dir && dir->is_absolute()) {
      *dir /= kIdentifier;
    } else {
      dir.reset();
    }
  }
  return dirs;
}

}  // namespace

Result<std::filesystem::path> resolve_data_dir() {
  for (const auto& dir : data_dir_candidates()) {
    // A candidate that cannot be made private is passed over for the next one.
    if (dir && platform::make_private_dir(*dir).ok()) return *dir;
  }
  return platform::make_unique_temp_dir(kIdentifier);
}

std::optional<std::filesystem::path> existing_data_dir() {
  for (const auto& dir : data_dir_candidates()) {
    // A temporary folder from resolve_data_dir is not among the candidates, so it is not found
    // here.
    if (dir && platform::is_dir(*dir)) return dir;
  }
  return std::nullopt;
}

}  // namespace tv
