// The relay client against the tests' local relay, the strict listing reader, and the general
// HTTP request underneath (https with its certificate, loopback http, no redirects, caps).
#include "remote/relay.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/core_fixture.h"
#include "platform/https.h"
#include "platform/text_format.h"
#include "remote/seal.h"
#include "support/free_port.h"
#include "support/https_server.h"
#include "support/local_relay.h"

namespace tv::remote {
namespace {

using test::LocalRelay;
using test::RelayAnswer;

// The refusal tests build their bad rooms from this one by adding or cutting a character, so it
// has to stay valid itself: 32 lowercase hex digits. The tokens here have the same shape, and the
// member ids are 24 lowercase hex digits.
const std::string kRoom = "0123456789abcdef0123456789abcdef";
const std::string kToken = "00112233445566778899aabbccddeeff";
const std::string kPc = "aaaaaaaaaaaaaaaaaaaaaaaa";
const std::string kPhone = "bbbbbbbbbbbbbbbbbbbbbbbb";

// Follows one room through its life: two puts, a full read, a read that finds nothing new, a
// delete, and a read that sees it. The version from the first read ties the later steps together.
TEST(RelayClient, PutsReadsAndDeletesEntriesOfARoom) {
  LocalRelay relay;
  ASSERT_TRUE(relay_put_member(relay.base(), kRoom, kToken, kPc, "aXY=", "YmxvYg==").ok());
  ASSERT_TRUE(relay_put_member(relay.base(), kRoom, kToken, kPhone, "aXYy", "YmxvYjI=").ok());

  // With no version read so far, -1 stands for "nothing known", so the relay has to send the whole
  // listing and not report it unchanged.
  auto read = relay_get_room(relay.base(), kRoom, kToken, -1);
  ASSERT_TRUE(read.ok()) << read.error();
  ASSERT_FALSE(read->unchanged);
  ASSERT_EQ(read->list.members.size(), 2u);
  EXPECT_EQ(read->list.members[0].member, kPc);
  EXPECT_EQ(read->list.members[0].iv, "aXY=");
  EXPECT_EQ(read->list.members[0].blob, "YmxvYg==");
  // The put passes no time, so the expected value can only come from the entry that the relay
  // stored.
  EXPECT_EQ(read->list.members[0].at, relay.entry(kRoom, kPc)->at);
  EXPECT_EQ(read->list.members[1].member, kPhone);
  EXPECT_EQ(read->list.version, relay.version(kRoom));

  // The version is an unsigned 64-bit number, while the parameter is signed to leave room for -1;
  // hence the cast.
  auto again = relay_get_room(relay.base(), kRoom, kToken, static_cast<std::int64_t>(read->list.version));
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_TRUE(again->unchanged);

  ASSERT_TRUE(relay_delete_member(relay.base(), kRoom, kToken, kPhone).ok());
  // Sends the version from before the delete. A delete that left the room's version alone would
  // come back as unchanged here, and a reader would keep showing the removed member.
  auto after = relay_get_room(relay.base(), kRoom, kToken, static_cast<std::int64_t>(read->list.version));
  ASSERT_TRUE(after.ok()) << after.error();
  ASSERT_FALSE(after->unchanged);
  ASSERT_EQ(after->list.members.size(), 1u);
  EXPECT_EQ(after->list.members[0].member, kPc);
}

// Pins down the wire format: the three calls go to a relay that logs them, and the log is compared
// in order with exact paths, bodies and headers.
TEST(RelayClient, SendsTheRequestsTheRelayExpects) {
  LocalRelay relay;
  // Trailing slashes of the address go; the token goes with every request.
  std::string address = relay.base() + "//";
  ASSERT_TRUE(relay_put_member(address, kRoom, kToken, kPc, "aXY=", "Yg==").ok());
  ASSERT_TRUE(relay_get_room(address, kRoom, kToken, -1).ok());
  ASSERT_TRUE(relay_delete_member(address, kRoom, kToken, kPc).ok());
  auto log = relay.requests();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].method, "PUT");
  EXPECT_EQ(log[0].path, "/v1/rooms/" + kRoom + "/members/" + kPc);
  // Compared as plain text, so the order of the keys and the lack of white space count too, not
  // just the JSON value.
  EXPECT_EQ(log[0].body, R"({"iv":"aXY=","blob":"Yg=="})");
  EXPECT_EQ(log[0].headers["content-type"], "application/json");
  EXPECT_EQ(log[1].method, "GET");
  EXPECT_EQ(log[1].path, "/v1/rooms/" + kRoom);
  // The -1 is sent as it is; the query is not dropped when no version is known.
  EXPECT_EQ(log[1].query, "since=-1");
  EXPECT_EQ(log[2].method, "DELETE");
  EXPECT_EQ(log[2].path, "/v1/rooms/" + kRoom + "/members/" + kPc);
  EXPECT_EQ(log[2].body, "");
  for (auto& request : log) EXPECT_EQ(request.headers["x-room-token"], kToken) << request.method;
}

