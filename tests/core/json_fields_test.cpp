/*
 * Checks the helpers that read members from JSON without throwing: a missing member, a wrong type
 * and a parent that is no object all give null, empty text or false. Lookups return pointers that
 * can be fed into the next lookup.
 */
#include "core/json_fields.h"

#include <gtest/gtest.h>

namespace tv {
namespace {

using Json = nlohmann::ordered_json;

TEST(JsonFields, AMemberOfAnotherTypeOrOfANonObjectCountsAsMissing) {
  Json value = Json::parse(R"({"text":"a","number":1,"list":[1],"yes":true,"no":false,"inner":{"deep":"d"}})");
  EXPECT_EQ(string_or_empty(value, "text"), "a");
  EXPECT_EQ(string_member(value, "number"), nullptr);
  EXPECT_EQ(string_member(value, "missing"), nullptr);
  // The array contains the text "text" as an element, which must not be mistaken for a member of
  // that name.
  EXPECT_EQ(string_member(Json::array({"text"}), "text"), nullptr);
  EXPECT_NE(array_member(value, "list"), nullptr);
  EXPECT_EQ(array_member(value, "text"), nullptr);
  EXPECT_TRUE(is_true(value, "yes"));
  EXPECT_FALSE(is_true(value, "no"));
  // Only the boolean true counts; the number 1 does not.
  EXPECT_FALSE(is_true(value, "number"));
  EXPECT_FALSE(is_true(Json("yes"), "yes"));
}

TEST(JsonFields, NestedReadsChainThroughMissingMembers) {
  Json value = Json::parse(R"({"inner":{"deep":"d"},"flat":"x"})");
  const Json* deep = member(member(value, "inner"), "deep");
  ASSERT_NE(deep, nullptr);
  EXPECT_EQ(*deep, "d");
  // The inner call returns null and the outer one passes it on, so a chain needs a single check at
  // its end.
  EXPECT_EQ(member(member(value, "missing"), "deep"), nullptr);
  // Here the first step succeeds but finds a string, which has no members.
  EXPECT_EQ(member(member(value, "flat"), "deep"), nullptr);
}

}  // namespace
}  // namespace tv
