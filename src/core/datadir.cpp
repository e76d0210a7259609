#include "core/datadir.h"

#include <optional>

#include "platform/platform.h"

namespace tv {

Result<std::filesystem::path> resolve_data_dir() {
  std::optional<std::filesystem::path> bases[] = {platform::data_home(), std::nullopt};
  if (auto runtime = platform::env("XDG_RUNTIME_DIR")) bases[1] = std::filesystem::path(*runtime);
  for (const auto& base : bases) {
    if (!base || !base->is_absolute()) continue;
    auto dir = *base / kIdentifier;
    if (platform::make_private_dir(dir).ok()) return dir;
  }
  return platform::make_unique_temp_dir(kIdentifier);
}

}  // namespace tv
