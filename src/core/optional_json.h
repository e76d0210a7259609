#pragma once
#include <optional>

#include <nlohmann/json.hpp>

namespace tv {

// An absent optional value is written as null.
template <class T>
nlohmann::ordered_json optional_json(const std::optional<T>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace tv
