#pragma once
#include <filesystem>
#include <optional>

#include "platform/result.h"

namespace tv {

inline constexpr const char* kIdentifier = "com.ostrel.brisquarn";

// The one resolver of the data folder, for the app and the settings modes.
// $XDG_DATA_HOME/<identifier> (or ~/.local/share/<identifier>); without a usable home the
// per-user runtime folder; last a fresh private folder under the temporary folder.
// The folder exists with mode 0700 when this returns.
Result<std::filesystem::path> resolve_data_dir();

// The data folder as the forwarding modes look for it: the first of the same places that
// already is a folder. Nothing is created; none when the app has no folder they could find.
std::optional<std::filesystem::path> existing_data_dir();

}  // namespace tv
