/*
 * Finds the first place of a word by testing two of its bytes at many starting places at once,
 * then comparing the whole word where both match. find_word settles the empty and too short cases,
 * then takes the 32-wide loop if the processor has AVX2, or else the 16-wide one where SSE2 is
 * built in. The loops run left to right and leave the remaining places to find_word_from, so each
 * path gives the lowest match. The indexes a and b must lie inside the word; nothing checks them.
 */
#include "core/word_search.h"

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <cstring>

namespace tv {
namespace {

// Where the word may first lie from `i` on, tried place by place.
std::size_t find_word_from(std::string_view text, std::string_view word, std::size_t a, std::size_t i) {
  const std::size_t n = word.size();
  const char* p = text.data();
  // Needs a text at least as long as the word, or the unsigned subtraction wraps. If i is already
  // past the last place, the result is npos.
  for (const std::size_t last = text.size() - n; i <= last; ++i) {
    if (p[i + a] == word[a] && std::memcmp(p + i, word.data(), n) == 0) return i;
  }
  return std::string_view::npos;
}

#if defined(__x86_64__)
// Thirty-two places at a time, on processors that have AVX2.
__attribute__((target("avx2"))) std::size_t find_word_avx2(std::string_view text, std::string_view word,
                                                            std::size_t a, std::size_t b) {
  const std::size_t n = word.size();
  const char* p = text.data();
  const std::size_t last = text.size() - n;
  const __m256i want_a = _mm256_set1_epi8(word[a]);
  const __m256i want_b = _mm256_set1_epi8(word[b]);
  std::size_t i = 0;
  // All 32 places must be allowed starts, which also keeps both loads inside the text. With 100
  // bytes and a word of 5, last is 95 and blocks start at 0, 32 and 64.
  for (; i + 31 <= last; i += 32) {
    __m256i at_a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + a));
    __m256i at_b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + b));
    auto places = static_cast<unsigned>(
        _mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(at_a, want_a), _mm256_cmpeq_epi8(at_b, want_b))));
    // Bit k stands for place i + k. Taking the lowest bit first gives the leftmost match, and
    // places - 1 clears it: 10100 becomes 10000.
    for (; places != 0; places &= places - 1) {
      const std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(places));
      if (std::memcmp(p + at, word.data(), n) == 0) return at;
    }
  }
  return find_word_from(text, word, a, i);
}

bool has_avx2() {
  // Needed before the query, since this runs during static initialisation, when the processor data
  // may not be filled in yet.
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}
// Zero until its initialiser has run, so an earlier search simply takes the other path.
const bool kHasAvx2 = has_avx2();
#endif

}  // namespace

std::size_t find_word(std::string_view text, std::string_view word, std::size_t a, std::size_t b) {
  const std::size_t n = word.size();
  // Must come before word[a] is read, as an empty word has no bytes.
  if (n == 0) return 0;
  if (text.size() < n) return std::string_view::npos;
#if defined(__x86_64__)
  if (kHasAvx2) return find_word_avx2(text, word, a, b);
#endif
  std::size_t i = 0;
#if defined(__SSE2__)
  const char* p = text.data();
  const std::size_t last = text.size() - n;  // the last place the word may start
  const __m128i want_a = _mm_set1_epi8(word[a]);
  const __m128i want_b = _mm_set1_epi8(word[b]);
  for (; i + 15 <= last; i += 16) {
    // The furthest byte loaded is i + max(a, b) + 15 <= last + n - 1, inside the text.
    __m128i at_a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + a));
    __m128i at_b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + b));
    auto places = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(at_a, want_a), _mm_cmpeq_epi8(at_b, want_b))));
    for (; places != 0; places &= places - 1) {
      const std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(places));
      if (std::memcmp(p + at, word.data(), n) == 0) return at;
    }
  }
#endif
  // Scans fewer than 16 leftover places, or the whole text from 0 when no wide loop was built.
  return find_word_from(text, word, a, i);
}

}  // namespace tv