// The ids become part of the request path, so a slash, a question mark or a percent sign in one
// could change which address is asked. The check therefore has to come before anything is sent.
TEST(RelayClient, IdsOutsideTheirFormatsAreRefusedBeforeAnyRequest) {
  LocalRelay relay;
  // Besides the empty text these are capitals, 33 digits, 31 digits, a text with path steps, and
  // one of exactly 32 characters whose last is a question mark. Only a check of each character
  // catches the last one, as its length is right.
  const std::string rooms[] = {"", "0123456789ABCDEF0123456789ABCDEF", kRoom + "0", kRoom.substr(1),
                               "0123456789abcdef/../../admin/abcd", "0123456789abcdef0123456789abcde?"};
  for (const std::string& room : rooms) {
    auto read = relay_get_room(relay.base(), room, kToken, -1);
    ASSERT_FALSE(read.ok()) << room;
    EXPECT_EQ(read.error(), "방 번호가 올바르지 않아요");
    // The other ids in these calls are valid, so the room alone is the cause of the refusal.
    EXPECT_FALSE(relay_put_member(relay.base(), room, kToken, kPc, "", "").ok());
    EXPECT_FALSE(relay_delete_member(relay.base(), room, kToken, kPc).ok());
  }
  // Seven letters are too few and 65 too many. The rest have lengths between those two and fail by
  // their characters: slashes and dots, capitals, and a percent escape.
  const std::string members[] = {"", "abc1234", std::string(65, 'a'), "aaaaaaaa/../x", "AAAAAAAA", "aaaaaaa%2f"};
  for (const std::string& member : members) {
    auto put = relay_put_member(relay.base(), kRoom, kToken, member, "", "");
    ASSERT_FALSE(put.ok()) << member;
    EXPECT_EQ(put.error(), "멤버 번호가 올바르지 않아요");
    EXPECT_FALSE(relay_delete_member(relay.base(), kRoom, kToken, member).ok());
  }
  // An empty log proves that the refusals above came from the client and not from the relay.
  EXPECT_TRUE(relay.requests().empty());
}

TEST(RelayClient, RefusalsCarryTheStatusAndTheRelaysOwnWords) {
  LocalRelay relay;
  // The text is the whole error expected from the client, and the status is the number that
  // relay_refusal_status must read back out of that same text.
  struct Case {
    const char* what;
    RelayAnswer answer;
    std::string text;
    long status;
  };
  // The relay's words are added after the dash only when the body is a JSON object whose "error"
  // is a string; in the other cases the status stands alone. The 403 whose words begin with 404
  // shows that the status is read from its own place in the text and not from any number found
  // there.
  const Case cases[] = {
      {"error text", {404, R"({"error":"x"})"}, "서버 응답 404 — x", 404},
      {"empty body", {404, ""}, "서버 응답 404", 404},
      {"not JSON", {500, "<html>oops</html>", "text/html"}, "서버 응답 500", 500},
      {"error as a number", {404, R"({"error":404})"}, "서버 응답 404", 404},
      {"error in an array", {400, R"(["error","x"])"}, "서버 응답 400", 400},
      {"a 403 that says 404", {403, R"({"error":"404 not here"})"}, "서버 응답 403 — 404 not here", 403},
      {"a redirect", {302, ""}, "서버 응답 302", 302},
  };
  for (const Case& t : cases) {
    // An injected answer serves one request of its method and is then used up, so each round gets
    // its own, and the read after the loop meets the relay's normal rules again.
    relay.inject("GET", t.answer);
    auto read = relay_get_room(relay.base(), kRoom, kToken, 5);
    ASSERT_FALSE(read.ok()) << t.what;
    EXPECT_EQ(read.error(), t.text) << t.what;
    EXPECT_EQ(relay_refusal_status(read.error()), t.status) << t.what;
  }
  // The relay's own refusals, word for word.
  auto missing = relay_get_room(relay.base(), kRoom, kToken, -1);
  // Nothing has been stored yet, as injected answers create no room. The put that follows creates
  // it under kToken, which is why the next put, with another token, is answered 403.
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "서버 응답 404 — no room");
  ASSERT_TRUE(relay_put_member(relay.base(), kRoom, kToken, kPc, "aXY=", "Yg==").ok());
  auto wrong_token = relay_put_member(relay.base(), kRoom, "ffffffffffffffffffffffffffffffff", kPhone, "aXY=", "Yg==");
  ASSERT_FALSE(wrong_token.ok());
  EXPECT_EQ(wrong_token.error(), "서버 응답 403 — bad token");
  // An error that came without any HTTP answer gives 0, so a caller can tell a relay that refused
  // from one that was not reached.
  EXPECT_EQ(relay_refusal_status(std::string(platform::kHttpConnectFailed)), 0);
}

