/*
 * Runs the UTF-8 decoder over a table of byte strings and feeds the encoder's output back through
 * it. Each row names one of two checks: strict refuses overlong forms, surrogates and values past
 * U+10FFFF, while shape accepts a well-formed byte pattern and returns the value it spells.
 */
#include "core/utf8.h"

#include <gtest/gtest.h>

namespace tv {
namespace {

// The expected triple is code, size and validity. A refused sequence still has a size, the number
// of bytes it spans, and its code is 0.
struct DecodeCase {
  const char* what;
  std::string_view bytes;
  Utf8Check check;
  Utf8Char expected;
};

// GoogleTest finds this by argument type and prints the row's name instead of its raw bytes.
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.what; }

class Utf8Decode : public testing::TestWithParam<DecodeCase> {};

TEST_P(Utf8Decode, ReadsTheFirstCharacter) {
  const DecodeCase& c = GetParam();
  Utf8Char got = decode_utf8(c.bytes, 0, c.check);
  EXPECT_EQ(got.valid, c.expected.valid);
  EXPECT_EQ(got.size, c.expected.size);
  EXPECT_EQ(static_cast<std::uint32_t>(got.code), static_cast<std::uint32_t>(c.expected.code));
}

constexpr auto kStrict = Utf8Check::strict;
constexpr auto kShape = Utf8Check::shape;

// "\xE2\x80\xA6" gives 2, 0 and 0x26 as payload bits, which join to 0x2026. In "\xE2\x80\x41" the
// first two bytes fit and the third does not, so the bad span is 2. Under shape, C1 81 is 1 times
// 64 plus 1, the letter A.
INSTANTIATE_TEST_SUITE_P(
    Table, Utf8Decode,
    testing::Values(
        DecodeCase{"ascii", "A", kStrict, {U'A', 1, true}},
        DecodeCase{"two bytes", "\xC3\xA9", kStrict, {0xE9, 2, true}},
        DecodeCase{"three bytes", "\xE2\x80\xA6", kStrict, {0x2026, 3, true}},
        DecodeCase{"four bytes", "\xF0\x9F\x98\x80", kStrict, {0x1F600, 4, true}},
        DecodeCase{"largest code point", "\xF4\x8F\xBF\xBF", kStrict, {0x10FFFF, 4, true}},
        DecodeCase{"lone continuation", "\x80", kStrict, {0, 1, false}},
        DecodeCase{"overlong two bytes", "\xC1\x81", kStrict, {0, 1, false}},
        DecodeCase{"overlong three bytes", "\xE0\x80\xAF", kStrict, {0, 1, false}},
        DecodeCase{"overlong four bytes", "\xF0\x8F\xBF\xBF", kStrict, {0, 1, false}},
        DecodeCase{"surrogate", "\xED\xA0\x80", kStrict, {0, 1, false}},
        DecodeCase{"past U+10FFFF", "\xF4\x90\x80\x80", kStrict, {0, 1, false}},
        DecodeCase{"lead past F4", "\xF5\x80\x80\x80", kStrict, {0, 1, false}},
        DecodeCase{"cut short spans its prefix", "\xE2\x80", kStrict, {0, 2, false}},
        DecodeCase{"broken third byte spans two", "\xE2\x80\x41", kStrict, {0, 2, false}},
        DecodeCase{"shape: overlong reads as its value", "\xC1\x81", kShape, {U'A', 2, true}},
        DecodeCase{"shape: surrogate reads as its value", "\xED\xA0\x80", kShape, {0xD800, 3, true}},
        DecodeCase{"shape: lone continuation", "\x80", kShape, {0, 1, false}},
        DecodeCase{"shape: cut short", "\xF0\x9F\x98", kShape, {0, 3, false}},
        DecodeCase{"shape: broken second byte", "\xC3\x41", kShape, {0, 1, false}}));

TEST(Utf8Encode, WritesWhatTheDecoderReads) {
  // Covers both sides of each change in length: 0x7FF is the last two-byte code, 0x800 the first
  // of three, 0x10000 the first of four.
  for (char32_t code : {U'A', char32_t{0x7FF}, char32_t{0x800}, char32_t{0xFFFF}, char32_t{0x10000}, char32_t{0x10FFFF}}) {
    std::string bytes;
    append_utf8(bytes, code);
    Utf8Char back = decode_utf8(bytes, 0);
    EXPECT_TRUE(back.valid);
    EXPECT_EQ(back.size, bytes.size());
    EXPECT_EQ(static_cast<std::uint32_t>(back.code), static_cast<std::uint32_t>(code));
  }
}

}  // namespace
}  // namespace tv
