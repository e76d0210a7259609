/*
 * Checks the two channels that threads use to signal each other. A one-shot channel carries a
 * single value, and its receiver sees it as sent, closed or timed out. A wake channel carries
 * repeated signals without a value, and its sender can be copied. For both, dropping the sending
 * side closes the channel and dropping the receiver makes send return false.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "core/oneshot.h"
#include "core/wake.h"

namespace tv {
namespace {

using namespace std::chrono_literals;

TEST(OneShot, ValueReachesWaitingThread) {
  auto channel = make_oneshot<std::string>();
  // The sender is moved into the thread. The sleep gives wait() time to block first, but the
  // result is the same if it does not.
  std::thread sender([s = std::move(channel.sender)]() mutable {
    std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(s.send("allow"));
  });
  auto got = channel.receiver.wait();
  sender.join();
  EXPECT_EQ(got.end, OneShotEnd::sent);
  EXPECT_EQ(got.value, "allow");
}

TEST(OneShot, DroppedSenderClosesAndTimeoutLeavesItPending) {
  auto channel = make_oneshot<int>();
  // A timeout does not use the channel up: the receiver can wait again and then learns that the
  // sender is gone.
  EXPECT_EQ(channel.receiver.wait_for(0ms).end, OneShotEnd::timeout);
  { auto dropped = std::move(channel.sender); }
  auto got = channel.receiver.wait_for(1000ms);
  EXPECT_EQ(got.end, OneShotEnd::closed);
  EXPECT_FALSE(got.value.has_value());
}

TEST(OneShot, SendFailsOnceTheReceiverIsGoneOrAfterClose) {
  auto gone = make_oneshot<int>();
  { auto receiver = std::move(gone.receiver); }
  EXPECT_FALSE(gone.sender.send(1));

  auto closed = make_oneshot<int>();
  closed.sender.close();
  EXPECT_FALSE(closed.sender.send(1));
  EXPECT_EQ(closed.receiver.wait().end, OneShotEnd::closed);
}

TEST(OneShot, OnReadyRunsOnceWhenDoneOrAtOnce) {
  auto channel = make_oneshot<int>();
  int calls = 0;
  channel.receiver.on_ready([&] { ++calls; });
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(channel.sender.send(3));
  EXPECT_EQ(calls, 1);
  // Registered after the value arrived, the callback runs at once, inside on_ready. The value is
  // still there for wait_for afterwards.
  channel.receiver.on_ready([&] { ++calls; });
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(channel.receiver.wait_for(0ms).value, 3);

  auto closing = make_oneshot<int>();
  bool woke = false;
  closing.receiver.on_ready([&] { woke = true; });
  closing.sender.close();
  EXPECT_TRUE(woke);
}

TEST(Wake, MessagesQueueAndEndWaitsEarly) {
  auto channel = make_wake_channel();
  EXPECT_TRUE(channel.sender.send());
  EXPECT_TRUE(channel.sender.send());
  // Two sends give two wakes; they are not merged into one.
  EXPECT_EQ(channel.receiver.wait_for(0ms), WakeWait::woken);
  EXPECT_EQ(channel.receiver.wait_for(0ms), WakeWait::woken);
  EXPECT_EQ(channel.receiver.wait_for(10ms), WakeWait::timeout);

  WakeSender copy = channel.sender;
  std::thread late([copy] {
    std::this_thread::sleep_for(20ms);
    copy.send();
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(channel.receiver.wait_for(10s), WakeWait::woken);
  // The limit of 5 s lies far above the 20 ms delay and well below the 10 s wait, so a missed
  // signal fails here even on a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  late.join();
}

TEST(Wake, ClosesWhenTheLastSenderGoes) {
  auto channel = make_wake_channel();
  std::optional<WakeSender> first = std::move(channel.sender);
  std::optional<WakeSender> second = *first;
  first->send();
  // The signal sent before this sender went stays queued. The second sender keeps the channel
  // open, so the next empty wait is a timeout and not a close.
  first.reset();
  EXPECT_EQ(channel.receiver.wait_for(0ms), WakeWait::woken);
  EXPECT_EQ(channel.receiver.wait_for(0ms), WakeWait::timeout);
  second.reset();
  EXPECT_EQ(channel.receiver.wait(), WakeWait::closed);
}

TEST(Wake, SendFailsOnceTheReceiverIsGone) {
  auto channel = make_wake_channel();
  { auto receiver = std::move(channel.receiver); }
  EXPECT_FALSE(channel.sender.send());
}

}  // namespace
}  // namespace tv
