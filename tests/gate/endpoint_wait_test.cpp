/*
 * Tests the waiting step of a call on its own: how long it may last, how it ends and what is
 * cleared up afterwards. The waits run as coroutines on the fixture's io context and get their
 * decision through a one-shot channel, while the test thread blocks on a future. The clearing up
 * is tested by calling finish_wait or letting a guard go out of scope on sessions prepared by
 * hand. Results are read from the sessions, waiters, journal and emitted events.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <boost/asio/use_future.hpp>

#include "gate/endpoint_fixture.h"
#include "gate/waiting.h"

namespace tv::test {
namespace {

TEST_F(EndpointTest, WaitLimitKeepsTheSettingInRange) {
  struct Case {
    std::uint64_t setting;
    std::uint64_t limit;
  };
  // 0 does not mean no wait but the longest one, 86340 s, and 100000 is cut to the same value.
  // Small settings are raised, so 3 becomes 5.
  for (Case c : {Case{0, 86340}, Case{3, 5}, Case{5, 5}, Case{600, 600}, Case{86340, 86340}, Case{100000, 86340}}) {
    core_->config.lock()->waitSecs = c.setting;
    EXPECT_EQ(gate::wait_limit(*core_), c.limit) << c.setting;
  }
}

// Runs one wait on the io thread and gives its outcome.
gate::WaitOutcome run_wait(asio::io_context& io, app::App& app, OneShotReceiver<WaiterReply> receiver,
                           std::chrono::seconds limit) {
  // The coroutine runs on the io thread and hands its result over through the future. Never call
  // this from that thread: it would block the loop that has to finish the wait.
  auto done = asio::co_spawn(io, gate::remind_while_waiting(app, gate::WaitParams{"", "n", "l", limit}, std::move(receiver)),
                             asio::use_future);
  EXPECT_EQ(done.wait_for(test::kHangLimit), std::future_status::ready);
  return done.get();
}

TEST_F(EndpointTest, WaitEndsWithWhatTheChannelBrings) {
  {
    auto channel = make_oneshot<WaiterReply>();
    // Closing the sender without a value ends the wait at once, long before its 60 s limit.
    channel.sender.close();
    gate::WaitOutcome out = run_wait(io_, *application_, std::move(channel.receiver), 60s);
    EXPECT_EQ(out.end, gate::WaitEnd::closed);
  }
  {
    auto channel = make_oneshot<WaiterReply>();
    // The value is sent before the wait begins, so it must be kept in the channel until the
    // receiver looks.
    ASSERT_TRUE(channel.sender.send(Json{{"decision", "maybe"}}));
    gate::WaitOutcome out = run_wait(io_, *application_, std::move(channel.receiver), 60s);
    EXPECT_EQ(out.end, gate::WaitEnd::closed);  // not a decision of ours
  }
  {
    auto channel = make_oneshot<WaiterReply>();
    std::thread sender([&] {
      // The pause gives the wait time to begin, so this covers a decision that arrives while the
      // coroutine is suspended.
      std::this_thread::sleep_for(50ms);
      channel.sender.send(waiter_reply({DecisionKind::always, Json::array({1})}));
    });
    gate::WaitOutcome out = run_wait(io_, *application_, std::move(channel.receiver), 60s);
    sender.join();
    ASSERT_EQ(out.end, gate::WaitEnd::decided);
    EXPECT_EQ(out.decision->kind, DecisionKind::always);
    EXPECT_EQ(out.decision->data, Json::array({1}));
  }
}

TEST_F(EndpointTest, SendingAfterTheWaitEndedFails) {
  auto channel = make_oneshot<WaiterReply>();
  // Shared with the posted handler, so the signal lives until it has been emitted.
  auto hangup = std::make_shared<asio::cancellation_signal>();
  auto done = asio::co_spawn(
      io_, gate::remind_while_waiting(*application_, gate::WaitParams{"", "n", "l", 60s}, std::move(channel.receiver)),
      asio::bind_cancellation_slot(hangup->slot(), asio::use_future));
  // Lets the coroutine reach its wait, so that the cancellation interrupts a wait in progress.
  std::this_thread::sleep_for(20ms);
  // A cancellation signal is not thread-safe, so it is emitted on the io thread, where the
  // coroutine runs.
  asio::post(io_, [hangup] { hangup->emit(asio::cancellation_type::terminal); });
  ASSERT_EQ(done.wait_for(test::kHangLimit), std::future_status::ready);
  EXPECT_THROW(done.get(), boost::system::system_error);
  // The receiver was moved into the coroutine and went away with it, so the sender learns that
  // nobody got the decision.
  EXPECT_FALSE(channel.sender.send(waiter_reply({DecisionKind::allow, std::nullopt})));
}

TEST_F(EndpointTest, TimedOutRequestLeavesTheOtherRequestsOfItsSession) {
  add_request("s", 1, {{"command", "a"}});
  add_request("s", 2, {{"command", "b"}});
  auto first = add_waiter(1);
  // The last argument says that the wait timed out; it decides between "timeout" and "closed" in
  // the journal.
  gate::finish_wait(*application_, 1, true);

  Adventurer s = session("s");
  ASSERT_EQ(s.pending.size(), 1u);
  EXPECT_EQ(s.pending[0].reqId, 2u);
  // Request 2 can still be decided in the app, so the session must not be marked as waiting in its
  // terminal yet.
  EXPECT_FALSE(s.terminalWait);
  EXPECT_EQ(s.status, SessionStatus::awaiting);
  EXPECT_FALSE(has_waiter(1));
  EXPECT_FALSE(still_waiting(first));
  auto entries = journal_entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].result, "timeout");
  EXPECT_EQ(entries[0].via, "terminal");
  EXPECT_EQ(entries[0].key, "a");
}

// With no other request left, the same timeout hands the session over to its terminal. No waiter
// was registered here, and finish_wait must cope with that.
TEST_F(EndpointTest, LastTimedOutRequestLeavesTheSessionWaitingInItsTerminal) {
  add_request("s", 1, {{"command", "a"}});
  std::uint64_t before = platform::now_ms();
  gate::finish_wait(*application_, 1, true);

  Adventurer s = session("s");
  EXPECT_TRUE(s.pending.empty());
  EXPECT_TRUE(s.terminalWait);
  EXPECT_EQ(s.terminalWhy, "timeout");
  EXPECT_GE(s.terminalSince, before);
  EXPECT_EQ(s.status, SessionStatus::awaiting);
  EXPECT_EQ(fake_.emit_count(), 1u);
}

// A request settled by another path is gone by the time its wait ends. Whether timed out or not,
// nothing may be journaled or broadcast a second time.
TEST_F(EndpointTest, EndedWaitWritesNothingForARequestNoLongerPending) {
  for (bool timed_out : {true, false}) {
    gate::finish_wait(*application_, 9, timed_out);
    EXPECT_TRUE(journal_entries().empty());
    EXPECT_EQ(fake_.emit_count(), 0u);
  }
}

// The guard's destructor clears up when a question's call ends unanswered. The card stays visible
// without its id, so it can no longer be answered here, and nothing is journaled.
TEST_F(EndpointTest, QuestionGuardKeepsTheCardWithoutItsRequestId) {
  add_question("q", 4, {{"questions", Json::array()}});
  auto receiver = add_waiter(4);
  { gate::QuestionGuard guard(*application_, 4); }

  Adventurer s = session("q");
  ASSERT_TRUE(s.question.has_value());
  EXPECT_FALSE(s.question->reqId.has_value());
  EXPECT_TRUE(s.terminalWait);
  EXPECT_FALSE(has_waiter(4));
  EXPECT_TRUE(journal_entries().empty());
  EXPECT_EQ(fake_.emit_count(), 1u);
}

// A disarmed guard does nothing on leaving its scope, which is what a call needs once its request
// has been decided in the normal way.
TEST_F(EndpointTest, DisarmedGuardsLeaveEverything) {
  add_request("s", 1, {{"command", "a"}});
  add_question("q", 2, {{"questions", Json::array()}});
  // The receivers are held to the end of the test, so the waiters below still have a live other
  // side.
  auto r1 = add_waiter(1);
  auto r2 = add_waiter(2);
  {
    gate::PermissionGuard permission(*application_, 1);
    gate::QuestionGuard question(*application_, 2);
    permission.disarm();
    question.disarm();
  }
  EXPECT_TRUE(has_waiter(1));
  EXPECT_TRUE(has_waiter(2));
  EXPECT_EQ(session("s").pending.size(), 1u);
  EXPECT_EQ(session("q").question->reqId, 2u);
}

}  // namespace
}  // namespace tv::test