// Success is decided by the status alone: 200 and 204 both count as done, while a redirect is
// neither followed nor taken for success.
TEST(RelayClient, PutAndDeleteCountOnlySuccessStatusesAsDone) {
  LocalRelay relay;
  relay.set_put_answers_200(true);
  EXPECT_TRUE(relay_put_member(relay.base(), kRoom, kToken, kPc, "aXY=", "Yg==").ok());
  relay.set_put_answers_200(false);
  EXPECT_TRUE(relay_put_member(relay.base(), kRoom, kToken, kPc, "aXY=", "Yg==").ok());  // 204, no body
  // The entry is already stored by the puts above, so only the injected 301 can make this put
  // fail.
  relay.inject("PUT", {301, ""});
  auto moved = relay_put_member(relay.base(), kRoom, kToken, kPc, "aXY=", "Yg==");
  ASSERT_FALSE(moved.ok());
  EXPECT_EQ(moved.error(), "서버 응답 301");
  relay.inject("DELETE", {500, R"({"error":"down"})"});
  auto down = relay_delete_member(relay.base(), kRoom, kToken, kPc);
  ASSERT_FALSE(down.ok());
  EXPECT_EQ(down.error(), "서버 응답 500 — down");
  // The blob alone has 100 characters, so the body is past the limit of 64 bytes whatever the JSON
  // around it adds.
  relay.set_put_limit(64);
  auto large = relay_put_member(relay.base(), kRoom, kToken, kPc, "aXY=", std::string(100, 'A'));
  ASSERT_FALSE(large.ok());
  EXPECT_EQ(large.error(), "서버 응답 413 — too large");
  EXPECT_EQ(relay_refusal_status(large.error()), 413);
}

TEST(RelayClient, ReadsAnswersByTheirStatusAndSize) {
  LocalRelay relay;
  // The body is a valid listing on purpose: the answer must still count as unchanged, because the
  // 304 decides before any body is looked at.
  relay.inject("GET", {304, "{\"version\":1,\"members\":[]}"});
  auto unchanged = relay_get_room(relay.base(), kRoom, kToken, 1);
  ASSERT_TRUE(unchanged.ok()) << unchanged.error();
  EXPECT_TRUE(unchanged->unchanged);

  // Well-formed but one byte past the cap of a listing.
  std::string padded = R"({"version":1,"members":[]})";
  // The listing itself has 26 bytes, so this adds cap + 1 - 26 spaces. White space after a JSON
  // value is allowed, which leaves the size as the only reason to refuse it.
  padded.append(kRelayReadCap + 1 - padded.size(), ' ');
  relay.inject("GET", {200, padded});
  auto large = relay_get_room(relay.base(), kRoom, kToken, -1);
  ASSERT_FALSE(large.ok());
  EXPECT_EQ(large.error(), "응답이 너무 커요 (67108864 바이트 넘음)");
  // The text holds a number, 67108864, but it is no status; relay_refusal_status must not take it
  // for one.
  EXPECT_EQ(relay_refusal_status(large.error()), 0);
  // One space less makes the answer exactly as long as the cap, and that length is still accepted.
  padded.pop_back();
  relay.inject("GET", {200, padded});
  EXPECT_TRUE(relay_get_room(relay.base(), kRoom, kToken, -1).ok());

  // Bytes that are no UTF-8 come through replaced.
  relay.inject("GET", {200, "{\"version\":2,\"members\":[[\"" + kPc + "\",\"a\xff\",\"b\",3]]}"});
  auto replaced = relay_get_room(relay.base(), kRoom, kToken, -1);
  ASSERT_TRUE(replaced.ok()) << replaced.error();
  // The byte 0xff occurs nowhere in valid UTF-8. It becomes U+FFFD, written as the three bytes EF
  // BF BD, and the rest of the entry is kept.
  EXPECT_EQ(replaced->list.members[0].iv, "a\xEF\xBF\xBD");
}

