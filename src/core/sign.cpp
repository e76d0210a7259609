#include "core/sign.h"

#include <sodium/crypto_auth_hmacsha256.h>
#include <sodium/crypto_hash_sha256.h>
#include <sodium/utils.h>

#include <algorithm>
#include <array>

#include "core/ids.h"
#include "platform/platform.h"

namespace tv {
namespace {

constexpr std::size_t kMinCheckKeyBytes = 16;
constexpr std::size_t kNonceBytes = 16;
constexpr std::string_view kStoreMarker = "\\windowsapps\\";

// libsodium rather than OpenSSL: the forwarders run this on every hook call, and libsodium's
// SHA-2 needs neither a provider set-up nor sodium_init.
const unsigned char* bytes_of(std::string_view text) {
  static const unsigned char kNothing = 0;
  return text.empty() ? &kNothing : reinterpret_cast<const unsigned char*>(text.data());
}

std::string digest_hex(const std::array<unsigned char, crypto_auth_hmacsha256_BYTES>& digest) {
  return hex_lower(std::span<const unsigned char>(digest.data(), digest.size()));
}

}  // namespace

std::string hmac_hex(std::string_view key, std::string_view message) {
  crypto_auth_hmacsha256_state state;
  std::array<unsigned char, crypto_auth_hmacsha256_BYTES> digest{};
  crypto_auth_hmacsha256_init(&state, bytes_of(key), key.size());
  crypto_auth_hmacsha256_update(&state, bytes_of(message), message.size());
  crypto_auth_hmacsha256_final(&state, digest.data());
  sodium_memzero(&state, sizeof state);
  return digest_hex(digest);
}

std::string sha256_hex(std::string_view bytes) {
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), bytes_of(bytes), bytes.size());
  return digest_hex(digest);
}

std::string new_nonce() {
  std::array<unsigned char, kNonceBytes> bytes{};
  platform::secure_random(bytes.data(), bytes.size());
  return hex_lower(bytes);
}

bool is_nonce(std::string_view text) {
  return text.size() == 2 * kNonceBytes &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string reply_signature(std::string_view key, std::string_view nonce, std::string_view request_body,
                            std::string_view reply_body) {
  std::string message(nonce);
  message += '\n';
  message += sha256_hex(request_body);
  message += '\n';
  message += reply_body;
  return hmac_hex(key, message);
}

bool reply_binding_matches(const ReplyBinding& b) {
  if (b.key.size() < kMinCheckKeyBytes) return false;
  return same_secret(b.header, reply_signature(b.key, b.nonce, b.requestBody, b.replyBody));
}

bool reply_forwardable(const platform::LoopbackReply& reply, std::string_view key, std::string_view nonce,
                       std::string_view request_body) {
  if (reply.status >= 400 || valid_utf8(reply.body) != reply.body) return false;
  if (trim_white_space(reply.body).empty()) return false;
  return reply_binding_matches({key, nonce, request_body, reply.body, reply.signature});
}

bool same_secret(std::string_view given, std::string_view expected) {
  return given.size() == expected.size() && sodium_memcmp(bytes_of(given), bytes_of(expected), expected.size()) == 0;
}

// The store alias under LocalAppData exists only for Windows installs; here the running file's
// own path is always the one to write.
Result<std::filesystem::path> app_exe_path() { return platform::exe_path(); }

// Only ASCII letters lower-case into the marker's letters (full lower-casing turns U+0130 into
// "i" plus a combining dot), so ASCII lower-casing of the raw bytes gives the same answer as
// decoding and lower-casing the whole text.
bool is_windowsapps_path(const std::filesystem::path& path) {
  std::string text = ascii_lower(path.native());
  std::replace(text.begin(), text.end(), '/', '\\');
  return text.find(kStoreMarker) != std::string::npos;
}

}  // namespace tv
