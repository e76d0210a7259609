/*
 * Turns calls into JSON text appended straight to the caller's string. One flag, first_, decides
 * the commas: separate() reads it before a key or value is written, opening a bracket or ending a
 * key sets it, and closing a bracket clears it. Nesting is not checked, so the caller must pair
 * the brackets and give each key one value.
 */
#include "core/json_writer.h"

#include <charconv>
#include <cmath>

#include <nlohmann/json.hpp>

#include "core/utf8.h"

namespace tv {

void append_json_char(std::string& out, char c) {
  switch (c) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default: break;
  }
  // Made unsigned first, since a plain char may be signed and bytes from 0x80 up would then
  // compare below 0x20.
  auto u = static_cast<unsigned char>(c);
  if (u >= 0x20) {
    out.push_back(c);
    return;
  }
  constexpr char kHex[] = "0123456789abcdef";
  out += "\\u00";
  out.push_back(kHex[u >> 4]);
  out.push_back(kHex[u & 0xf]);
}

void JsonWriter::open(char bracket) {
  separate();
  out_.push_back(bracket);
  first_ = true;
}

void JsonWriter::close(char bracket) {
  out_.push_back(bracket);
  first_ = false;
}

void JsonWriter::separate() {
  if (!first_) out_.push_back(',');
  first_ = false;
}

void JsonWriter::key(std::string_view name) {
  string(name);
  out_.push_back(':');
  first_ = true;  // the value that follows takes no comma
}

void JsonWriter::string(std::string_view text) {
  separate();
  // Valid UTF-8 goes out as it is but for the escapes, as the JSON library writes it.
  if (is_valid_utf8(text)) {
    out_.push_back('"');
    // Start of the run not yet written. For a, newline, b the run a goes out at index 1, then the
    // escape, and copied = 2 leaves b for the tail.
    std::size_t copied = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      auto u = static_cast<unsigned char>(text[i]);
      if (u >= 0x20 && u != '"' && u != '\\') continue;
      out_.append(text.substr(copied, i - copied));
      append_json_char(out_, text[i]);
      copied = i + 1;
    }
    out_.append(text.substr(copied));
    out_.push_back('"');
    return;
  }
  // Invalid UTF-8 exactly as the JSON library replaces it.
  out_ += nlohmann::ordered_json(text).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void JsonWriter::number(std::uint64_t value) {
  separate();
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out_.append(digits, end);
}

void JsonWriter::signed_number(std::int64_t value) {
  separate();
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out_.append(digits, end);
}

void JsonWriter::number(double value) {
  // Checked before separate(), because null() calls it too and a second call would add a stray
  // comma.
  if (!std::isfinite(value)) return null();
  separate();
  out_ += nlohmann::ordered_json(value).dump();
}

void JsonWriter::boolean(bool value) {
  separate();
  out_ += value ? "true" : "false";
}

void JsonWriter::null() {
  separate();
  out_ += "null";
}

}  // namespace tv
