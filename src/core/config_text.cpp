#include "core/config_text.h"

#include <array>
#include <charconv>
#include <cmath>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "core/config_fields.h"
#include "core/ids.h"
#include "core/json_writer.h"

namespace tv {
namespace {

void write_value(std::string& out, int level, bool value);
void write_value(std::string& out, int level, double value);
void write_value(std::string& out, int level, const std::string& value);
template <Integer T>
void write_value(std::string& out, int level, T value);
template <class T>
void write_value(std::string& out, int level, const std::vector<T>& list);
template <class T, std::size_t N>
void write_value(std::string& out, int level, const std::array<T, N>& list);
template <class T>
void write_value(std::string& out, int level, const std::optional<T>& value);
void write_value(std::string& out, int level, const std::map<std::string, std::string>& map);
void write_value(std::string& out, int level, const TeamCfg& team);
void write_value(std::string& out, int level, const PhoneCfg& phone);

void new_line(std::string& out, int level) {
  out += '\n';
  out.append(static_cast<std::size_t>(2 * level), ' ');
}

// Invalid UTF-8 (from the environment or a file name) would make the whole file unreadable
// at the next load, so such bytes are written as U+FFFD.
void write_string(std::string& out, std::string_view text) {
  out += '"';
  for (char ch : valid_utf8(text)) append_json_char(out, ch);
  out += '"';
}

// The shortest decimal digits that read back to the value, and the power of ten of the
// first digit: value = 0.d1d2d3... * 10^point.
struct Decimal {
  bool negative = false;
  std::string digits;
  int point = 0;
};

Decimal shortest_decimal(double value) {
  char buf[64];
  auto end = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific).ptr;
  std::string_view text(buf, static_cast<std::size_t>(end - buf));
  Decimal d;
  d.negative = text.front() == '-';
  if (d.negative) text.remove_prefix(1);
  std::size_t e = text.find('e');
  for (char ch : text.substr(0, e)) {
    if (ch != '.') d.digits += ch;
  }
  std::string_view exponent = text.substr(e + 1);
  if (exponent.front() == '+') exponent.remove_prefix(1);
  int exp10 = 0;
  std::from_chars(exponent.data(), exponent.data() + exponent.size(), exp10);
  d.point = exp10 + 1;
  return d;
}

// Plain notation for values from 1e-5 up to below 1e16, always with a fraction; outside
// that range an exponent without "+" and without leading zeros: 1.0, 250000.0, 1e16, 1e-7.
void write_value(std::string& out, int, double value) {
  // A value that is not finite has no JSON form; 0 keeps the file readable.
  Decimal d = shortest_decimal(std::isfinite(value) ? value : 0.0);
  const int length = static_cast<int>(d.digits.size());
  if (d.negative) out += '-';
  if (d.point >= length && d.point <= 16) {
    out += d.digits;
    out.append(static_cast<std::size_t>(d.point - length), '0');
    out += ".0";
  } else if (d.point > 0 && d.point <= 16) {
    out.append(d.digits, 0, static_cast<std::size_t>(d.point));
    out += '.';
    out.append(d.digits, static_cast<std::size_t>(d.point));
  } else if (d.point > -5 && d.point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-d.point), '0');
    out += d.digits;
  } else {
    out += d.digits[0];
    if (length > 1) {
      out += '.';
      out.append(d.digits, 1);
    }
    out += 'e';
    out += std::to_string(d.point - 1);
  }
}

void write_value(std::string& out, int, bool value) { out += value ? "true" : "false"; }

void write_value(std::string& out, int, const std::string& value) { write_string(out, value); }

template <Integer T>
void write_value(std::string& out, int, T value) {
  out += std::to_string(value);
}

// "[" and one element per line a level deeper, then "]"; "[]" when empty.
template <class Range>
void write_list(std::string& out, int level, const Range& items) {
  if (std::empty(items)) {
    out += "[]";
    return;
  }
  out += '[';
  bool first = true;
  for (const auto& item : items) {
    if (!first) out += ',';
    first = false;
    new_line(out, level + 1);
    write_value(out, level + 1, item);
  }
  new_line(out, level);
  out += ']';
}

template <class T>
void write_value(std::string& out, int level, const std::vector<T>& list) {
  write_list(out, level, list);
}

template <class T, std::size_t N>
void write_value(std::string& out, int level, const std::array<T, N>& list) {
  write_list(out, level, list);
}

template <class T>
void write_value(std::string& out, int level, const std::optional<T>& value) {
  if (value) {
    write_value(out, level, *value);
  } else {
    out += "null";
  }
}

// "{" and one member per line a level deeper, then "}"; "{}" when there is none.
// `members` is called with a function that writes one key and its value.
template <class Members>
void write_object(std::string& out, int level, Members&& members) {
  bool first = true;
  auto member = [&](std::string_view key, const auto& value) {
    out += first ? '{' : ',';
    first = false;
    new_line(out, level + 1);
    write_string(out, key);
    out += ": ";
    write_value(out, level + 1, value);
  };
  members(member);
  if (first) {
    out += "{}";
    return;
  }
  new_line(out, level);
  out += '}';
}

template <class Record>
void write_record(std::string& out, int level, const Record& record) {
  write_object(out, level, [&](auto& member) { visit_fields(record, member); });
}

// std::map keeps its keys in ascending byte order.
void write_value(std::string& out, int level, const std::map<std::string, std::string>& map) {
  write_object(out, level, [&](auto& member) {
    for (const auto& [key, value] : map) member(key, value);
  });
}

void write_value(std::string& out, int level, const TeamCfg& team) {
  write_record(out, level, team);
}

void write_value(std::string& out, int level, const PhoneCfg& phone) {
  write_record(out, level, phone);
}

}  // namespace

std::string config_to_text(const Config& config) {
  std::string out;
  write_record(out, 0, config);
  return out;
}

}  // namespace tv
