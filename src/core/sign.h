#pragma once
// The reply signature of the hook route and the program path written into the agents' settings.
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace tv {

// HMAC-SHA256 of `message` under the key bytes, as 64 lower-case hexadecimal digits.
std::string hmac_hex(std::string_view key, std::string_view message);

// Whether `header` is exactly the signature of `body`. Keys shorter than 16 bytes are refused
// before anything is computed; the comparison takes the same time wherever a difference lies.
bool signature_matches(std::string_view key, std::string_view body, std::string_view header);

// Whether two secrets (tokens, signatures) are equal; equal lengths are compared in constant
// time, so the time taken tells nothing of where they differ.
bool same_secret(std::string_view given, std::string_view expected);

// The path of the running executable, for hook and status-line commands.
Result<std::filesystem::path> app_exe_path();

// Whether the path lies in a store-managed install folder ("\windowsapps\" in any letter case,
// either slash).
bool is_windowsapps_path(const std::filesystem::path& path);

}  // namespace tv
