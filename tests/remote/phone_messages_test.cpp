// The two messages of the pairing room: the PC's message written byte for byte as the phone
// page reads it, and the phone's entry read strictly and filtered.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "remote/phone_messages.h"
#include "remote/seal.h"

namespace tv::test {
namespace {

using remote::parse_phone_blob;

// An endpoint that passes the filter on push addresses, in contrast to the refused ones further
// down.
constexpr std::string_view kEndpoint = "https://fcm.googleapis.com/fcm/send/abc";

// Gathers the cases where the writing could go wrong: quotes and line breaks in texts, Korean
// letters, optional values both set and missing, and costs that need rounding or have no JSON
// form.
remote::PhoneMessage fixture_message() {
  remote::PhoneMessage m;
  m.name = "작업 PC";
  m.at = 1700000000123;
  m.vapid = "BPub";
  m.court = true;
  m.approve = true;
  remote::PhoneAsk perm;
  perm.rid = "0123456789abcdef0123456789abcdef";
  perm.kind = "perm";
  perm.session = "api \"서버\"";
  perm.agent = "claude";
  perm.tool = "Bash";
  perm.summary = "rm -rf build\n";
  perm.detail = {{"명령", "rm -rf build", true}};
  perm.risks = {"지우기"};
  perm.since = 1700000000000;
  m.asks.push_back(perm);
  remote::PhoneAsk question;
  question.rid = "aaaaaaaaaaaabbbbbbbbbbbb";
  question.kind = "question";
  question.session = "web";
  question.agent = "codex";
  question.tool = "질문";
  question.summary = "어느 쪽?";
  question.since = 5;
  // Set here and left out in the first ask, so the output shows both the text and the null.
  question.always = "Bash(npm test:*)";
  question.items = {{"어느 쪽?", "길", {{"왼쪽", "짧아요"}}, true}};
  m.asks.push_back(question);
  // Costs are written with one decimal: 1234.56 becomes 1234.6. The missing tool becomes null, so
  // the key is still there.
  m.sessions.push_back({"api", "claude", "awaiting", std::nullopt, true, false, 1234.56});
  // 2.25 is exact in binary and so a true tie. It has to become 2.3, away from zero, where
  // rounding to even would give 2.2.
  m.sessions.push_back({"web", "codex", "questing", "Edit", false, true, 2.25});
  // JSON has no NaN, so an unknown cost is written as null.
  m.sessions.push_back({"x", "claude", "idle", std::nullopt, false, false, std::nan("")});
  // The rounding goes away from zero below it as well: -0.05 becomes -0.1, not -0.0 or 0.
  m.sessions.push_back({"y", "claude", "idle", std::nullopt, false, false, -0.05});
  m.acks.push_back({"n-000001", true, std::nullopt, 7});
  m.acks.push_back({"n-000002", false, "그 요청은 이미 끝났어요", 8});
  return m;
}

TEST(PhoneMessage, IsWrittenByteForByte) {
  // The raw strings need the delimiter x because the text itself contains a closing bracket
  // followed by a quote, which would end a plain one. Korean letters stay as they are, while
  // quotes and line breaks are escaped.
  EXPECT_EQ(remote::phone_message_json(fixture_message()),
            R"x({"v":1,"kind":"pc","name":"작업 PC","at":1700000000123,"vapid":"BPub","court":true,"approve":true,)x"
            R"x("asks":[{"rid":"0123456789abcdef0123456789abcdef","kind":"perm","session":"api \"서버\"","agent":"claude",)x"
            R"x("tool":"Bash","summary":"rm -rf build\n","detail":[{"label":"명령","text":"rm -rf build","code":true}],)x"
            R"x("risks":["지우기"],"since":1700000000000,"always":null,"items":[]},)x"
            R"x({"rid":"aaaaaaaaaaaabbbbbbbbbbbb","kind":"question","session":"web","agent":"codex","tool":"질문",)x"
            R"x("summary":"어느 쪽?","detail":[],"risks":[],"since":5,"always":"Bash(npm test:*)",)x"
            R"x("items":[{"question":"어느 쪽?","header":"길","options":[{"label":"왼쪽","description":"짧아요"}],"multi":true}]}],)x"
            R"x("sessions":[{"name":"api","agent":"claude","status":"awaiting","tool":null,"terminal":true,"unseen":false,"cost":1234.6},)x"
            R"x({"name":"web","agent":"codex","status":"questing","tool":"Edit","terminal":false,"unseen":true,"cost":2.3},)x"
            R"x({"name":"x","agent":"claude","status":"idle","tool":null,"terminal":false,"unseen":false,"cost":null},)x"
            R"x({"name":"y","agent":"claude","status":"idle","tool":null,"terminal":false,"unseen":false,"cost":-0.1}],)x"
            R"x("acks":[{"n":"n-000001","ok":true,"err":null,"at":7},{"n":"n-000002","ok":false,"err":"그 요청은 이미 끝났어요","at":8}]})x");
}

TEST(PhoneMessage, EmptyListsAreWrittenAsEmptyArrays) {
  // The version and the kind come from the writer, as a default message has no values for them.
  // The lists must be there as [], not as null and not left out.
  EXPECT_EQ(remote::phone_message_json({}),
            R"({"v":1,"kind":"pc","name":"","at":0,"vapid":"","court":false,"approve":false,"asks":[],"sessions":[],"acks":[]})");
}

TEST(PhoneMessage, InvalidUtf8IsReplacedNotThrown) {
  remote::PhoneMessage m;
  // The byte ff can't occur in UTF-8. It has to come out as U+FFFD, the bytes EF BF BD, since a
  // strict dump of the JSON library would throw and the whole message would be lost over one bad
  // name.
  m.name = "a\xff";
  EXPECT_NE(remote::phone_message_json(m).find("\"name\":\"a\xEF\xBF\xBD\""), std::string::npos);
}

TEST(PhoneBlob, OnlyKindKeepsEveryDefault) {
  // The kind is the one field a message must have. A missing version reads as 0 and is not refused
  // here.
  auto blob = parse_phone_blob(R"({"kind":"phone"})");
  ASSERT_TRUE(blob.has_value());
  EXPECT_EQ(blob->v, 0u);
  EXPECT_EQ(blob->name, "");
  EXPECT_EQ(blob->at, 0u);
  EXPECT_FALSE(blob->push.has_value());
  EXPECT_TRUE(blob->decisions.empty());
}

TEST(PhoneBlob, ReadsAFullMessage) {
  // Shows what is forgiven: blanks around the message and the name, and unknown keys at each
  // level, even when they come twice. The time is the largest 64-bit number, which would lose
  // digits if it went through a double.
  auto blob = parse_phone_blob(std::string(R"( {"v":1,"kind":"phone","name":"  내 폰 ","at":18446744073709551615,"extra":[1,{"a":1,"a":2}],"extra":{},)") +
                               R"("push":{"endpoint":")" + std::string(kEndpoint) + R"(","p256dh":"BP","auth":"au","more":1,"more":[]},)" +
                               R"("decisions":[{"rid":"12345678","d":"answer","n":"nnnnnnnn","at":3,"answers":{"b":["x"],"a":1},"x":1,"x":2},)" +
                               R"({"rid":"12345678","d":"deny","n":"nnnnnnn2","answers":null}]})" "\n");
  ASSERT_TRUE(blob.has_value());
  EXPECT_EQ(blob->v, 1u);
  EXPECT_EQ(blob->name, "내 폰");
  EXPECT_EQ(blob->at, std::numeric_limits<std::uint64_t>::max());
  ASSERT_TRUE(blob->push.has_value());
  EXPECT_EQ(blob->push->endpoint, kEndpoint);
  EXPECT_EQ(blob->push->p256dh, "BP");
  EXPECT_EQ(blob->push->auth, "au");
  ASSERT_EQ(blob->decisions.size(), 2u);
  EXPECT_EQ(blob->decisions[0].d, "answer");
  EXPECT_EQ(blob->decisions[0].at, 3u);
  ASSERT_TRUE(blob->decisions[0].answers.has_value());
  // The answers keep the order in which the phone sent them, b before a, and are not sorted.
  EXPECT_EQ(blob->decisions[0].answers->dump(), R"({"b":["x"],"a":1})");
  // A null in answers counts as none given, so the decision stays.
  EXPECT_FALSE(blob->decisions[1].answers.has_value());
}

TEST(PhoneBlob, RefusesWhatIsNotOneUsableMessage) {
  // One fault of form refuses the whole message: text after the object, a byte order mark, a kind
  // that isn't exactly "phone", or a known key given twice at any level. Numbers must be unsigned
  // integers in range, so 1.0 is refused, as are 4294967296 for v and 18446744073709551616 for at,
  // both one too many. Null won't do for a name or the decisions, and a single decision of the
  // wrong type spoils the rest.
  const char* cases[] = {
      "",
      "null",
      "[]",
      R"("phone")",
      R"({"kind":"phone"}x)",
      R"({"kind":"phone"} {})",
      "\xEF\xBB\xBF{\"kind\":\"phone\"}",
      R"({"kind":"Phone"})",
      R"({"kind":"pc"})",
      R"({"kind":"phone "})",
      R"({})",
      R"({"kind":"phone","kind":"phone"})",
      R"({"kind":"phone","decisions":[],"decisions":[]})",
      R"({"kind":"phone","decisions":[{"rid":"12345678","rid":"12345678","d":"allow","n":"nnnnnnnn"}]})",
      R"({"kind":"phone","push":{"endpoint":"https://fcm.googleapis.com/x","endpoint":"https://fcm.googleapis.com/y","p256dh":"a","auth":"b"}})",
      R"({"kind":"phone","v":-1})",
      R"({"kind":"phone","v":1.5})",
      R"({"kind":"phone","v":1.0})",
      R"({"kind":"phone","v":4294967296})",
      R"({"kind":"phone","at":18446744073709551616})",
      R"({"kind":"phone","at":"1"})",
      R"({"kind":"phone","name":null})",
      R"({"kind":"phone","name":5})",
      R"({"kind":"phone","decisions":null})",
      R"({"kind":"phone","decisions":{}})",
      R"({"kind":"phone","decisions":["x"]})",
      R"({"kind":"phone","decisions":[{"rid":1}]})",
      R"({"kind":"phone","decisions":[{"rid":"12345678","d":"answer","n":"nnnnnnnn","answers":[]}]})",
      R"({"kind":"phone","decisions":[{"rid":"12345678","d":"answer","n":"nnnnnnnn","answers":"a"}]})",
      R"({"kind":"phone","decisions":[{"at":-3}]})",
      R"({"kind":"phone","push":"x"})",
      R"({"kind":"phone","push":{"endpoint":"https://fcm.googleapis.com/x","p256dh":"a"}})",
      R"({"kind":"phone","push":{"endpoint":"https://fcm.googleapis.com/x","p256dh":"a","auth":1}})",
      R"({"kind":"phone")",
  };
  for (const char* text : cases) EXPECT_FALSE(parse_phone_blob(text).has_value()) << text;
}

TEST(PhoneBlob, NamesAreTrimmedAndCut) {
  // The limit of forty counts characters, not bytes, so Korean names of three bytes a letter get
  // the same room. The ellipsis comes on top: 41 letters become 40 and the mark. In the blank name
  // the doubled backslash makes a JSON escape, which is a tab once parsed, and the wide blank
  // U+3000 is trimmed as well.
  const struct {
    std::string name;
    std::string read;
  } cases[] = {
      {std::string(40, 'a'), std::string(40, 'a')},
      {std::string(41, 'a'), std::string(40, 'a') + "…"},
      {" \\t\u3000 ", ""},
      {"폰폰폰폰폰폰폰폰폰폰폰폰폰폰폰폰폰폰폰폰폰폰폰폰폰폰폰폰폰폰폰폰폰폰폰폰폰폰폰폰폰",
       "폰폰폰폰폰폰폰폰폰폰폰폰폰폰폰폰폰폰폰폰폰폰폰폰폰폰폰폰폰폰폰폰폰폰폰폰폰폰폰폰…"},
  };
  for (const auto& c : cases) {
    auto blob = parse_phone_blob(R"({"kind":"phone","name":")" + c.name + R"("})");
    ASSERT_TRUE(blob.has_value()) << c.name;
    EXPECT_EQ(blob->name, c.read);
  }
}

// Joins the texts without escaping, so they must not hold quotes or backslashes. The time and the
// answers are left out, which a decision may do.
std::string decision(const std::string& rid, const std::string& d, const std::string& n) {
  return R"({"rid":")" + rid + R"(","d":")" + d + R"(","n":")" + n + R"("})";
}

TEST(PhoneBlob, KeepsOnlyDecisionsThatPassTheChecks) {
  const std::string id = "abcdefgh";
  // Eight bytes, the shortest id that passes, so each case fails or passes by the one field it
  // changes. Both rid and n may have 8 to 64 bytes, and d must be one of the four words exactly.
  const struct {
    std::string decision;
    bool kept;
  } cases[] = {
      {decision(std::string(7, 'r'), "allow", id), false},
      {decision(std::string(8, 'r'), "allow", id), true},
      {decision(std::string(64, 'r'), "allow", id), true},
      {decision(std::string(65, 'r'), "allow", id), false},
      {decision(id, "allow", std::string(7, 'n')), false},
      {decision(id, "allow", std::string(64, 'n')), true},
      {decision(id, "allow", std::string(65, 'n')), false},
      {decision("폰폰폰", "allow", id), true},  // 9 bytes
      {decision(id, "deny", id), true},
      {decision(id, "always", id), true},
      {decision(id, "answer", id), true},
      {decision(id, "Allow", id), false},
      {decision(id, "allow ", id), false},
      {decision(id, "", id), false},
      {R"({"d":"allow","n":"abcdefgh"})", false},
  };
  for (const auto& c : cases) {
    auto blob = parse_phone_blob(R"({"kind":"phone","decisions":[)" + c.decision + "]}");
    ASSERT_TRUE(blob.has_value()) << c.decision;
    // A decision with a bad value, or with no rid at all, is dropped by itself and the message
    // stays readable. Only a wrong type refuses everything.
    EXPECT_EQ(blob->decisions.size(), c.kept ? 1u : 0u) << c.decision;
  }
}

TEST(PhoneBlob, KeepsTheFirstFortyGoodDecisions) {
  std::string list = decision("x", "allow", "x");  // dropped, and not counted
  // Counting from 1000 and 100000 gives both ids exactly 8 bytes, so all 45 would be kept if there
  // were no limit.
  for (int i = 0; i < 45; ++i) list += "," + decision("rid-" + std::to_string(1000 + i), "allow", "n-" + std::to_string(100000 + i));
  auto blob = parse_phone_blob(R"({"kind":"phone","decisions":[)" + list + "]}");
  ASSERT_TRUE(blob.has_value());
  ASSERT_EQ(blob->decisions.size(), 40u);
  EXPECT_EQ(blob->decisions.front().rid, "rid-1000");
  // The fortieth good one has i = 39. If the dropped decision took up a place, the last would be
  // rid-1038.
  EXPECT_EQ(blob->decisions.back().rid, "rid-1039");
}

TEST(PhoneBlob, DropsARefusedSubscriptionButKeepsTheDecisions) {
  // Refused for the scheme, for the loopback address and for a host that isn't a known push
  // service. The form is right in all three, so only the subscription goes and the decision still
  // counts.
  for (const char* endpoint : {"http://fcm.googleapis.com/x", "https://127.0.0.1:8443/x", "https://evil.example/x"}) {
    auto blob = parse_phone_blob(std::string(R"({"kind":"phone","push":{"endpoint":")") + endpoint +
                                 R"(","p256dh":"a","auth":"b"},"decisions":[)" + decision("abcdefgh", "allow", "abcdefgh") + "]}");
    ASSERT_TRUE(blob.has_value()) << endpoint;
    EXPECT_FALSE(blob->push.has_value()) << endpoint;
    EXPECT_EQ(blob->decisions.size(), 1u);
  }
  // Null is a valid way to say there is no subscription, unlike null for the decisions, which
  // refuses the message.
  auto null_push = parse_phone_blob(R"({"kind":"phone","push":null})");
  ASSERT_TRUE(null_push.has_value());
  EXPECT_FALSE(null_push->push.has_value());
  // The subscription may also come as a list in the order endpoint, p256dh, auth.
  auto listed = parse_phone_blob(std::string(R"({"kind":"phone","push":[")") + std::string(kEndpoint) + R"(","p","a"]})");
  ASSERT_TRUE(listed.has_value());
  ASSERT_TRUE(listed->push.has_value());
  EXPECT_EQ(listed->push->auth, "a");
}

