/*
 * Seals and opens texts with AES-GCM and derives the values the remote side needs: a room's token,
 * a signing key from its seed and a key shared by two parties. relay_seal and relay_open mirror
 * each other, passing nonce and sealed bytes as separate base64 texts. derive_dm_key builds on
 * signing_key_from_seed. Failures come back as an error or an empty optional.
 */
#include "remote/seal.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "core/ids.h"
#include "platform/platform.h"

namespace tv::remote {
namespace {

constexpr std::size_t kKeySize = 32;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
// The bounds the sealing texts name: a plaintext above 2^36 bytes is refused, and so is a
// sealed text above 2^36 + 32 bytes before the tag is even looked at.
constexpr std::uint64_t kMaxPlain = std::uint64_t{1} << 36;
constexpr std::uint64_t kMaxSealed = kMaxPlain + 32;

ByteView bytes_of(std::string_view text) {
  return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

Bytes to_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

}  // namespace

Result<Sealed> relay_seal(ByteView key, std::string_view plain) {
  if (key.size() != kKeySize || plain.size() > kMaxPlain) return fail("암호화 실패");
  auto crypto = remote::crypto();
  if (!crypto) return fail("암호화 실패");
  std::array<unsigned char, kNonceSize> nonce{};
  // Each call draws a new nonce, because AES-GCM loses both secrecy and authenticity when one is
  // used twice with the same key.
  platform::secure_random(nonce.data(), nonce.size());
  auto sealed = (*crypto)->aes_gcm_seal(key, nonce, bytes_of(plain));
  if (!sealed) return fail("암호화 실패");
  return Sealed{base64_std(nonce), base64_std(*sealed)};
}

Result<std::string> relay_open(ByteView key, std::string_view iv, std::string_view blob) {
  auto nonce = base64_std_strict_decode(iv);
  if (!nonce) return fail("iv 깨짐");
  // Twelve bytes are 16 base64 characters without padding.
  if (nonce->size() != kNonceSize) return fail("iv 길이");
  auto sealed = base64_std_strict_decode(blob);
  if (!sealed) return fail("암호문 깨짐");
  // Even an empty text is sealed to its 16-byte tag, so anything shorter cannot be opened. Wrong
  // sizes get the same text as a failed tag.
  if (sealed->size() < kTagSize || sealed->size() > kMaxSealed || key.size() != kKeySize) {
    return fail("열쇠가 맞지 않아요");
  }
  auto crypto = remote::crypto();
  if (!crypto) return fail(crypto.error());
  auto plain = (*crypto)->aes_gcm_open(key, bytes_of(*nonce), bytes_of(*sealed));
  if (!plain) return fail("열쇠가 맞지 않아요");
  return std::string(plain->begin(), plain->end());
}

Result<std::string> room_token(ByteView room_secret) {
  auto crypto = remote::crypto();
  if (!crypto) return fail(crypto.error());
  Bytes input = to_bytes(kRoomTokenLabel);
  input.insert(input.end(), room_secret.begin(), room_secret.end());
  Bytes digest = (*crypto)->sha256(input);
  if (digest.size() < 16) return fail("방 토큰을 만들지 못했어요");
  // The first 16 bytes of SHA-256(label, secret) give 32 hex digits. The same secret always yields
  // the same token.
  return hex_lower(std::span(digest.data(), 16));
}

std::optional<SigningKey> signing_key_from_seed(std::string_view seed_text) {
  auto seed = base64_std_strict_decode(seed_text);
  if (!seed || seed->size() != kKeySize) return std::nullopt;
  auto crypto = remote::crypto();
  if (!crypto) return std::nullopt;
  auto pub = (*crypto)->ed25519_public(bytes_of(*seed));
  if (!pub) return std::nullopt;
  return SigningKey{to_bytes(*seed), std::move(*pub)};
}

std::optional<Bytes> derive_dm_key(std::string_view own_seed_text, std::string_view other_pk_text) {
  auto own = signing_key_from_seed(own_seed_text);
  if (!own) return std::nullopt;
  auto other = base64_std_strict_decode(other_pk_text);
  if (!other || other->size() != kKeySize) return std::nullopt;
  auto crypto = remote::crypto();
  if (!crypto) return std::nullopt;
  auto u = (*crypto)->ed25519_public_to_x25519(bytes_of(*other));
  if (!u) return std::nullopt;
  // The first half of SHA-512(seed) is the Ed25519 private scalar, which fits the other side's key
  // once that is converted to X25519.
  Bytes hashed = (*crypto)->sha512(own->seed);
  if (hashed.size() < kKeySize) return std::nullopt;
  Bytes scalar(hashed.begin(), hashed.begin() + kKeySize);
  // The usual X25519 clamping: the low three bits and the top bit are cleared and bit 254 is set,
  // so a last byte of 0xFF becomes 0x7F and 0x00 becomes 0x40.
  scalar[0] &= 248;
  scalar[31] &= 127;
  scalar[31] |= 64;
  auto shared = (*crypto)->x25519(scalar, *u);
  // Overwritten before shared is checked, so that the failing path passes here too.
  std::fill(scalar.begin(), scalar.end(), 0);
  std::fill(hashed.begin(), hashed.end(), 0);
  if (!shared) return std::nullopt;
  std::string own_text = base64_std(own->pub);
  std::string other_text(other_pk_text);
  // Sorting the two public key texts lets both sides hash the same input, whichever of them is
  // "own". min and max return references, so both texts need to be named variables.
  const std::string& first = std::min(own_text, other_text);
  const std::string& second = std::max(own_text, other_text);
  Bytes input = to_bytes(kDmKeyLabel);
  input.insert(input.end(), shared->begin(), shared->end());
  input.insert(input.end(), first.begin(), first.end());
  input.push_back('|');
  input.insert(input.end(), second.begin(), second.end());
  Bytes key = (*crypto)->sha256(input);
  std::fill(input.begin(), input.end(), 0);
  std::fill(shared->begin(), shared->end(), 0);
  if (key.size() != kKeySize) return std::nullopt;
  return key;
}

}  // namespace tv::remote
