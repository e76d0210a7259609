/*
 * Checks the functions that look up, copy out and announce the chats of a shared, locked map. The
 * tests fill the fixture's map through add, sometimes change a record in place under the lock, and
 * then hand the same map to the functions. The event test sends through a FakeApp, which records
 * what was emitted, so names and payloads can be compared as exact text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chat/registry.h"
#include "core/core_fixture.h"

namespace tv::test {
namespace {

using Json = nlohmann::ordered_json;

class ChatRegistryTest : public ::testing::Test {
 protected:
  // The lock is held only for the inserting statement, so it is free again when a test passes
  // chats_ on. An id should be used once per test, as emplace keeps an entry that is already
  // there.
  void add(std::uint32_t id, std::string sid, bool exited = false) {
    chat::Chat chat;
    chat.info.id = id;
    chat.info.agent = "claude";
    chat.info.sid = std::move(sid);
    if (exited) chat.info.exited = 1700000000000;
    chats_.lock()->emplace(id, std::move(chat));
  }

  chat::Chats chats_;
};

TEST_F(ChatRegistryTest, SessionFindsItsNewestLiveWindow) {
  // For "a" the answer is 4: 5 is higher but has exited, and 2 was added later but has a lower id.
  add(1, "a");
  add(4, "a");
  add(2, "a");
  add(5, "a", true);
  add(3, "b", true);
  EXPECT_EQ(chat::chat_for_session(chats_, "a"), 4u);
  EXPECT_EQ(chat::chat_for_session(chats_, "b"), std::nullopt);
  EXPECT_EQ(chat::chat_for_session(chats_, "A"), std::nullopt);
  EXPECT_EQ(chat::chat_for_session(chats_, ""), std::nullopt);
}

TEST_F(ChatRegistryTest, RecordsAreCopiedWithTheirMemoryOnlyFields) {
  add(9, "x");
  add(3, "y");
  chats_.lock()->at(9).info.interrupted = true;
  chats_.lock()->at(9).info.turnId = "t-1";

  auto one = chat::chat_info(chats_, 9);
  ASSERT_TRUE(one.has_value());
  EXPECT_TRUE(one->interrupted);
  EXPECT_EQ(one->turnId, "t-1");
  EXPECT_FALSE(chat::chat_info(chats_, 8).has_value());

  std::vector<std::uint32_t> ids;
  for (const auto& info : chat::chat_infos(chats_)) ids.push_back(info.id);
  EXPECT_EQ(ids, (std::vector<std::uint32_t>{3, 9}));
}

TEST_F(ChatRegistryTest, EventsCarryTheRecordsInTheirKeyOrder) {
  add(2, "s2");
  add(1, "s1", true);
  // One chat with a pid and one without show both forms in the payload, 77 and null.
  chats_.lock()->at(2).info.pid = 77;
  FakeApp fake;
  chat::emit_chat_list(chats_, fake.handle());
  chat::emit_chat_changed(fake.handle(), 2, "s2");

  ASSERT_EQ(fake.emitted.size(), 2u);
  EXPECT_EQ(fake.emitted[0].event, "chat://list");
  EXPECT_EQ(fake.emitted[0].payload,
            R"([{"id":1,"agent":"claude","sid":"s1","cwd":"","account":"","pid":null,"started":0,)"
            R"("exited":1700000000000,"busy":false,"queued":0,"activity":null,"error":null,"lastEvent":0,)"
            R"("forkedFrom":null},{"id":2,"agent":"claude","sid":"s2","cwd":"","account":"","pid":77,"started":0,)"
            R"("exited":null,"busy":false,"queued":0,"activity":null,"error":null,"lastEvent":0,"forkedFrom":null}])");
  EXPECT_EQ(fake.emitted[1].event, "chat://changed");
  EXPECT_EQ(fake.emitted[1].payload, R"({"id":2,"sid":"s2"})");
}

}  // namespace
}  // namespace tv::test