TEST(RelayListReader, TakesBothFormsAndRefusesAnythingLoose) {
  // Unknown keys are passed over at both levels, "extra" in the listing and "more" in the entry,
  // and so is the white space around the whole text.
  auto object = read_relay_list(
      R"( {"version":7,"extra":{"a":1},"members":[{"member":"m1","iv":"i","blob":"b","at":5,"more":[1]}]} )");
  ASSERT_TRUE(object.ok()) << object.error();
  EXPECT_EQ(object->version, 7u);
  ASSERT_EQ(object->members.size(), 1u);
  EXPECT_EQ(object->members[0].member, "m1");
  EXPECT_EQ(object->members[0].at, 5u);
  // In the array form the version comes first and the entries second, and each entry may be an
  // array or an object, even within one listing. The version is 2^64 - 1, the largest that fits; a
  // detour through a floating-point number would round it.
  auto array = read_relay_list(R"([18446744073709551615,[["m","iv","blob",9],{"member":"n","iv":"","blob":"","at":0}]])");
  ASSERT_TRUE(array.ok()) << array.error();
  EXPECT_EQ(array->version, 18446744073709551615u);
  ASSERT_EQ(array->members.size(), 2u);
  EXPECT_EQ(array->members[0].blob, "blob");
  EXPECT_EQ(array->members[1].member, "n");

  // Strict where the accepted texts are lenient: missing keys, a known key given twice, wrong
  // types, entry arrays of three or five values, and text after the end. The version has to be
  // written as an unsigned integer, so 1.0 is refused although its value is whole, and
  // 18446744073709551616 is one too many for 64 bits.
  const char* refused[] = {
      R"({"version":1})",
      R"({"members":[]})",
      R"({"version":1,"members":[{"member":"m","iv":"i","blob":"b"}]})",
      R"({"version":1,"version":2,"members":[]})",
      R"({"version":1,"members":[{"member":"m","iv":"i","iv":"j","blob":"b","at":1}]})",
      R"({"version":-1,"members":[]})",
      R"({"version":1.5,"members":[]})",
      R"({"version":1.0,"members":[]})",
      R"({"version":18446744073709551616,"members":[]})",
      R"({"version":"1","members":[]})",
      R"({"version":1,"members":{}})",
      R"({"version":1,"members":[{"member":1,"iv":"i","blob":"b","at":1}]})",
      R"({"version":1,"members":[["m","i","b"]]})",
      R"({"version":1,"members":[["m","i","b",1,2]]})",
      R"({"version":1,"members":[]} x)",
      R"({"version":1,"members":[]}{})",
      R"("text")",
      "",
  };
  for (const char* text : refused) EXPECT_FALSE(read_relay_list(text).ok()) << text;
}

