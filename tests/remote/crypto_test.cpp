// The module's primitives against published vectors (RFC 8032, 7748, 4231, 5869, 5903, the
// original GCM test cases) and the properties the sealing relies on.
#include "remote/crypto.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ids.h"

namespace tv::remote {
namespace {

// Each pair of digits makes one byte, so "af82" gives the bytes af and 82. An empty text gives
// empty Bytes, which the first Ed25519 case uses as its message. A last digit without a partner is
// left out.
Bytes hex(std::string_view text) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    out.push_back(static_cast<unsigned char>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// The string_view carries the length, so the closing zero of a literal is not among the bytes.
Bytes ascii(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Results are compared as text, so a failed check prints readable digits; the expected strings
// must therefore use the same letter case as hex_lower.
std::string hex_of(const Bytes& bytes) { return hex_lower(bytes); }

// EXPECT and not ASSERT, because ASSERT returns without a value and so cannot stand in a function
// that returns one. The reference outlives the local result, so the module object has to be owned
// elsewhere.
Crypto& c() {
  auto loaded = crypto();
  EXPECT_TRUE(loaded.ok()) << loaded.error();
  return **loaded;
}

TEST(CryptoModule, HashesAndHmacMatchTheirVectors) {
  EXPECT_EQ(hex_of(c().sha256(ascii("abc"))), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hex_of(c().sha512(ascii("abc"))),
            "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
            "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f");
  struct Case {
    Bytes key;
    Bytes data;
    const char* mac;
  };
  // RFC 4231 test cases 1, 2 and 6 (a key longer than the block).
  const Case cases[] = {
      {Bytes(20, 0x0b), ascii("Hi There"), "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {ascii("Jefe"), ascii("what do ya want for nothing?"),
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {Bytes(131, 0xaa), ascii("Test Using Larger Than Block-Size Key - Hash Key First"),
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
  };
  // The 131-byte key is longer than the 64-byte block of SHA-256, so HMAC must hash it first; the
  // other two keys are only padded.
  for (const Case& t : cases) EXPECT_EQ(hex_of(c().hmac_sha256(t.key, t.data)), t.mac);
}

// The end is left out: range(0x00, 0x0d) gives the 13 bytes 00 to 0c. The bounds are int so that
// an end of 0x100 can be given and ff is still included.
Bytes range(int from, int to) {
  Bytes out;
  for (int i = from; i < to; ++i) out.push_back(static_cast<unsigned char>(i));
  return out;
}

TEST(CryptoModule, HkdfMatchesRfc5869InBothStepsAndTogether) {
  // The middle value prk is kept beside the final okm, so a failure shows whether the extract or
  // the expand step went wrong.
  struct Case {
    Bytes ikm, salt, info;
    std::size_t length;
    const char* prk;
    const char* okm;
  };
  // The lengths reach past one 32-byte hash block: 42 takes two blocks with the second cut to 10
  // bytes, and 82 takes three with the last cut to 18.
  const Case cases[] = {
      {Bytes(22, 0x0b), range(0x00, 0x0d), range(0xf0, 0xfa), 42,
       "077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5",
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
      {range(0x00, 0x50), range(0x60, 0xb0), range(0xb0, 0x100), 82,
       "06a6b88c5853361a06104c9ceb35b45cef760014904671014a193f40c15fc244",
       "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e590e09da3275600c2f"
       "09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
      // A.3: no salt and no info.
      {Bytes(22, 0x0b), {}, {}, 42, "19ef24a32c717b167f33a91d6f648bdf96596776afdb6377ac434c1c293ccb04",
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
  };
  for (const Case& t : cases) {
    auto prk = c().hkdf_extract(t.salt, t.ikm);
    // ASSERT ends the test here, since the next lines dereference the result and a failed one
    // holds no value.
    ASSERT_TRUE(prk.ok()) << prk.error();
    EXPECT_EQ(hex_of(*prk), t.prk);
    auto okm = c().hkdf_expand(*prk, t.info, t.length);
    ASSERT_TRUE(okm.ok()) << okm.error();
    EXPECT_EQ(hex_of(*okm), t.okm);
    // The single call must give the same bytes as the two steps above. Salt comes before the input
    // key, and both are plain Bytes, so swapping them would still compile.
    auto both = c().hkdf(t.salt, t.ikm, t.info, t.length);
    ASSERT_TRUE(both.ok()) << both.error();
    EXPECT_EQ(hex_of(*both), t.okm);
  }
  // HKDF numbers its blocks with one byte, so 255 * 32 = 8160 bytes is the most it can give; one
  // byte more must be refused.
  EXPECT_FALSE(c().hkdf_expand(Bytes(32, 1), {}, 255 * 32 + 1).ok());
}

TEST(CryptoModule, AesGcmMatchesTheOriginalTestCasesAndOpensWhatItSeals) {
  const Bytes zero_nonce(12, 0);
  const Bytes nonce = hex("cafebabefacedbaddecaf888");
  const Bytes plain = hex(
      "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657"
      "ba637b391aafd255");
  // The sealed text is the ciphertext with the 16-byte tag behind it, so an empty plaintext still
  // seals to 16 bytes. The key's length picks the cipher: 16 bytes for AES-128, 32 for AES-256.
  struct Case {
    Bytes key, nonce, plain;
    const char* sealed;
  };
  const Case cases[] = {
      // Test cases 1, 2, 3 (AES-128) and 13, 14, 15 (AES-256): no associated data.
      {Bytes(16, 0), zero_nonce, {}, "58e2fccefa7e3061367f1d57a4e7455a"},
      {Bytes(16, 0), zero_nonce, Bytes(16, 0), "0388dace60b6a392f328c2b971b2fe78ab6e47d42cec13bdf53a67b21257bddf"},
      {hex("feffe9928665731c6d6a8f9467308308"), nonce, plain,
       "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e21d514b25466931c7d8f6a5aac84aa051ba30b396a0aac"
       "973d58e091473f59854d5c2af327cd64a62cf35abd2ba6fab4"},
      {Bytes(32, 0), zero_nonce, {}, "530f8afbc74536b9a963b4f1c4cb738b"},
      {Bytes(32, 0), zero_nonce, Bytes(16, 0), "cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919"},
      {hex("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308"), nonce, plain,
       "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a"
       "0abcc9f662898015adb094dac5d93471bdec1a502270e3cc6c"},
  };
  for (const Case& t : cases) {
    // GCM has no randomness of its own: the same key, nonce and plaintext give the same bytes, so
    // the output can be compared exactly.
    auto sealed = c().aes_gcm_seal(t.key, t.nonce, t.plain);
    ASSERT_TRUE(sealed.ok()) << sealed.error();
    EXPECT_EQ(hex_of(*sealed), t.sealed);
    auto opened = c().aes_gcm_open(t.key, t.nonce, *sealed);
    ASSERT_TRUE(opened.ok()) << opened.error();
    EXPECT_EQ(*opened, t.plain);
  }
}

TEST(CryptoModule, AesGcmRefusesChangedTextsAndBadSizes) {
  const Bytes key(32, 7);
  const Bytes nonce(12, 9);
  auto sealed = c().aes_gcm_seal(key, nonce, ascii("a message"));
  ASSERT_TRUE(sealed.ok());
  Bytes flipped = *sealed;
  // "a message" has 9 bytes, so byte 3 lies in the ciphertext and not in the tag; the tag check
  // must still notice the one changed bit.
  flipped[3] ^= 0x01;
  Bytes other_key(32, 8);
  EXPECT_FALSE(c().aes_gcm_open(key, nonce, flipped).ok());
  EXPECT_FALSE(c().aes_gcm_open(other_key, nonce, *sealed).ok());
  EXPECT_FALSE(c().aes_gcm_open(key, Bytes(12, 0), *sealed).ok());
  // 15 bytes cannot even hold the 16-byte tag, so the length has to be checked before the tag is
  // split off.
  EXPECT_FALSE(c().aes_gcm_open(key, nonce, Bytes(15, 0)).ok());
  // 24 bytes is a proper AES-192 key size, yet this interface refuses it, and the next line does
  // the same for a nonce that is not 12 bytes long.
  EXPECT_FALSE(c().aes_gcm_seal(Bytes(24, 0), nonce, {}).ok());
  EXPECT_FALSE(c().aes_gcm_seal(key, Bytes(16, 0), {}).ok());
}

TEST(CryptoModule, Ed25519MatchesRfc8032) {
  struct Case {
    const char* seed;
    const char* pub;
    const char* message;
    const char* signature;
  };
  const Case cases[] = {
      {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
       "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24"
       "655141438e7a100b"},
      {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
       "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aee"
       "b00d291612bb0c00"},
      {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
       "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
       "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28d"
       "c027beceea1ec40a"},
  };
  // Ed25519 signatures are deterministic, so signing is checked against the exact bytes and not
  // only by verifying.
  for (const Case& t : cases) {
    auto pub = c().ed25519_public(hex(t.seed));
    ASSERT_TRUE(pub.ok()) << pub.error();
    EXPECT_EQ(hex_of(*pub), t.pub);
    auto sig = c().ed25519_sign(hex(t.seed), hex(t.message));
    ASSERT_TRUE(sig.ok()) << sig.error();
    EXPECT_EQ(hex_of(*sig), t.signature);
    EXPECT_TRUE(c().ed25519_verify(hex(t.pub), hex(t.message), *sig));
    // A byte is appended rather than flipped, because the first message is empty and has no byte
    // to flip.
    Bytes changed = hex(t.message);
    changed.push_back(0);
    EXPECT_FALSE(c().ed25519_verify(hex(t.pub), changed, *sig));
  }
  EXPECT_FALSE(c().ed25519_public(Bytes(31, 1)).ok());
  // Verifying gives a plain yes or no, so a signature one byte short of 64 counts as not valid
  // instead of raising an error.
  EXPECT_FALSE(c().ed25519_verify(Bytes(32, 0), {}, Bytes(63, 0)));
}

TEST(CryptoModule, X25519MatchesRfc7748) {
  struct Case {
    const char* scalar;
    const char* u;
    const char* shared;
  };
  // The inputs are not tidied beforehand. The first scalar starts with a5, whose low three bits
  // must be cleared to a0, and the second u ends in 93, whose top bit X25519 must ignore.
  const Case cases[] = {
      {"a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4",
       "e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c",
       "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"},
      {"4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d",
       "e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493",
       "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957"},
      // Section 6.1: Alice's scalar with Bob's public key, and Bob's with Alice's.
      {"77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a",
       "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f",
       "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742"},
      {"5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb",
       "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a",
       "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742"},
  };
  for (const Case& t : cases) {
    auto shared = c().x25519(hex(t.scalar), hex(t.u));
    ASSERT_TRUE(shared.ok()) << shared.error();
    EXPECT_EQ(hex_of(*shared), t.shared);
  }
  // The iterated vector: k and u start as 9; each round k becomes X25519(k, u) and u the old k.
  Bytes k(32, 0);
  k[0] = 9;
  Bytes u = k;
  for (int i = 1; i <= 1000; ++i) {
    auto next = c().x25519(k, u);
    ASSERT_TRUE(next.ok());
    // The order matters: u takes the old k before k is overwritten, otherwise both would hold the
    // new value.
    u = k;
    k = *next;
    // The value after one round is checked too, which tells a broken single step from an error
    // that only shows up over many rounds.
    if (i == 1) {
      EXPECT_EQ(hex_of(k), "422c8e7a6227d7bca1350b3e2bb7279f7897b87bb6854b783c60e80311ae3079");
    }
  }
  EXPECT_EQ(hex_of(k), "684cf59ba83309552800ef566f2f4d3c1c3887c49360e3875f2eb94d99532c51");
  // A u of small order (0) gives an all-zero secret, which is refused.
  EXPECT_FALSE(c().x25519(hex(cases[0].scalar), Bytes(32, 0)).ok());
}

// Rebuilds the secret scalar that Ed25519 derives from a seed: the first 32 bytes of its SHA-512,
// with the low three bits and the top bit cleared and bit 254 set. A last byte of 80 becomes 00
// and then 40.
Bytes clamped_scalar(const Bytes& seed) {
  Bytes h = c().sha512(seed);
  Bytes s(h.begin(), h.begin() + 32);
  s[0] &= 248;
  s[31] &= 127;
  s[31] |= 64;
  return s;
}

TEST(CryptoModule, EdwardsKeysMapToTheMontgomeryKeyOfTheSameScalar) {
  // u = 9 is the X25519 base point, so multiplying it by a scalar gives that scalar's public key.
  Bytes base(32, 0);
  base[0] = 9;
  for (const char* seed : {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
                           "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb"}) {
    auto pub = c().ed25519_public(hex(seed));
    ASSERT_TRUE(pub.ok());
    auto mapped = c().ed25519_public_to_x25519(*pub);
    ASSERT_TRUE(mapped.ok()) << mapped.error();
    // Two routes must meet: the Ed25519 public key converted to X25519, and the seed's scalar
    // multiplied directly on the Montgomery curve.
    auto direct = c().x25519(clamped_scalar(hex(seed)), base);
    ASSERT_TRUE(direct.ok());
    EXPECT_EQ(*mapped, *direct);
  }
}

TEST(CryptoModule, EncodingsThatAreNoUsefulPointDoNotMap) {
  // Encodings are little-endian y values, with the sign of x in the top bit of the last byte. That
  // is why some entries differ only there, such as 00 and 80, or 05 and 85.
  const char* refused[] = {
      // The eight encodings of small order: the identity (y = 1), (0, -1), the two of order 4
      // (y = 0) and the four of order 8.
      "0100000000000000000000000000000000000000000000000000000000000000",
      "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
      "0000000000000000000000000000000000000000000000000000000000000000",
      "0000000000000000000000000000000000000000000000000000000000000080",
      "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a",
      "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa",
      "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05",
      "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc85",
      // y = 1 with the sign bit set (x = 0 cannot be negative), y = p and y = p + 1 (not
      // reduced), and y = 2, which is no point of the curve.
      "0100000000000000000000000000000000000000000000000000000000000080",
      "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
      "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
      "0200000000000000000000000000000000000000000000000000000000000000",
  };
  // The encoding is added to the message because the loop would otherwise not show which entry was
  // accepted.
  for (const char* encoding : refused) EXPECT_FALSE(c().ed25519_public_to_x25519(hex(encoding)).ok()) << encoding;
  EXPECT_FALSE(c().ed25519_public_to_x25519(Bytes(31, 1)).ok());
}

// RFC 5903, section 8.1: the 256-bit random ECP group.
TEST(CryptoModule, P256EcdhMatchesRfc5903) {
  const Bytes i = hex("c88f01f510d9ac3f70a292daa2316de544e9aab8afe84049c62a9c57862d1433");
  const Bytes r = hex("c6ef9c5d78ae012a011164acb397ce2088685d8f06bf9be0b283ab46476bee53");
  // Public keys are uncompressed points of 65 bytes: the marker 04, then 32 bytes of x and 32 of
  // y.
  const char* gi =
      "04dad0b65394221cf9b051e1feca5787d098dfe637fc90b9ef945d0c37725811805271a0461cdb8252d61f1c456fa3e59ab1f45b33accf5f58"
      "389e0577b8990bb3";
  const char* gr =
      "04d12dfb5289c8d4f81208b70270398c342296970a0bccb74c736fc7554494bf6356fbf3ca366cc23e8157854c13c58d6aac23f046ada30f83"
      "53e74f33039872ab";
  auto pub_i = c().p256_public(i);
  auto pub_r = c().p256_public(r);
  ASSERT_TRUE(pub_i.ok() && pub_r.ok());
  EXPECT_EQ(hex_of(*pub_i), gi);
  EXPECT_EQ(hex_of(*pub_r), gr);
  // Each side joins its own private scalar with the other's published key, not with the computed
  // one. The shared secret is the x coordinate alone, 32 bytes.
  auto one = c().p256_ecdh(i, hex(gr));
  auto other = c().p256_ecdh(r, hex(gi));
  ASSERT_TRUE(one.ok()) << one.error();
  ASSERT_TRUE(other.ok()) << other.error();
  EXPECT_EQ(hex_of(*one), "d6840f6b42f6edafd13116e0e12565202fef8e9ece7dce03812464d04b9442de");
  EXPECT_EQ(*one, *other);

  Bytes off_curve = hex(gr);
  // Byte 64 is the last byte of y. With x unchanged the point no longer fits the curve equation,
  // and such a point must be refused before the private scalar is used on it.
  off_curve[64] ^= 1;
  Bytes compressed = hex(gr);
  // 02 marks a compressed point, but the length stays at 65 bytes, so marker and length disagree.
  compressed[0] = 0x02;
  EXPECT_FALSE(c().p256_ecdh(i, off_curve).ok());
  EXPECT_FALSE(c().p256_ecdh(i, compressed).ok());
}

TEST(CryptoModule, P256ScalarsOutsideTheGroupOrderAreRefused) {
  const Bytes order = hex("ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551");
  Bytes below = order;
  // Numbers are big-endian here, so the last byte is the lowest: 51 becomes 50 without a borrow.
  // Valid scalars run from 1 to order - 1, and this is the largest of them.
  below[31] -= 1;
  EXPECT_FALSE(c().p256_public(Bytes(32, 0)).ok());
  EXPECT_FALSE(c().p256_public(order).ok());
  EXPECT_TRUE(c().p256_public(below).ok());
  auto pair = c().p256_generate();
  ASSERT_TRUE(pair.ok()) << pair.error();
  // A generated pair is random and has no expected value, so its public half is worked out again
  // from the private one and compared.
  auto pub = c().p256_public(pair->priv);
  ASSERT_TRUE(pub.ok());
  EXPECT_EQ(*pub, pair->pub);
}

// The key of RFC 6979 A.2.5, signed elsewhere over "sample" (ECDSA signatures are random, so
// they are checked by verifying).
TEST(CryptoModule, Es256SignaturesVerifyAcrossImplementations) {
  const Bytes priv = hex("c9afa9d845ba75166b5c215767b1d6934e50c3db36e89b127b8a622b120f6721");
  const Bytes pub = hex(
      "0460fed4ba255a9d31c961eb74c6356d68c049b8923b61fa6ce669622e60f29fb67903fe1008b8bc99a41ae9e95628bc64f2f1b20c2d7e9f5"
      "177a3c294d4462299");
  const Bytes foreign = hex(
      "ffef8c17a16472c2bdcd65a88a84e663105bb8cbd94bdf6e729894486c2dae52fc503e9ae396e59bfbb1d15a01f8939990250c98c4e83a47"
      "c5b0f39ce22fab62");
  EXPECT_TRUE(c().es256_verify(pub, ascii("sample"), foreign));
  // One changed letter in the message is enough to make the signature fail, which shows that the
  // success above depends on the text.
  EXPECT_FALSE(c().es256_verify(pub, ascii("samplf"), foreign));

  auto own = c().es256_sign(priv, ascii("test"));
  ASSERT_TRUE(own.ok()) << own.error();
  // The signature is r and s as 32 bytes each, one after the other; the DER form would vary in
  // length.
  EXPECT_EQ(own->size(), 64u);
  EXPECT_TRUE(c().es256_verify(pub, ascii("test"), *own));
  Bytes changed = *own;
  // Byte 10 lies in the r half. The next check after this one drops the last byte, so a signature
  // of 63 bytes must fail as well.
  changed[10] ^= 0x80;
  EXPECT_FALSE(c().es256_verify(pub, ascii("test"), changed));
  EXPECT_FALSE(c().es256_verify(pub, ascii("test"), Bytes(own->begin(), own->end() - 1)));
}

}  // namespace
}  // namespace tv::remote
