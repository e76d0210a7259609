#include "core/ids.h"
#include "core/utf8.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <optional>
#include <string>
#include <vector>

namespace {

bool is_lower_hex(const std::string& text) {
  return text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

std::vector<unsigned char> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

TEST(RandomIds, AreFreshLowerHexOfFixedLength) {
  std::string a = tv::random_hex_id();
  std::string b = tv::random_hex_id();
  EXPECT_EQ(a.size(), 32u);
  EXPECT_TRUE(is_lower_hex(a)) << a;
  EXPECT_NE(a, b);

  std::string code = tv::random_code();
  EXPECT_EQ(code.size(), 24u);
  EXPECT_TRUE(is_lower_hex(code)) << code;
  EXPECT_NE(code, tv::random_code());
}

TEST(RandomIds, HexKeepsLeadingZeros) {
  std::vector<unsigned char> bytes{0x00, 0x0f, 0xa0, 0xff};
  EXPECT_EQ(tv::hex_lower(bytes), "000fa0ff");
}

struct TruncateCase {
  std::string text;
  std::size_t n;
  std::string expected;
};

TEST(TruncateChars, CountsCharactersAfterTrimming) {
  const std::string ten_syllables = "가나다라마바사아자차";
  const std::vector<TruncateCase> cases = {
      {"  abc  ", 3, "abc"},
      {"  abc  ", 2, "ab…"},
      {"  abc  ", 0, "…"},
      {"abc", 4, "abc"},
      {" \t\r\n ", 3, ""},
      {"", 0, ""},
      {ten_syllables, 5, "가나다라마…"},
      {ten_syllables, 10, ten_syllables},
      {"😀😀", 1, "😀…"},
      // A run of ASCII then wider characters, cut inside and just after the run.
      {"ab가나다", 3, "ab가…"},
      {"ab가나다", 2, "ab…"},
      // No-break space, ideographic space, line separator, next line: all White_Space.
      {"\u00a0\u3000x y\u2028\u0085", 3, "x y"},
      // Zero-width space is not White_Space and is kept.
      {"\u200bx", 5, "\u200bx"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tv::truncate_chars(c.text, c.n), c.expected) << "text [" << c.text << "] n=" << c.n;
  }
}

TEST(TruncateChars, InvalidUtf8CountsAsReplacementCharacters) {
  const std::string fffd = "\xEF\xBF\xBD";
  const std::vector<TruncateCase> cases = {
      {"\xff\xfe" "ab", 2, fffd + fffd + "…"},
      // A cut-off sequence is one character.
      {"a\xe2\x80", 5, "a" + fffd},
      // Overlong form and encoded surrogate: each byte is its own invalid sequence.
      {"\xc0\xaf", 5, fffd + fffd},
      {"\xed\xa0\x80", 5, fffd + fffd + fffd},
      // Beyond U+10FFFF.
      {"\xf4\x90\x80\x80", 1, fffd + "…"},
      {"  \xff  ", 1, fffd},
      {"ab\xff" "cd", 4, "ab" + fffd + "c…"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tv::truncate_chars(c.text, c.n), c.expected) << "n=" << c.n;
  }
}

TEST(TextHelpers, TrimKeepsInvalidBytesAndValidUtf8ReplacesThem) {
  EXPECT_EQ(tv::trim_white_space(" \xff x\u3000"), "\xff x");
  EXPECT_EQ(tv::valid_utf8("a\xffé\xe2\x82"), "a\xEF\xBF\xBDé\xEF\xBF\xBD");
  EXPECT_EQ(tv::valid_utf8("한글 ok"), "한글 ok");
}

// The trim as a forward walk over every character: what the quick trim must always give.
std::string_view trim_by_walking(std::string_view text) {
  std::size_t begin = std::string_view::npos;
  std::size_t end = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    tv::Utf8Char c = tv::decode_utf8(text, pos);
    if (!c.valid || !tv::is_white_space(c.code)) {
      if (begin == std::string_view::npos) begin = pos;
      end = pos + c.size;
    }
    pos += c.size;
  }
  return begin == std::string_view::npos ? std::string_view{} : text.substr(begin, end - begin);
}

TEST(TextHelpers, TrimFromBothEndsAgreesWithAWalkOverEveryCharacter) {
  // White space of one to three bytes, broken and overlong sequences, stray continuation bytes.
  const std::vector<std::string> pieces = {" ", "\t", "\n", "x", "é", "\u3000", "\u2028", "\u0085", "\xc2", "\x85",
                                           "\x80", "\xe3\x80", "\xed\xa0\x80", "\xf0\x9f\x98\x80", "\xff", "\xe2\x80\xa8\x80"};
  std::mt19937 rng(7);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    for (int n = static_cast<int>(rng() % 7); n > 0; --n) text += pieces[rng() % pieces.size()];
    ASSERT_EQ(tv::trim_white_space(text), trim_by_walking(text)) << testing::PrintToString(text);
  }
}

