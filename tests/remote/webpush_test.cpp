// Web Push: the endpoint allow-list, the key readers, the RFC 8291 body and the RFC 8292 token
// byte for byte, and real pushes to the local push receiver, which checks and decrypts them on
// its own (and python3-cryptography a second time); then phone_test_push over the same path.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "app/dispatch.h"
#include "appctx/app.h"
#include "core/config.h"
#include "core/core_fixture.h"
#include "core/ids.h"
#include "remote/crypto.h"
#include "remote/phone_state.h"
#include "remote/webpush.h"
#include "support/app_fixture.h"
#include "support/free_port.h"
#include "support/push_receiver.h"

namespace tv::test {
namespace {

using remote::Bytes;
using remote::PushJson;
using remote::PushOutcome;
using remote::PushSub;

// A helper that returns a value cannot use ASSERT, so a bad text is reported with EXPECT and goes
// on as empty bytes.
Bytes url_bytes(std::string_view text) {
  auto decoded = base64_url_decode(text);
  EXPECT_TRUE(decoded) << text;
  return decoded ? Bytes(decoded->begin(), decoded->end()) : Bytes();
}

std::string url_text(const Bytes& bytes) { return base64_url_nopad(bytes); }

// A usable VAPID key text: the RFC 8291 application server's scalar.
constexpr std::string_view kVapid = "yfWPiYE-n46HLnH0KqZOF1fJJU3MYrct3AELtAQ-oRw";
// The public half of kVapid: an uncompressed point of 65 bytes, which makes 87 characters without
// padding. Tests below compare derived and sent keys with it.
constexpr std::string_view kVapidPublic =
    "BP4z9KsN6nGRTbVYI_c7VJSPQTBtkgcy27mlmlMoZIIgDll6e3vCYLocInmYWAmS6TlzAC8wEqKK6PBru3jl7A8";

TEST(PushEndpoint, AllowsOnlyHttpsHostsOfThePushServices) {
  struct Case {
    std::string_view endpoint;
    bool allowed;
  };
  // Some hosts are allowed by their full name; for others a domain is enough, but only with a
  // label and a dot before it. The scheme is compared as written, and a port is refused even when
  // it is the usual 443, as is anything before an @. The host ends at the first slash, question
  // mark or hash.
  const Case cases[] = {
      {"https://fcm.googleapis.com/fcm/send/abc", true},
      {"https://android.googleapis.com/gcm/send/abc", true},
      {"https://web.push.apple.com/QO1", true},
      {"https://api.push.apple.com/x", true},
      {"https://updates.push.services.mozilla.com/wpush/v2/x", true},
      {"https://eu.push.services.mozilla.com/x", true},
      {"https://wns2-db5p.notify.windows.com/w/?token=x", true},
      {"https://FCM.GoogleAPIs.com/fcm/send/abc", true},  // the host's capitals are lowered
      {"https://fcm.googleapis.com", true},
      {"https://fcm.googleapis.com?x=1", true},
      {"https://fcm.googleapis.com#x", true},
      {"http://fcm.googleapis.com/fcm/send/abc", false},
      {"HTTPS://fcm.googleapis.com/fcm/send/abc", false},
      {"https://fcm.googleapis.com:443/fcm/send/abc", false},
      {"https://user@fcm.googleapis.com/fcm/send/abc", false},
      {"https://evil.com@fcm.googleapis.com/x", false},
      {"https://fcm.googleapis.com.evil.com/x", false},
      {"https://evilpush.apple.com/x", false},            // the domain without the dot before it
      {"https://push.apple.com/x", false},                // a domain entry alone, with no label
      {"https://notify.windows.com/x", false},
      {"https://push.services.mozilla.com/x", false},
      {"https://googleapis.com/x", false},
      {"https:///x", false},
      {"https://", false},
      {"", false},
      {"https://127.0.0.1/x", false},
  };
  for (const Case& c : cases) EXPECT_EQ(remote::check_push_endpoint(c.endpoint), c.allowed) << c.endpoint;
}

TEST(PushKeys, DecodeB64AnyTakesEitherAlphabetWithOrWithoutPadding) {
  // Chosen so that both alphabets show: fb ff bf is "-_-_" or "+/+/". The two bytes left over make
  // "AD4", which leaves room for one padding sign.
  const Bytes bytes = {0xfb, 0xff, 0xbf, 0x00, 0x3e};
  // White space is trimmed at both ends, including the ideographic space U+3000 in the last text,
  // whose three bytes a plain ASCII trim would leave in place.
  for (std::string_view text : {"-_-_AD4", "+/+/AD4=", "+/+/AD4", "-_-_AD4=", "  +/+/AD4=\n", "\xE3\x80\x80-_-_AD4"}) {
    auto decoded = remote::decode_b64_any(text);
    ASSERT_TRUE(decoded) << text;
    EXPECT_EQ(*decoded, bytes) << text;
  }
  // Stray bits in the last character, characters of neither alphabet, an impossible length.
  for (std::string_view text : {"-_-_AD5", "-_-_A.4", "-_-_A D4", "-_-_A", "*"}) {
    // "AD5" sets a bit that belongs to no byte, and a single character after a full group holds
    // only six bits, too few for a byte. A space in the middle is refused, as only the ends are
    // trimmed.
    EXPECT_FALSE(remote::decode_b64_any(text)) << text;
  }
  // Empty text decodes to no bytes and counts as a success, so it is for the callers to check the
  // length they need.
  EXPECT_EQ(remote::decode_b64_any(""), Bytes());
}

TEST(PushKeys, VapidKeyTextIsAScalarInRange) {
  // The order n of the P-256 curve. A private scalar has to lie between 1 and n - 1, and the cases
  // below sit on both sides of those limits.
  const Bytes order = url_bytes("_____wAAAAD__________7zm-q2nF56E87nKwvxjJVE");
  Bytes below_order = order;
  // The last byte of n is 0x51, so taking one away needs no borrow from the byte before it.
  below_order.back() -= 1;
  const Bytes max24(24, 0xff);
  struct Case {
    std::string name;
    std::string text;
    bool usable;
  };
  // Between 24 and 32 bytes are accepted. Unlike decode_b64_any this reader takes the URL alphabet
  // without padding and nothing else, though it still trims white space around the text.
  const Case cases[] = {
      {"32 bytes", std::string(kVapid), true},
      {"trimmed", "\t" + std::string(kVapid) + " \n", true},
      {"24 bytes, padded on the left", url_text(max24), true},
      {"n - 1", url_text(below_order), true},
      {"23 bytes", url_text(Bytes(23, 0x11)), false},
      {"33 bytes", url_text(Bytes(33, 0x11)), false},
      {"with padding", url_text(max24) + "=", false},
      {"standard alphabet", "yfWPiYE+n46HLnH0KqZOF1fJJU3MYrct3AELtAQ+oRw", false},
      {"zero", url_text(Bytes(32, 0)), false},
      {"n", url_text(order), false},
      {"above n", url_text(Bytes(32, 0xff)), false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    auto key = remote::vapid_key_from_text(c.text);
    EXPECT_EQ(key.has_value(), c.usable) << c.name;
    auto pub = remote::vapid_public_key(c.text);
    EXPECT_EQ(pub.has_value(), c.usable) << c.name;
    // Both readers must agree on what is usable, and the public key text has to be the same point
    // as in the decoded pair.
    if (key && pub) {
      EXPECT_EQ(key->priv.size(), 32u) << c.name;
      EXPECT_EQ(pub->size(), 87u) << c.name;
      EXPECT_EQ(url_bytes(*pub), key->pub) << c.name;
    }
  }
  EXPECT_EQ(remote::vapid_public_key(kVapid), std::string(kVapidPublic));
  // The short key is the same scalar as its zero-padded 32-byte form.
  Bytes padded(8, 0);
  // Eight zero bytes and the 24 make 32. Both spellings must give one public key, so the zeros
  // belong on the left, where they leave the number unchanged.
  padded.insert(padded.end(), max24.begin(), max24.end());
  EXPECT_EQ(remote::vapid_public_key(url_text(max24)), remote::vapid_public_key(url_text(padded)));
}

TEST(PushTopic, KeepsUpTo32IdCharacters) {
  struct Case {
    std::string_view topic;
    std::string_view filtered;
  };
  // The Topic header of a push allows at most 32 characters of the URL-safe base64 alphabet.
  // Others are dropped and not replaced, so a topic may end up empty.
  const Case cases[] = {
      {"ab.cd ef", "abcdef"},
      {"...", ""},
      {"", ""},
      {"a-b_C9", "a-b_C9"},
      {"0123456789abcdef0123456789abcdefXYZ", "0123456789abcdef0123456789abcdef"},
      {"é.a/b+c=", "abc"},
  };
  for (const Case& c : cases) EXPECT_EQ(remote::filter_push_topic(c.topic), c.filtered) << c.topic;
  EXPECT_EQ(remote::filter_push_topic(std::string(40, 'q')), std::string(32, 'q'));
}

TEST(PushSubRecord, ReadsObjectOrArrayAndWritesItsOrder) {
  const PushSub want{"https://fcm.googleapis.com/x", "p", "a"};
  // The keys come in another order than they are written in, with an unknown one between them;
  // neither matters to the reader.
  auto from_object = remote::parse_push_sub(R"({"auth":"a","extra":1,"endpoint":"https://fcm.googleapis.com/x","p256dh":"p"})");
  ASSERT_TRUE(from_object) << from_object.error();
  EXPECT_EQ(*from_object, want);
  auto from_array = remote::parse_push_sub(R"(["https://fcm.googleapis.com/x","p","a"])");
  ASSERT_TRUE(from_array);
  EXPECT_EQ(*from_array, want);
  EXPECT_EQ(remote::push_sub_json(want).dump(), R"({"endpoint":"https://fcm.googleapis.com/x","p256dh":"p","auth":"a"})");

  // A known key given twice is refused even when both values are the same, as "endpoint" shows. An
  // array has to hold exactly three strings.
  for (std::string_view bad : {
           R"({"endpoint":"e","p256dh":"p"})",
           R"({"endpoint":"e","p256dh":"p","auth":7})",
           R"({"endpoint":"e","p256dh":"p","auth":"a","auth":"b"})",
           R"({"endpoint":"e","endpoint":"e","p256dh":"p","auth":"a"})",
           R"(["e","p"])",
           R"(["e","p","a","x"])",
           R"(["e","p",null])",
           R"("e")",
           R"({"endpoint":"e","p256dh":"p","auth":"a"} x)",
       }) {
    EXPECT_FALSE(remote::parse_push_sub(bad)) << bad;
  }
}

// RFC 8291 Appendix A: fixed keys, auth secret and salt give this exact body.
TEST(PushBody, MatchesTheRfcExampleByteForByte) {
  // The sender's key and the salt are passed in here. With both fixed the result can be repeated;
  // send_web_push takes neither a salt nor a one-time key from its caller.
  auto body = remote::encrypt_push(
      "When I grow up, I want to be a watermelon",
      url_bytes("BCVxsr7N_eNgVRqvHtD0zTZsEc6-VV-JvLexhqUzORcxaOzi6-AYWXvTBHm4bjyPjs7Vd8pZGH6SRpkNtoIAiw4"),
      url_bytes("BTBZMqHH6r4Tts7J_aSIgg"), url_bytes(kVapid), url_bytes("DGv6ra1nlYgDCS1FRnbzlw"));
  ASSERT_TRUE(body) << body.error();
  // The body opens with the 16 bytes of salt, the record size 4096 in four bytes, the length 65 in
  // one byte and the sender's public key; the encrypted record follows.
  EXPECT_EQ(url_text(*body),
            "DGv6ra1nlYgDCS1FRnbzlwAAEABBBP4z9KsN6nGRTbVYI_c7VJSPQTBtkgcy27mlmlMoZIIgDll6e3vCYLocInmYWAmS6TlzAC8wEqKK6PB"
            "ru3jl7A_yl95bQpu6cVPTpK4Mqgkf1CXztLVBSt2Ks3oZwbuwXPXLWyouBWLVWGNWQexSgSxsj_Qulcy4a-fN");
}

TEST(PushToken, HeaderAndClaimsAreExactAndTheSignatureVerifies) {
  auto key = remote::vapid_key_from_text(kVapid);
  ASSERT_TRUE(key);
  auto token = remote::vapid_token(*key, "fcm.googleapis.com", 1'700'000'000);
  ASSERT_TRUE(token) << token.error();
  // The token has three parts with a dot between them, so the first and the last dot mark them all
  // off.
  std::size_t dot1 = token->find('.');
  std::size_t dot2 = token->rfind('.');
  // The RFC 8292 example's first segment: the header text and its encoding are fixed.
  EXPECT_EQ(token->substr(0, dot1), "eyJ0eXAiOiJKV1QiLCJhbGciOiJFUzI1NiJ9");
  // The token expires 43200 seconds, or 12 hours, after the time passed in: 1700000000 becomes
  // 1700043200.
  EXPECT_EQ(*base64_url_decode(token->substr(dot1 + 1, dot2 - dot1 - 1)),
            R"({"aud":"https://fcm.googleapis.com","exp":1700043200,"sub":"https://tollvane.app"})");
  Bytes signature = url_bytes(token->substr(dot2 + 1));
  // The signature has to be the two 32-byte numbers side by side, as the token format asks, and
  // not the longer form that many crypto libraries return.
  EXPECT_EQ(signature.size(), 64u);
  auto crypto = remote::crypto();
  ASSERT_TRUE(crypto) << crypto.error();
  std::string input = token->substr(0, dot2);
  EXPECT_TRUE((*crypto)->es256_verify(key->pub, Bytes(input.begin(), input.end()), signature));
  // Changes one character near the end of the claims, so the check that passed a moment ago must
  // now fail.
  input[input.size() - 3] ^= 1;
  EXPECT_FALSE((*crypto)->es256_verify(key->pub, Bytes(input.begin(), input.end()), signature));
}

// Real pushes through the HTTP layer to the local receiver.
class PushToReceiverTest : public TempDirTest {
 protected:
  // The route sends pushes for the real service hosts to the local receiver. It is set outside
  // this object, so it has to be in place before a test pushes.
  void SetUp() override {
    TempDirTest::SetUp();
    receiver_ = std::make_unique<PushReceiver>(dir_);
    remote::set_push_test_route(receiver_->route());
  }
  void TearDown() override {
    // Cleared before the receiver is destroyed, and cleared at all so that a later test does not
    // inherit a route to a port nobody serves.
    remote::set_push_test_route(std::nullopt);
    receiver_.reset();
    TempDirTest::TearDown();
  }

  // Sends with the fixed key and the fixed time kNow, so the expiry in the token can be worked out
  // in advance.
  PushOutcome push(const PushSub& sub, const PushJson& payload, std::string_view topic = "rid1") {
    return remote::send_web_push(sub, kVapid, payload, topic, kNow);
  }

  static constexpr std::uint64_t kNow = 1'760'000'000;
  std::unique_ptr<PushReceiver> receiver_;
};

TEST_F(PushToReceiverTest, DeliveredPushPassesEveryCheckAndDecrypts) {
  PushSub sub = receiver_->subscribe("/a");
  // The title has Korean text and a dash outside ASCII, so the comparison below also shows that
  // the bytes of the payload arrive unchanged.
  PushJson payload{{"title", "세션 — 결재 부탁드려요"}, {"body", "Bash · ls"}, {"tag", "r.1 x"}, {"url", "/m/"}};
  PushOutcome outcome = push(sub, payload, "ab.cd ef");
  EXPECT_TRUE(outcome.delivered()) << outcome.error;
  auto got = receiver_->received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].problems, std::vector<std::string>{});
  EXPECT_EQ(got[0].plaintext, payload.dump());
  EXPECT_EQ(got[0].exp, kNow + 43'200);
  EXPECT_EQ(got[0].topic, "abcdef");
  // The key stands last in the header, after ", k=", which is four characters long. It has to be
  // the public half of the key that signed.
  EXPECT_EQ(got[0].header("authorization")->substr(got[0].header("authorization")->find(", k=") + 4), kVapidPublic);

  // A second reader, python3-cryptography, verifies the token and opens the body as well.
  auto [scalar, auth] = receiver_->secrets("/a");
  // Everything the script needs to work alone: the header and body as received, and the
  // subscriber's private key and auth secret to open the body.
  PushJson record{{"authorization", *got[0].header("authorization")},
                  {"body", base64_std(Bytes(got[0].body.begin(), got[0].body.end()))},
                  {"ua_private", url_text(scalar)},
                  {"auth", url_text(auth)}};
  fs::path file = dir_ / "push.json";
  std::ofstream(file) << record.dump();
  fs::path script = fs::path(__FILE__).parent_path().parent_path() / "support" / "push_receiver_check.py";
  // The script's error output is joined to its normal output, so a failure message below shows
  // what went wrong in Python.
  std::string command = "python3 '" + script.string() + "' '" + file.string() + "' 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buf[512];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  // pclose waits for the script to end and returns its status; anything but 0 means that a check
  // failed or that the script did not run.
  EXPECT_EQ(::pclose(pipe), 0) << out;
  // The last argument turns exceptions off. Output that is no JSON then gives a value that is no
  // object, and the next line fails with the text itself.
  auto checked = PushJson::parse(out, nullptr, false);
  ASSERT_TRUE(checked.is_object()) << out;
  EXPECT_EQ(checked["plaintext"], payload.dump());
  EXPECT_EQ(checked["claims"], got[0].claims);
}

// The filter leaves nothing of "...", and an empty Topic header would not be valid, so the header
// has to be missing altogether.
TEST_F(PushToReceiverTest, TopicHeaderIsLeftOutWhenNothingRemains) {
  PushSub sub = receiver_->subscribe("/a");
  EXPECT_TRUE(push(sub, PushJson::object(), "...").delivered());
  auto got = receiver_->received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].problems, std::vector<std::string>{});
  EXPECT_FALSE(got[0].topic);
  EXPECT_EQ(got[0].plaintext, "{}");
}

TEST_F(PushToReceiverTest, AudienceIsTheCheckedHost) {
  // Capitals and a query right after the host: the token names the host the check lowered.
  PushSub sub = receiver_->subscribe("/?b", "Web.Push.Apple.com");
  // Without a slash after the host the request still asks for "/?b", which is the path the
  // subscription was registered under.
  sub.endpoint = "https://Web.Push.Apple.com?b";
  PushOutcome outcome = push(sub, PushJson{{"n", 1}});
  EXPECT_TRUE(outcome.delivered()) << outcome.error;
  auto got = receiver_->received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].problems, std::vector<std::string>{});
  EXPECT_NE(got[0].claims.find(R"("aud":"https://web.push.apple.com")"), std::string::npos) << got[0].claims;
}

TEST_F(PushToReceiverTest, StatusDecidesTheOutcome) {
  struct Case {
    int status;
    PushOutcome::Kind kind;
    std::string error;
  };
  // Both 404 and 410 mean that the subscription no longer exists, so they get a kind of their own
  // and no text. Other refusals, redirects among them, are failures that name the status. The 0
  // makes the receiver give no answer at all.
  const Case cases[] = {
      {201, PushOutcome::Kind::delivered, ""},
      {200, PushOutcome::Kind::delivered, ""},
      {202, PushOutcome::Kind::delivered, ""},
      {410, PushOutcome::Kind::gone, ""},
      {404, PushOutcome::Kind::gone, ""},
      {500, PushOutcome::Kind::failed, "푸시 서비스가 받지 않았어요(500)"},
      {413, PushOutcome::Kind::failed, "푸시 서비스가 받지 않았어요(413)"},
      {301, PushOutcome::Kind::failed, "푸시 서비스가 받지 않았어요(301)"},
      {304, PushOutcome::Kind::failed, "푸시 서비스가 받지 않았어요(304)"},
      {0, PushOutcome::Kind::failed, std::string(platform::kHttpExchangeBroken)},
  };
  for (const Case& c : cases) {
    std::string path = "/s" + std::to_string(c.status);
    PushSub sub = receiver_->subscribe(path);
    receiver_->set_status(path, c.status);
    PushOutcome outcome = push(sub, PushJson{{"n", c.status}});
    EXPECT_EQ(outcome.kind, c.kind) << c.status;
    EXPECT_EQ(outcome.error, c.error) << c.status;
  }
  // Even the pushes answered with an error were well formed, so the outcomes above come from the
  // status and not from a bad request.
  for (const ReceivedPush& got : receiver_->received()) EXPECT_EQ(got.problems, std::vector<std::string>{}) << got.path;
}

TEST_F(PushToReceiverTest, RefusedSubscriptionsSendNothing) {
  PushSub good = receiver_->subscribe("/a");
  // Each copy has one fault and is otherwise the good subscription, so each error can have only
  // one cause.
  PushSub auth15 = good, auth17 = good, compressed = good, broken_point = good, not_b64 = good;
  auth15.auth = url_text(Bytes(15, 1));
  auth17.auth = url_text(Bytes(17, 1));
  Bytes point = url_bytes(good.p256dh);
  // 0x02 is the first byte of a compressed point. The length stays at 65 bytes, so it is the form
  // of the key that is refused and not its size.
  point[0] = 0x02;
  compressed.p256dh = url_text(point);
  // The same bytes are used again, so the valid first byte has to be put back before the last
  // byte, part of y, is changed.
  point[0] = 0x04;
  point[64] ^= 1;  // no longer on the curve
  broken_point.p256dh = url_text(point);
  not_b64.auth = "*!";
  struct Case {
    std::string name;
    PushSub sub;
    std::string vapid;
    PushOutcome::Kind kind;
    std::string error;
  };
  const std::string vapid(kVapid);
  // An address that is not allowed counts as gone, like a subscription the service has dropped.
  // Damaged keys are failures, each with a text that tells the subscriber's keys from the VAPID
  // key.
  const Case cases[] = {
      {"http", {"http://fcm.googleapis.com/a", good.p256dh, good.auth}, vapid, PushOutcome::Kind::gone, ""},
      {"port", {"https://fcm.googleapis.com:443/a", good.p256dh, good.auth}, vapid, PushOutcome::Kind::gone, ""},
      {"other host", {"https://example.com/a", good.p256dh, good.auth}, vapid, PushOutcome::Kind::gone, ""},
      {"auth 15", auth15, vapid, PushOutcome::Kind::failed, "구독 열쇠 길이가 맞지 않아요"},
      {"auth 17", auth17, vapid, PushOutcome::Kind::failed, "구독 열쇠 길이가 맞지 않아요"},
      {"compressed point", compressed, vapid, PushOutcome::Kind::failed, "구독 열쇠가 깨졌어요"},
      {"off the curve", broken_point, vapid, PushOutcome::Kind::failed, "구독 열쇠가 깨졌어요"},
      {"not base64", not_b64, vapid, PushOutcome::Kind::failed, "구독 열쇠가 깨졌어요"},
      {"vapid zero", good, url_text(Bytes(32, 0)), PushOutcome::Kind::failed, "VAPID 열쇠가 깨졌어요"},
      {"vapid padded", good, vapid + "=", PushOutcome::Kind::failed, "VAPID 열쇠가 깨졌어요"},
      {"vapid empty", good, "", PushOutcome::Kind::failed, "VAPID 열쇠가 깨졌어요"},
  };
  for (const Case& c : cases) {
    PushOutcome outcome = remote::send_web_push(c.sub, c.vapid, PushJson{{"n", 1}}, "t", kNow);
    EXPECT_EQ(outcome.kind, c.kind) << c.name;
    EXPECT_EQ(outcome.error, c.error) << c.name;
  }
  // None of the refusals above may have opened a connection, the ones for bad keys included: the
  // checks come before the request.
  EXPECT_EQ(receiver_->count(), 0u);
  // The standard alphabet with padding reads the same keys.
  PushSub standard = good;
  standard.p256dh = base64_std(url_bytes(good.p256dh));
  standard.auth = base64_std(url_bytes(good.auth));
  EXPECT_TRUE(push(standard, PushJson{{"n", 2}}).delivered());
  ASSERT_EQ(receiver_->count(), 1u);
  EXPECT_EQ(receiver_->received()[0].plaintext, R"({"n":2})");
}

TEST_F(PushToReceiverTest, PayloadMustFitOneRecord) {
  PushSub sub = receiver_->subscribe("/a");
  // Written as JSON the string gains two quotes, so it holds two letters fewer than the size asked
  // for. That needs a size of at least 2, as the subtraction is unsigned.
  auto payload_of = [](std::size_t size) { return PushJson(std::string(size - 2, 'x')); };  // with its quotes
  ASSERT_EQ(payload_of(remote::kMaxPushPayload).dump().size(), remote::kMaxPushPayload);
  EXPECT_TRUE(push(sub, payload_of(remote::kMaxPushPayload)).delivered());
  PushOutcome over = push(sub, payload_of(remote::kMaxPushPayload + 1));
  EXPECT_EQ(over.kind, PushOutcome::Kind::failed);
  EXPECT_EQ(over.error, "알림 내용이 너무 길어요");
  auto got = receiver_->received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].problems, std::vector<std::string>{});
  // The longest payload fills the record exactly. The header takes 86 bytes (16 + 4 + 1 + 65), the
  // end mark 1 and the authentication tag 16, which leaves 3993 of the 4096 for the payload.
  EXPECT_EQ(got[0].body.size(), 4096u);
}

TEST_F(PushToReceiverTest, EveryPushHasItsOwnSaltAndKey) {
  PushSub sub = receiver_->subscribe("/a");
  ASSERT_TRUE(push(sub, PushJson{{"same", true}}).delivered());
  ASSERT_TRUE(push(sub, PushJson{{"same", true}}).delivered());
  auto got = receiver_->received();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].plaintext, got[1].plaintext);
  // The salt is in bytes 0 to 15. The record size and the key length take the next five, so the
  // key starts at 21 and runs for 65 bytes.
  EXPECT_NE(got[0].body.substr(0, 16), got[1].body.substr(0, 16));   // salt
  EXPECT_NE(got[0].body.substr(21, 65), got[1].body.substr(21, 65));  // one-time key
}

TEST_F(PushToReceiverTest, NoListenerIsAConnectionFailure) {
  PushSub sub = receiver_->subscribe("/a");
  remote::PushTestRoute closed = receiver_->route();
  // Changes a copy of the route so that each host leads to a port where nothing listens; tear-down
  // clears this route as well.
  for (auto& entry : closed.connect_to) entry.to_port = free_loopback_port();
  remote::set_push_test_route(closed);
  PushOutcome outcome = push(sub, PushJson{{"n", 1}});
  EXPECT_EQ(outcome.kind, PushOutcome::Kind::failed);
  EXPECT_EQ(outcome.error, platform::kHttpConnectFailed);
}

// phone_test_push, with the pairing in the settings and the worker's push list filled by hand.
class PhoneTestPushTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    receiver_ = std::make_unique<PushReceiver>(dir_);
    remote::set_push_test_route(receiver_->route());
  }
  void TearDown() override {
    // The app is stopped first, while the route and the receiver it may still be using exist.
    quit();
    remote::set_push_test_route(std::nullopt);
    receiver_.reset();
    AppTest::TearDown();
  }

  // Writes a pairing straight into the settings, with the usable VAPID key in it, so that the
  // command finds a paired phone without the pairing steps being run.
  void pair() {
    PhoneCfg phone;
    phone.code = "TP1.x";
    phone.relay = "https://127.0.0.1:9";
    phone.vapid = std::string(kVapid);
    phone.approve = true;
    phone.push = "away";
    phone.member = random_code();
    core().config.lock()->phone = phone;
  }
  // Replaces the whole list while the lock is held for this one statement.
  void set_push_list(std::vector<PushSub> subs) { *remote::phone_state(app()).pushList.lock() = std::move(subs); }

  // Runs the command the way the app does and waits for its answer, which may come from another
  // thread. The callback refers to the local promise; that holds because the function does not
  // return before the answer is in.
  app::Answer call() {
    std::promise<app::Answer> answered;
    app::CommandCall c{"phone_test_push", PushJson::object(), false,
                       [&](app::Answer a) { answered.set_value(std::move(a)); }};
    EXPECT_TRUE(app::dispatch_command(app(), std::move(c)));
    return answered.get_future().get();
  }

  std::unique_ptr<PushReceiver> receiver_;
};