// Tests how the reader finds where each entry begins and ends. Brackets, quotes and commas inside
// strings must not count as structure, and an entry over its cap is skipped and reported without
// losing the entries after it.
TEST(RelayListReader, CutsEachEntryOutWhereverStringsAndNestingPutIt) {
  // The cap is measured in bytes of one entry's text. A skipped entry is expected as its member id
  // and its full size.
  struct Case {
    const char* name;
    std::string text;
    std::size_t entry_cap;
    std::vector<std::string> ivs;  // of the entries kept
    std::vector<RelaySkipped> skipped;
  };
  // This entry is 48 bytes long, so the cases at its size and one below it use caps of 48 and 47:
  // the first keeps it, the second skips it and reports 48.
  const std::string entry = R"({"member":"0123abcd","iv":"i","blob":"b","at":1})";
  // In the case with the late member id the entry has 104 bytes and a cap of 40, so the cap is
  // passed inside the blob. The scan has to go on, both to find the id behind it and to count the
  // full size. An id of the wrong form is reported as empty for a skipped entry, though kept
  // entries may carry short ids such as "m".
  const std::vector<Case> cases = {
      {"escaped quotes and brackets in strings",
       R"({"version":1,"members":[{"member":"m","iv":"a\"]}[{,","blob":"\\","at":1}, ["n","\\\"","]",2]]})", 100,
       {"a\"]}[{,", "\\\""}, {}},
      {"nested records and extra keys",
       R"({"members":[{"more":{"x":[{"y":"]"}],"z":{}},"member":"m","iv":"i","blob":"b","at":1}],"version":2})", 200,
       {"i"}, {}},
      {"the array form", R"([3,[["m","i1","b",1],{"member":"n","iv":"i2","blob":"b","at":2}]])", 100, {"i1", "i2"}, {}},
      {"white space everywhere", " {\"version\" : 1 ,\n \"members\" : [ \n" + entry + " ,\t" + entry + " ] } ", 100,
       {"i", "i"}, {}},
      {"an entry exactly at the cap", "[1,[" + entry + "]]", entry.size(), {"i"}, {}},
      {"an entry one byte over", "[1,[" + entry + "]]", entry.size() - 1, {}, {{"0123abcd", entry.size()}}},
      {"the member seen after the cap",
       R"([1,[{"blob":"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb","member":"0123abcd","iv":"","at":1}, ["cafe0123","i","b",1]]])",
       40, {"i"}, {{"0123abcd", 104}}},
      {"no member id seen", R"([1,[{"member":"not an id","blob":"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"}]])", 40, {},
       {{"", 82}}},
  };
  for (const Case& c : cases) {
    auto list = read_relay_list(c.text, c.entry_cap);
    ASSERT_TRUE(list.ok()) << c.name << ": " << list.error();
    std::vector<std::string> ivs;
    // The ivs stand for the entries kept: a cut in the wrong place would change, lose or add one.
    for (const RelayMember& m : list->members) ivs.push_back(m.iv);
    EXPECT_EQ(ivs, c.ivs) << c.name;
    EXPECT_EQ(list->skipped, c.skipped) << c.name;

    // Read a byte at a time, the same listing comes out.
    ListingScanner scanner(c.entry_cap, kRelayReadCap);
    // An escape, a key or a number may be split between two feeds, so the scanner has to carry its
    // state across them. Each view points at the loop's own character, which is gone after the
    // round; the scanner may not hold on to it.
    for (char ch : c.text) scanner.feed(std::string_view(&ch, 1));
    // Only the end of the input can show that a listing was cut short, so the result is asked for
    // after the last feed.
    auto pieces = scanner.finish();
    ASSERT_TRUE(pieces.ok()) << c.name << ": " << pieces.error();
    EXPECT_EQ(pieces->members.size(), list->members.size()) << c.name;
    EXPECT_EQ(pieces->skipped, list->skipped) << c.name;
  }

  // The entries are cut out one by one, so the punctuation between them needs checks of its own:
  // stray commas, a bracket of the wrong kind, text after an entry, a listing that ends early, and
  // "members" given twice.
  const char* refused[] = {
      R"({"version":1,"members":[],"members":[]})",
      R"({"version":1,"members":[{"member":"m","iv":"i","blob":"b","at":1},]})",
      R"({"version":1,"members":[,{"member":"m","iv":"i","blob":"b","at":1}]})",
      R"({"version":1,"members":[{"member":"m","iv":"i","blob":"b","at":1}}]})",
      R"({"version":1,"members":[{"member":"m","iv":"i","blob":"b","at":1] ]})",
      R"({"version":1,"members":[{"member":"m","iv":"i","blob":"b","at":1} x]})",
      R"({"version":1,"members":[{"member":"m","iv":"i","blob":"b","at":1})",
      R"({"version":1,"members":["m)",
  };
  for (const char* text : refused) EXPECT_FALSE(read_relay_list(text).ok()) << text;
  // The text is 54 bytes long: 4 before the entry, 48 of it and 2 after. A read cap of 54 accepts
  // it, and 53 refuses it with 53 in the message.
  std::string whole = "[1,[" + entry + "]]";
  EXPECT_TRUE(read_relay_list(whole, kRelayEntryCap, whole.size()).ok());
  auto over = read_relay_list(whole, kRelayEntryCap, whole.size() - 1);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error(), fill("응답이 너무 커요 ({} 바이트 넘음)", whole.size() - 1));
}

