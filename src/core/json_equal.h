#pragma once
// Comparing agents' JSON values by meaning rather than by text.
#include <nlohmann/json.hpp>

namespace tv {

// JSON value equality: objects by their members in any order, arrays element by element,
// numbers only integer with integer or float with float.
bool json_equal(const nlohmann::ordered_json& a, const nlohmann::ordered_json& b);

}  // namespace tv
