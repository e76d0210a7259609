/*
 * Implements the Crypto interface with OpenSSL, using libsodium just for the map from Ed25519 to
 * X25519 public keys. The class near the end is stateless and mostly passes its arguments to the
 * helpers above it, which hold OpenSSL objects in owning pointers so that early returns free them.
 * P-256 scalars are range-checked while their public point is computed, and foreign points are
 * checked against the curve, before an EVP key is built from either. Depending on the return type,
 * failure is an error text, false or an empty vector. make_crypto() initialises libsodium before
 * it hands out an object.
 */
#include "remote/crypto/primitives.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>
#include <sodium.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>

namespace tv::remote {
namespace {

constexpr std::size_t kGcmNonce = 12;
constexpr std::size_t kGcmTag = 16;
// NIST SP 800-38D: at most 2^39 - 256 bits of plaintext under one nonce.
constexpr std::uint64_t kGcmMaxPlain = (std::uint64_t{1} << 36) - 32;
// OpenSSL's update calls take an int length.
constexpr std::size_t kChunk = std::size_t{1} << 30;

// The free function is a template argument, so the deleter holds no data and the owning pointer
// stays as small as a raw one.
template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using PKey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using PKeyCtx = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, Deleter<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>>;
using Kdf = std::unique_ptr<EVP_KDF, Deleter<EVP_KDF, EVP_KDF_free>>;
using KdfCtx = std::unique_ptr<EVP_KDF_CTX, Deleter<EVP_KDF_CTX, EVP_KDF_CTX_free>>;
using Bn = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;
using BnCtx = std::unique_ptr<BN_CTX, Deleter<BN_CTX, BN_CTX_free>>;
using Group = std::unique_ptr<EC_GROUP, Deleter<EC_GROUP, EC_GROUP_free>>;
using Point = std::unique_ptr<EC_POINT, Deleter<EC_POINT, EC_POINT_free>>;
using EcSig = std::unique_ptr<ECDSA_SIG, Deleter<ECDSA_SIG, ECDSA_SIG_free>>;
using ParamBld = std::unique_ptr<OSSL_PARAM_BLD, Deleter<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>>;
using Params = std::unique_ptr<OSSL_PARAM, Deleter<OSSL_PARAM, OSSL_PARAM_free>>;

// OPENSSL_cleanse is used because a plain memset on a buffer about to be freed may be optimised
// away.
void cleanse(Bytes& secret) { OPENSSL_cleanse(secret.data(), secret.size()); }

Bytes digest(const EVP_MD* md, ByteView data) {
  Bytes out(static_cast<std::size_t>(EVP_MD_get_size(md)));
  unsigned int n = 0;
  // The return type has no room for an error text, so an empty vector is the sign of failure; a
  // real digest is never empty.
  if (EVP_Digest(data.data(), data.size(), out.data(), &n, md, nullptr) != 1) return {};
  out.resize(n);
  return out;
}

// --- HKDF ---

Result<Bytes> run_hkdf(int mode, ByteView salt, ByteView key, ByteView info, std::size_t length) {
  Kdf kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
  if (!kdf) return fail("HKDF 를 쓸 수 없어요");
  KdfCtx ctx(EVP_KDF_CTX_new(kdf.get()));
  if (!ctx) return fail("HKDF 를 쓸 수 없어요");
  char digest_name[] = "SHA256";
  // Room for digest, mode, key, salt, info and the end marker. The entries point at the caller's
  // bytes and at the locals above, so those must live until the derive call.
  OSSL_PARAM params[6];
  std::size_t n = 0;
  params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest_name, 0);
  params[n++] = OSSL_PARAM_construct_int(OSSL_KDF_PARAM_MODE, &mode);
  params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<unsigned char*>(key.data()), key.size());
  // Left out when empty; HKDF then uses a salt of zero bytes as long as the hash, which is 32 for
  // SHA-256.
  if (!salt.empty()) {
    params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<unsigned char*>(salt.data()), salt.size());
  }
  if (!info.empty()) {
    params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<unsigned char*>(info.data()), info.size());
  }
  params[n] = OSSL_PARAM_construct_end();
  Bytes out(length);
  // Zero is refused before the call. HKDF itself allows at most 255 hash blocks, so with SHA-256
  // the limit is 255 * 32 = 8160 bytes.
  if (length == 0 || EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) != 1) return fail("HKDF 실패");
  return out;
}

