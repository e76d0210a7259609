#pragma once
// The embedded web UI: every built file, Brotli-compressed, behind a perfect hash over its key.
#include <cstdint>
#include <span>
#include <string_view>

#include "ui/phf.h"

namespace tv::ui {

struct AssetFile {
  std::string_view key;  // "/index.html" or "/assets/<name>"
  std::span<const unsigned char> brotli;
};

struct PageScripts {
  std::string_view key;
  std::span<const std::string_view> inline_hashes;  // "'sha256-<base64>'" of each inline script
};

struct EmbeddedAssets {
  std::uint64_t seed = 0;
  std::span<const Displacement> displacements;
  std::span<const AssetFile> files;                 // in the order the perfect hash gives
  std::span<const std::string_view> script_hashes;  // one per .js file, ascending
  std::uint64_t page_seed = 0;
  std::span<const Displacement> page_displacements;
  std::span<const PageScripts> pages;
};

// The table generated from the built web UI at build time.
const EmbeddedAssets& embedded_assets();

}  // namespace tv::ui
