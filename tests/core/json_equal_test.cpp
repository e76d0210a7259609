/*
 * Checks json_equal on parsed pairs: object key order is ignored, array order and value types are
 * not. A table covers small values in both directions, and a separate case covers extreme nesting.
 */
#include "core/json_equal.h"

#include <gtest/gtest.h>

#include <string>

namespace tv {
namespace {

using Json = nlohmann::ordered_json;

TEST(JsonEqual, ValuesCompareByMeaningNotByTextOrKeyOrder) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  // Number kinds stay apart, so 1 and 1.0 differ. The pair -1 and 18446744073709551615 has the
  // same 64 bits, so a comparison that casts signed to unsigned would wrongly call them equal.
  const Case cases[] = {
      {R"({"a":1,"b":[true,null,"x"]})", R"({"b":[true,null,"x"],"a":1})", true},
      {R"({"a":{"c":1,"d":2}})", R"({"a":{"d":2,"c":1}})", true},
      {R"({"a":1})", R"({"a":1.0})", false},
      {R"(1.5)", R"(1.5)", true},
      {R"(-3)", R"(-3)", true},
      {R"(-1)", R"(18446744073709551615)", false},
      {R"(-9223372036854775808)", R"(-9223372036854775808)", true},
      {R"([1,2])", R"([2,1])", false},
      {R"([1,2])", R"([1,2,3])", false},
      {R"({"a":1})", R"({"b":1})", false},
      {R"("1")", R"(1)", false},
      {R"(null)", R"({})", false},
      {R"([])", R"({})", false},
      {R"(false)", R"(0)", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json_equal(Json::parse(c.a), Json::parse(c.b)), c.equal) << c.a << " vs " << c.b;
    // The swapped call catches a comparison that looks only at the left side, such as one that
    // misses the extra element in [1,2] against [1,2,3].
    EXPECT_EQ(json_equal(Json::parse(c.b), Json::parse(c.a)), c.equal) << c.b << " vs " << c.a;
  }
}

TEST(JsonEqual, DeeplyNestedInputsNeitherRecurseNorFail) {
  // One hundred thousand nested arrays. A comparison that called itself for each level could run
  // out of stack here.
  std::string deep = std::string(100000, '[') + std::string(100000, ']');
  Json a = Json::parse(deep);
  Json b = Json::parse(deep);
  EXPECT_TRUE(json_equal(a, b));
}

}  // namespace
}  // namespace tv
