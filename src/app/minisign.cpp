/*
 * Verifies minisign signatures with OpenSSL. A key is parsed once into its id and Ed25519 public
 * key; verification then splits the signature file, compares key ids, prepares the signed bytes
 * and makes two signature checks, one over the message and one over the trusted comment. Success
 * is reported only when both pass, and each failure returns its own error text.
 */
#include "app/minisign.h"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/ids.h"

namespace tv::app {
namespace {

Result<std::string> decode_base64(std::string_view text) {
  std::string_view t = trim_white_space(text);
  if (t.empty() || t.size() % 4 != 0) return fail("bad base64");
  std::string out(t.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(t.data()), static_cast<int>(t.size()));
  if (n < 0) return fail("bad base64");
  // EVP_DecodeBlock counts padding as zero bytes, so its result is a multiple of 3 and must be cut
  // by hand: "QQ==" decodes to 3 bytes, minus 2 for the padding, leaving 1.
  std::size_t padding = t.ends_with("==") ? 2 : t.ends_with('=') ? 1 : 0;
  out.resize(static_cast<std::size_t>(n) - padding);
  return out;
}

// The views point into the given text, which must outlive them. A final line feed adds no empty
// line: "a\r\nb\n" gives "a" and "b".
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

bool ed25519_verify(const MinisignKey& key, std::string_view signature, std::string_view message) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()), EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // The digest argument is null because Ed25519 does its own hashing and takes the message in one
  // call.
  if (!pkey || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  // Only 1 means a match; 0 and negative results are both treated as failure.
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

Result<std::string> blake2b512(std::string_view message) {
  std::unique_ptr<EVP_MD, decltype(&EVP_MD_free)> md(EVP_MD_fetch(nullptr, "BLAKE2B-512", nullptr), EVP_MD_free);
  std::string out(64, '\0');
  unsigned int size = 0;
  if (!md || EVP_Digest(message.data(), message.size(), reinterpret_cast<unsigned char*>(out.data()), &size,
                        md.get(), nullptr) != 1) {
    return fail("signature: BLAKE2b-512 is not available");
  }
  out.resize(size);
  return out;
}

// Apart from the comment, which is text, the fields hold decoded raw bytes.
struct SignatureFile {
  std::string algorithm;
  std::string key_id;
  std::string signature;
  std::string trusted_comment;
  std::string global_signature;
};

Result<SignatureFile> parse_signature_file(std::string_view text) {
  auto lines = lines_of(text);
  constexpr std::string_view kTrusted = "trusted comment: ";
  if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:") || !lines[2].starts_with(kTrusted)) {
    return fail("signature: not a minisign signature");
  }
  auto main = decode_base64(lines[1]);
  auto global = decode_base64(lines[3]);
  // The 74 bytes are a 2-byte algorithm, an 8-byte key id and a 64-byte signature. Checking the
  // sizes first lets the substr calls below cut at fixed offsets.
  if (!main || main->size() != 74 || !global || global->size() != 64) return fail("signature: malformed");
  return SignatureFile{main->substr(0, 2), main->substr(2, 8), main->substr(10),
                       std::string(lines[2].substr(kTrusted.size())), *global};
}

}  // namespace

// The input is base64 twice over: the outer layer wraps a whole key file, and that file's second
// line is itself base64. The decoded file has to stay alive while its lines are used.
Result<MinisignKey> parse_minisign_key(std::string_view base64_file) {
  auto file = decode_base64(base64_file);
  if (!file) return fail("signature: the update key is not base64");
  auto lines = lines_of(*file);
  if (lines.size() < 2 || !lines[0].starts_with("untrusted comment:")) return fail("signature: not a minisign key");
  auto raw = decode_base64(lines[1]);
  // 42 bytes are the 2-byte algorithm, the 8-byte id and the 32-byte key. The key must say "Ed";
  // the "ED" form is accepted only in signatures.
  if (!raw || raw->size() != 42 || raw->substr(0, 2) != "Ed") return fail("signature: malformed minisign key");
  MinisignKey key;
  std::copy_n(raw->begin() + 2, 8, key.id.begin());
  std::copy_n(raw->begin() + 10, 32, key.key.begin());
  return key;
}

Status verify_minisign(const MinisignKey& key, std::string_view message, std::string_view signature_file) {
  auto sig = parse_signature_file(signature_file);
  if (!sig) return fail(sig.error());
  // The id is not proof of anything; comparing it first gives a clearer error than a failed
  // signature check would.
  if (std::string_view(reinterpret_cast<const char*>(key.id.data()), key.id.size()) != sig->key_id) {
    return fail("signature: made with another key");
  }
  std::string signed_bytes;
  // The two names differ only in case: "ED" signs the 64-byte BLAKE2b hash of the message, "Ed"
  // the message itself, so the comparison must stay case-sensitive.
  if (sig->algorithm == "ED") {
    auto hash = blake2b512(message);
    if (!hash) return fail(hash.error());
    signed_bytes = std::move(*hash);
  } else if (sig->algorithm == "Ed") {
    signed_bytes = std::string(message);
  } else {
    return fail("signature: unknown algorithm");
  }
  if (!ed25519_verify(key, sig->signature, signed_bytes)) return fail("signature: does not match");
  // The second signature covers the first signature's 64 bytes followed by the comment without its
  // "trusted comment: " prefix. This ties the comment to this signature, so one copied from
  // another file fails.
  if (!ed25519_verify(key, sig->global_signature, sig->signature + sig->trusted_comment)) {
    return fail("signature: the trusted comment does not match");
  }
  return ok_status();
}

}  // namespace tv::app
