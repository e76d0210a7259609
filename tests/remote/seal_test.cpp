// Sealing of relay entries, the room token, signing keys from seeds and the DM key.
#include "remote/seal.h"

#include <gtest/gtest.h>

#include <string>

#include "core/ids.h"

namespace tv::remote {
namespace {

// The parentheses matter: they give 32 bytes of one value, while braces would make a list of two
// bytes.
Bytes key_of(unsigned char fill) { return Bytes(32, fill); }

std::string b64(const Bytes& bytes) { return base64_std(bytes); }

// Seals one text twice under one key. Both the iv and the blob have to differ, as a repeated iv
// would show that two entries hold the same text.
TEST(RelaySeal, SealedTextsOpenUnderTheirKeyAndAreFreshEachTime) {
  const Bytes key = key_of(3);
  auto first = relay_seal(key, "{\"v\":1}");
  auto second = relay_seal(key, "{\"v\":1}");
  ASSERT_TRUE(first.ok() && second.ok());
  // An iv of 12 bytes is exactly 16 base64 characters, without padding.
  EXPECT_EQ(first->iv.size(), 16u);
  EXPECT_NE(first->iv, second->iv);
  EXPECT_NE(first->blob, second->blob);
  auto opened = relay_open(key, first->iv, first->blob);
  ASSERT_TRUE(opened.ok()) << opened.error();
  EXPECT_EQ(*opened, "{\"v\":1}");

  auto empty = relay_seal(key, "");
  ASSERT_TRUE(empty.ok());
  // Sixteen bytes with padding make 24 characters, so even an empty text leaves a blob: the part
  // that proves the key is added whatever the length of the text.
  EXPECT_EQ(empty->blob.size(), 24u);
  auto opened_empty = relay_open(key, empty->iv, empty->blob);
  ASSERT_TRUE(opened_empty.ok());
  EXPECT_EQ(*opened_empty, "");
}

TEST(RelaySeal, SealingRefusesAKeyOfAnotherLength) {
  auto sealed = relay_seal(Bytes(16, 1), "x");
  ASSERT_FALSE(sealed.ok());
  EXPECT_EQ(sealed.error(), "암호화 실패");
}

// The checks run in a fixed order: the iv's base64, its length, the blob's base64, and then the
// opening. Each case passes the steps before the one it is meant to fail.
TEST(RelaySeal, OpeningReportsTheFirstLayerThatFails) {
  const Bytes key = key_of(5);
  auto sealed = relay_seal(key, "a sealed message");
  ASSERT_TRUE(sealed.ok());
  const std::string& iv = sealed->iv;
  const std::string& blob = sealed->blob;
  // Each group fb ff bf is "-_-_" in the URL alphabet. The twelve bytes give 16 characters, the
  // right length, so only the alphabet is wrong.
  std::string url_iv = base64_url_nopad(Bytes{0xfb, 0xff, 0xbf, 0xfb, 0xff, 0xbf, 0xfb, 0xff, 0xbf, 0xfb, 0xff, 0xbf});
  std::string changed = blob;
  // Swaps one character for another of the same alphabet, so the blob stays valid base64 and fails
  // only when it is opened.
  changed[2] = changed[2] == 'A' ? 'B' : 'A';
  struct Case {
    const char* what;
    Bytes key;
    std::string iv;
    std::string blob;
    const char* text;
  };
  // Two ivs differ in a single character: with "B=" at the end, bits are set that belong to no
  // byte, and with "A=" the text is well formed but holds 11 bytes. Twenty bytes need one padding
  // sign, so cutting at 27 of 28 characters removes just that. A blob of 15 bytes and a key of 31
  // give the same text as a wrong key.
  const Case cases[] = {
      {"url-safe iv", key, url_iv, blob, "iv 깨짐"},
      {"iv with stray bits", key, "AAAAAAAAAAAAAAB=", blob, "iv 깨짐"},
      {"iv of 11 bytes", key, "AAAAAAAAAAAAAAA=", blob, "iv 길이"},
      {"iv of 16 bytes", key, b64(Bytes(16, 1)), blob, "iv 길이"},
      {"empty iv", key, "", blob, "iv 길이"},
      {"blob without its padding", key, iv, b64(Bytes(20, 1)).substr(0, 27), "암호문 깨짐"},
      {"url-safe blob", key, iv, base64_url_nopad(Bytes(24, 0xff)), "암호문 깨짐"},
      {"blob of 15 bytes", key, iv, b64(Bytes(15, 1)), "열쇠가 맞지 않아요"},
      {"another key", key_of(6), iv, blob, "열쇠가 맞지 않아요"},
      {"one changed byte", key, iv, changed, "열쇠가 맞지 않아요"},
      {"short key", Bytes(31, 5), iv, blob, "열쇠가 맞지 않아요"},
  };
  for (const Case& t : cases) {
    auto opened = relay_open(t.key, t.iv, t.blob);
    ASSERT_FALSE(opened.ok()) << t.what;
    EXPECT_EQ(opened.error(), t.text) << t.what;
  }
}

TEST(RoomToken, IsSha256OfTheLabelAndTheSecretCut) {
  Bytes secret(32);
  // Fills the secret with the bytes 00 to 1f, the input for which the expected token is known.
  for (std::size_t i = 0; i < secret.size(); ++i) secret[i] = static_cast<unsigned char>(i);
  auto token = room_token(secret);
  ASSERT_TRUE(token.ok());
  // The same value as the phone page computes: SHA-256("tollvane/room-tok1" || 00 01 .. 1f).
  EXPECT_EQ(*token, "23bac023148a94a4bae487eac5d067dc");
  Bytes flipped = secret;
  // One bit of the last byte is enough, 1f becoming 1e: the whole secret has to go into the token.
  // The length stays at 32 hex digits, which are 16 of the 32 bytes of the hash.
  flipped[31] ^= 1;
  auto other = room_token(flipped);
  ASSERT_TRUE(other.ok());
  EXPECT_EQ(other->size(), 32u);
  EXPECT_NE(*other, *token);
  EXPECT_EQ(*room_token(secret), *token);
}

// RFC 8032 TEST 1.
constexpr const char* kSeed1 = "nWGxne/9WmC6hEr0kuwsxERJxWl7MmkZcDusAxyuf2A=";
// The public key that belongs to the seed above. Both are 32 bytes written as 44 characters, the
// last of them the padding sign, which the cuts at 42 and 43 below count on.
constexpr const char* kPub1 = "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=";

TEST(SigningKey, ComesFromAStrictSeedText) {
  auto key = signing_key_from_seed(kSeed1);
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(b64(key->pub), kPub1);
  EXPECT_EQ(b64(key->seed), kSeed1);
  // A seed must have exactly one spelling. The 43rd character carries only four bits of data, so
  // "B" in place of "A" would decode to the same bytes if its stray bit were ignored; it is
  // refused.
  const std::string bad[] = {
      "",
      b64(Bytes(31, 1)),
      b64(Bytes(33, 1)),
      std::string(kSeed1).substr(0, 43),       // padding missing
      std::string(kSeed1).substr(0, 42) + "B=",  // stray bits in the last character
      base64_url_nopad(Bytes(32, 0xff)),
  };
  for (const std::string& seed : bad) EXPECT_FALSE(signing_key_from_seed(seed).has_value()) << seed;
}

std::string seed_text(unsigned char fill) { return b64(Bytes(32, fill)); }

// Takes the result without checking it, which holds because seed_text gives 32 bytes in padded
// standard base64, the form the reader accepts.
std::string pk_text(unsigned char fill) { return b64(signing_key_from_seed(seed_text(fill))->pub); }

// Each side combines its own seed with the other's public key. That both reach the same key is the
// point of the exchange, as neither has to send a secret.
TEST(DmKey, BothPcsOfAPairDeriveTheSameKeyAndOtherPairsAnother) {
  auto ab = derive_dm_key(seed_text(1), pk_text(2));
  auto ba = derive_dm_key(seed_text(2), pk_text(1));
  auto ac = derive_dm_key(seed_text(1), pk_text(3));
  ASSERT_TRUE(ab && ba && ac);
  // Worked out independently from the map u = (1 + y) / (1 - y) and RFC 7748 X25519.
  EXPECT_EQ(hex_lower(*ab), "0469110c3bef3c947ad5025e85881e6c3302df4524c53aa95136a0ba373d1f88");
  EXPECT_EQ(*ab, *ba);
  EXPECT_NE(*ab, *ac);
  // A key sealed with one side's key opens with the other's.
  auto sealed = relay_seal(*ab, "hello");
  ASSERT_TRUE(sealed.ok());
  auto opened = relay_open(*ba, sealed->iv, sealed->blob);
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(*opened, "hello");
}

TEST(DmKey, RefusesBadSeedsAndKeysThatAreNoUsefulPoint) {
  const std::string seed = seed_text(1);
  // The bytes are read with the lowest first, so a leading 2 or 1 is y itself, and the last text
  // is y = -1. A point of small order would make the shared secret independent of the seed, so
  // such keys are refused and not turned into a key.
  const std::string bad_keys[] = {
      b64(Bytes(31, 1)),
      std::string(kPub1).substr(0, 43),
      // y = 2 is no point of the curve; the identity and (0, -1) are of small order.
      b64(Bytes{2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
      b64(Bytes{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
      "7P///////////////////////////////////////38=",
  };
  for (const std::string& pk : bad_keys) EXPECT_FALSE(derive_dm_key(seed, pk).has_value()) << pk;
  // Here the public key is good, so the empty seed and the one of 33 bytes are what is refused.
  EXPECT_FALSE(derive_dm_key("", pk_text(2)).has_value());
  EXPECT_FALSE(derive_dm_key(b64(Bytes(33, 1)), pk_text(2)).has_value());
}

}  // namespace
}  // namespace tv::remote
