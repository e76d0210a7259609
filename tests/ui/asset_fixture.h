#pragma once
// Test helpers: built web UI folders in a temporary place, and an EmbeddedAssets view over a
// pack made from one, so fixtures go through the same provider as the generated table.
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "ui/asset_pack.h"
#include "ui/asset_table.h"

namespace tv::ui::testing {

class DistFolder {
 public:
  DistFolder() {
    auto dir = platform::make_unique_temp_dir("tollvane-dist-");
    EXPECT_TRUE(dir) << dir.error();
    if (dir) root_ = *dir;
  }
  ~DistFolder() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  DistFolder(const DistFolder&) = delete;
  DistFolder& operator=(const DistFolder&) = delete;

  // `relative` without a leading "/".
  void write(const std::string& relative, std::string_view bytes) {
    const std::filesystem::path path = root_ / relative;
    std::filesystem::create_directories(path.parent_path());
    std::filesystem::path tmp = path;
    tmp += ".part";
    ASSERT_TRUE(platform::write_file_atomic(path, tmp, bytes));
    files_[relative] = std::string(bytes);
  }

  const std::filesystem::path& root() const { return root_; }
  const std::map<std::string, std::string>& files() const { return files_; }

 private:
  std::filesystem::path root_;
  std::map<std::string, std::string> files_;
};

// Packs the files, given by key, through a temporary folder.
inline AssetPack pack_of(const std::vector<std::pair<std::string, std::string>>& files) {
  DistFolder dist;
  for (const auto& [key, bytes] : files) dist.write(key.substr(1), bytes);
  auto pack = pack_assets(dist.root());
  EXPECT_TRUE(pack) << pack.error();
  return pack ? std::move(*pack) : AssetPack{};
}

class PackView {
 public:
  explicit PackView(const AssetPack& pack) {
    for (const auto& file : pack.files) {
      files_.push_back(
          {file.key,
           {reinterpret_cast<const unsigned char*>(file.brotli.data()), file.brotli.size()}});
    }
    script_hashes_.assign(pack.script_hashes.begin(), pack.script_hashes.end());
    for (const auto& page : pack.pages) {
      auto& hashes =
          page_hashes_.emplace_back(page.inline_hashes.begin(), page.inline_hashes.end());
      pages_.push_back({page.key, hashes});
    }
    table_ = {pack.seed,      pack.displacements,      files_, script_hashes_,
              pack.page_seed, pack.page_displacements, pages_};
  }
  PackView(const PackView&) = delete;
  PackView& operator=(const PackView&) = delete;

  const EmbeddedAssets& table() const { return table_; }

 private:
  std::vector<AssetFile> files_;
  std::vector<std::string_view> script_hashes_;
  std::deque<std::vector<std::string_view>> page_hashes_;
  std::vector<PageScripts> pages_;
  EmbeddedAssets table_;
};

// The window size a Brotli stream declares in its first bits (0 for the sizes not used here).
inline int brotli_window_bits(std::span<const unsigned char> stream) {
  if (stream.empty()) return 0;
  if ((stream[0] & 1) == 0) return 16;
  const int n = (stream[0] >> 1) & 7;
  return n != 0 ? 17 + n : 0;
}

}  // namespace tv::ui::testing
