#pragma once
// Request analysis: what the card of a permission request shows, worked out from the tool
// name, the tool input, the permission suggestions and the session's folder. Every function
// is pure (no lock, no I/O) and never throws. Lengths count Unicode characters; a text that is
// counted or cut comes out with each invalid UTF-8 sequence replaced by U+FFFD.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/adventurer.h"
#include "core/tool_text.h"

namespace tv::gate {

using Json = nlohmann::ordered_json;

using tv::kSummaryLimit;
using tv::squash_text;
using tv::tool_summary;
inline constexpr std::size_t kAlwaysLabelLimit = 120;

// "mcp__server__tool" as "server·tool"; any other name unchanged.
std::string split_mcp_tool(std::string_view name);

// The label of the rule an "always" answer would save; none without a usable suggestion.
std::optional<std::string> suggestion_label(const Json& suggestions);

// The risk labels of a request, in their fixed order.
std::vector<std::string> classify_risks(std::string_view tool, const Json& input, std::string_view cwd);

// True when a label is one that withholds the "always" recommendation.
bool has_grave_risk(const std::vector<std::string>& risks);

// The description rows of the request card.
std::vector<DetailItem> describe_request(std::string_view tool, const Json& input);

// The first `n` characters, with no mark added.
std::string first_chars(std::string_view text, std::size_t n);

// Within `limit` characters the text stays whole; otherwise its first `limit` characters and
// "\n… ({n}자 더 있음)" with the number left out.
std::string clip_text(std::string_view text, std::size_t limit);

}  // namespace tv::gate
