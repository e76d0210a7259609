#pragma once
// The model price tables, in US dollars per million tokens, compiled in. A model no row
// matches has no price: its replies are counted among the unknown models instead.
#include <cstdint>
#include <optional>
#include <string_view>

namespace tv::usage {

struct ClaudeTokens {
  std::uint64_t input = 0;
  std::uint64_t cache_write_5m = 0;
  std::uint64_t cache_write_1h = 0;
  std::uint64_t cache_read = 0;
  std::uint64_t output = 0;
  bool fast = false;  // "speed": "fast"
  bool us = false;    // "inference_geo": "us"
};

struct CodexTokens {
  std::uint64_t input = 0;
  std::uint64_t cached_input = 0;  // the part of input served from the cache
  std::uint64_t output = 0;
};

// First prefix of the Claude table the identifier begins with, case-sensitive; the longer
// prefixes come first, so the longest one wins.
std::optional<double> price_of_model(std::string_view model, const ClaudeTokens& tokens);
// Longest Codex prefix of the identifier in lower case.
std::optional<double> price_codex(std::string_view model, const CodexTokens& tokens);

}  // namespace tv::usage