TEST(RelayListReader, ARoomFilledWithTinyEntriesIsReadInOnePass) {
  // A member can fill a room with small made-up entries; reading them may not take the square
  // of their number.
  std::string text = R"({"version":3,"members":[)";
  // Gives about 7 MB of text. The cost shows in how long the test runs; the expectations below
  // check that no entry was lost on the way.
  for (int i = 0; i < 150'000; ++i) {
    if (i > 0) text += ',';
    text += R"({"member":"m)" + std::to_string(i) + R"(","iv":"i","blob":"b","at":1})";
  }
  text += "]}";
  auto list = read_relay_list(text);
  ASSERT_TRUE(list.ok()) << list.error();
  ASSERT_EQ(list->members.size(), 150'000u);
  EXPECT_EQ(list->members.back().member, "m149999");
}

TEST(RelayClient, FailuresWithoutAnAnswerHaveTheirOwnTexts) {
  LocalRelay relay;
  // The top-level name "invalid" is reserved and never resolves, so this fails in the name lookup
  // without depending on any real host.
  auto unresolved = relay_get_room("https://relay.invalid", kRoom, kToken, -1);
  ASSERT_FALSE(unresolved.ok());
  EXPECT_EQ(unresolved.error(), platform::kHttpResolveFailed);
  auto put_unresolved = relay_put_member("https://relay.invalid/", kRoom, kToken, kPc, "aXY=", "Yg==");
  // An unexpected success is turned into an empty text, which then differs from the expected
  // error; error() is asked only of a call that failed.
  EXPECT_EQ(put_unresolved.ok() ? "" : put_unresolved.error(), platform::kHttpResolveFailed);
  auto delete_unresolved = relay_delete_member("https://relay.invalid", kRoom, kToken, kPc);
  EXPECT_EQ(delete_unresolved.ok() ? "" : delete_unresolved.error(), platform::kHttpResolveFailed);

  // The port was free a moment ago, so nothing listens there and the connection is refused.
  auto closed_port = relay_get_room("http://127.0.0.1:" + std::to_string(test::free_loopback_port()), kRoom, kToken, -1);
  ASSERT_FALSE(closed_port.ok());
  EXPECT_EQ(closed_port.error(), platform::kHttpConnectFailed);

  // The fourth value makes the relay drop the connection in place of answering, so the 200 never
  // reaches the client.
  relay.inject("GET", RelayAnswer{200, "", "", true, false});
  auto dropped = relay_get_room(relay.base(), kRoom, kToken, -1);
  ASSERT_FALSE(dropped.ok());
  EXPECT_EQ(dropped.error(), platform::kHttpExchangeBroken);

  // Plain http goes to the loopback address only, never to a name, and no other scheme goes.
  const std::string port = std::to_string(relay.port());
  // The second address only looks like loopback: what stands before the @ is a user name, and the
  // host is localhost. The third merely begins with the loopback address. Comparing the start of
  // the text would let both through.
  const std::string others[] = {"http://localhost:" + port, "http://127.0.0.1@localhost:" + port,
                                "http://127.0.0.1.localhost:" + port, "ftp://127.0.0.1", "relay", ""};
  for (const std::string& address : others) {
    auto read = relay_get_room(address, kRoom, kToken, -1);
    ASSERT_FALSE(read.ok()) << address;
    EXPECT_EQ(read.error(), platform::kHttpOtherFailure) << address;
  }
  // Only the dropped request arrived. The localhost addresses carry this relay's real port, so a
  // request that slipped through would be counted here.
  EXPECT_EQ(relay.count("GET"), 1);
}

// The request's whole limit is 10 seconds: a relay that never answers costs one wait of it.
TEST(RelayClient, ARelayThatHangsEndsInTheTimeLimit) {
  LocalRelay relay;
  // The last value makes the relay hold its answer back. Running out of time gives the same error
  // as a connection dropped midway, so the text alone does not tell the two apart.
  relay.inject("PUT", RelayAnswer{200, "", "", false, true});
  auto put = relay_put_member(relay.base(), kRoom, kToken, kPc, "aXY=", "Yg==");
  ASSERT_FALSE(put.ok());
  EXPECT_EQ(put.error(), platform::kHttpExchangeBroken);
}

// Runs the HTTP layer against a local HTTPS server. The server is given the test's directory, so
// it starts after the base set-up and is stopped before the base tear-down.
class HttpRequestTest : public test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    server_ = std::make_unique<test::HttpsServer>(dir_);
  }
  void TearDown() override {
    server_.reset();
    TempDirTest::TearDown();
  }
  // The request trusts the server through this CA file. The default cap of 1024 bytes is what the
  // bodies of 2000 bytes below are meant to exceed.
  platform::HttpsOptions options(std::size_t cap = 1024) {
    platform::HttpsOptions o;
    o.ca_file = server_->ca_file();
    o.cap = cap;
    o.secs = 10;
    return o;
  }
  std::unique_ptr<test::HttpsServer> server_;
};

