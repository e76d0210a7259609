#pragma once
// The asset provider over the embedded table, and how the app origin serves it.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ui/asset_table.h"

namespace tv::ui {

class AssetProvider {
 public:
  explicit AssetProvider(const EmbeddedAssets& table) : table_(table) {}

  // The file's plain bytes, decompressed on every call; nothing when the key is absent or its
  // stream does not decompress.
  std::optional<std::string> get(std::string_view key) const;
  // Every (key, compressed value) pair in table order.
  std::span<const AssetFile> list() const { return table_.files; }
  // Every script hash of the table, then the page's own inline-script hashes.
  std::vector<std::string_view> page_hashes(std::string_view page_key) const;

 private:
  const EmbeddedAssets& table_;
};

struct AssetResponse {
  std::string bytes;
  std::string content_type;
  std::optional<std::string> csp;  // Content-Security-Policy header, for pages only
};

// Answers a request path of the app origin. Any path that names no file gets the page; nothing
// only when the table has no page either.
std::optional<AssetResponse> serve_asset(const AssetProvider& assets, std::string_view path);

// The policy with the hashes placed right after 'self' in script-src ('self' is added first
// where the directive lacks it).
std::string policy_with_script_hashes(std::string_view policy,
                                      std::span<const std::string_view> hashes);

}  // namespace tv::ui
