#pragma once
// A search for one short word in long texts that mostly do not hold it.
#include <cstddef>
#include <string_view>

namespace tv {

// Where the word first lies in the text, or npos. Many places are tried at a time by two of the
// word's bytes, `a` and `b` (pick two that rarely meet in that order in text and JSON), and the
// whole word is compared only where both match.
std::size_t find_word(std::string_view text, std::string_view word, std::size_t a, std::size_t b);

inline bool holds_word(std::string_view text, std::string_view word, std::size_t a, std::size_t b) {
  return find_word(text, word, a, b) != std::string_view::npos;
}

}  // namespace tv
