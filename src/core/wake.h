#pragma once
// Wake channels: an unbounded queue of empty messages from any number of senders to one
// receiving thread. Sending never blocks. The channel closes when its last sender is dropped;
// a send fails once the receiver is gone.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>

namespace tv {

enum class WakeWait { woken, timeout, closed };

namespace detail {

struct WakeState {
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t queued = 0;
  std::size_t senders = 0;
  bool receiver_gone = false;
};

}  // namespace detail

class WakeSender {
 public:
  explicit WakeSender(std::shared_ptr<detail::WakeState> state) : state_(std::move(state)) { join(); }
  WakeSender(const WakeSender& other) : state_(other.state_) { join(); }
  WakeSender(WakeSender&& other) noexcept : state_(std::move(other.state_)) {}
  WakeSender& operator=(WakeSender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~WakeSender() { drop(); }

  // Queues one message; false when the receiver is gone.
  bool send() const {
    if (!state_) return false;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->receiver_gone) return false;
      ++state_->queued;
    }
    state_->changed.notify_one();
    return true;
  }

 private:
  void join() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  void drop() {
    if (!state_) return;
    bool last = false;
    {
      std::lock_guard lock(state_->mutex);
      last = --state_->senders == 0;
    }
    if (last) state_->changed.notify_all();
    state_.reset();
  }

  std::shared_ptr<detail::WakeState> state_;
};

class WakeReceiver {
 public:
  explicit WakeReceiver(std::shared_ptr<detail::WakeState> state) : state_(std::move(state)) {}
  WakeReceiver(WakeReceiver&&) noexcept = default;
  WakeReceiver& operator=(WakeReceiver&&) = delete;
  WakeReceiver(const WakeReceiver&) = delete;
  ~WakeReceiver() { close(); }

  // Takes one queued message, waiting at most `limit` for one to arrive.
  // `closed` once no sender is left and nothing is queued.
  WakeWait wait_for(std::chrono::milliseconds limit) {
    if (!state_) return WakeWait::closed;
    std::unique_lock lock(state_->mutex);
    bool ready = state_->changed.wait_for(lock, limit, [&] { return state_->queued > 0 || state_->senders == 0; });
    return take_locked(ready);
  }

  WakeWait wait() {
    if (!state_) return WakeWait::closed;
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [&] { return state_->queued > 0 || state_->senders == 0; });
    return take_locked(true);
  }

  // Later sends fail.
  void close() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->receiver_gone = true;
    state_->queued = 0;
  }

 private:
  WakeWait take_locked(bool ready) {
    if (!ready) return WakeWait::timeout;
    if (state_->queued > 0) {
      --state_->queued;
      return WakeWait::woken;
    }
    return WakeWait::closed;
  }

  std::shared_ptr<detail::WakeState> state_;
};

struct WakeChannel {
  WakeSender sender;
  WakeReceiver receiver;
};

inline WakeChannel make_wake_channel() {
  auto state = std::make_shared<detail::WakeState>();
  return {WakeSender(state), WakeReceiver(std::move(state))};
}

}  // namespace tv
