#pragma once
// The one-line summary of a tool call, shared by the request queue and the transcript readers.
// Lengths count Unicode characters; invalid UTF-8 comes out as U+FFFD.
#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tv {

inline constexpr std::size_t kSummaryLimit = 240;

// White-space runs collapsed to one space, ends trimmed; cut to `limit` characters plus "…".
std::string squash_text(std::string_view text, std::size_t limit);

// The one-line summary of a tool call, at most 240 characters plus "…".
std::string tool_summary(std::string_view tool, const nlohmann::ordered_json& input);

}  // namespace tv
