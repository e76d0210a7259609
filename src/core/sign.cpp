#include "core/sign.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "core/ids.h"
#include "platform/platform.h"

namespace tv {
namespace {

constexpr std::size_t kMinCheckKeyBytes = 16;
constexpr std::size_t kDigestBytes = 32;
constexpr std::string_view kStoreMarker = "\\windowsapps\\";

}  // namespace

std::string hmac_hex(std::string_view key, std::string_view message) {
  unsigned char digest[kDigestBytes];
  std::size_t size = 0;
  // An empty view may carry a null pointer, which OpenSSL refuses when both are empty.
  static const unsigned char kNothing = 0;
  const void* key_bytes = key.empty() ? &kNothing : static_cast<const void*>(key.data());
  const auto* msg_bytes =
      message.empty() ? &kNothing : reinterpret_cast<const unsigned char*>(message.data());
  if (EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, key_bytes, key.size(), msg_bytes,
                message.size(), digest, sizeof digest, &size) == nullptr ||
      size != kDigestBytes) {
    // Only a broken OpenSSL installation gets here; a wrong signature would be worse than stopping.
    std::fputs("HMAC-SHA256 is not available\n", stderr);
    std::abort();
  }
  return hex_lower(std::span<const unsigned char>(digest, size));
}

bool signature_matches(std::string_view key, std::string_view body, std::string_view header) {
  if (key.size() < kMinCheckKeyBytes) return false;
  return same_secret(header, hmac_hex(key, body));
}

bool same_secret(std::string_view given, std::string_view expected) {
  return given.size() == expected.size() && CRYPTO_memcmp(given.data(), expected.data(), expected.size()) == 0;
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