// --- AES-GCM ---

const EVP_CIPHER* gcm_cipher(std::size_t key_size) {
  // The key length alone picks the cipher; another length, such as 24, gives null, which seal and
  // open turn into their failure.
  if (key_size == 16) return EVP_aes_128_gcm();
  if (key_size == 32) return EVP_aes_256_gcm();
  return nullptr;
}

bool cipher_update(EVP_CIPHER_CTX* ctx, ByteView in, unsigned char* out, bool encrypt) {
  for (std::size_t done = 0; done < in.size();) {
    // An input of 2.5 GiB goes through as steps of 1, 1 and 0.5 GiB. Empty input skips the loop
    // and succeeds.
    std::size_t step = std::min(kChunk, in.size() - done);
    int n = 0;
    int ok = encrypt ? EVP_EncryptUpdate(ctx, out + done, &n, in.data() + done, static_cast<int>(step))
                     : EVP_DecryptUpdate(ctx, out + done, &n, in.data() + done, static_cast<int>(step));
    // GCM works as a stream and holds no bytes back, so each step must produce exactly as much as
    // it took; this is what lets one offset serve both input and output.
    if (ok != 1 || static_cast<std::size_t>(n) != step) return false;
    done += step;
  }
  return true;
}

Result<Bytes> gcm_seal(ByteView key, ByteView nonce, ByteView plain) {
  const EVP_CIPHER* cipher = gcm_cipher(key.size());
  // The plaintext limit is in bytes: (2^39 - 256) / 8 = 2^36 - 32. The key size is settled here
  // too, before OpenSSL reads key and nonce through bare pointers that carry no length.
  if (cipher == nullptr || nonce.size() != kGcmNonce || plain.size() > kGcmMaxPlain) return fail("암호화 실패");
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), cipher, nullptr, key.data(), nonce.data()) != 1) return fail("암호화 실패");
  // Ciphertext is as long as the plaintext and the tag follows it, so 100 bytes of plaintext give
  // 116. The final call adds no bytes in GCM, and the tag can be fetched only after it.
  Bytes out(plain.size() + kGcmTag);
  int tail = 0;
  if (!cipher_update(ctx.get(), plain, out.data(), true) ||
      EVP_EncryptFinal_ex(ctx.get(), out.data() + plain.size(), &tail) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kGcmTag), out.data() + plain.size()) != 1) {
    return fail("암호화 실패");
  }
  return out;
}

// Decrypts into a scratch buffer that is handed out only once the tag has verified.
Result<Bytes> gcm_open(ByteView key, ByteView nonce, ByteView sealed) {
  const EVP_CIPHER* cipher = gcm_cipher(key.size());
  // The minimum size is tested before the subtraction, which would otherwise wrap around for input
  // shorter than a tag. Exactly 16 bytes is allowed and means an empty plaintext.
  if (cipher == nullptr || nonce.size() != kGcmNonce || sealed.size() < kGcmTag ||
      sealed.size() - kGcmTag > kGcmMaxPlain) {
    return fail("열쇠가 맞지 않아요");
  }
  ByteView body = sealed.first(sealed.size() - kGcmTag);
  // Copied because the control call takes a pointer to non-const data, while the view is
  // read-only.
  Bytes tag(sealed.end() - kGcmTag, sealed.end());
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  Bytes scratch(body.size());
  int tail = 0;
  // The tag has to be set before the final call, which compares it with the computed one and fails
  // on a mismatch. The chain stops at the first failure.
  bool opened = ctx && EVP_DecryptInit_ex(ctx.get(), cipher, nullptr, key.data(), nonce.data()) == 1 &&
                cipher_update(ctx.get(), body, scratch.data(), false) &&
                EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kGcmTag), tag.data()) == 1 &&
                EVP_DecryptFinal_ex(ctx.get(), scratch.data() + scratch.size(), &tail) == 1;
  if (!opened) {
    // By now the buffer may hold decrypted but unverified bytes, so they are wiped before it is
    // freed.
    cleanse(scratch);
    return fail("열쇠가 맞지 않아요");
  }
  return scratch;
}

