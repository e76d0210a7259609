/*
 * Holds either a value or an error text in one variant, so a caller tests ok() and then reads the
 * matching side. The implicit constructors let a function return its value or fail(...) directly.
 */
#pragma once
// Results with the system's own error texts; nothing throws across module borders.
#include <string>
#include <utility>
#include <variant>

namespace tv {

struct Error {
  std::string text;
};

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}
  Result(Error error) : v_(std::move(error)) {}

  bool ok() const { return std::holds_alternative<T>(v_); }
  explicit operator bool() const { return ok(); }
  // Throws std::bad_variant_access on a failed result, so ok() comes first.
  T& value() { return std::get<T>(v_); }
  const T& value() const { return std::get<T>(v_); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() { return value(); }
  const T& operator*() const { return value(); }
  const std::string& error() const { return std::get<Error>(v_).text; }

 private:
  std::variant<T, Error> v_;
};

struct Done {};
using Status = Result<Done>;

inline Status ok_status() { return Done{}; }
inline Error fail(std::string text) { return Error{std::move(text)}; }

}  // namespace tv
