/*
 * Runs commands through the dispatcher and checks the answer that comes back through each call's
 * reply callback. The fixture builds an App from a runtime and a core on default settings, and its
 * call helper turns the callback into a blocking result with a promise. Most cases look a command
 * up by name; the throwing handlers skip the table and go to dispatch_to directly. A last test
 * checks the command table itself.
 */
#include <gtest/gtest.h>

#include <future>
#include <stdexcept>

#include "app/dispatch.h"
#include "appctx/app.h"
#include "core/config.h"
#include "core/core.h"
#include "core/journal.h"

namespace tv::app {
namespace {

class DispatchTest : public ::testing::Test {
 protected:
  DispatchTest()
      : runtime_(1, 2),
        core_(std::filesystem::temp_directory_path(), config_defaults(), Journal{}),
        app_{core_, AppHandle{}, runtime_} {}

  // The callback holds the promise by reference, so this frame has to stay until the answer
  // arrives; result.get() sees to that.
  Answer call(std::string name, json args = json::object()) {
    std::promise<Answer> answered;
    auto result = answered.get_future();
    CommandCall c{std::move(name), std::move(args), false, [&](Answer a) { answered.set_value(std::move(a)); }};
    // Copied first, because the call and its name are moved away before the not-found text is
    // built.
    std::string called = c.name;
    // False means the callback won't be used, so waiting on the future would block forever. The
    // error text is made here instead.
    if (!dispatch_command(app_, std::move(c))) return answer_error(not_found_text(called));
    return result.get();
  }

  // Members are built in this order, and app_ is made from the other two, so it has to stay last.
  Runtime runtime_;
  Core core_;
  App app_;
};

TEST_F(DispatchTest, UnknownNamesAreLeftToTheShellWithTheNameAsCalled) {
  // Near misses of get_state by one letter, by case and by a trailing space, then the empty name
  // and names of 7 and 19 letters, lengths the table doesn't have.
  for (std::string name : {"get_states", "GET_STATE", "get_state ", "", "abcdefg", "a_name_of_nineteen_"}) {
    Answer a = call(name);
    EXPECT_FALSE(a.ok) << name;
    EXPECT_EQ(a.text, "Command " + name + " not found");
  }
}

TEST_F(DispatchTest, GetStateOnAnEmptyListAnswersTheEmptySnapshot) {
  Answer a = call("get_state");
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.text, R"({"adventurers":[]})");
}

TEST_F(DispatchTest, MissingAndMistypedArgumentsGiveKoreanTextsThatNameTheKey) {
  Answer missing = call("mark_seen");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.text, "`mark_seen` 명령에 꼭 있어야 할 `sessionId` 값이 없어요");

  Answer mistyped = call("mark_seen", json{{"sessionId", 5}});
  EXPECT_FALSE(mistyped.ok);
  EXPECT_EQ(mistyped.text, "`mark_seen` 명령의 `sessionId` 값이 잘못됐어요: 받은 값은 정수 5, 받을 수 있는 값은 문자열");

  // An id of the right type is enough: nothing was set up under "nope", yet the answer is a
  // success holding JSON null.
  Answer fine = call("mark_seen", json{{"sessionId", "nope"}});
  EXPECT_TRUE(fine.ok);
  EXPECT_EQ(fine.text, "null");
}

TEST_F(DispatchTest, BytesPayloadIsRefusedAtTheFirstArgument) {
  std::promise<Answer> answered;
  // The true marks a bytes payload. The arguments are empty too, so getting the not-JSON text
  // rather than the missing-key text shows which check comes first.
  CommandCall c{"mark_seen", json::object(), true, [&](Answer a) { answered.set_value(std::move(a)); }};
  ASSERT_TRUE(dispatch_command(app_, std::move(c)));
  EXPECT_EQ(answered.get_future().get().text,
            "`mark_seen` 명령의 `sessionId` 값이 잘못됐어요: 인자가 JSON 이 아니에요");
}

Answer throws_logic(App&, const CommandCall&) { throw std::logic_error("handler broke"); }
// An int is no std::exception, so a catch for that type alone would let this one escape.
Answer throws_other(App&, const CommandCall&) { throw 42; }

TEST_F(DispatchTest, AThrowingHandlerAnswersAnErrorAndTheAppKeepsServing) {
  const Command commands[] = {{"broken", CommandKind::sync, throws_logic},
                              {"broken", CommandKind::async, throws_logic},
                              {"broken", CommandKind::async, throws_other}};
  for (const Command& command : commands) {
    std::promise<Answer> answered;
    auto result = answered.get_future();
    dispatch_to(app_, command, CommandCall{"broken", json::object(), false, [&](Answer a) { answered.set_value(a); }});
    Answer a = result.get();
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.text, handler_failed_text("broken"));
    EXPECT_TRUE(call("get_state").ok) << "the dispatcher serves after a throw";
  }
}

TEST(CommandTable, NamesAreSnakeCaseOfAllowedLengthsAndUnique) {
  auto table = command_table();
  for (std::size_t i = 0; i < table.size(); ++i) {
    auto name = table[i].name;
    EXPECT_TRUE(name.size() >= 6 && name.size() <= 18 && name.size() != 7) << name;
    EXPECT_EQ(name.find_first_not_of("abcdefghijklmnopqrstuvwxyz_"), std::string_view::npos) << name;
    // Comparing addresses also finds duplicates that aren't neighbours: a lookup returns one entry
    // per name, so the other would fail here.
    EXPECT_EQ(find_command(name), &table[i]) << name;
    if (i > 0) {
      EXPECT_NE(table[i - 1].name, name);
    }
  }
}

}  // namespace
}  // namespace tv::app