// --- Ed25519 and X25519 ---

PKey raw_private(int type, ByteView key) {
  // Null when OpenSSL refuses the key, for instance for a wrong length; callers test the pointer.
  return PKey(EVP_PKEY_new_raw_private_key(type, nullptr, key.data(), key.size()));
}

PKey raw_public(int type, ByteView key) {
  return PKey(EVP_PKEY_new_raw_public_key(type, nullptr, key.data(), key.size()));
}

Result<Bytes> raw_public_of(EVP_PKEY* key) {
  Bytes out(32);
  std::size_t n = out.size();
  // n goes in as the buffer's capacity and comes back as the length written.
  if (EVP_PKEY_get_raw_public_key(key, out.data(), &n) != 1 || n != 32) return fail("공개 열쇠를 만들지 못했어요");
  return out;
}

// The 255-bit y of an encoding (sign bit cleared), compared with p = 2^255 - 19.
bool y_at_least_p(ByteView pub) {
  // The encoding is little-endian, so p is ED, then thirty FF, then 7F. With the sign bit masked,
  // a value reaches p only if the top and middle bytes are at their maximum and the lowest is at
  // least ED.
  if ((pub[31] & 0x7F) != 0x7F || pub[0] < 0xED) return false;
  return std::all_of(pub.begin() + 1, pub.begin() + 31, [](unsigned char b) { return b == 0xFF; });
}

// y = 1 (x = 0: the identity) or y = p - 1 (x = 0: the point of order 2).
bool x_is_zero(ByteView pub) {
  // With x = 0 the curve equation leaves y = 1 or y = -1, and -1 is p - 1, whose lowest byte is
  // EC. Masking the top bit catches both sign variants of each.
  bool middle_zero = std::all_of(pub.begin() + 1, pub.begin() + 31, [](unsigned char b) { return b == 0; });
  bool middle_ff = std::all_of(pub.begin() + 1, pub.begin() + 31, [](unsigned char b) { return b == 0xFF; });
  bool one = pub[0] == 1 && middle_zero && (pub[31] & 0x7F) == 0;
  bool minus_one = pub[0] == 0xEC && middle_ff && (pub[31] & 0x7F) == 0x7F;
  return one || minus_one;
}

Result<Bytes> ed_to_x(ByteView pub) {
  // The length test must come first, because the two helpers index up to byte 31 unchecked.
  if (pub.size() != 32 || y_at_least_p(pub) || x_is_zero(pub)) return fail("Ed25519 공개 열쇠가 아니에요");
  Bytes u(crypto_scalarmult_curve25519_BYTES);
  // libsodium does the remaining point checks and returns nonzero for a key it rejects.
  if (crypto_sign_ed25519_pk_to_curve25519(u.data(), pub.data()) != 0) return fail("Ed25519 공개 열쇠가 아니에요");
  return u;
}

// The 32-byte shared secret of a key agreement between our key and the peer's.
Result<Bytes> derive_shared(const PKey& own, const PKey& peer) {
  PKeyCtx ctx(EVP_PKEY_CTX_new(own.get(), nullptr));
  Bytes out(32);
  std::size_t n = out.size();
  // Used for both X25519 and P-256: each yields 32 bytes, for P-256 the X coordinate of the shared
  // point. The two keys must be of the same type, or setting the peer fails.
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1 ||
      EVP_PKEY_derive(ctx.get(), out.data(), &n) != 1 || n != 32) {
    return fail("공유 열쇠를 만들지 못했어요");
  }
  return out;
}

