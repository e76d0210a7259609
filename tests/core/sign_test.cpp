/*
 * Pins keyed hashing, nonces and reply checks to fixed values, then checks which path the program
 * reports for its own executable. The signature tests build on one another: hmac_hex and
 * sha256_hex are held to known digests, and the reply tests use them to compute the signatures
 * they expect. The path tests need a real process, so one of them runs a copy of this test program
 * with a filter that picks a single helper test. Parent and child are tied by an environment
 * variable and one printed line.
 */
#include "core/sign.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/proc.h"
#include "platform/platform.h"

namespace fs = std::filesystem;

namespace {

// The count comes first in the std::string constructor used here; with the arguments swapped it
// would still compile and build a different string.
std::string bytes(unsigned char value, std::size_t count) {
  return std::string(count, static_cast<char>(value));
}

TEST(HmacHex, Rfc4231TestCases) {
  struct Case {
    std::string key;
    std::string data;
    const char* mac;
  };
  std::string key4;
  // Gives the 25 bytes 0x01 to 0x19 in rising order.
  for (unsigned char b = 0x01; b <= 0x19; ++b) key4.push_back(static_cast<char>(b));
  const Case cases[] = {
      {bytes(0x0b, 20), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {bytes(0xaa, 20), bytes(0xdd, 50),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {key4, bytes(0xcd, 50),
       "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      // Published truncated to 128 bits; this is the whole value.
      {bytes(0x0c, 20), "Test With Truncation",
       "a3b6167473100ee06e0c796c2955552bfa6f7c0a6a8aef8b93f860aab0cd20c5"},
      {bytes(0xaa, 131), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {bytes(0xaa, 131),
       "This is a test using a larger than block-size key and a larger than block-size data. "
       "The key needs to be hashed before being used by the HMAC algorithm.",
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
  };
  // The message adds 1 because the table follows the RFC's numbering, which starts at 1: index 4
  // is the truncation case, number 5.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(tv::hmac_hex(cases[i].key, cases[i].data), cases[i].mac) << "test case " << i + 1;
  }
}

TEST(HmacHex, KeysAroundTheBlockSizeAndEmptyInputs) {
  // 64 bytes are used as they are; 65 bytes are hashed first (same as keying with the digest).
  EXPECT_EQ(tv::hmac_hex(std::string(64, 'a'), "message"),
            "6117f44d3e99fd884a6c9dc786e91e812c2a7b1c6240231edfcfe60343ff61cb");
  EXPECT_EQ(tv::hmac_hex(std::string(65, 'a'), "message"),
            "88d81ab6f6f7dd8671c038c63fff879a74aa747f0ce7ff496b867eb554419e73");
  const char* empty_mac = "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad";
  EXPECT_EQ(tv::hmac_hex("", ""), empty_mac);
  // A default string_view has a null data pointer, while "" points at a terminator. Both have
  // length zero, so both must give the same MAC.
  EXPECT_EQ(tv::hmac_hex(std::string_view(), std::string_view()), empty_mac);
}

// The two keys differ only in the case of S and K. Any folding of the key before hashing would
// make both MACs equal and fail one of the checks.
TEST(HmacHex, KeyTextIsNotNormalised) {
  EXPECT_EQ(tv::hmac_hex("Secret-Key-0123456789", "{\"ok\":true}"),
            "c91aa4c0892009dd8379e549778f0b6910b37a0f75ac6501238cfc37a3875ea7");
  EXPECT_EQ(tv::hmac_hex("secret-key-0123456789", "{\"ok\":true}"),
            "c376e3288d3813825022f960dee2f5fdac609d246af9ab090f34df6baa1ef7b0");
}

TEST(Sha256Hex, KnownDigests) {
  EXPECT_EQ(tv::sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(tv::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Nonce, FreshThirtyTwoHexDigits) {
  std::string a = tv::new_nonce();
  std::string b = tv::new_nonce();
  EXPECT_TRUE(tv::is_nonce(a)) << a;
  EXPECT_NE(a, b);
  // Each text breaks one rule: no digits, 31 digits, upper-case letters, a letter past f, and 33
  // digits.
  for (const char* text : {"", "0123456789abcdef0123456789abcde", "0123456789ABCDEF0123456789abcdef",
                           "0123456789abcdef0123456789abcdeg", "0123456789abcdef0123456789abcdef0"}) {
    EXPECT_FALSE(tv::is_nonce(text)) << text;
  }
}

TEST(ReplyBinding, OnlyTheSignatureOfThisNonceRequestAndReplyUnderALongEnoughKey) {
  const std::string key = "0123456789abcdef";  // 16 bytes: the shortest accepted
  const std::string nonce = "00112233445566778899aabbccddeeff";
  const std::string request = "{\"hook_event_name\":\"PermissionRequest\"}";
  const std::string body = "{\"decision\":\"allow\"}";
  const std::string sig = tv::reply_signature(key, nonce, request, body);
  // Fixes the signed layout: nonce, newline, hex digest of the request, newline, raw body. With a
  // 32-character nonce and a 64-character digest the body starts at offset 98, so newlines inside
  // it cannot shift the other fields.
  EXPECT_EQ(sig, tv::hmac_hex(key, nonce + "\n" + tv::sha256_hex(request) + "\n" + body));
  std::string last_changed = sig;
  // Picks a digit that is sure to differ and is still lower-case hex, so only a comparison that
  // reaches the last character can refuse it.
  last_changed.back() = last_changed.back() == '0' ? '1' : '0';
  std::string upper = sig;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // A signature made of decimal digits alone would equal its upper-case form, and the case that
  // expects a refusal would then hold a correct header.
  ASSERT_NE(upper, sig);
  // One byte below the minimum. Its case signs with this same key, so the refusal cannot be put
  // down to a header made with another key.
  const std::string short_key = key.substr(0, 15);

  struct Case {
    std::string key;
    std::string nonce;
    std::string request;
    std::string body;
    std::string header;
    bool matches;
  };
  const Case cases[] = {
      {key, nonce, request, body, sig, true},
      {key, "ffeeddccbbaa99887766554433221100", request, body, sig, false},  // another request's nonce
      {key, nonce, request + " ", body, sig, false},                         // another request's body
      {key, nonce, request, body + " ", sig, false},                         // a changed reply
      {key, nonce, request, body, tv::hmac_hex(key, body), false},           // the body alone signed
      {key, nonce, request, body, upper, false},
      {key, nonce, request, body, sig + "\n", false},
      {key, nonce, request, body, sig.substr(0, 63), false},
      {key, nonce, request, body, last_changed, false},
      {key, nonce, request, body, "", false},
      {short_key, nonce, request, body, tv::reply_signature(short_key, nonce, request, body), false},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    // The braces fill the argument by position, so key, nonce, request, body and header must stay
    // in this order; all five are strings, and a swap would still compile.
    EXPECT_EQ(tv::reply_binding_matches({c.key, c.nonce, c.request, c.body, c.header}), c.matches) << "case " << i;
  }
}

TEST(ReplyForwardable, StatusTextAndBlankBodiesAreRefusedEvenWhenBound) {
  const std::string key = "fedcba9876543210fedcba9876543210";
  const std::string nonce = "00112233445566778899aabbccddeeff";
  // Signs whatever body it is given with the key, nonce and request used in the checks below. The
  // refusals therefore come from the status or the body, not from a bad signature.
  auto reply = [&](long status, const std::string& body) {
    return tv::platform::LoopbackReply{status, body, tv::reply_signature(key, nonce, "req", body)};
  };
  EXPECT_TRUE(tv::reply_forwardable(reply(200, "{}"), key, nonce, "req"));
  EXPECT_FALSE(tv::reply_forwardable(reply(403, "{}"), key, nonce, "req"));
  EXPECT_FALSE(tv::reply_forwardable(reply(200, " \n\t"), key, nonce, "req"));
  // The byte 0xFF never occurs in UTF-8, so this body is refused as text although its signature
  // fits.
  EXPECT_FALSE(tv::reply_forwardable(reply(200, "\xff{}"), key, nonce, "req"));
}

TEST(IsWindowsAppsPath, Cases) {
  struct Case {
    const char* path;
    bool store;
  };
  // A match needs a whole folder name, in any ASCII case and with either slash, and something
  // after it. That is why WindowsAppsOld, MyWindowsApps and a path that ends in WindowsApps are
  // all false. Bytes that are not UTF-8 elsewhere in the path do not prevent a match.
  const Case cases[] = {
      {"C:\\Program Files\\WindowsApps\\Ostrel.Tollvane_0.2.16_x64\\tollvane.exe", true},
      {"C:/Program Files/WindowsApps/Ostrel.Tollvane_0.2.16_x64/tollvane.exe", true},
      {"C:\\PROGRAM FILES\\WINDOWSAPPS\\OSTREL\\TOLLVANE.EXE", true},
      {"C:\\Users\\me\\AppData\\Local\\Microsoft\\WindowsApps\\tollvane.exe", true},
      {"/home/me/windowsApps/tollvane", true},
      {"/opt/\xff\xfe/WindowsApps/tollvane", true},
      {"C:\\Program Files\\WindowsAppsOld\\tollvane.exe", false},
      {"C:\\Program Files\\WindowsApps", false},
      {"C:\\Program Files\\MyWindowsApps\\tollvane.exe", false},
      {"C:\\W\xC4\xB0NDOWSAPPS\\tollvane.exe", false},  // U+0130 lower-cases to "i" + U+0307
      {"/usr/bin/tollvane", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tv::is_windowsapps_path(c.path), c.store) << c.path;
  }
}

TEST(AppExePath, IsTheRunningFileUnchanged) {
  auto path = tv::app_exe_path();
  ASSERT_TRUE(path.ok()) << path.error();
  EXPECT_TRUE(path->is_absolute());
  // Compares file identity rather than spelling, because /proc/self/exe is a link and its text
  // differs from the reported path.
  EXPECT_TRUE(fs::equivalent(*path, "/proc/self/exe"));
}

// Run by ReplacedExecutableKeepsItsPath in a copy of this test program: moves a new file over
// its own executable, as an update does, then prints what app_exe_path reports.
TEST(AppExePath, ReplacedFileHelper) {
  // Without the variable, an ordinary run of the whole suite would replace its own test program
  // here.
  if (std::getenv("TV_EXE_REPLACE_HELPER") == nullptr) GTEST_SKIP() << "helper of another test";
  // Read before the move: once the running file is replaced, Linux reports the old one with "
  // (deleted)" after its name.
  auto before = tv::platform::exe_path();
  ASSERT_TRUE(before.ok());
  fs::path fresh = before->string() + ".new";
  // The new file is made beside the old one so that the rename stays on one file system and swaps
  // the name in one step. Writing straight into a running executable is refused by Linux.
  fs::copy_file(*before, fresh);
  fs::rename(fresh, *before);
  auto after = tv::app_exe_path();
  ASSERT_TRUE(after.ok());
  // The leading newline puts the marker at the start of a line, whatever the test runner printed
  // before it.
  std::printf("\nexe=%s\n", after->c_str());
}

TEST(AppExePath, ReplacedExecutableKeepsItsPath) {
  auto self = tv::platform::exe_path();
  ASSERT_TRUE(self.ok()) << self.error();
  auto dir = tv::platform::make_unique_temp_dir("tv-exe");
  ASSERT_TRUE(dir.ok()) << dir.error();
  // The helper replaces the file it runs from, so it gets a copy in a temporary folder and the
  // real test program stays untouched.
  fs::path copy = *dir / "tollvane";
  fs::copy_file(*self, copy);
  auto out = tv::run_hidden(copy.string(), {"--gtest_filter=AppExePath.ReplacedFileHelper"}, *dir,
                            60, {{"TV_EXE_REPLACE_HELPER", "1"}});
  // Cleans up before the checks, since a failing ASSERT leaves the test at once and would keep the
  // folder.
  fs::remove_all(*dir);
  ASSERT_TRUE(out.ok()) << out.error();
  // The newline right after the path matters: a reported path with anything added to its end would
  // not match.
  EXPECT_NE(out->find("\nexe=" + copy.string() + "\n"), std::string::npos) << *out;
}

}  // namespace
