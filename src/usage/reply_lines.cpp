#include "usage/reply_lines.h"

#include <string.h>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <algorithm>
#include <cstring>
#include <string>

#include "usage/line_seam.h"

namespace tv::usage {
namespace {

constexpr std::size_t kMinLine = 21;  // with its line feed
constexpr std::string_view kUsage = "\"usage\"";
constexpr std::string_view kAssistant = "\"assistant\"";

// Where the word may first lie from `i` on, tried place by place.
std::size_t find_word_from(std::string_view text, std::string_view word, std::size_t a, std::size_t i) {
  const std::size_t n = word.size();
  const char* p = text.data();
  for (const std::size_t last = text.size() - n; i <= last; ++i) {
    if (p[i + a] == word[a] && std::memcmp(p + i, word.data(), n) == 0) return i;
  }
  return std::string_view::npos;
}

#if defined(__x86_64__)
// As below, thirty-two places at a time, on processors that have AVX2.
__attribute__((target("avx2"))) std::size_t find_word_avx2(std::string_view text, std::string_view word,
                                                            std::size_t a, std::size_t b) {
  const std::size_t n = word.size();
  const char* p = text.data();
  const std::size_t last = text.size() - n;
  const __m256i want_a = _mm256_set1_epi8(word[a]);
  const __m256i want_b = _mm256_set1_epi8(word[b]);
  std::size_t i = 0;
  for (; i + 31 <= last; i += 32) {
    __m256i at_a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + a));
    __m256i at_b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + b));
    auto places = static_cast<unsigned>(
        _mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(at_a, want_a), _mm256_cmpeq_epi8(at_b, want_b))));
    for (; places != 0; places &= places - 1) {
      const std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(places));
      if (std::memcmp(p + at, word.data(), n) == 0) return at;
    }
  }
  return find_word_from(text, word, a, i);
}

bool has_avx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}
const bool kHasAvx2 = has_avx2();
#endif

// Where the word first lies in the text, or npos. Many places are tried at a time by two of
// the word's bytes, `a` and `b`, chosen to rarely meet in that order in text and JSON, so few
// places are compared in full: most lines are long and hold neither word.
std::size_t find_word(std::string_view text, std::string_view word, std::size_t a, std::size_t b) {
  const std::size_t n = word.size();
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
    // The furthest byte loaded is i + b + 15 <= last + b, inside the text as b < n.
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
  return find_word_from(text, word, a, i);
}

bool holds(std::string_view text, std::string_view word, std::size_t a, std::size_t b) {
  return find_word(text, word, a, b) != std::string_view::npos;
}

bool long_enough(std::string_view line) { return line.size() + 1 >= kMinLine; }

}  // namespace

bool may_be_reply(std::string_view line) {
  return long_enough(line) && holds(line, kUsage, 1, 4) && holds(line, kAssistant, 1, 9);
}

ReplyLines::ReplyLines(std::size_t maxLine, std::size_t block)
    : maxLine_(maxLine), block_(std::clamp<std::size_t>(block, 1, maxLine + 1)) {}

void ReplyLines::allocate(std::size_t size) {
  buffer_ = std::make_unique<char[]>(size + kLinePadding);
  size_ = size;
}

void ReplyLines::search(std::size_t end, const std::function<void(std::string_view)>& take) const {
  const char* text = buffer_.get();
  std::size_t at = 0;
  while (at < end) {
    std::size_t hit = find_word(std::string_view(text + at, end - at), kUsage, 1, 4);
    if (hit == std::string_view::npos) return;
    hit += at;
    const void* before = ::memrchr(text + at, '\n', hit - at);
    const std::size_t begin = before ? static_cast<std::size_t>(static_cast<const char*>(before) - text) + 1 : at;
    // The searched part ends with a line feed, so the line's own lies within it.
    const auto* feed = static_cast<const char*>(std::memchr(text + hit, '\n', end - hit));
    const std::size_t stop = static_cast<std::size_t>(feed - text);
    std::string_view line(text + begin, stop - begin);
    if (long_enough(line) && holds(line, kAssistant, 1, 9)) take(line);
    at = stop + 1;
  }
}

Result<std::uint64_t> ReplyLines::read(chat::LogStream& stream, std::uint64_t start,
                                       const std::function<void(std::string_view)>& take) {
  if (!buffer_) allocate(block_);
  std::uint64_t base = start;  // the offset of the buffer's first byte
  std::uint64_t consumed = start;
  std::size_t held = 0;   // the start of an unfinished line, at the front of the buffer
  bool passing = false;   // inside a line longer than the limit: its bytes are dropped
  while (true) {
    if (held == size_) {
      if (size_ <= maxLine_) {
        auto grown = std::make_unique<char[]>(std::min(size_ * 2, maxLine_ + 1) + kLinePadding);
        std::memcpy(grown.get(), buffer_.get(), held);
        size_ = std::min(size_ * 2, maxLine_ + 1);
        buffer_ = std::move(grown);
      } else {
        passing = true;
        base += held;
        held = 0;
      }
    }
    auto got = stream.read(buffer_.get() + held, size_ - held);
    if (!got) return Error{got.error()};
    if (*got == 0) break;
    char* data = buffer_.get();
    std::size_t from = held;  // where this read's bytes begin
    std::size_t end = held + *got;
    if (passing) {
      const auto* feed = static_cast<const char*>(std::memchr(data, '\n', end));
      if (feed == nullptr) {
        base += end;
        held = 0;
        continue;
      }
      const std::size_t after = static_cast<std::size_t>(feed - data) + 1;
      passing = false;
      base += after;
      consumed = base;
      end -= after;
      std::memmove(data, data + after, end);
      from = 0;
    }
    const void* last_feed = ::memrchr(data + from, '\n', end - from);
    if (last_feed == nullptr) {
      held = end;
      continue;
    }
    const std::size_t whole = static_cast<std::size_t>(static_cast<const char*>(last_feed) - data) + 1;
    search(whole, take);
    base += whole;
    consumed = base;
    held = end - whole;
    std::memmove(data, data + whole, held);
  }
  if (size_ != block_) allocate(block_);
  return consumed;
}

}  // namespace tv::usage
