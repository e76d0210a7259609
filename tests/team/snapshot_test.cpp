/*
 * Pins the exact text of a team snapshot and how that text is signed, checked and read back.
 * bare() and full() build a small and a full record, text_of() writes one unsigned, and the
 * results are compared byte for byte because the signature covers the bytes. sign_snapshot() puts
 * pk and then sig at the end; check_signature() and read_snapshot() then work from the text alone.
 * The signing cases share one fixed key pair, so the expected signature can be a literal.
 */
#include "team/snapshot.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tv::team {
namespace {

// RFC 8032's first test key.
const std::string kSeed = "nWGxne/9WmC6hEr0kuwsxERJxWl7MmkZcDusAxyuf2A=";
const std::string kPublic = "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=";

// Sets only the id, name and time; the lists, amounts and optional fields keep their defaults,
// which is what the short expected text relies on.
Snapshot bare() {
  Snapshot s;
  s.member = "m1";
  s.name = "책상";
  s.at = 1'700'000'000'000;
  return s;
}

SessionSnap one_session() {
  SessionSnap s;
  s.key = "0a1b2c3d";
  s.agent = "claude";
  s.account = "기본";
  s.label = "세션 1";
  s.status = "idle";
  s.costKrw = 1235.0;
  return s;
}

Snapshot full() {
  Snapshot s = bare();
  s.machine = "desk-01";
  s.sessions = {one_session()};
  s.todayKrw = 1235.0;
  s.monthKrw = 20000.5;
  // Written with the Hangul account first, but the map is ordered by key bytes, so "a" comes out
  // first in the text.
  s.stamina = {{"기본", StaminaSnap{5.0, std::nullopt}}, {"a", StaminaSnap{}}};
  s.approvers = {"P"};
  s.asks = {RemoteAsk{"r1", "세션 1", "Bash", "ls \"x\"\n", {"삭제"}, 7, std::string("0a1b2c3d")}};
  s.decisions = {RemoteDecision{"m2", "r9", "allow", 5}};
  s.talkers = {"T"};
  s.msgs = {RemoteMsg{"m2", "q1", "k2", 8, "iv", "blob"}};
  // One ack without err and one with it: an unset err is left out of the text, unlike the unset
  // session fields, which become null.
  s.acks = {RemoteAck{"m2", "r9", true, std::nullopt, 6}, RemoteAck{"m3", "q7", false, std::string("닫힘"), 9}};
  s.watch = {RemoteWatch{"m2", "k2"}};
  s.feeds = {RemoteFeed{"m3", "0a1b2c3d", 10, "fi", "fb"}};
  return s;
}

// A failed write is reported here and gives an empty text, so the caller's comparison fails as
// well instead of reading a missing value.
std::string text_of(const Snapshot& s) {
  auto text = snapshot_json(s);
  EXPECT_TRUE(text.ok());
  return text.ok() ? *text : std::string();
}

TEST(TeamSnapshot, WritesTheFixedOrderAndLeavesOutEmptyLists) {
  // sessions and stamina are written even when empty; the other lists disappear. Whole amounts
  // keep their ".0".
  EXPECT_EQ(text_of(bare()),
            R"({"v":1,"member":"m1","name":"책상","machine":"","at":1700000000000,"sessions":[],"todayKrw":0.0,)"
            R"("monthKrw":0.0,"stamina":{}})");
  EXPECT_EQ(text_of(full()),
            R"({"v":1,"member":"m1","name":"책상","machine":"desk-01","at":1700000000000,)"
            R"("sessions":[{"key":"0a1b2c3d","agent":"claude","account":"기본","label":"세션 1","status":"idle",)"
            R"("tool":null,"waiting":0,"question":false,"costKrw":1235.0,"contextPct":null,"model":null,)"
            R"("companions":0,"talk":false}],"todayKrw":1235.0,"monthKrw":20000.5,)"
            R"("stamina":{"a":{"fiveHour":null,"sevenDay":null},"기본":{"fiveHour":5.0,"sevenDay":null}},)"
            R"("approvers":["P"],"asks":[{"rid":"r1","session":"세션 1","tool":"Bash","summary":"ls \"x\"\n",)"
            R"("risks":["삭제"],"since":7,"key":"0a1b2c3d"}],"decisions":[{"to":"m2","rid":"r9","d":"allow","at":5}],)"
            R"("talkers":["T"],"msgs":[{"to":"m2","rid":"q1","session":"k2","at":8,"iv":"iv","blob":"blob"}],)"
            R"("acks":[{"to":"m2","rid":"r9","ok":true,"at":6},{"to":"m3","rid":"q7","ok":false,"err":"닫힘","at":9}],)"
            R"("watch":[{"to":"m2","session":"k2"}],"feeds":[{"to":"m3","session":"0a1b2c3d","at":10,"iv":"fi",)"
            R"("blob":"fb"}]})");
  // JSON has no NaN, so the amount becomes null and the write still succeeds.
  Snapshot odd = bare();
  odd.todayKrw = std::numeric_limits<double>::quiet_NaN();
  EXPECT_NE(text_of(odd).find(R"("todayKrw":null)"), std::string::npos);
}

