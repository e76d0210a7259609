#include <gtest/gtest.h>

#include "core/journal.h"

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
  });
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
