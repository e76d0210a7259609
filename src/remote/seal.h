#pragma once
// Sealing of everything put into a relay room (AES-256-GCM under a 32-byte key, a fresh
// 12-byte nonce, no associated data), the room token, this PC's Ed25519 key pair from its
// seed, and the key two PCs share for direct messages. Pure functions: callable from any
// thread. The primitives come from the cryptographic module (remote/crypto.h).
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "remote/crypto.h"

namespace tv::remote {

// The two texts a relay entry carries: standard base64 of the nonce (16 characters) and of
// the ciphertext with its 16-byte tag.
struct Sealed {
  std::string iv;
  std::string blob;
};

// Fails with "암호화 실패" (an over-long plaintext, a key that is not 32 bytes, no module).
Result<Sealed> relay_seal(ByteView key, std::string_view plain);
// The plaintext, or the first failing check's text: "iv 깨짐", "iv 길이", "암호문 깨짐",
// "열쇠가 맞지 않아요". Nothing is given out before the tag has been checked.
Result<std::string> relay_open(ByteView key, std::string_view iv, std::string_view blob);

// 32 lower-case hex digits: the first 16 bytes of SHA-256 over the room-token label and the
// room secret. Fails only when the module cannot be loaded.
Result<std::string> room_token(ByteView room_secret);

struct SigningKey {
  Bytes seed;  // 32 bytes
  Bytes pub;   // 32 bytes
};

// The Ed25519 key pair of a seed text (strict standard base64 of exactly 32 bytes); none for
// anything else.
std::optional<SigningKey> signing_key_from_seed(std::string_view seed_text);

// The 32-byte key shared with the PC whose public-key text is given; none for a bad seed, a
// key text that is not 32 bytes of strict base64, not a curve point or of small order.
std::optional<Bytes> derive_dm_key(std::string_view own_seed_text, std::string_view other_pk_text);

// The fixed labels, the same in every installation and on the phone page.
inline constexpr std::string_view kRoomTokenLabel = "tollvane/room-tok1";  // 18 bytes
inline constexpr std::string_view kDmKeyLabel = "tollvane/dm-key1";        // 16 bytes
static_assert(kRoomTokenLabel.size() == 18 && kDmKeyLabel.size() == 16);

}  // namespace tv::remote