TEST(TeamSnapshot, SignsWithTheSeedsKeyAsTheLastMember) {
  // Ed25519 signing uses no randomness: the same seed and text give the same signature on every
  // run.
  std::string signed_text = sign_snapshot(bare(), kSeed);
  // The signature of RFC 8032's key over the text with pk last, made by another implementation.
  EXPECT_EQ(signed_text,
            R"({"v":1,"member":"m1","name":"책상","machine":"","at":1700000000000,"sessions":[],"todayKrw":0.0,)"
            R"("monthKrw":0.0,"stamina":{},"pk":"11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=",)"
            R"("sig":"rqjEasE2uhKa0+4Rh+EVzNLbkvlQLQxjPsmMcksxU71evJ6soYLM+o/OcitYCjczH1vDM0g2mrpSIIjZBBtXAQ=="})");
  EXPECT_EQ(public_key_of_seed(kSeed), kPublic);
  EXPECT_EQ(check_signature(signed_text), Signature::verified);

  // A stale pk or sig in the copy handed in is replaced.
  Snapshot carried = bare();
  carried.pk = "old";
  carried.sig = "old";
  EXPECT_EQ(sign_snapshot(carried, kSeed), signed_text);
}

TEST(TeamSnapshot, AnUnusableSeedSendsTheTextUnsigned) {
  Snapshot carried = bare();
  carried.pk = kPublic;
  carried.sig = "x";
  // Forty characters plus "AA==" decode to 31 bytes, one short of a seed; the next seed lacks its
  // padding, and the last goes on after the padding. The carried pk and sig have to go too, or the
  // text would claim a signature it does not have.
  for (std::string seed : {std::string(), std::string("not base64"), kSeed.substr(0, 40) + "AA==",
                           std::string("nWGxne/9WmC6hEr0kuwsxERJxWl7MmkZcDusAxyuf2A"), kSeed + "AAAA"}) {
    EXPECT_EQ(sign_snapshot(carried, seed), text_of(bare())) << seed;
    EXPECT_FALSE(public_key_of_seed(seed).has_value()) << seed;
  }
  EXPECT_EQ(check_signature(text_of(bare())), Signature::none);
}

TEST(TeamSnapshot, TamperedTextsDoNotVerify) {
  std::string good = sign_snapshot(full(), kSeed);
  ASSERT_EQ(check_signature(good), Signature::verified);
  std::size_t sig_at = good.find("\"sig\":\"") + 7;
  std::string flipped_sig = good;
  flipped_sig[sig_at] = flipped_sig[sig_at] == 'A' ? 'B' : 'A';
  std::string changed_name = good;
  // Both words take six UTF-8 bytes, so only the signed content changes and the text stays valid
  // JSON.
  changed_name.replace(changed_name.find("책상"), std::string("책상").size(), "책장");
  std::string other_key = good;
  std::string other_pk = *public_key_of_seed("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=");
  other_key.replace(other_key.find(kPublic), kPublic.size(), other_pk);
  std::string no_pk = good;
  // The key, quotes, colon and comma make 8 characters and the value 44, so 52 go and the
  // remaining text is still valid JSON.
  no_pk.erase(no_pk.find("\"pk\":"), std::string("\"pk\":\"\",").size() + kPublic.size());
  std::string spaced = good;
  spaced.insert(1, " ");
  std::string short_sig = good;
  // Four base64 characters carry three bytes: the rest still decodes, but to 61 bytes instead of
  // 64.
  short_sig.replace(sig_at, 4, "");
  // A sig of the wrong type counts as bad, not as none. The last text opens 100000 arrays, which
  // could exhaust the stack of a reader that recurses for each level without a limit.
  for (const std::string& text : {flipped_sig, changed_name, other_key, no_pk, short_sig, std::string("[1]"),
                                  std::string("{\"sig\":5}"), "{\"a\":" + std::string(100000, '[')}) {
    EXPECT_EQ(check_signature(text), Signature::bad) << text;
  }
  // White space outside the object is not part of the signed bytes; the rewrite drops it.
  EXPECT_EQ(check_signature(spaced), Signature::verified);
}

