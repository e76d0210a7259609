#pragma once
// A value that is only reached while its own mutex is held.
#include <mutex>
#include <utility>

namespace tv {

template <class T>
class Locked {
 public:
  // Holds the mutex for as long as it lives.
  class Guard {
   public:
    Guard(std::mutex& mutex, T& value) : lock_(mutex), value_(&value) {}
    T& operator*() const { return *value_; }
    T* operator->() const { return value_; }

   private:
    std::unique_lock<std::mutex> lock_;
    T* value_;
  };

  Locked() = default;
  explicit Locked(T value) : value_(std::move(value)) {}
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

  Guard lock() { return Guard(mutex_, value_); }

 private:
  std::mutex mutex_;
  T value_{};
};

}  // namespace tv
