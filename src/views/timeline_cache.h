#pragma once
// timeline-cache.json: the transcript index between runs, read strictly and written whole.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/result.h"
#include "views/index.h"

namespace tv::views {

inline constexpr std::uint32_t kCacheVersion = 3;
inline constexpr std::string_view kCacheName = "timeline-cache.json";

using IndexFiles = std::unordered_map<std::string, FileIdx>;

// {"version":3,"files":{...}} without white space; keys in the records' order.
std::string cache_text(const IndexFiles& files);
// The files of an accepted cache; none for any fault (syntax, a repeated key, a missing
// required key, a wrong type, another version).
std::optional<IndexFiles> parse_cache(std::string_view text);
// The cache at `path`; none when it is missing, unreadable or rejected.
std::optional<IndexFiles> load_cache(const std::filesystem::path& path);
// Written through timeline-cache.json.tmp and moved over, readable by the user only.
Status save_cache(const std::filesystem::path& path, const IndexFiles& files);

}  // namespace tv::views
