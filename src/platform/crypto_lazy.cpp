// The OpenSSL entry points the application uses (base64, Ed25519 update signatures, SipHash of
// the asset table), loaded on first use. Linking libcrypto makes every start of the executable
// pay for loading and relocating it, about 3.5 ms, while the hook forwarders, which start many
// times a minute, never call it. These definitions forward to "libcrypto.so.3" once it is
// loaded. Without the library the constructors answer NULL and the other calls their failure
// value, so every caller's own error path runs.
#include <openssl/core.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <string>

#include "platform/lazy_symbol.h"

namespace {

constexpr const char* kLibrary = "libcrypto.so.3";

// Set all together or not at all.
struct LoadedCrypto {
  // The definitions below test this flag, not the single pointers, before they call through a
  // slot.
  bool ready = false;
  decltype(&EVP_EncodeBlock) encode_block = nullptr;
  decltype(&EVP_DecodeBlock) decode_block = nullptr;
  decltype(&EVP_MAC_fetch) mac_fetch = nullptr;
  decltype(&EVP_MAC_free) mac_free = nullptr;
  decltype(&EVP_MAC_CTX_new) mac_ctx_new = nullptr;
  decltype(&EVP_MAC_CTX_free) mac_ctx_free = nullptr;
  decltype(&EVP_MAC_init) mac_init = nullptr;
  decltype(&EVP_MAC_update) mac_update = nullptr;
  decltype(&EVP_MAC_final) mac_final = nullptr;
  decltype(&OSSL_PARAM_construct_end) param_end = nullptr;
  decltype(&OSSL_PARAM_construct_size_t) param_size_t = nullptr;
  decltype(&OSSL_PARAM_construct_uint) param_uint = nullptr;
  decltype(&EVP_MD_fetch) md_fetch = nullptr;
  decltype(&EVP_MD_free) md_free = nullptr;
  decltype(&EVP_MD_CTX_new) md_ctx_new = nullptr;
  decltype(&EVP_MD_CTX_free) md_ctx_free = nullptr;
  decltype(&EVP_Digest) digest = nullptr;
  decltype(&EVP_DigestVerifyInit) digest_verify_init = nullptr;
  decltype(&EVP_DigestVerify) digest_verify = nullptr;
  decltype(&EVP_PKEY_new_raw_public_key) pkey_new_raw_public = nullptr;
  decltype(&EVP_PKEY_free) pkey_free = nullptr;
};

// Only ever clears `complete`, so one missing symbol is remembered whatever is bound after it. The
// slot's type comes from the OpenSSL header through decltype, which keeps each forwarded call in
// step with the declared signature.
template <typename Fn>
void bind(void* module, const char* name, Fn& slot, bool& complete) {
  if (!tv::platform::bind_symbol(module, name, slot)) complete = false;
}

// A further OpenSSL function needs three things that belong together: a slot in LoadedCrypto, a
// bind line here and a forwarding definition below. The name string must match the slot, since the
// compiler cannot check that pairing.
LoadedCrypto load_crypto() {
  LoadedCrypto c;
  auto module = tv::platform::load_module(kLibrary);
  // The default object has ready false and null slots, which sends each definition to its failure
  // value.
  if (!module) return c;
  bool complete = true;
  bind(*module, "EVP_EncodeBlock", c.encode_block, complete);
  bind(*module, "EVP_DecodeBlock", c.decode_block, complete);
  bind(*module, "EVP_MAC_fetch", c.mac_fetch, complete);
  bind(*module, "EVP_MAC_free", c.mac_free, complete);
  bind(*module, "EVP_MAC_CTX_new", c.mac_ctx_new, complete);
  bind(*module, "EVP_MAC_CTX_free", c.mac_ctx_free, complete);
  bind(*module, "EVP_MAC_init", c.mac_init, complete);
  bind(*module, "EVP_MAC_update", c.mac_update, complete);
  bind(*module, "EVP_MAC_final", c.mac_final, complete);
  bind(*module, "OSSL_PARAM_construct_end", c.param_end, complete);
  bind(*module, "OSSL_PARAM_construct_size_t", c.param_size_t, complete);
  bind(*module, "OSSL_PARAM_construct_uint", c.param_uint, complete);
  bind(*module, "EVP_MD_fetch", c.md_fetch, complete);
  bind(*module, "EVP_MD_free", c.md_free, complete);
  bind(*module, "EVP_MD_CTX_new", c.md_ctx_new, complete);
  bind(*module, "EVP_MD_CTX_free", c.md_ctx_free, complete);
  bind(*module, "EVP_Digest", c.digest, complete);
  bind(*module, "EVP_DigestVerifyInit", c.digest_verify_init, complete);
  bind(*module, "EVP_DigestVerify", c.digest_verify, complete);
  bind(*module, "EVP_PKEY_new_raw_public_key", c.pkey_new_raw_public, complete);
  bind(*module, "EVP_PKEY_free", c.pkey_free, complete);
  // After a partial load some slots are filled and others null; ready stays false then, so not
  // even the filled ones are used.
  c.ready = complete;
  return c;
}

// Loaded once for the life of the process, like a linked library.
const LoadedCrypto& crypto() {
  // The language runs this initialiser once, even when several threads arrive together; the others
  // wait for it. A failed load is kept as well, so installing the library later has no effect
  // until the process restarts.
  static const LoadedCrypto loaded = load_crypto();
  return loaded;
}

}  // namespace