Result<Bytes> x25519_shared(ByteView scalar, ByteView u) {
  // Checked up front so that a wrong length gets its own message, apart from the one for keys
  // OpenSSL refuses.
  if (scalar.size() != 32 || u.size() != 32) return fail("X25519 열쇠 길이가 맞지 않아요");
  PKey own = raw_private(EVP_PKEY_X25519, scalar);
  PKey peer = raw_public(EVP_PKEY_X25519, u);
  if (!own || !peer) return fail("X25519 열쇠가 아니에요");
  // OpenSSL refuses an all-zero result itself.
  auto out = derive_shared(own, peer);
  if (!out) return out;
  if (std::all_of(out->begin(), out->end(), [](unsigned char b) { return b == 0; })) return fail("공유 열쇠를 만들지 못했어요");
  return out;
}

// --- P-256 ---

Group p256_group() { return Group(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1)); }

// The scalar as a number when it lies in [1, n-1].
Bn p256_scalar(const EC_GROUP* group, ByteView priv) {
  if (priv.size() != 32) return nullptr;
  Bn d(BN_bin2bn(priv.data(), 32, nullptr));
  // Zero and anything from the group order n upwards are refused, not reduced. Thirty-two bytes of
  // FF, for example, exceed n and give null.
  if (!d || BN_is_zero(d.get()) || BN_cmp(d.get(), EC_GROUP_get0_order(group)) >= 0) return nullptr;
  return d;
}

Result<Bytes> point_bytes(const EC_GROUP* group, const EC_POINT* point, BN_CTX* bn) {
  // One format byte, 04, then X and Y of 32 bytes each: 1 + 32 + 32 = 65.
  Bytes out(65);
  if (EC_POINT_point2oct(group, point, POINT_CONVERSION_UNCOMPRESSED, out.data(), out.size(), bn) != 65) {
    return fail("P-256 점을 쓰지 못했어요");
  }
  return out;
}

Result<Bytes> p256_public_of(ByteView priv) {
  Group group = p256_group();
  BnCtx bn(BN_CTX_new());
  // A missing group gives a null scalar as well, so the single test below covers both and the
  // group is not used when null.
  Bn d = group ? p256_scalar(group.get(), priv) : nullptr;
  if (!d || !bn) return fail("P-256 비밀 열쇠가 아니에요");
  Point point(EC_POINT_new(group.get()));
  // The scalar sits in the generator's place, so this computes d * G; the two nulls mean that no
  // other point is added.
  if (!point || EC_POINT_mul(group.get(), point.get(), d.get(), nullptr, nullptr, bn.get()) != 1) {
    return fail("P-256 공개 열쇠를 만들지 못했어요");
  }
  return point_bytes(group.get(), point.get(), bn.get());
}

// The 65-byte uncompressed encoding of a point on the curve.
bool on_p256(ByteView pub) {
  // Shuts out the 33-byte compressed form and the one-byte point at infinity before anything is
  // allocated.
  if (pub.size() != 65 || pub[0] != 0x04) return false;
  Group group = p256_group();
  BnCtx bn(BN_CTX_new());
  if (!group || !bn) return false;
  Point point(EC_POINT_new(group.get()));
  return point && EC_POINT_oct2point(group.get(), point.get(), pub.data(), pub.size(), bn.get()) == 1 &&
         EC_POINT_is_on_curve(group.get(), point.get(), bn.get()) == 1;
}

// An EVP key of the private scalar (with its public point) or of a public point alone.
PKey p256_key(ByteView priv, ByteView pub) {
  ParamBld bld(OSSL_PARAM_BLD_new());
  if (!bld) return nullptr;
  // Declared outside the branch because the builder keeps a pointer to the number until the
  // parameters are made further down.
  Bn d;
  if (!priv.empty()) {
    d.reset(BN_bin2bn(priv.data(), static_cast<int>(priv.size()), nullptr));
    if (!d || OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, d.get()) != 1) return nullptr;
  }
  // Length 0 tells the builder to measure the string itself. Neither the scalar's range nor the
  // point is checked here; callers do that first.
  if (OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0) != 1 ||
      OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, pub.data(), pub.size()) != 1) {
    return nullptr;
  }
  Params params(OSSL_PARAM_BLD_to_param(bld.get()));
  PKeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  EVP_PKEY* made = nullptr;
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &made, priv.empty() ? EVP_PKEY_PUBLIC_KEY : EVP_PKEY_KEYPAIR, params.get()) != 1) {
    return nullptr;
  }
  return PKey(made);
}