TEST_F(HttpRequestTest, HttpsChecksTheCertificateAndFollowsNoRedirect) {
  // The extra headers are passed as raw lines, each with its own line end.
  server_->serve_reply("/moved", "302 Found", "", "Location: /target\r\nRetry-After: 5\r\n");
  server_->serve("/target", "here");
  auto moved = platform::http_request({"GET", server_->base() + "/moved", {}, {}}, options());
  ASSERT_TRUE(moved.ok()) << moved.error();
  // The 302 is a normal result for the caller, and the hit count shows that the target was not
  // requested behind its back.
  EXPECT_EQ(moved->status, 302);
  EXPECT_EQ(server_->hits("/target"), 0);
  // Names are looked up in lower case although the server wrote "Location" and "Retry-After": the
  // request layer lowers them, so callers can compare without caring about capitals.
  auto has = [&](const std::string& name, const std::string& value) {
    for (const auto& [n, v] : moved->headers) {
      if (n == name && v == value) return true;
    }
    return false;
  };
  EXPECT_TRUE(has("location", "/target"));
  EXPECT_TRUE(has("retry-after", "5"));

  // The CA file named here does not exist. The request has to fail and may not fall back to going
  // out without the check.
  platform::HttpsOptions untrusted = options();
  untrusted.ca_file = dir_ / "missing-ca.pem";
  auto refused = platform::http_request({"GET", server_->base() + "/target", {}, {}}, untrusted);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), platform::kHttpOtherFailure);
}

// With a success status the caller needs the body, so one past the cap is an error. With a 500 the
// status already says enough: the call succeeds, the body is left empty and a flag tells why.
TEST_F(HttpRequestTest, BodiesPastTheCapFailUnlessTheStatusAlreadyDid) {
  server_->serve("/big", std::string(2000, 'x'));
  server_->serve_reply("/big-error", "500 Internal Server Error", std::string(2000, 'x'));
  auto big = platform::http_request({"GET", server_->base() + "/big", {}, {}}, options());
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error(), "응답이 너무 커요 (1024 바이트 넘음)");
  auto error = platform::http_request({"GET", server_->base() + "/big-error", {}, {}}, options());
  ASSERT_TRUE(error.ok()) << error.error();
  EXPECT_EQ(error->status, 500);
  EXPECT_TRUE(error->body_over_cap);
  EXPECT_EQ(error->body, "");
  // A cap of 0 means the body is not wanted: the same 2000 bytes that failed above are dropped and
  // the call succeeds.
  auto dropped = platform::http_request({"GET", server_->base() + "/big", {}, {}}, options(0));
  ASSERT_TRUE(dropped.ok()) << dropped.error();
  EXPECT_EQ(dropped->status, 200);
  EXPECT_EQ(dropped->body, "");
}

// The tests' mapping sends a name and port of the address to the local server instead.
TEST_F(HttpRequestTest, TheTestMappingReachesTheLocalServerUnderTheAddressName) {
  server_->serve("/mapped", "ok");
  platform::HttpsOptions mapped = options();
  mapped.connect_to.push_back({"127.0.0.1", 443, std::stoi(server_->base().substr(18))});
  auto reply = platform::http_request({"GET", "https://127.0.0.1/mapped", {}, {}}, mapped);
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body, "ok");
  // A method the request layer does not know is an error and is not passed on as it is.
  auto unknown_method = platform::http_request({"PATCH", server_->base() + "/mapped", {}, {}}, options());
  EXPECT_FALSE(unknown_method.ok());
}

}  // namespace
}  // namespace tv::remote

