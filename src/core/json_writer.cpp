#include "core/json_writer.h"

#include <charconv>
#include <cmath>

#include <nlohmann/json.hpp>

namespace tv {
namespace {

// Printable ASCII that JSON leaves as it is: the common case, copied without a second look.
bool plain_ascii(std::string_view text) {
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u >= 0x80 || c == '"' || c == '\\') return false;
  }
  return true;
}

}  // namespace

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
  if (plain_ascii(text)) {
    out_.push_back('"');
    out_.append(text);
    out_.push_back('"');
    return;
  }
  // Escapes and invalid UTF-8 exactly as the JSON library replaces them.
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