PKey p256_private_key(ByteView priv) {
  // Computing the public point also validates the scalar, so a bad one ends here with null.
  auto pub = p256_public_of(priv);
  if (!pub) return nullptr;
  return p256_key(priv, *pub);
}

class OpenSslCrypto final : public Crypto {
 public:
  Bytes sha256(ByteView data) override { return digest(EVP_sha256(), data); }
  Bytes sha512(ByteView data) override { return digest(EVP_sha512(), data); }

  Bytes hmac_sha256(ByteView key, ByteView data) override {
    Bytes out(32);
    std::size_t n = 0;
    char digest_name[] = "SHA256";
    // Null means failure and becomes an empty vector, as in digest().
    if (EVP_Q_mac(nullptr, "HMAC", nullptr, digest_name, nullptr, key.data(), key.size(), data.data(), data.size(),
                  out.data(), out.size(), &n) == nullptr) {
      return {};
    }
    out.resize(n);
    return out;
  }

  Result<Bytes> hkdf_extract(ByteView salt, ByteView ikm) override {
    // The extract step yields one hash block, hence the fixed 32.
    return run_hkdf(EVP_KDF_HKDF_MODE_EXTRACT_ONLY, salt, ikm, {}, 32);
  }
  Result<Bytes> hkdf_expand(ByteView prk, ByteView info, std::size_t length) override {
    // The pseudorandom key goes in as the key, and no salt takes part in this step.
    return run_hkdf(EVP_KDF_HKDF_MODE_EXPAND_ONLY, {}, prk, info, length);
  }
  Result<Bytes> hkdf(ByteView salt, ByteView ikm, ByteView info, std::size_t length) override {
    return run_hkdf(EVP_KDF_HKDF_MODE_EXTRACT_AND_EXPAND, salt, ikm, info, length);
  }

  Result<Bytes> aes_gcm_seal(ByteView key, ByteView nonce, ByteView plain) override { return gcm_seal(key, nonce, plain); }
  Result<Bytes> aes_gcm_open(ByteView key, ByteView nonce, ByteView sealed) override { return gcm_open(key, nonce, sealed); }

  Result<Bytes> ed25519_public(ByteView seed) override {
    if (seed.size() != 32) return fail("Ed25519 씨앗 길이가 맞지 않아요");
    PKey key = raw_private(EVP_PKEY_ED25519, seed);
    if (!key) return fail("Ed25519 열쇠를 만들지 못했어요");
    return raw_public_of(key.get());
  }

  Result<Bytes> ed25519_sign(ByteView seed, ByteView message) override {
    if (seed.size() != 32) return fail("Ed25519 씨앗 길이가 맞지 않아요");
    PKey key = raw_private(EVP_PKEY_ED25519, seed);
    MdCtx ctx(EVP_MD_CTX_new());
    Bytes sig(64);
    std::size_t n = sig.size();
    // The digest argument is null because Ed25519 hashes internally; the message must be given
    // whole in one call.
    if (!key || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(ctx.get(), sig.data(), &n, message.data(), message.size()) != 1 || n != 64) {
      return fail("서명하지 못했어요");
    }
    return sig;
  }

  bool ed25519_verify(ByteView pub, ByteView message, ByteView signature) override {
    // Malformed lengths are reported as a bad signature, with no separate error.
    if (pub.size() != 32 || signature.size() != 64) return false;
    PKey key = raw_public(EVP_PKEY_ED25519, pub);
    MdCtx ctx(EVP_MD_CTX_new());
    return key && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
           EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
  }

