#pragma once
// Reading the fields of an agent's JSON, where a value of another type counts as missing.
#include <string>

#include <nlohmann/json.hpp>

namespace tv::gate {

// The member's text when the value is an object and the member a string, else null.
inline const std::string* string_member(const nlohmann::ordered_json& value, const char* key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  if (it == value.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

inline std::string string_or_empty(const nlohmann::ordered_json& value, const char* key) {
  const std::string* text = string_member(value, key);
  return text ? *text : std::string();
}

inline const nlohmann::ordered_json* array_member(const nlohmann::ordered_json& value, const char* key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  if (it == value.end() || !it->is_array()) return nullptr;
  return &*it;
}

// True only for the JSON value true.
inline bool is_true(const nlohmann::ordered_json& value, const char* key) {
  if (!value.is_object()) return false;
  auto it = value.find(key);
  return it != value.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace tv::gate
