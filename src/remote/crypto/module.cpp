// The entry points of the cryptographic module.
#include "remote/crypto/primitives.h"

extern "C" {
__attribute__((visibility("default"))) int tollvane_remote_crypto_api_version() { return tv::remote::kCryptoApiVersion; }
__attribute__((visibility("default"))) tv::remote::Crypto* tollvane_remote_crypto_create() {
  // No exception may leave a C entry point, so it becomes null; otherwise the caller owns the
  // released object.
  try {
    return tv::remote::make_crypto().release();
  } catch (...) {
    return nullptr;
  }
}
}
