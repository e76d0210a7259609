/*
 * Decodes, checks and writes UTF-8 without keeping any state. decode_utf8 takes the length from
 * the lead byte, then tests the following bytes one by one; is_valid_utf8 repeats it across a
 * text. Even an invalid result spans at least one byte, so a loop that adds the size keeps moving
 * forward.
 */
#include "core/utf8.h"

#include <utility>

namespace tv {
namespace {

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The allowed range of the second byte after a lead byte, which rules out overlong forms,
// surrogates and code points above U+10FFFF.
std::pair<unsigned char, unsigned char> second_byte_range(unsigned char lead) {
  switch (lead) {
    case 0xE0: return {0xA0, 0xBF};
    case 0xED: return {0x80, 0x9F};
    case 0xF0: return {0x90, 0xBF};
    case 0xF4: return {0x80, 0x8F};
    default: return {0x80, 0xBF};
  }
}

// Zero marks a byte that cannot begin a character: a continuation byte, C0 and C1 (overlong forms
// only), or F5 and above.
std::size_t strict_size(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// Tested from the highest bound down, so each line needs only a lower one. F8 to FF also count as
// four bytes here.
std::size_t shape_size(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 0;
}

}  // namespace

Utf8Char decode_utf8(std::string_view text, std::size_t pos, Utf8Check check) {
  auto lead = static_cast<unsigned char>(text[pos]);
  bool strict = check == Utf8Check::strict;
  std::size_t size = strict ? strict_size(lead) : shape_size(lead);
  if (size == 0) return {};
  if (size == 1) return {lead, 1, true};
  // Keeps the lead byte's payload bits: for size 3 the mask is 0xFF >> 4 = 0x0F, so E2 gives 2.
  char32_t code = lead & (0xFFu >> (size + 1));
  auto [low, high] = strict ? second_byte_range(lead) : std::pair<unsigned char, unsigned char>{0x80, 0xBF};
  for (std::size_t i = 1; i < size; ++i) {
    if (pos + i >= text.size()) return {0, i, false};
    auto byte = static_cast<unsigned char>(text[pos + i]);
    bool fits = i == 1 ? byte >= low && byte <= high : is_continuation(byte);
    // The unfitting byte is left out of the size, so it is read next as a possible lead: E2 41
    // gives one invalid byte, then "A".
    if (!fits) return {0, i, false};
    // Each byte adds six bits: E2 80 A6 goes 0x2, 0x80, 0x2026.
    code = (code << 6) | (byte & 0x3Fu);
  }
  return {code, size, true};
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      ++pos;
      continue;
    }
    Utf8Char c = decode_utf8(text, pos);
    if (!c.valid) return false;
    pos += c.size;
  }
  return true;
}

void append_utf8(std::string& out, char32_t c) {
  auto byte = [&](char32_t v) { out += static_cast<char>(v); };
  if (c < 0x80) {
    byte(c);
  } else if (c < 0x800) {
    byte(0xC0 | (c >> 6));
    byte(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    byte(0xE0 | (c >> 12));
    byte(0x80 | ((c >> 6) & 0x3F));
    byte(0x80 | (c & 0x3F));
  } else {
    byte(0xF0 | (c >> 18));
    byte(0x80 | ((c >> 12) & 0x3F));
    byte(0x80 | ((c >> 6) & 0x3F));
    byte(0x80 | (c & 0x3F));
  }
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

}  // namespace tv
