/*
 * Checks how text and key names become console key records, split into a first and a last part,
 * and how process ids are read from arguments. The keystroke and keys helpers build the expected
 * sequences.
 */
#include "app/console.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tv::app {
namespace {

// One key is two records that differ only in the flag, true first.
std::vector<KeyRecord> keystroke(std::uint16_t vk, char16_t c) { return {{true, vk, c}, {false, vk, c}}; }

std::vector<KeyRecord> keys(std::initializer_list<std::vector<KeyRecord>> parts) {
  std::vector<KeyRecord> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

const auto kEnter = keystroke(0x0D, u'\r');
const auto kBackslash = keystroke(0, u'\\');

TEST(ConsoleTyping, LinesAreJoinedByBackslashAndEnterAndEndWithALateEnter) {
  // "\r\n" counts as one line break. A trailing break stays in first, and the closing Enter is
  // still kept apart in last.
  TypingPlan plan = text_typing_plan("ab\r\nc");
  EXPECT_EQ(plan.first, keys({keystroke(0, u'a'), keystroke(0, u'b'), kBackslash, kEnter, keystroke(0, u'c')}));
  EXPECT_EQ(plan.last, kEnter);
  EXPECT_EQ(text_typing_plan("x\n").first, keys({keystroke(0, u'x'), kBackslash, kEnter}));
  EXPECT_TRUE(text_typing_plan("").first.empty());
  EXPECT_EQ(text_typing_plan("").last, kEnter);
}

TEST(ConsoleTyping, CharactersAreTypedAsUtf16Units) {
  // U+1F600 does not fit in one UTF-16 unit, so each surrogate gets its own pair of records.
  EXPECT_EQ(text_typing_plan("한😀").first,
            keys({keystroke(0, u'한'), keystroke(0, char16_t{0xD83D}), keystroke(0, char16_t{0xDE00})}));
}

TEST(ConsoleTyping, OnlyEscIsAKnownKey) {
  auto esc = key_typing_plan("esc");
  ASSERT_TRUE(esc.ok());
  EXPECT_EQ(esc->first, keystroke(0x1B, u'\x1b'));
  EXPECT_TRUE(esc->last.empty());
  for (const char* name : {"ESC", "enter", ""}) EXPECT_EQ(key_typing_plan(name).error(), "모르는 키예요");
}

TEST(ConsoleArguments, ProcessIdsAndTheirLimit) {
  EXPECT_EQ(parse_pid("+42"), 42u);
  EXPECT_EQ(parse_pid("4294967295"), 4294967295u);
  // 4294967296 is one above the 32-bit maximum.
  for (const char* bad : {"4294967296", "abc", "", "+", "-1", " 1", "1x"}) EXPECT_FALSE(parse_pid(bad)) << bad;
  EXPECT_EQ(console_info_pids({"tollvane", "--console-info", "12", "x", "34"}), (std::vector<std::uint32_t>{12, 34}));
  std::vector<std::string> many{"tollvane", "--console-info"};
  for (int i = 1; i <= 70; ++i) many.push_back(std::to_string(i));
  // Of ids 1 to 70 the first 64 are kept, so the last is 64.
  EXPECT_EQ(console_info_pids(many).size(), 64u);
  EXPECT_EQ(console_info_pids(many).back(), 64u);
}

}  // namespace
}  // namespace tv::app