  Result<Bytes> ed25519_public_to_x25519(ByteView pub) override { return ed_to_x(pub); }
  Result<Bytes> x25519(ByteView scalar, ByteView u) override { return x25519_shared(scalar, u); }

  Result<P256Pair> p256_generate() override {
    Bytes priv(32);
    // Drawn until the scalar lies in [1, n-1]; the first draw almost always does.
    for (int tries = 0; tries < 64; ++tries) {
      // A failing random source ends the loop at once, while a scalar out of range leads to
      // another draw.
      if (RAND_priv_bytes(priv.data(), static_cast<int>(priv.size())) != 1) break;
      auto pub = p256_public_of(priv);
      if (pub) return P256Pair{priv, std::move(*pub)};
    }
    cleanse(priv);
    return fail("P-256 열쇠를 만들지 못했어요");
  }

  Result<Bytes> p256_public(ByteView priv) override { return p256_public_of(priv); }

  Result<Bytes> p256_ecdh(ByteView priv, ByteView peer_pub) override {
    // The peer's point is checked before our private scalar is touched.
    if (!on_p256(peer_pub)) return fail("P-256 공개 열쇠가 아니에요");
    PKey own = p256_private_key(priv);
    PKey peer = p256_key({}, peer_pub);
    if (!own || !peer) return fail("P-256 열쇠가 아니에요");
    return derive_shared(own, peer);
  }

  Result<Bytes> es256_sign(ByteView priv, ByteView message) override {
    PKey key = p256_private_key(priv);
    MdCtx ctx(EVP_MD_CTX_new());
    if (!key || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1) {
      return fail("서명하지 못했어요");
    }
    // DER for P-256 takes at most 72 bytes: two integers of up to 33 bytes with 2 bytes of header
    // each, plus 2 for the sequence. n then shrinks to the actual length.
    Bytes der(80);
    std::size_t n = der.size();
    if (EVP_DigestSign(ctx.get(), der.data(), &n, message.data(), message.size()) != 1) return fail("서명하지 못했어요");
    const unsigned char* p = der.data();
    EcSig sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(n)));
    if (!sig) return fail("서명하지 못했어요");
    Bytes raw(64);
    // DER drops leading zeros, so each number is padded back to 32 bytes: an r of 31 bytes gets
    // one zero in front, and s still starts at offset 32.
    if (BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), raw.data(), 32) != 32 ||
        BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()), raw.data() + 32, 32) != 32) {
      return fail("서명하지 못했어요");
    }
    return raw;
  }

  bool es256_verify(ByteView pub, ByteView message, ByteView signature) override {
    if (signature.size() != 64 || !on_p256(pub)) return false;
    PKey key = p256_key({}, pub);
    EcSig sig(ECDSA_SIG_new());
    if (!key || !sig) return false;
    BIGNUM* r = BN_bin2bn(signature.data(), 32, nullptr);
    BIGNUM* s = BN_bin2bn(signature.data() + 32, 32, nullptr);
    // On success sig takes over r and s and frees them later. On failure they are still ours, and
    // BN_free accepts null.
    if (r == nullptr || s == nullptr || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
      BN_free(r);
      BN_free(s);
      return false;
    }
    unsigned char* der = nullptr;
    // The reverse of signing: OpenSSL verifies DER, so r||s is encoded again. A null der makes the
    // call allocate the buffer, which is freed by hand below.
    int der_len = i2d_ECDSA_SIG(sig.get(), &der);
    if (der_len <= 0) return false;
    MdCtx ctx(EVP_MD_CTX_new());
    bool good = ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) == 1 &&
                EVP_DigestVerify(ctx.get(), der, static_cast<std::size_t>(der_len), message.data(), message.size()) == 1;
    OPENSSL_free(der);
    return good;
  }
};

}  // namespace

std::unique_ptr<Crypto> make_crypto() {
  // A negative result is failure; 1 just means it was already initialised. The null returned here
  // travels through the module's create entry to the loader, which reports that the module did not
  // start.
  if (sodium_init() < 0) return nullptr;
  return std::make_unique<OpenSslCrypto>();
}

}  // namespace tv::remote
