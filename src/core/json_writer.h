#pragma once
// Compact JSON written straight into a text buffer, byte for byte as nlohmann's compact dump
// with invalid UTF-8 replaced would write it, without building a tree of values first.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tv {

// One byte of a JSON string as the JSON library writes it: a quotation mark, backslash or
// control character escaped (the short forms JSON has, \u00xx for the others), any other byte
// as it is.
void append_json_char(std::string& out, char c);

class JsonWriter {
 public:
  explicit JsonWriter(std::string& out) : out_(out) {}

  // Punctuation and keys: `key` writes `"name":`, with a comma before it unless first.
  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }
  void key(std::string_view name);

  void string(std::string_view text);
  void number(std::uint64_t value);
  // A signed whole number (times before 1970 and other negative counts).
  void signed_number(std::int64_t value);
  // Shortest round-trip form with a fraction or exponent; not finite: null.
  void number(double value);
  void boolean(bool value);
  void null();

  // A member: its key and its value; an empty optional is null.
  template <class T>
  void field(std::string_view name, const T& value) {
    key(name);
    write(value);
  }

 private:
  void open(char bracket);
  void close(char bracket);
  void separate();
  void write(std::string_view text) { string(text); }
  void write(const std::string& text) { string(text); }
  void write(const char* text) { string(text); }
  void write(std::uint64_t value) { number(value); }
  void write(std::uint32_t value) { number(std::uint64_t{value}); }
  void write(double value) { number(value); }
  void write(bool value) { boolean(value); }
  template <class T>
  void write(const std::optional<T>& value) {
    if (value) {
      write(*value);
    } else {
      null();
    }
  }

  std::string& out_;
  bool first_ = true;  // nothing written yet in the innermost object or array
};

}  // namespace tv
