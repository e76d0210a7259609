#pragma once
// The cryptographic primitives of the phone remote and the team: OpenSSL (and libsodium for the
// one map OpenSSL lacks) behind a module that the app loads on first use, so the command-line
// modes never load either library. Only plain byte vectors cross.
#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "platform/result.h"

namespace tv::remote {

inline constexpr int kCryptoApiVersion = 1;
inline constexpr const char* kCryptoModuleFile = "tollvane-remote-crypto.so";

using Bytes = std::vector<unsigned char>;
using ByteView = std::span<const unsigned char>;

// A P-256 key pair: the 32-byte big-endian scalar and the 65-byte uncompressed point.
struct P256Pair {
  Bytes priv;
  Bytes pub;
};

class Crypto {
 public:
  virtual ~Crypto() = default;

  virtual Bytes sha256(ByteView data) = 0;
  virtual Bytes sha512(ByteView data) = 0;
  virtual Bytes hmac_sha256(ByteView key, ByteView data) = 0;
  // HKDF with SHA-256: the extract step alone, the expand step alone, and both.
  virtual Result<Bytes> hkdf_extract(ByteView salt, ByteView ikm) = 0;
  virtual Result<Bytes> hkdf_expand(ByteView prk, ByteView info, std::size_t length) = 0;
  virtual Result<Bytes> hkdf(ByteView salt, ByteView ikm, ByteView info, std::size_t length) = 0;

  // AES-GCM with a 16- or 32-byte key, a 12-byte nonce, no associated data and a 16-byte tag
  // appended to the ciphertext. Open releases nothing unless the tag verifies.
  virtual Result<Bytes> aes_gcm_seal(ByteView key, ByteView nonce, ByteView plain) = 0;
  virtual Result<Bytes> aes_gcm_open(ByteView key, ByteView nonce, ByteView sealed) = 0;

  // Ed25519 (pure, RFC 8032) from a 32-byte seed.
  virtual Result<Bytes> ed25519_public(ByteView seed) = 0;
  virtual Result<Bytes> ed25519_sign(ByteView seed, ByteView message) = 0;
  virtual bool ed25519_verify(ByteView pub, ByteView message, ByteView signature) = 0;
  // The Montgomery u coordinate of an Ed25519 public key; fails for an encoding that is not a
  // point, y >= p, a small-order point or the identity.
  virtual Result<Bytes> ed25519_public_to_x25519(ByteView pub) = 0;
  // X25519 of a 32-byte scalar (clamped as RFC 7748 says) and a u coordinate; fails when the
  // shared value is all zero.
  virtual Result<Bytes> x25519(ByteView scalar, ByteView u) = 0;

  // P-256: a fresh key pair with the scalar in [1, n-1], the public point of a scalar, the
  // X coordinate of the shared point (the peer's point is checked to lie on the curve), and
  // ES256 signatures as raw r||s (64 bytes).
  virtual Result<P256Pair> p256_generate() = 0;
  virtual Result<Bytes> p256_public(ByteView priv) = 0;
  virtual Result<Bytes> p256_ecdh(ByteView priv, ByteView peer_pub) = 0;
  virtual Result<Bytes> es256_sign(ByteView priv, ByteView message) = 0;
  virtual bool es256_verify(ByteView pub, ByteView message, ByteView signature) = 0;
};

// The module's primitives; loaded on first call and kept for the process. Fails with a Korean
// text when the module or its libraries cannot be loaded.
Result<Crypto*> crypto();

}  // namespace tv::remote
