/*
 * Turns the arguments into text and puts them in place of successive "{}" pairs in one pass, so
 * inserted text is not searched again. With one argument 7, "a {} b {}" gives "a 7 b {}".
 */
#pragma once
// Fills the "{}" placeholders of the system's message texts in order (g++ 12 has no <format>).
#include <string>
#include <string_view>

namespace tv {

namespace detail {
inline std::string as_text(std::string_view v) { return std::string(v); }
inline std::string as_text(const std::string& v) { return v; }
inline std::string as_text(const char* v) { return v; }
template <class T>
std::string as_text(T v) requires std::is_arithmetic_v<T> {
  return std::to_string(v);
}
}  // namespace detail

template <class... Args>
std::string fill(std::string_view pattern, const Args&... args) {
  std::string out;
  out.reserve(pattern.size() + 16 * sizeof...(args));
  // The extra empty string keeps the array from having length zero without arguments.
  std::string parts[] = {detail::as_text(args)..., std::string()};
  std::size_t next = 0;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '{' && i + 1 < pattern.size() && pattern[i + 1] == '}' && next < sizeof...(args)) {
      out += parts[next++];
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

}  // namespace tv
