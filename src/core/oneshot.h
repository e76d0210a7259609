#pragma once
// A one-shot channel between threads: one value or a close, seen once by one receiver.
// The hook server waits on it from coroutines through `on_ready`; plain threads wait directly.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace tv {

enum class OneShotEnd { sent, closed, timeout };

template <class T>
struct OneShotResult {
  OneShotEnd end = OneShotEnd::timeout;
  std::optional<T> value;  // set only when `end` is `sent`
};

namespace detail {

template <class T>
struct OneShotState {
  enum class Phase { pending, sent, closed };
  std::mutex mutex;
  std::condition_variable changed;
  Phase phase = Phase::pending;
  std::optional<T> value;
  bool receiver_gone = false;
  std::function<void()> ready;

  // Leaves the pending phase; runs the ready hook outside the lock.
  bool finish(std::optional<T> sent) {
    std::function<void()> hook;
    {
      std::lock_guard lock(mutex);
      if (phase != Phase::pending) return false;
      if (sent && receiver_gone) return false;
      phase = sent ? Phase::sent : Phase::closed;
      value = std::move(sent);
      hook = std::move(ready);
      ready = nullptr;
    }
    changed.notify_all();
    if (hook) hook();
    return true;
  }

  OneShotResult<T> take_locked() {
    if (phase == Phase::sent && value) {
      OneShotResult<T> out{OneShotEnd::sent, std::move(value)};
      value.reset();
      return out;
    }
    return {OneShotEnd::closed, std::nullopt};
  }
};

}  // namespace detail

template <class T>
class OneShotSender {
 public:
  OneShotSender() = default;
  explicit OneShotSender(std::shared_ptr<detail::OneShotState<T>> state) : state_(std::move(state)) {}
  OneShotSender(OneShotSender&&) noexcept = default;
  OneShotSender& operator=(OneShotSender&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~OneShotSender() { close(); }

  // False when the channel already ended or its receiver is gone.
  bool send(T value) {
    if (!state_) return false;
    auto state = std::move(state_);
    return state->finish(std::move(value));
  }

  // The receiver wakes and sees a closed channel. Dropping the sender does the same.
  void close() {
    if (!state_) return;
    auto state = std::move(state_);
    state->finish(std::nullopt);
  }

 private:
  std::shared_ptr<detail::OneShotState<T>> state_;
};

template <class T>
class OneShotReceiver {
 public:
  OneShotReceiver() = default;
  explicit OneShotReceiver(std::shared_ptr<detail::OneShotState<T>> state) : state_(std::move(state)) {}
  OneShotReceiver(OneShotReceiver&&) noexcept = default;
  OneShotReceiver& operator=(OneShotReceiver&& other) noexcept {
    if (this != &other) {
      leave();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~OneShotReceiver() { leave(); }

  OneShotResult<T> wait() {
    if (!state_) return {OneShotEnd::closed, std::nullopt};
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [&] { return state_->phase != detail::OneShotState<T>::Phase::pending; });
    return state_->take_locked();
  }

  // A zero limit only looks.
  OneShotResult<T> wait_for(std::chrono::milliseconds limit) {
    if (!state_) return {OneShotEnd::closed, std::nullopt};
    std::unique_lock lock(state_->mutex);
    bool done = state_->changed.wait_for(
        lock, limit, [&] { return state_->phase != detail::OneShotState<T>::Phase::pending; });
    if (!done) return {OneShotEnd::timeout, std::nullopt};
    return state_->take_locked();
  }

  // Runs `hook` once when the channel leaves its pending phase: at once when it already has,
  // otherwise on the thread that sends or closes. The hook must not block.
  void on_ready(std::function<void()> hook) {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->phase == detail::OneShotState<T>::Phase::pending) {
        state_->ready = std::move(hook);
        return;
      }
    }
    hook();
  }

 private:
  // From now on a send fails, so the sender learns that the waiting call is gone.
  void leave() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->receiver_gone = true;
    state_->ready = nullptr;
  }

  std::shared_ptr<detail::OneShotState<T>> state_;
};

template <class T>
struct OneShotChannel {
  OneShotSender<T> sender;
  OneShotReceiver<T> receiver;
};

template <class T>
OneShotChannel<T> make_oneshot() {
  auto state = std::make_shared<detail::OneShotState<T>>();
  return {OneShotSender<T>(state), OneShotReceiver<T>(state)};
}

}  // namespace tv