TEST_F(PhoneTestPushTest, NeedsAPairingAndAPhoneThatSubscribed) {
  // There is a phone to notify but no pairing, so the first refusal can only be about the pairing.
  // Afterwards it is the other way round.
  set_push_list({receiver_->subscribe("/a")});
  app::Answer unpaired = call();
  EXPECT_FALSE(unpaired.ok);
  EXPECT_EQ(unpaired.text, "폰이 연결돼 있지 않아요");
  pair();
  set_push_list({});
  app::Answer nobody = call();
  EXPECT_FALSE(nobody.ok);
  EXPECT_EQ(nobody.text, "알림을 받을 폰이 없어요 — 폰 페이지에서 [알림 켜기]를 눌러 주세요");
  EXPECT_EQ(receiver_->count(), 0u);
}

TEST_F(PhoneTestPushTest, OneDeliveryIsEnoughAndOtherwiseTheLastFailureIsTold) {
  pair();
  PushSub gone = receiver_->subscribe("/gone");
  PushSub ok = receiver_->subscribe("/ok");
  PushSub broken = receiver_->subscribe("/broken");
  receiver_->set_status("/gone", 410);
  receiver_->set_status("/broken", 500);

  // The subscription that is gone comes first, to show that a failure does not stop the round
  // before the working phone is reached.
  set_push_list({gone, ok});
  app::Answer delivered = call();
  EXPECT_TRUE(delivered.ok) << delivered.text;
  EXPECT_EQ(delivered.text, "1");  // the phones notified, not the subscriptions tried
  auto got = receiver_->received();
  ASSERT_EQ(got.size(), 2u);
  for (const ReceivedPush& push : got) {
    EXPECT_EQ(push.problems, std::vector<std::string>{}) << push.path;
    EXPECT_EQ(push.plaintext, R"({"title":"톨바네 시험 알림","body":"이렇게 폰으로 결재 요청이 와요","tag":"test","url":"/m/"})");
    EXPECT_EQ(push.topic, "test");
  }
  // The list is left as it was: the worker drops gone subscriptions itself.
  EXPECT_EQ(remote::phone_state(app()).pushList.lock()->size(), 2u);

  // With no delivery the last subscription in the list decides the text: here the gone one follows
  // the 500. Below the order is reversed, and the 500 is what the user reads.
  set_push_list({broken, gone});
  app::Answer all_gone = call();
  EXPECT_FALSE(all_gone.ok);
  EXPECT_EQ(all_gone.text, "폰의 알림 구독이 사라졌어요 — 폰 페이지를 한 번 열어 주세요");
  set_push_list({gone, broken});
  app::Answer refused = call();
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.text, "푸시 서비스가 받지 않았어요(500)");
}

}  // namespace
}  // namespace tv::test