TEST(PathLabel, TakesLastComponent) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"C:\\Users\\kim\\proj\\", "proj"},
      {"C:\\Users\\kim\\proj", "proj"},
      {"/home/kim/work//", "work"},
      {"C:\\", "C:"},
      {"mixed/sep\\name", "name"},
      {"plain", "plain"},
      {"\\/\\", "?"},
      {"", "?"},
  };
  for (const auto& [path, label] : cases) EXPECT_EQ(tv::path_label(path), label) << path;
  EXPECT_EQ(tv::last_path_component("\\\\"), "");
}

TEST(NormalizeSeps, UsesSlashesWithoutTrailingOne) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"C:\\Users\\kim\\proj\\", "C:/Users/kim/proj"},
      {"/", ""},
      {"", ""},
      {"\\\\", ""},
      {"a\\\\b", "a//b"},
      {"/home/kim", "/home/kim"},
  };
  for (const auto& [path, normal] : cases) EXPECT_EQ(tv::normalize_seps(path), normal) << path;
}

TEST(Base64, StandardAndUrlSafeForms) {
  const std::vector<std::pair<std::string, std::string>> standard = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, encoded] : standard) EXPECT_EQ(tv::base64_std(bytes_of(plain)), encoded);

  std::vector<unsigned char> special{0xfb, 0xff};
  EXPECT_EQ(tv::base64_std(special), "+/8=");
  EXPECT_EQ(tv::base64_url_nopad(special), "-_8");
  EXPECT_EQ(tv::base64_url_nopad(bytes_of("foobar")), "Zm9vYmFy");
  EXPECT_EQ(tv::base64_url_nopad({}), "");
}

TEST(Base64, StrictReadersTakeOnlyTheCanonicalSpelling) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> standard = {
      {"", ""},
      {"Zg==", "f"},
      {"Zm9vYmFy", "foobar"},
      {"+/8=", "\xfb\xff"},
      {"Zg=", std::nullopt},    // padding cut short
      {"Zg", std::nullopt},     // padding missing
      {"Zh==", std::nullopt},   // stray bits in the last character
      {"Zm9=", std::nullopt},   // stray bits before one "="
      {"-_8=", std::nullopt},   // the URL-safe alphabet
      {"Zm 9v", std::nullopt},  // white space
      {"Z===", std::nullopt},
      {"Zg==Zg==", std::nullopt},
  };
  for (const auto& [text, bytes] : standard) EXPECT_EQ(tv::base64_std_strict_decode(text), bytes) << text;

  const std::vector<std::pair<std::string, std::optional<std::string>>> url = {
      {"", ""},
      {"Zg", "f"},
      {"Zm8", "fo"},
      {"Zm9vYmFy", "foobar"},
      {"-_8", "\xfb\xff"},
      {"Zg==", std::nullopt},  // padding is not part of this form
      {"+/8", std::nullopt},   // the standard alphabet
      {"Zh", std::nullopt},    // stray bits
      {"Zm9vY", std::nullopt},  // a length no bytes have
      {"Zm9v\n", std::nullopt},
  };
  for (const auto& [text, bytes] : url) EXPECT_EQ(tv::base64_url_decode(text), bytes) << text;
}

}  // namespace

// libcrypto is loaded on the first call that needs it, not when the program starts.
TEST(LazyCrypto, LibcryptoIsLoadedOnlyByItsFirstUse) {
  auto mapped = [] {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
      if (line.find("libcrypto.so") != std::string::npos) return true;
    }
    return false;
  };
  if (mapped()) GTEST_SKIP() << "an earlier test in this process used it";
  const unsigned char bytes[] = {'h', 'i'};
  EXPECT_EQ(tv::base64_std(bytes), "aGk=");
  EXPECT_TRUE(mapped());
}
