#pragma once
// The minisign signatures of the updates: the public key and the check of a signature file.
#include <array>
#include <string_view>

#include "platform/result.h"

namespace tv::app {

struct MinisignKey {
  std::array<unsigned char, 8> id{};
  std::array<unsigned char, 32> key{};
};
Result<MinisignKey> parse_minisign_key(std::string_view base64_file);
// Checks a minisign signature file ("Ed", or "ED" over the BLAKE2b-512 hash) and its trusted
// comment; every error text contains "signature".
Status verify_minisign(const MinisignKey& key, std::string_view message, std::string_view signature_file);

}  // namespace tv::app