// Random snapshots: the signed text reads back to the same records, and rewriting it without
// sig reproduces the signed bytes.
TEST(TeamSnapshot, SignedTextsSurviveReadingAndRewriting) {
  std::mt19937_64 random(20261219);
  auto pick = [&](std::uint64_t n) { return static_cast<std::size_t>(random() % n); };
  const std::vector<std::string> words{"", "a", "세션", "tab\there", "quote\"back\\slash", "\x01\x1f", "😀", "/"};
  // -0.0 equals 0.0 as a number, so a sign lost in reading shows only where the texts are
  // compared.
  const std::vector<double> numbers{0.0, 1235.0, -2.5, 0.1, 1e300, 123456789.125, -0.0};
  for (int round = 0; round < 60; ++round) {
    Snapshot s = bare();
    s.name = words[pick(words.size())];
    // Draws from the full 64-bit range: values above 2^53 could lose digits if they passed through
    // a double.
    s.at = random();
    s.todayKrw = numbers[pick(numbers.size())];
    for (std::size_t i = pick(3); i > 0; --i) {
      SessionSnap snap = one_session();
      snap.label = words[pick(words.size())];
      snap.costKrw = numbers[pick(numbers.size())];
      if (pick(2)) snap.contextPct = numbers[pick(numbers.size())];
      if (pick(2)) snap.tool = words[pick(words.size())];
      snap.waiting = static_cast<std::uint32_t>(random());
      s.sessions.push_back(snap);
    }
    // A word drawn twice overwrites its entry, so stamina may hold fewer than were drawn. 7 is the
    // size of numbers.
    for (std::size_t i = pick(3); i > 0; --i) s.stamina[words[pick(words.size())]] = StaminaSnap{numbers[pick(7)], {}};
    if (pick(2)) s.decisions.push_back(RemoteDecision{"m", words[pick(words.size())], "deny", random()});
    if (pick(2)) s.acks.push_back(RemoteAck{"m", "r", false, words[pick(words.size())], random()});
    std::string text = sign_snapshot(s, kSeed);
    ASSERT_EQ(check_signature(text), Signature::verified) << text;
    auto back = read_snapshot(text);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(back->pk, kPublic);
    Snapshot without = *back;
    without.sig.reset();
    std::string rewritten = text_of(without);
    // Without sig the text ends in a brace where the signed text has the comma before sig, so the
    // last character is left out on both sides.
    EXPECT_EQ(text.substr(0, rewritten.size() - 1), rewritten.substr(0, rewritten.size() - 1));
    without.pk.reset();
    EXPECT_EQ(without, s);
  }
}

TEST(TeamSnapshot, ReaderTakesUnknownKeysAndRefusesRepeatsAndGaps) {
  std::string good = text_of(full());
  auto read = read_snapshot(good);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(*read, full());

  std::string extra = good;
  extra.insert(1, R"("later":{"x":[1,2,{"y":null}]},)");
  EXPECT_TRUE(read_snapshot(extra).ok());
  EXPECT_TRUE(read_snapshot(R"({"v":1,"member":"m","name":"n","machine":"","at":1,"sessions":[],"todayKrw":1,)"
                            R"("monthKrw":2,"stamina":{},"asks":null,"pk":null})")
                  .ok());

  struct Case {
    std::string text;
    std::string error;  // "?": any error
  };
  std::string base = text_of(bare());
  // Apart from the bare array, each text is the short valid one with a single defect. v is tried
  // just above a byte's range and below zero.
  std::vector<Case> cases{
      {"{\"member\":\"x\"," + base.substr(1), "duplicate field `member`"},
      {base + " x", "?"},
      {base.substr(0, base.find(",\"at\"")) + base.substr(base.find(",\"sessions\"")), "missing field `at`"},
      {"{\"v\":256," + base.substr(base.find("\"member\"")), "?"},
      {"{\"v\":-1," + base.substr(base.find("\"member\"")), "?"},
      {base.substr(0, base.size() - 1) + R"(,"decisions":[{"to":"m","rid":"r","d":"allow","at":1.5}]})", "?"},
      {base.substr(0, base.size() - 1) + R"(,"acks":[{"to":"m","rid":"r","ok":true}]})", "?"},
      {base.substr(0, base.size() - 1) + R"(,"pk":5})", "?"},
      {"[]", "?"},
  };
  std::string sessions_null = base;
  // The replaced text is 13 characters long. A list that must be present may not be null, unlike
  // asks above.
  sessions_null.replace(sessions_null.find("\"sessions\":[]"), 13, "\"sessions\":null");
  cases.push_back({sessions_null, "?"});
  for (const Case& c : cases) {
    auto result = read_snapshot(c.text);
    ASSERT_FALSE(result.ok()) << c.text;
    if (c.error != "?") {
      EXPECT_EQ(result.error(), c.error) << c.text;
    }
  }
  auto nested = read_snapshot(base.substr(0, base.size() - 1) + R"(,"acks":[{"to":"m","rid":"r","ok":true}]})");
  ASSERT_FALSE(nested.ok());
  EXPECT_TRUE(nested.error().starts_with("missing field `at`")) << nested.error();
}

}  // namespace
}  // namespace tv::team
