#pragma once
// Reading the members of JSON from outside, where a value of another type counts as missing.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tv {

// The member when the value is an object that has it, else null; a null object gives null, so
// reads of nested members chain.
inline const nlohmann::ordered_json* member(const nlohmann::ordered_json* object, std::string_view key) {
  if (object == nullptr || !object->is_object()) return nullptr;
  auto it = object->find(key);
  return it == object->end() ? nullptr : &*it;
}

inline const nlohmann::ordered_json* member(const nlohmann::ordered_json& object, std::string_view key) {
  return member(&object, key);
}

// The member's text when the value is an object and the member a string, else null.
inline const std::string* string_member(const nlohmann::ordered_json& value, std::string_view key) {
  const nlohmann::ordered_json* found = member(value, key);
  return found != nullptr && found->is_string() ? found->get_ptr<const std::string*>() : nullptr;
}

inline std::string string_or_empty(const nlohmann::ordered_json& value, std::string_view key) {
  const std::string* text = string_member(value, key);
  return text ? *text : std::string();
}

inline const nlohmann::ordered_json* array_member(const nlohmann::ordered_json& value, std::string_view key) {
  const nlohmann::ordered_json* found = member(value, key);
  return found != nullptr && found->is_array() ? found : nullptr;
}

// True only for the JSON value true.
inline bool is_true(const nlohmann::ordered_json& value, std::string_view key) {
  const nlohmann::ordered_json* found = member(value, key);
  return found != nullptr && found->is_boolean() && found->get<bool>();
}

}  // namespace tv
