#include "core/sign.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>

#include "platform/platform.h"

namespace tv {
namespace {

constexpr std::size_t kMinCheckKeyBytes = 16;
constexpr std::size_t kDigestBytes = 32;
constexpr std::string_view kStoreMarker = "\\windowsapps\\";

std::string lower_hex(const unsigned char* bytes, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 0x0F]);
  }
  return out;
}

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
  return lower_hex(digest, size);
}

bool signature_matches(std::string_view key, std::string_view body, std::string_view header) {
  if (key.size() < kMinCheckKeyBytes) return false;
  std::string expected = hmac_hex(key, body);
  if (header.size() != expected.size()) return false;
  return CRYPTO_memcmp(header.data(), expected.data(), expected.size()) == 0;
}

// The store alias under LocalAppData exists only for Windows installs; here the running file's
// own path is always the one to write.
Result<std::filesystem::path> app_exe_path() { return platform::exe_path(); }

// Only ASCII letters lower-case into the marker's letters (full lower-casing turns U+0130 into
// "i" plus a combining dot), so ASCII lower-casing of the raw bytes gives the same answer as
// decoding and lower-casing the whole text.
bool is_windowsapps_path(const std::filesystem::path& path) {
  std::string text = path.native();
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == '/') c = '\\';
  }
  return text.find(kStoreMarker) != std::string::npos;
}

}  // namespace tv
