#pragma once
// The module's implementation of the primitives: OpenSSL 3, and libsodium for the map of an
// Ed25519 public key to its X25519 u coordinate.
#include <memory>

#include "remote/crypto.h"

namespace tv::remote {

// Null when libsodium cannot start.
std::unique_ptr<Crypto> make_crypto();

}  // namespace tv::remote
