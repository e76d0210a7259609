/*
 * Checks that JsonWriter, which appends straight to a string, produces the same text as
 * nlohmann::json for strings and numbers. The library's own output serves as the expected value,
 * so the cases list only inputs. Nesting and commas are compared with a literal instead.
 */
#include "core/json_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

#include <nlohmann/json.hpp>

namespace tv {
namespace {

using Json = nlohmann::ordered_json;

// Compact output with non-ASCII characters left as they are. The replace handler turns invalid
// UTF-8 into U+FFFD, where the default handler would throw.
std::string library_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

TEST(JsonWriter, StringsAsTheLibraryWritesThem) {
  // The strings with a NUL byte need an explicit length, since building from a plain literal stops
  // at the first NUL: "nul\0inside" is 3 + 1 + 6 = 10 bytes.
  const std::string cases[] = {"",
                               "plain words / and: more",
                               "quote \" and back\\slash",
                               "tab\tline\nreturn\r\x01\x1f",
                               "한글 텍스트",
                               std::string("bad \xff byte", 10),
                               std::string("cut \xea\xb0", 6),
                               std::string("nul\0inside", 10),
                               "\xed\xa0\x80 surrogate half",
                               "한글 \"인용\" \\ 줄\n끝\b\f\x7f\x1b",
                               "4 bytes \xf0\x9f\x98\x80 and U+10FFFF \xf4\x8f\xbf\xbf",
                               "past U+10FFFF \xf4\x90\x80\x80",
                               "overlong \xc0\xaf slash",
                               std::string("\0", 1)};
  for (const std::string& text : cases) {
    std::string out;
    JsonWriter(out).string(text);
    EXPECT_EQ(out, library_text(Json(text))) << text;
  }
}

TEST(JsonWriter, NumbersAsTheLibraryWritesThem) {
  // Whole values and negative zero are included because the library writes them as 1.0 and -0.0,
  // not as 1 and 0.
  for (double value : {0.0, -0.0, 1.0, 0.1, 42.5, 1234.0, 1e15, 1e16, 1e-7, 123456789.125, -3.75}) {
    std::string out;
    JsonWriter(out).number(value);
    EXPECT_EQ(out, library_text(Json(value))) << value;
  }
  // The largest 64-bit value has no exact double, so integers must not pass through the
  // floating-point path.
  for (std::uint64_t value : {std::uint64_t{0}, std::uint64_t{7}, std::numeric_limits<std::uint64_t>::max()}) {
    std::string out;
    JsonWriter(out).number(value);
    EXPECT_EQ(out, library_text(Json(value)));
  }
  // JSON has no notation for NaN or infinity, so null takes their place.
  for (double value : {std::nan(""), std::numeric_limits<double>::infinity()}) {
    std::string out;
    JsonWriter(out).number(value);
    EXPECT_EQ(out, "null");
  }
}

TEST(JsonWriter, NestedMembersTakeCommasOnlyBetweenThem) {
  std::string out;
  JsonWriter w(out);
  w.begin_object();
  w.key("empty");
  w.begin_array();
  w.end_array();
  w.key("list");
  w.begin_array();
  w.begin_object();
  // An empty optional still writes its key, with null as the value. Journal lines differ: they
  // leave the key out.
  w.field("a", std::optional<std::string>());
  w.end_object();
  w.begin_object();
  w.field("b", true);
  w.field("c", std::optional<std::uint32_t>(3));
  w.end_object();
  w.end_array();
  // After the nested array closes, the writer must remember that the outer object already has
  // members, or the comma before "d" would be lost.
  w.field("d", "x");
  w.end_object();
  EXPECT_EQ(out, R"({"empty":[],"list":[{"a":null},{"b":true,"c":3}],"d":"x"})");
}

}  // namespace
}  // namespace tv
