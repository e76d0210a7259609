#pragma once
// The reply signature of the hook route and the program path written into the agents' settings.
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/loopback.h"
#include "platform/result.h"

namespace tv {

// The request header that carries the forwarder's fresh nonce, and the reply's signature.
inline constexpr const char* kNonceHeader = "x-hemlar-nonce";
inline constexpr const char* kSignatureHeader = "x-hemlar-sig";

// HMAC-SHA256 of `message` under the key bytes, as 64 lower-case hexadecimal digits.
std::string hmac_hex(std::string_view key, std::string_view message);
// SHA-256 of the bytes, as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

// 32 lower-case hexadecimal digits of 16 fresh random bytes, one per forwarded request.
std::string new_nonce();
// Exactly 32 lower-case hexadecimal digits.
bool is_nonce(std::string_view text);

// The signature that binds a reply to its request:
// HMAC(key, nonce "\n" sha256-hex(request body) "\n" reply body).
std::string reply_signature(std::string_view key, std::string_view nonce, std::string_view request_body,
                            std::string_view reply_body);

// What a forwarder checks before it prints a reply. Keys shorter than 16 bytes are refused
// before anything is computed; the comparison takes the same time wherever a difference lies.
struct ReplyBinding {
  std::string_view key;
  std::string_view nonce;         // the one the forwarder sent
  std::string_view requestBody;   // what it posted
  std::string_view replyBody;     // what came back
  std::string_view header;        // x-hemlar-sig as received
};
bool reply_binding_matches(const ReplyBinding& binding);

// What a forwarder hands to the agent: a reply below 400 whose body is valid UTF-8, not blank
// and bound to the request it sent (nonce and body) under the key.
bool reply_forwardable(const platform::LoopbackReply& reply, std::string_view key, std::string_view nonce,
                       std::string_view request_body);

// Whether two secrets (tokens, signatures) are equal; equal lengths are compared in constant
// time, so the time taken tells nothing of where they differ.
bool same_secret(std::string_view given, std::string_view expected);

// The path of the running executable, for hook and status-line commands.
Result<std::filesystem::path> app_exe_path();

// Whether the path lies in a store-managed install folder ("\windowsapps\" in any letter case,
// either slash).
bool is_windowsapps_path(const std::filesystem::path& path);

}  // namespace tv
