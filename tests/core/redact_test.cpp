#include <gtest/gtest.h>

#include "core/journal.h"

#include <array>
#include <random>
#include <string>
#include <string_view>

namespace tv {
namespace {

struct Case {
  const char* in;
  const char* out;
};

void expect_table(const std::vector<Case>& cases) {
  for (const auto& c : cases) EXPECT_EQ(redact_secrets(c.in), c.out) << c.in;
}

TEST(RedactSecrets, OptionsThatTakeASecret) {
  expect_table({
      {"mysql --password hunter2 db", "mysql --password *** db"},
      {"mysql --password 'hunter2' db", "mysql --password '***' db"},
      {"tool --token abc --secret def --api-key ghi", "tool --token *** --secret *** --api-key ***"},
      {"tool --TOKEN abc", "tool --TOKEN ***"},
      {"tool --to\u212Aen abc", "tool --to\u212Aen ***"},  // KELVIN SIGN lower-cases to k
      {"mysql -p hunter2", "mysql -p ***"},
      {"anything -P hunter2", "anything -P ***"},
      {"mysql -p  hunter2", "mysql -p  ***"},
      {"mysql -p", "mysql -p"},
      {"say Bearer word next", "say Bearer *** next"},
      {"by bearer x BEARER y", "by bearer *** BEARER ***"},
  });
}

TEST(RedactSecrets, AuthorizationHeaders) {
  expect_table({
      {"curl -H 'Authorization: Bearer abc123' https://x", "curl -H 'Authorization: Bearer ***' https://x"},
      {"curl -H \"Proxy-Authorization: Basic dXNlcg==\"", "curl -H \"Proxy-Authorization: Basic ***\""},
      {"curl -H Authorization: token ghx", "curl -H Authorization: token ***"},
      {"curl -H authorization: secretvalue", "curl -H authorization: ***"},
      // A scheme word keeps the flag on; a word of quotes only does not use it up.
      {"x Authorization: '' v", "x Authorization: '' ***"},
  });
}

TEST(RedactSecrets, KeyValueAssignments) {
  expect_table({
      {"GITHUB_TOKEN=abc make", "GITHUB_TOKEN=*** make"},
      {"export Db_PassWord=x1", "export Db_PassWord=***"},
      {"curl https://x/?access_token=zz", "curl https://x/?access_token=***"},
      {"'API_KEY=abc'", "API_KEY=***"},
      {"AUTH_HEADER=\"x y\"", "AUTH_HEADER=*** y\""},
      {"TOKEN= next", "TOKEN= next"},
      {"NAME=value", "NAME=value"},
      {"=token", "=token"},
      {"pwd=/tmp", "pwd=***"},
  });
}

TEST(RedactSecrets, KnownTokenForms) {
  expect_table({
      {"sk-0123456789abc", "***"},
      {"sk-0123456789ab", "sk-0123456789ab"},
      {"sk_live_0123456789", "***"},
      {"ghp_0123456789abcdef", "***"},
      {"gho_0123456789abcdef", "***"},
      {"ghs_0123456789abcdef", "***"},
      {"github_pat_0123456789", "***"},
      {"xoxb-0123456789abcd", "***"},
      {"xoxp-0123456789abcd", "***"},
      {"glpat-0123456789abcd", "***"},
      {"AKIA0123456789ABCDEF", "***"},
      {"AIzaSyA0123456789abc", "***"},
      {"eyJhbGciOiJIUzI1NiJ9.e30.sig", "***"},
      {"\"ghp_0123456789abcdef\"", "\"***\""},
      {"--header=ghp_0123456789abcdef", "***"},
      {"akia0123456789abcdef", "akia0123456789abcdef"},
  });
  EXPECT_EQ(redact_secrets("curl -u x sk-0123456789abcd"), "curl -u x ***");
}

TEST(RedactSecrets, UrlPasswords) {
  expect_table({
      {"git clone https://user:pa55@host/repo", "git clone https://user:***@host/repo"},
      {"'https://user:pa55@host'", "https://user:***@host"},
      {"git clone https://user@host/repo", "git clone https://user@host/repo"},
      {"ssh://host:22/x@y", "ssh://host:***@y"},
      {"user:pass@host", "user:pass@host"},
      // A secret query key masks its value, and the password before the host goes too.
      {"curl https://bob:hunter2@example.com/x?token=abc", "curl https://bob:***@example.com/x?token=***"},
      {"curl 'https://bob:hunter2@example.com/?api_key=k'", "curl https://bob:***@example.com/?api_key=***"},
      {"https://bob@example.com/?token=abc", "https://bob@example.com/?token=***"},
  });
}

// Masking a masked text changes nothing, also where one mask brings out another rule's match.
TEST(RedactSecrets, MaskingTwiceChangesNothing) {
  expect_table({
      {"://:=@secret=:", "://:***@secret=***"},
      {"sk-://u:p@hostx", "***"},  // the masked URL reaches the token length
      {"https://u:token@h/?a=b", "https://u:***@h/?a=***"},
  });
  for (const char* text : {"://:=@secret=:", "curl https://bob:hunter2@example.com/x?token=abc",
                           "https://u:pw=token@h/x?q=1", "--password 'a b' Authorization: Bearer x"}) {
    std::string once = redact_secrets(text);
    EXPECT_EQ(redact_secrets(once), once) << text;
  }
}

// Texts built from the pieces the rules look for, in random order: the second pass never
// changes what the first gave.
TEST(RedactSecrets, IdempotentOverGeneratedTexts) {
  static constexpr std::array<std::string_view, 32> kPieces = {
      "://", "@", ":", "=", " ", "  ", "'", "\"", "*", "-p", "--token", "Bearer", "basic", "Authorization:",
      "token", "pwd", "secret", "auth", "sk-", "ghp_", "eyJ", "AKIA", "https", "host", "x", "0123456789",
      "abcdefgh", "/", "?", "\t", "\xE2\x84\xAA", "api_key"};
  std::mt19937 random(20261219);
  std::uniform_int_distribution<std::size_t> piece(0, kPieces.size() - 1);
  std::uniform_int_distribution<int> length(1, 14);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    for (int n = length(random); n > 0; --n) text += kPieces[piece(random)];
    std::string once = redact_secrets(text);
    ASSERT_EQ(redact_secrets(once), once) << "text: " << text;
  }
}

TEST(RedactSecrets, PlainCommandsUnchanged) {
  expect_table({
      {"ls -la /tmp", "ls -la /tmp"},
      {"  git  status  ", "  git  status  "},
      {"", ""},
      {"echo\t--password\tx", "echo\t--password\tx"},
      {"cargo build --release", "cargo build --release"},
      {"cd /home/u/프로젝트 && make", "cd /home/u/프로젝트 && make"},
  });
}

TEST(MaskSecret, ReplacesOnlyTheFirstOccurrence) {
  EXPECT_EQ(mask_secret("'ab'ab", "ab"), "'***'ab");
  EXPECT_EQ(mask_secret("word", "zz"), "word");
}

}  // namespace
}  // namespace tv
