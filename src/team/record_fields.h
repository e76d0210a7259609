/*
 * Turns a parsed JSON value into a typed record. Each factory template binds a pointer to a record
 * member and returns a reader closure; a table pairs those closures with keys, and read_record
 * walks the value's members through the table, while read_list does so for each item of an array.
 * A closure checks the JSON kind before it stores, so text is not taken for a number. The first
 * failure ends the read and goes back as an error text, so callers get no half-filled record.
 */
#pragma once
// The field tables with which the team readers take a record apart: known keys read once,
// unknown keys skipped, required keys checked at the end. Internal to the team records.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "platform/text_format.h"
#include "team/records.h"

namespace tv::team::fields {

using Kind = JsonValue::Kind;

inline const char* kind_name(Kind kind) {
  switch (kind) {
    case Kind::null: return "null";
    case Kind::boolean: return "a boolean";
    case Kind::unsigned_int: return "an integer";
    case Kind::negative_int: return "a negative integer";
    case Kind::floating: return "a floating-point number";
    case Kind::text: return "a string";
    case Kind::array: return "an array";
    case Kind::object: return "an object";
  }
  return "a value";
}

// Quotes the kind and not the value: `question` holding 1 gives "invalid type: an integer,
// expected a boolean in field `question`".
inline Error wrong_type(std::string_view key, const JsonValue& value, std::string_view expected) {
  return fail(fill("invalid type: {}, expected {} in field `{}`", kind_name(value.kind), expected, key));
}

// The fields of one record: the reader of each, and whether it must be there.
template <class R>
struct Field {
  // A view that owns nothing: the key text must outlive the table, as string literals do.
  std::string_view key;
  // Asks only that the key be present; whether null passes is up to the reader.
  bool required;
  std::function<Status(std::string_view key, const JsonValue& value, R& record)> read;
};

// Members in text order; a known key read twice fails, unknown keys are skipped whatever they
// hold, and a required key left out fails once all members are read.
template <class R>
Result<R> read_record(const JsonValue& value, const std::vector<Field<R>>& fields) {
  if (value.kind != Kind::object) return fail(fill("invalid type: {}, expected an object", kind_name(value.kind)));
  // Value-initialised, so an optional key left out leaves its member at the default.
  R record{};
  std::vector<bool> seen(fields.size(), false);
  for (const JsonMember& member : value.members) {
    const std::string& key = member.key;
    auto field = std::find_if(fields.begin(), fields.end(), [&](const Field<R>& f) { return f.key == key; });
    if (field == fields.end()) continue;
    auto index = static_cast<std::size_t>(field - fields.begin());
    // Tested before the reader runs, so a repeat fails even with an equal value.
    if (seen[index]) return fail(fill("duplicate field `{}`", key));
    seen[index] = true;
    Status read = field->read(key, member.value, record);
    if (!read) return fail(read.error());
  }
  // Goes in table order, so the first missing key in the table is the one reported.
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].required && !seen[i]) return fail(fill("missing field `{}`", fields[i].key));
  }
  return record;
}

template <class R>
Result<std::vector<R>> read_list(const JsonValue& value, const std::vector<Field<R>>& fields) {
  if (value.kind != Kind::array) return fail(fill("invalid type: {}, expected an array", kind_name(value.kind)));
  std::vector<R> out;
  out.reserve(value.items.size());
  for (const JsonValue& item : value.items) {
    auto record = read_record(item, fields);
    if (!record) return fail(record.error());
    out.push_back(std::move(*record));
  }
  return out;
}

template <class R>
auto text(std::string R::*member) {
  return [member](std::string_view key, const JsonValue& v, R& r) -> Status {
    if (v.kind != Kind::text) return wrong_type(key, v, "a string");
    r.*member = v.text;
    return ok_status();
  };
}

// Null leaves the member untouched and so reads like an absent key.
template <class R>
auto optional_text(std::optional<std::string> R::*member) {
  return [member](std::string_view key, const JsonValue& v, R& r) -> Status {
    if (v.kind == Kind::null) return ok_status();
    if (v.kind != Kind::text) return wrong_type(key, v, "a string or null");
    r.*member = v.text;
    return ok_status();
  };
}

template <class R>
auto flag(bool R::*member) {
  return [member](std::string_view key, const JsonValue& v, R& r) -> Status {
    if (v.kind != Kind::boolean) return wrong_type(key, v, "a boolean");
    r.*member = v.boolean;
    return ok_status();
  };
}

template <class R, class U>
auto whole(U R::*member) {
  return [member](std::string_view key, const JsonValue& v, R& r) -> Status {
    // The kind comes first because unsignedInt is 0 in other kinds and would pass as a real zero;
    // the range comes before the cast, so 256 for an 8-bit member fails instead of becoming 0.
    if (v.kind != Kind::unsigned_int || v.unsignedInt > std::numeric_limits<U>::max()) {
      return wrong_type(key, v, fill("an unsigned integer of at most {}", std::numeric_limits<U>::max()));
    }
    r.*member = static_cast<U>(v.unsignedInt);
    return ok_status();
  };
}

// Integers are accepted for floating-point members; above 2^53 they may round, as 9007199254740993
// becomes 9007199254740992.
inline std::optional<double> number_of(const JsonValue& v) {
  switch (v.kind) {
    case Kind::floating: return v.floating;
    case Kind::unsigned_int: return static_cast<double>(v.unsignedInt);
    case Kind::negative_int: return static_cast<double>(v.negativeInt);
    default: return std::nullopt;
  }
}

template <class R>
auto number(double R::*member) {
  return [member](std::string_view key, const JsonValue& v, R& r) -> Status {
    auto n = number_of(v);
    if (!n) return wrong_type(key, v, "a number");
    r.*member = *n;
    return ok_status();
  };
}

template <class R>
auto optional_number(std::optional<double> R::*member) {
  return [member](std::string_view key, const JsonValue& v, R& r) -> Status {
    if (v.kind == Kind::null) return ok_status();
    auto n = number_of(v);
    if (!n) return wrong_type(key, v, "a number or null");
    r.*member = *n;
    return ok_status();
  };
}

template <class R>
auto text_list(std::vector<std::string> R::*member) {
  return [member](std::string_view key, const JsonValue& v, R& r) -> Status {
    auto list = read_text_list(v);
    // read_text_list does not know the key, so it is added here. Null fails too: "invalid type:
    // null, expected an array in field `risks`".
    if (!list) return fail(fill("{} in field `{}`", list.error(), key));
    r.*member = std::move(*list);
    return ok_status();
  };
}

}  // namespace tv::team::fields
