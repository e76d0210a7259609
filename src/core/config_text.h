#pragma once
// The exact pretty text of config.json: two-space indent, keys in file order, shortest decimals.
#include <string>

#include "core/config.h"

namespace tv {

// The exact text save_config writes.
std::string config_to_text(const Config& config);

}  // namespace tv