namespace tv::remote {
namespace {

// The tests' relay itself: the rules the phone and team tests lean on.
TEST(LocalRelay, AnswersByTheRulesOfTheRelay) {
  LocalRelay relay;
  const std::string room = relay.base() + "/v1/rooms/" + kRoom;
  const std::string member = room + "/members/" + kPc;
  const platform::HttpHeaders token{{"x-room-token", kToken}};
  platform::HttpHeaders json_token = token;
  json_token.emplace_back("content-type", "application/json");
  // A body with one-letter values has 21 bytes and passes this limit; the one with 40 letters in
  // its blob has 60 and gets the 413.
  relay.set_put_limit(40);
  struct Case {
    platform::HttpRequest request;
    long status;
    std::string body;
  };
  // The order matters, as all the cases run against one relay. The first two need a room that does
  // not exist yet, and the put answered 204 creates it under kToken, which the 403 for another
  // token relies on. Deleting a member that was never stored still gives 204.
  const Case cases[] = {
      {{"GET", room + "?since=-1", token, {}}, 404, R"({"error":"no room"})"},
      {{"DELETE", member, token, {}}, 404, R"({"error":"no room"})"},
      {{"PUT", member, {{"content-type", "application/json"}}, R"({"iv":"a","blob":"b"})"}, 401, R"({"error":"no token"})"},
      {{"PUT", member, json_token, R"({"iv":"a"})"}, 400, R"({"error":"bad body"})"},
      {{"PUT", member, json_token, R"({"iv":"a","blob":1})"}, 400, R"({"error":"bad body"})"},
      {{"PUT", member, json_token, R"({"iv":"a","blob":")" + std::string(40, 'b') + "\"}"}, 413, R"({"error":"too large"})"},
      {{"PUT", room, json_token, R"({"iv":"a","blob":"b"})"}, 405, R"({"error":"method"})"},
      {{"GET", relay.base() + "/v1/rooms/" + kRoom.substr(1), token, {}}, 400, R"({"error":"bad path"})"},
      {{"GET", relay.base() + "/v2/rooms/" + kRoom, token, {}}, 404, R"({"error":"not found"})"},
      {{"PUT", member, json_token, R"({"iv":"a","blob":"b"})"}, 204, ""},
      {{"PUT", room + "/members/" + kPhone, {{"x-room-token", std::string(32, 'f')}, {"content-type", "application/json"}},
        R"({"iv":"a","blob":"b"})"},
       403, R"({"error":"bad token"})"},
      {{"DELETE", room + "/members/" + kPhone, token, {}}, 204, ""},
  };
  platform::HttpsOptions options;
  options.cap = 4096;
  options.secs = 10;
  for (const Case& t : cases) {
    auto reply = platform::http_request(t.request, options);
    ASSERT_TRUE(reply.ok()) << t.request.method << " " << t.request.url << ": " << reply.error();
    EXPECT_EQ(reply->status, t.status) << t.request.method << " " << t.request.url;
    EXPECT_EQ(reply->body, t.body) << t.request.method << " " << t.request.url;
  }
  auto version = relay.version(kRoom);
  ASSERT_TRUE(version.has_value());
  // A version equal to the room's own is answered 304.
  auto same = platform::http_request({"GET", room + "?since=" + std::to_string(*version), token, {}}, options);
  ASSERT_TRUE(same.ok());
  EXPECT_EQ(same->status, 304);
  // A "since" that is no number counts as no known version, so the whole listing comes back and
  // not an error.
  auto garbled = platform::http_request({"GET", room + "?since=x", token, {}}, options);
  ASSERT_TRUE(garbled.ok());
  EXPECT_EQ(garbled->status, 200);

  // With this switch on, a room goes away together with its last entry. kPc is the only one here,
  // as the put for kPhone was refused, so the next read finds no room.
  relay.set_drop_emptied_rooms(true);
  ASSERT_TRUE(relay_delete_member(relay.base(), kRoom, kToken, kPc).ok());
  auto gone = relay_get_room(relay.base(), kRoom, kToken, -1);
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(relay_refusal_status(gone.error()), 404);
}

// The helpers change what the relay has stored directly, behind the client's back, so that other
// tests can play a relay that copies, replays or alters entries.
TEST(LocalRelay, SurgeryChangesEntriesAsTheTrustTestsNeed) {
  LocalRelay relay;
  const Bytes key(32, 4);
  auto sealed = relay_seal(key, "snapshot");
  ASSERT_TRUE(sealed.ok());
  ASSERT_TRUE(relay_put_member(relay.base(), kRoom, kToken, kPc, sealed->iv, sealed->blob).ok());
  auto first = relay_get_room(relay.base(), kRoom, kToken, -1);
  ASSERT_TRUE(first.ok());

  ASSERT_TRUE(relay.copy_entry(kRoom, kPc, kPhone));
  relay.put_entry(kRoom, test::RelayEntry{kPc, sealed->iv, sealed->blob, 5});
  // Asks with the version from before the changes: they must have moved the room's version on, or
  // a client would be told that nothing is new.
  auto changed = relay_get_room(relay.base(), kRoom, kToken, static_cast<std::int64_t>(first->list.version));
  ASSERT_TRUE(changed.ok());
  ASSERT_FALSE(changed->unchanged);
  ASSERT_EQ(changed->list.members.size(), 2u);
  EXPECT_EQ(changed->list.members[0].at, 5u);  // an old entry put back keeps its place
  EXPECT_EQ(changed->list.members[1].member, kPhone);
  EXPECT_EQ(changed->list.members[1].blob, sealed->blob);

  // The changed blob still decodes as base64, so it is the opening itself that fails, with the
  // same text as for a wrong key.
  ASSERT_TRUE(relay.flip_blob_byte(kRoom, kPhone));
  auto flipped = relay.entry(kRoom, kPhone);
  ASSERT_TRUE(flipped.has_value());
  auto opened = relay_open(key, flipped->iv, flipped->blob);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error(), "열쇠가 맞지 않아요");
  // Only the client's own calls are counted, one put and two reads; the direct changes leave no
  // trace in the counts.
  EXPECT_EQ(relay.count("PUT"), 1);
  EXPECT_EQ(relay.count("GET"), 2);
}

}  // namespace
}  // namespace tv::remote
