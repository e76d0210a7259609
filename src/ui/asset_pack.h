#pragma once
// Turns the built web UI folder into the embedded asset table: compresses every file, hashes the
// scripts and chooses the perfect hashes; then writes the table out as C++ source.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "ui/phf.h"

namespace tv::ui {

struct PackedFile {
  std::string key;
  std::string brotli;
};

struct PackedPage {
  std::string key;
  std::vector<std::string> inline_hashes;
};

struct AssetPack {
  std::uint64_t seed = 0;
  std::vector<Displacement> displacements;
  std::vector<PackedFile> files;           // in slot order
  std::vector<std::string> script_hashes;  // ascending
  std::uint64_t page_seed = 0;
  std::vector<Displacement> page_displacements;
  std::vector<PackedPage> pages;  // in slot order
};

// "'sha256-<base64 of the SHA-256 digest>'", the form a policy names a script by.
Result<std::string> csp_hash(std::string_view bytes);

// The texts of the page's <script> elements without a src attribute, line ends as the browser
// sees them ("\r\n" and "\r" read as "\n").
std::vector<std::string> inline_scripts(std::string_view html);

// Fails when the folder has no index.html, a file cannot be read or compressed, or no perfect
// hash is found.
Result<AssetPack> pack_assets(const std::filesystem::path& dist);

// A C++ source that defines embedded_assets() with the pack's data.
std::string table_source(const AssetPack& pack);

}  // namespace tv::ui
