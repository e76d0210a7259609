/*
 * Decides whether two JSON values are equal by walking both in step over a work list of pointer
 * pairs. json_equal takes one pair at a time and hands it to shallow_equal, which compares the
 * values' own kind and content and appends their children as new pairs. The first difference ends
 * the walk, and an empty list means equality. The pairs point into the two inputs, so neither may
 * change during a call.
 */
#include "core/json_equal.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tv {
namespace {

using Json = nlohmann::ordered_json;

enum class ValueClass { null, boolean, integer, floating, string, array, object, other };

ValueClass value_class(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return ValueClass::null;
    case Json::value_t::boolean: return ValueClass::boolean;
    case Json::value_t::number_integer:
    // Signed and unsigned storage share one class, so the same whole number matches however it is
    // stored, while 1 and 1.0 differ.
    case Json::value_t::number_unsigned: return ValueClass::integer;
    case Json::value_t::number_float: return ValueClass::floating;
    case Json::value_t::string: return ValueClass::string;
    case Json::value_t::array: return ValueClass::array;
    case Json::value_t::object: return ValueClass::object;
    default: return ValueClass::other;
  }
}

// Sign and size held apart cover the full range of both integer types without a lossy conversion.
struct Magnitude {
  bool negative = false;
  std::uint64_t value = 0;
  bool operator==(const Magnitude&) const = default;
};

Magnitude magnitude(const Json& v) {
  if (v.is_number_unsigned()) return {false, v.get<std::uint64_t>()};
  auto n = v.get<std::int64_t>();
  if (n >= 0) return {false, static_cast<std::uint64_t>(n)};
  // Adding 1 before negating avoids overflow at the smallest int64: -5 gives 4 + 1 = 5, and -2^63
  // gives 2^63.
  return {true, static_cast<std::uint64_t>(-(n + 1)) + 1};
}

using Member = std::pair<const std::string*, const Json*>;

// Sorts pointers, so no key or value is copied and the object keeps its own order.
std::vector<Member> sorted_members(const Json& object) {
  std::vector<Member> members;
  members.reserve(object.size());
  for (auto it = object.begin(); it != object.end(); ++it) members.emplace_back(&it.key(), &*it);
  std::sort(members.begin(), members.end(), [](const Member& x, const Member& y) { return *x.first < *y.first; });
  return members;
}

using Pairs = std::vector<std::pair<const Json*, const Json*>>;

// Compares the two values themselves and queues their children; false on a difference.
bool shallow_equal(const Json& a, const Json& b, Pairs& queue) {
  ValueClass kind = value_class(a);
  if (kind != value_class(b)) return false;
  switch (kind) {
    case ValueClass::null: return true;
    case ValueClass::boolean: return a.get<bool>() == b.get<bool>();
    case ValueClass::integer: return magnitude(a) == magnitude(b);
    // By floating-point rules 0.0 equals -0.0, and a NaN equals nothing, itself included.
    case ValueClass::floating: return a.get<double>() == b.get<double>();
    case ValueClass::string: return a.get_ref<const std::string&>() == b.get_ref<const std::string&>();
    case ValueClass::array:
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i) queue.emplace_back(&a[i], &b[i]);
      return true;
    case ValueClass::object: {
      if (a.size() != b.size()) return false;
      std::vector<Member> left = sorted_members(a);
      std::vector<Member> right = sorted_members(b);
      for (std::size_t i = 0; i < left.size(); ++i) {
        // Equal sizes keep right[i] in range, and sorting lines up the keys of {"a":1,"b":2} and
        // {"b":2,"a":1}.
        if (*left[i].first != *right[i].first) return false;
        queue.emplace_back(left[i].second, right[i].second);
      }
      return true;
    }
    case ValueClass::other: return a == b;
  }
  return false;
}

}  // namespace

bool json_equal(const nlohmann::ordered_json& a, const nlohmann::ordered_json& b) {
  // Walked with a queue rather than recursion: agents' inputs may nest deeply.
  Pairs queue{{&a, &b}};
  while (!queue.empty()) {
    // Copies the pair out first, since pop_back ends the element and shallow_equal may reallocate
    // the list.
    auto [x, y] = queue.back();
    queue.pop_back();
    if (!shallow_equal(*x, *y, queue)) return false;
  }
  return true;
}

}  // namespace tv
