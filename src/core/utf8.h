#pragma once
// Reading and writing UTF-8 one character at a time, the Unicode White_Space property and letters.
#include <cstddef>
#include <string>
#include <string_view>

namespace tv {

// One character at a position: its code point when valid, and the bytes it spans. An invalid
// sequence spans its longest prefix that could still have begun a character (at least one byte).
struct Utf8Char {
  char32_t code = 0;
  std::size_t size = 1;
  bool valid = false;
};

enum class Utf8Check {
  strict,  // well-formed UTF-8 only: no overlong forms, surrogates or code points past U+10FFFF
  shape,   // only the lead byte's length and the continuation bytes are checked
};

// The character at `pos` (which must be inside the text).
Utf8Char decode_utf8(std::string_view text, std::size_t pos, Utf8Check check = Utf8Check::strict);
// The code point's UTF-8 bytes appended to `out`; the caller passes a code point of U+10FFFF at most.
void append_utf8(std::string& out, char32_t code);
// Whether the whole text is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);
// The Unicode White_Space property.
bool is_white_space(char32_t c);
// A Unicode letter (general category L*) or decimal digit (Nd).
bool is_letter_or_digit(char32_t c);

}  // namespace tv