TEST(PhoneBlob, OpensOnlyWithTheRoomKey) {
  // Two keys of the right length that differ in value, so the failure below comes from the key and
  // not from its size.
  const remote::Bytes key(32, 7);
  const remote::Bytes other(32, 8);
  auto sealed = remote::relay_seal(key, R"({"kind":"phone","name":"폰"})");
  ASSERT_TRUE(sealed.ok()) << sealed.error();
  auto blob = remote::read_phone_blob(key, sealed->iv, sealed->blob);
  ASSERT_TRUE(blob.has_value());
  EXPECT_EQ(blob->name, "폰");
  EXPECT_FALSE(remote::read_phone_blob(other, sealed->iv, sealed->blob).has_value());
  // An iv that can't be used gives no message, just as a wrong key does, and doesn't throw.
  EXPECT_FALSE(remote::read_phone_blob(key, "x", sealed->blob).has_value());
  // The PC's own entry is sealed with the same key, so it opens, but its kind is "pc" and it must
  // not be taken for a phone.
  auto pc = remote::relay_seal(key, remote::phone_message_json({}));
  ASSERT_TRUE(pc.ok());
  EXPECT_FALSE(remote::read_phone_blob(key, pc->iv, pc->blob).has_value());
}

TEST(CutChars, CutsWholeCharactersWithoutTrimming) {
  EXPECT_EQ(remote::cut_chars(" ab ", 4), " ab ");
  // Keeps the first three characters, blank included, and adds the mark on top of the limit. A
  // text that just fits, like the one above, gets no mark.
  EXPECT_EQ(remote::cut_chars(" ab ", 3), " ab…");
  EXPECT_EQ(remote::cut_chars("폰폰폰", 2), "폰폰…");
  // An empty text has nothing to cut even at a limit of 0, so no mark appears.
  EXPECT_EQ(remote::cut_chars("", 0), "");
}

}  // namespace
}  // namespace tv::test