extern "C" {

// Without the library the output becomes an empty string of length 0, so `t` needs room for at
// least the terminator. With it, 3 input bytes give 4 characters and a return value of 4.
int EVP_EncodeBlock(unsigned char* t, const unsigned char* f, int n) {
  const LoadedCrypto& c = crypto();
  if (c.ready) return c.encode_block(t, f, n);
  *t = '\0';
  return 0;
}

int EVP_DecodeBlock(unsigned char* t, const unsigned char* f, int n) {
  const LoadedCrypto& c = crypto();
  // The failure value is -1 and not 0, because 0 could be read as a decoded length.
  return c.ready ? c.decode_block(t, f, n) : -1;
}

EVP_MAC* EVP_MAC_fetch(OSSL_LIB_CTX* libctx, const char* algorithm, const char* properties) {
  const LoadedCrypto& c = crypto();
  return c.ready ? c.mac_fetch(libctx, algorithm, properties) : nullptr;
}

void EVP_MAC_free(EVP_MAC* mac) {
  const LoadedCrypto& c = crypto();
  // Without the library no EVP_MAC can have come from the fetch above, so there is nothing to
  // release.
  if (c.ready) c.mac_free(mac);
}

EVP_MAC_CTX* EVP_MAC_CTX_new(EVP_MAC* mac) {
  const LoadedCrypto& c = crypto();
  return c.ready ? c.mac_ctx_new(mac) : nullptr;
}

void EVP_MAC_CTX_free(EVP_MAC_CTX* ctx) {
  const LoadedCrypto& c = crypto();
  if (c.ready) c.mac_ctx_free(ctx);
}

int EVP_MAC_init(EVP_MAC_CTX* ctx, const unsigned char* key, size_t keylen, const OSSL_PARAM params[]) {
  const LoadedCrypto& c = crypto();
  // 0 is the failure value here, as in the update and final steps, so a caller that checks any
  // step stops there.
  return c.ready ? c.mac_init(ctx, key, keylen, params) : 0;
}

int EVP_MAC_update(EVP_MAC_CTX* ctx, const unsigned char* data, size_t datalen) {
  const LoadedCrypto& c = crypto();
  return c.ready ? c.mac_update(ctx, data, datalen) : 0;
}

int EVP_MAC_final(EVP_MAC_CTX* ctx, unsigned char* out, size_t* outl, size_t outsize) {
  const LoadedCrypto& c = crypto();
  // On failure neither `out` nor `outl` is written, so the caller must test the result before
  // reading them.
  return c.ready ? c.mac_final(ctx, out, outl, outsize) : 0;
}

OSSL_PARAM OSSL_PARAM_construct_end(void) {
  const LoadedCrypto& c = crypto();
  // A zeroed OSSL_PARAM has a null key, which is also how a parameter array is terminated, so the
  // fallback is still a valid end marker.
  return c.ready ? c.param_end() : OSSL_PARAM{};
}

OSSL_PARAM OSSL_PARAM_construct_size_t(const char* key, size_t* buf) {
  const LoadedCrypto& c = crypto();
  // The parameter refers to `buf` instead of copying the number, so the variable must live until
  // the parameters have been used. The zeroed fallback makes an array end at this element; the
  // matching EVP_MAC_init fails in that case anyway.
  return c.ready ? c.param_size_t(key, buf) : OSSL_PARAM{};
}

OSSL_PARAM OSSL_PARAM_construct_uint(const char* key, unsigned int* buf) {
  const LoadedCrypto& c = crypto();
  // Same lifetime rule and same fallback as the size_t variant.
  return c.ready ? c.param_uint(key, buf) : OSSL_PARAM{};
}

EVP_MD* EVP_MD_fetch(OSSL_LIB_CTX* ctx, const char* algorithm, const char* properties) {
  const LoadedCrypto& c = crypto();
  return c.ready ? c.md_fetch(ctx, algorithm, properties) : nullptr;
}

void EVP_MD_free(EVP_MD* md) {
  const LoadedCrypto& c = crypto();
  // Skipping the call leaks nothing: the fetch gave null in this case.
  if (c.ready) c.md_free(md);
}

EVP_MD_CTX* EVP_MD_CTX_new(void) {
  const LoadedCrypto& c = crypto();
  return c.ready ? c.md_ctx_new() : nullptr;
}

void EVP_MD_CTX_free(EVP_MD_CTX* ctx) {
  const LoadedCrypto& c = crypto();
  if (c.ready) c.md_ctx_free(ctx);
}

int EVP_Digest(const void* data, size_t count, unsigned char* md, unsigned int* size, const EVP_MD* type, ENGINE* impl) {
  const LoadedCrypto& c = crypto();
  // The 0 return leaves `md` and `size` as they were, so a digest buffer holds no result unless
  // the call succeeded.
  return c.ready ? c.digest(data, count, md, size, type, impl) : 0;
}

int EVP_DigestVerifyInit(EVP_MD_CTX* ctx, EVP_PKEY_CTX** pctx, const EVP_MD* type, ENGINE* e, EVP_PKEY* pkey) {
  const LoadedCrypto& c = crypto();
  // On failure `pctx` is not set, so it must not be used afterwards.
  return c.ready ? c.digest_verify_init(ctx, pctx, type, e, pkey) : 0;
}

int EVP_DigestVerify(EVP_MD_CTX* ctx, const unsigned char* sigret, size_t siglen, const unsigned char* tbs,
                     size_t tbslen) {
  const LoadedCrypto& c = crypto();
  // 0 means the signature is not accepted, so a missing library can never pass as a valid
  // signature. Callers should compare with 1, since OpenSSL may also answer negative values for
  // errors.
  return c.ready ? c.digest_verify(ctx, sigret, siglen, tbs, tbslen) : 0;
}

EVP_PKEY* EVP_PKEY_new_raw_public_key(int type, ENGINE* e, const unsigned char* pub, size_t len) {
  const LoadedCrypto& c = crypto();
  // A null key is the same answer OpenSSL gives for unusable key bytes, so one check by the caller
  // covers both.
  return c.ready ? c.pkey_new_raw_public(type, e, pub, len) : nullptr;
}

void EVP_PKEY_free(EVP_PKEY* pkey) {
  const LoadedCrypto& c = crypto();
  if (c.ready) c.pkey_free(pkey);
}

}  // extern "C"
