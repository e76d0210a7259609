// Pairing a phone: the pairing code, the link and its QR code, and the four phone commands as
// the page calls them, against the local relay where the unpairing deletes this PC's entry.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/dispatch.h"
#include "appctx/app.h"
#include "core/ids.h"
#include "core/relay.h"
#include "platform/platform.h"
#include "remote/pairing.h"
#include "remote/qr.h"
#include "remote/relay.h"
#include "remote/seal.h"
#include "remote/webpush.h"
#include "support/app_fixture.h"
#include "support/child_process.h"
#include "support/eventually.h"
#include "support/local_relay.h"

namespace tv::test {
namespace {

using Json = nlohmann::ordered_json;
using remote::check_pairing_code;

// The status answer without a pairing, compared as text, so key order and spacing count as well.
// It shows approve as true and push as "away", the same values a new pairing starts with.
constexpr std::string_view kUnpairedJson =
    R"({"paired":false,"approve":true,"push":"away","phones":[],"subs":0,"error":null})";

// Builds a code from raw bytes: the prefix, then unpadded base64url. 48 bytes give 64 characters,
// 68 with the prefix. The span only views the bytes, so they have to outlive this expression,
// which a temporary argument does.
std::string code_of(std::string_view bytes) {
  return "TP1." + base64_url_nopad(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
}

// Byte i has the value i, so a decoded value tells which position it came from.
std::string counting_bytes(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(static_cast<char>(i));
  return out;
}

TEST(PairingCode, ReadsTheRoomAndSecretOfAGoodCode) {
  const std::string code = code_of(counting_bytes(48));
  ASSERT_EQ(code.size(), 68u);
  // Blanks, tabs and line ends around a code are dropped, as they easily come along when a code is
  // pasted.
  for (const std::string& text : {code, "  " + code + "\n", "\t" + code + "\r\n "}) {
    auto room = check_pairing_code(text);
    ASSERT_TRUE(room.ok()) << text;
    // The room is the first 16 bytes, 0 to 15, as 32 lower-case hex digits.
    EXPECT_EQ(room->room, "000102030405060708090a0b0c0d0e0f");
    ASSERT_EQ(room->secret.size(), 32u);
    // The secret starts right behind the room: bytes 16 to 47, 32 in all.
    EXPECT_EQ(room->secret.front(), 16);
    EXPECT_EQ(room->secret.back(), 47);
  }
}

TEST(PairingCode, RefusesWhatIsNotAGoodCode) {
  std::string stray = code_of(counting_bytes(47));  // 47 bytes: the last character has leftover bits
  // 47 bytes are 376 bits, but 63 characters carry 378, so the last one has two spare bits, both
  // zero in a proper code. The next character of the alphabet sets the lowest of them: here '4'
  // (56) becomes '5' (57).
  stray.back() = stray.back() == 'A' ? 'B' : static_cast<char>(stray.back() + 1);
  const std::string good = code_of(counting_bytes(48));
  // The order of the checks shows in the errors: prefix first, then decoding, then length. The
  // stray code has the wrong length too, yet is reported as broken, and a bare "TP1." decodes to
  // zero bytes and so fails on length. Case matters in the prefix, '+' belongs to the other base64
  // alphabet, padding is refused, and a blank is forgiven only at the ends.
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {"", "폰 연결 코드가 아니에요"},
      {"tp1." + good.substr(4), "폰 연결 코드가 아니에요"},
      {"HM1." + good.substr(4), "폰 연결 코드가 아니에요"},
      {"TP1.", "폰 연결 코드 길이가 맞지 않아요"},
      {code_of(counting_bytes(47)), "폰 연결 코드 길이가 맞지 않아요"},
      {code_of(counting_bytes(49)), "폰 연결 코드 길이가 맞지 않아요"},
      {"TP1.+" + good.substr(5), "폰 연결 코드가 깨졌어요"},
      {good + "=", "폰 연결 코드가 깨졌어요"},
      {good.substr(0, 20) + " " + good.substr(20), "폰 연결 코드가 깨졌어요"},
      {stray, "폰 연결 코드가 깨졌어요"},
  };
  for (const auto& c : cases) {
    auto room = check_pairing_code(c.text);
    ASSERT_FALSE(room.ok()) << c.text;
    EXPECT_EQ(room.error(), c.error) << c.text;
  }
}

TEST(PairingLink, CarriesRelayAndCodeInTheFragment) {
  std::string link = remote::pairing_link("https://page.example", "https://relay.example/r", "TP1.abc");
  const std::string head = "https://page.example/m/#";
  ASSERT_TRUE(link.starts_with(head));
  auto payload = base64_url_decode(link.substr(head.size()));
  ASSERT_TRUE(payload.has_value());
  // Compared as text, so the order v, r, c is fixed. Browsers don't send a fragment to the server,
  // which keeps the code out of the page request.
  EXPECT_EQ(*payload, R"({"v":1,"r":"https://relay.example/r","c":"TP1.abc"})");
}

// The dark modules of a QR picture, read back from its one path of u x u squares.
struct QrPicture {
  int side = 0;  // pixels
  // Edge of one module in pixels, taken from the path itself and not worked out from the side.
  int unit = 0;
  std::set<std::pair<int, int>> dark;  // module (x, y), without the quiet zone
};

// Takes the first width in the text as the side, so the svg element's own width has to come before
// the background's. It expects a picture that has both a width and a path.
QrPicture read_picture(const std::string& svg) {
  QrPicture out;
  std::size_t w = svg.find("width=\"");
  out.side = std::stoi(svg.substr(w + 7));
  // The leading blank keeps the search from stopping at an attribute whose name merely ends in d.
  std::size_t d = svg.find(" d=\"");
  std::istringstream path(svg.substr(d + 4, svg.find('"', d + 4) - d - 4));
  char m = 0;
  int x = 0;
  int y = 0;
  char h = 0;
  // Reads the head of one square, such as "M24 24h6", and leaves the rest to the inner loop. At
  // the end of the path the first read fails and the others do nothing, so unit keeps the value of
  // the last square.
  while (path >> m >> x >> y >> h >> out.unit) {
    std::string rest;  // "v{u}h-{u}z"
    char c = 0;
    while (path.get(c) && c != 'z') rest.push_back(c);
    EXPECT_EQ(rest, "v" + std::to_string(out.unit) + "h-" + std::to_string(out.unit));
    // Takes off the quiet zone of four modules: with 6 pixels a module, the first one starts at
    // pixel 24, and 24 / 6 - 4 is 0.
    out.dark.insert({x / out.unit - 4, y / out.unit - 4});
  }
  return out;
}

TEST(PairingQr, IsAnSvgOfTheSizeRule) {
  // The side is the modules plus four quiet ones at both ends, times the unit: (41 + 8) * 6 = 294
  // and (57 + 8) * 4 = 260. The longer text needs more modules and gets a smaller unit.
  const struct {
    std::size_t bytes;  // lower-case letters: byte mode
    int modules;
    int side;
    int unit;
  } cases[] = {{120, 41, 294, 6}, {250, 57, 260, 4}};
  for (const auto& c : cases) {
    auto svg = remote::qr_svg(std::string(c.bytes, 'q'));
    ASSERT_TRUE(svg.ok());
    const std::string side = std::to_string(c.side);
    EXPECT_TRUE(svg->starts_with(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"));
    EXPECT_NE(svg->find(R"(<svg xmlns="http://www.w3.org/2000/svg" version="1.1" width=")" + side + R"(" height=")" + side +
                        R"(" viewBox="0 0 )" + side + " " + side + R"(" shape-rendering="crispEdges">)"),
              std::string::npos);
    // The white square has to cover the whole side and come before the dark path, because SVG
    // paints in document order and would otherwise hide the modules.
    EXPECT_NE(svg->find(R"(width=")" + side + R"(" height=")" + side + R"(" fill="#ffffff"/><path fill="#1d140e" d="M)"),
              std::string::npos);
    QrPicture picture = read_picture(*svg);
    EXPECT_EQ(picture.side, c.side);
    EXPECT_EQ(picture.unit, c.unit);
    // The finder's corners: top left, top right and bottom left are dark.
    EXPECT_TRUE(picture.dark.contains({0, 0}));
    EXPECT_TRUE(picture.dark.contains({c.modules - 1, 0}));
    EXPECT_TRUE(picture.dark.contains({0, c.modules - 1}));
    // One module past the right edge has to be light, so the symbol is no wider than expected.
    EXPECT_FALSE(picture.dark.contains({c.modules, 0}));
  }
}

// The two format bits beside the top-left finder tell the level: both dark only for level L.
// A generator left to its default raises a short text's level to H.
TEST(PairingQr, KeepsLevelLowForShortTexts) {
  auto svg = remote::qr_svg("https://tollvane.app/m/#x");
  ASSERT_TRUE(svg.ok());
  QrPicture picture = read_picture(*svg);
  // Level L is coded 01, and the fixed format mask begins with 10, which gives 11: two dark
  // modules. M would give 10, Q 01 and H 00, so only L passes both checks.
  EXPECT_TRUE(picture.dark.contains({0, 8}));
  EXPECT_TRUE(picture.dark.contains({1, 8}));
}

TEST(PairingQr, TooLongATextIsTheGeneratorsError) {
  // Even the largest QR code at level L holds 2953 bytes, so 3000 can't fit. The failure has to
  // come back as an error with the app's own words in front.
  auto svg = remote::qr_svg(std::string(3000, 'q'));
  ASSERT_FALSE(svg.ok());
  EXPECT_TRUE(svg.error().starts_with("QR 코드를 만들지 못했어요 — ")) << svg.error();
}

TEST(PairingRelay, IsTheTeamsWithoutTrailingSlashesElseTheDefault) {
  Config config;
  EXPECT_EQ(remote::pairing_relay(config), kDefaultRelay);
  // A team whose relay has not been set counts the same as no team.
  config.team = TeamCfg{};
  EXPECT_EQ(remote::pairing_relay(config), kDefaultRelay);
  config.team->relay = "http://127.0.0.1:9/rooms//";
  EXPECT_EQ(remote::pairing_relay(config), "http://127.0.0.1:9/rooms");
}

// The commands as the page calls them. The phone worker's rounds are held off while a test runs
// (it would publish statuses of its own in between); the team's relay is a closed loopback port
// unless a test gives its own, so nothing leaves the machine.
class PhoneCommandsTest : public AppTest {
 protected:
  // The base has to set up first, since the lock lives in the phone state of the app it makes.
  void SetUp() override {
    AppTest::SetUp();
    rounds_ = std::unique_lock(remote::phone_state(app()).round);
  }

  // Lets the round lock go before the app is torn down, because a mutex must not be destroyed
  // while it is held. Some tests have unlocked it already, and unlocking a lock that isn't owned
  // would throw.
  void TearDown() override {
    if (rounds_.owns_lock()) rounds_.unlock();
    AppTest::TearDown();
  }

  void prepare(Config& config) override {
    config.team = TeamCfg{};
    config.team->relay = team_relay();
  }
  // The trailing slashes are there on purpose: a stored pairing has to show the address without
  // them.
  virtual std::string team_relay() { return "http://127.0.0.1:9/rooms//"; }

  // Runs a command and blocks until its answer comes. The callback holds the promise by reference,
  // so this function must not return earlier, and a command has to answer exactly once: without an
  // answer the test hangs, and a second one would make set_value throw.
  app::Answer call(std::string name, Json args = Json::object()) {
    std::promise<app::Answer> answered;
    app::CommandCall c{std::move(name), std::move(args), false, [&](app::Answer a) { answered.set_value(std::move(a)); }};
    EXPECT_TRUE(app::dispatch_command(app(), std::move(c)));
    return answered.get_future().get();
  }

  // Reads the config afresh from disk, to be held against the one in memory. ASSERT can't be used
  // in a function that returns a value, so a failure is recorded and an empty Config handed back.
  Config saved() {
    auto text = platform::read_file_if_exists(data_dir() / "config.json");
    EXPECT_TRUE(text.ok() && text->has_value());
    auto parsed = parse_config(text.ok() && text->has_value() ? **text : "");
    EXPECT_TRUE(parsed.ok());
    return parsed.ok() ? parsed->config : Config{};
  }

  // The payloads of the phone event so far, oldest first, with the events of other names left out.
  std::vector<std::string> phone_events() {
    std::vector<std::string> out;
    for (const auto& e : shell().record().events) {
      if (e.event == "quarn://phone") out.push_back(e.payload);
    }
    return out;
  }

  // Pairs and gives back the link and the picture, or an empty object when the command failed.
  Json pair() {
    app::Answer a = call("phone_pair");
    EXPECT_TRUE(a.ok) << a.text;
    return a.ok ? Json::parse(a.text) : Json::object();
  }

  // Held from SetUp on. A test that wants the worker to go on has to unlock it itself.
  std::unique_lock<std::mutex> rounds_;
};

TEST_F(PhoneCommandsTest, PairingMakesAndSavesANewPairing) {
  const std::uint64_t before = platform::now_ms();
  Json shown = pair();
  ASSERT_EQ(shown.size(), 2u);
  // The JSON type keeps the order of the keys, so this checks that the link is written first.
  ASSERT_EQ(shown.begin().key(), "link");
  std::optional<PhoneCfg> phone = saved().phone;
  ASSERT_TRUE(phone.has_value());
  // Disk and memory have to hold the same pairing, field for field.
  EXPECT_EQ(phone, core().config.lock()->phone);

  EXPECT_EQ(phone->code.size(), 68u);
  EXPECT_TRUE(check_pairing_code(phone->code).ok());
  EXPECT_EQ(phone->relay, "http://127.0.0.1:9/rooms");
  EXPECT_TRUE(phone->approve);
  EXPECT_EQ(phone->push, "away");
  EXPECT_EQ(phone->member.size(), 24u);
  EXPECT_GE(phone->created, before);
  EXPECT_LE(phone->created, platform::now_ms());
  // 32 bytes are 43 characters in unpadded base64url, the size of a P-256 private key. The next
  // check derives the public key from it, so the value has to be a usable key and not just the
  // right length.
  ASSERT_EQ(phone->vapid.size(), 43u);
  EXPECT_TRUE(remote::vapid_public_key(phone->vapid).has_value());

  EXPECT_EQ(shown["link"], remote::pairing_link(remote::kPhonePageBase, phone->relay, phone->code));
  std::string link = shown["link"];
  auto payload = base64_url_decode(link.substr(link.find('#') + 1));
  ASSERT_TRUE(payload.has_value());
  EXPECT_EQ(Json::parse(*payload)["r"], "http://127.0.0.1:9/rooms");
  EXPECT_TRUE(shown["qr"].get<std::string>().starts_with("<?xml"));
}

TEST_F(PhoneCommandsTest, PairingAgainShowsTheStoredPairingWithoutSaving) {
  Json first = pair();
  // With the file gone, a save would have to create it again, so its absence afterwards proves
  // that nothing was written.
  fs::remove(data_dir() / "config.json");
  Json second = pair();
  EXPECT_EQ(first, second);
  EXPECT_FALSE(fs::exists(data_dir() / "config.json"));
}

TEST_F(PhoneCommandsTest, PairingWhoseSaveFailsIsTakenBack) {
  app::Answer a{};
  {
    // The code alone has 68 characters, so a config with a pairing can't fit under this limit and
    // the save has to fail. The block keeps the limit away from the checks that follow.
    FileSizeLimit no_room(8);
    a = call("phone_pair");
  }
  EXPECT_FALSE(a.ok);
  EXPECT_TRUE(a.text.starts_with("폰 연결 정보를 저장하지 못했어요")) << a.text;
  // The pairing has to leave the memory too, or it would work until a restart and then be gone.
  EXPECT_FALSE(core().config.lock()->phone.has_value());
  EXPECT_EQ(call("phone_status").text, kUnpairedJson);
}

TEST_F(PhoneCommandsTest, SettingsChangeOnlyWhatIsGivenAndKnown) {
  pair();
  // The steps build on each other, each starting from the settings the last one left. An unknown
  // push value, also one that differs only in case or a blank, is passed over without an error,
  // and null counts as not given.
  const struct {
    Json args;
    bool approve;
    std::string push;
  } steps[] = {
      {{{"push", "always"}}, true, "always"},
      {{{"push", "Away"}}, true, "always"},
      {{{"push", "away "}}, true, "always"},
      {{{"approve", false}}, false, "always"},
      {{{"approve", nullptr}, {"push", "off"}}, false, "off"},
      {{{"approve", true}, {"push", nullptr}}, true, "off"},
  };
  for (const auto& step : steps) {
    app::Answer a = call("phone_set", step.args);
    ASSERT_TRUE(a.ok) << a.text;
    Json status = Json::parse(a.text);
    EXPECT_EQ(status["approve"], step.approve) << step.args.dump();
    EXPECT_EQ(status["push"], step.push) << step.args.dump();
    EXPECT_EQ(saved().phone->approve, step.approve);
    EXPECT_EQ(saved().phone->push, step.push);
    // The page hears of the change by the event, which carries the very text of the answer.
    EXPECT_EQ(phone_events().back(), a.text);
  }
}

TEST_F(PhoneCommandsTest, SettingsOfTheWrongTypeChangeNothing) {
  pair();
  // The last case has a good approve beside a bad push. Since approve stays true, the arguments
  // are checked as a whole before one of them is applied.
  for (const Json& args : {Json{{"approve", "no"}}, Json{{"push", 1}}, Json{{"approve", false}, {"push", true}}}) {
    app::Answer a = call("phone_set", args);
    EXPECT_FALSE(a.ok) << args.dump();
    EXPECT_NE(a.text.find("phone_set"), std::string::npos) << a.text;
  }
  EXPECT_TRUE(core().config.lock()->phone->approve);
  // Pairing sends no event either, so the list is empty even after the successful pair above.
  EXPECT_TRUE(phone_events().empty());
}

TEST_F(PhoneCommandsTest, UnpairedAnswersAreTheSameEverywhere) {
  EXPECT_EQ(call("phone_status").text, kUnpairedJson);
  EXPECT_TRUE(phone_events().empty());
  EXPECT_EQ(call("phone_set", {{"approve", false}, {"push", "off"}}).text, kUnpairedJson);
  EXPECT_EQ(call("phone_unpair").text, kUnpairedJson);
  // Set and unpair send one event each, though both carry the same text. Asking for the status
  // sends none.
  EXPECT_EQ(phone_events(), (std::vector<std::string>{std::string(kUnpairedJson), std::string(kUnpairedJson)}));
  EXPECT_FALSE(core().config.lock()->phone.has_value());
}

TEST_F(PhoneCommandsTest, PublishedStatusIsSentOnlyWhenItChanges) {
  pair();
  remote::PhoneStatus status = remote::build_phone_status(app());
  status.phones = {{"폰", 1000, true}};
  status.subs = 1;
  remote::publish_phone_status(app(), status);
  remote::publish_phone_status(app(), status);
  status.phones[0].seen = 2000;
  remote::publish_phone_status(app(), status);
  // Three publishes make two events: the second equals the first and is dropped, while a new seen
  // time alone is enough to send again.
  ASSERT_EQ(phone_events().size(), 2u);
  EXPECT_EQ(phone_events()[1],
            R"({"paired":true,"approve":true,"push":"away","phones":[{"name":"폰","seen":2000,"push":true}],"subs":1,"error":null})");
  // The status command answers with what was published last, including the phones, which the
  // config doesn't hold.
  EXPECT_EQ(call("phone_status").text, phone_events()[1]);

  // Unpairing forgets the published status; the same status published again is sent again.
  call("phone_unpair");
  EXPECT_EQ(call("phone_status").text, kUnpairedJson);
  // Counted after the unpairing, which sends an event of its own.
  const std::size_t sent = phone_events().size();
  remote::publish_phone_status(app(), status);
  EXPECT_EQ(phone_events().size(), sent + 1);
}

// The same commands with a running relay in place of the closed port, so that the deletion can be
// watched.
class PhoneUnpairTest : public PhoneCommandsTest {
 protected:
  std::string team_relay() override { return relay_.base(); }

  // This PC's entry in the pairing room, put as a round of the worker puts it.
  void put_pc_entry(const PhoneCfg& phone, const remote::PairingRoom& room) {
    // The relay gets a token derived from the secret and a blob sealed with it, not the secret
    // itself. A failed ASSERT leaves only this helper, and the test goes on.
    auto token = remote::room_token(room.secret);
    ASSERT_TRUE(token.ok());
    auto sealed = remote::relay_seal(room.secret, R"({"v":1,"kind":"pc"})");
    ASSERT_TRUE(sealed.ok());
    Status put = remote::relay_put_member(phone.relay, room.room, *token, phone.member, sealed->iv, sealed->blob);
    ASSERT_TRUE(put.ok()) << put.error();
  }

  // Putting the entry goes through the same relay, so the requests are sorted by method.
  std::vector<RelayRequest> deletions() {
    std::vector<RelayRequest> out;
    for (auto& r : relay_.requests()) {
      if (r.method == "DELETE") out.push_back(std::move(r));
    }
    return out;
  }

  // Built with the fixture and so before SetUp, where prepare asks for its address. It goes only
  // after TearDown has ended the app.
  LocalRelay relay_;
};

TEST_F(PhoneUnpairTest, UnpairingForgetsThePairingAndDeletesThisPcsEntry) {
  pair();
  // A copy, because the command empties the config and the checks below still need the old room
  // and member.
  PhoneCfg phone = *core().config.lock()->phone;
  auto room = check_pairing_code(phone.code);
  ASSERT_TRUE(room.ok());
  put_pc_entry(phone, *room);

  app::Answer a = call("phone_unpair");
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(a.text, kUnpairedJson);
  EXPECT_EQ(phone_events().back(), kUnpairedJson);
  EXPECT_FALSE(saved().phone.has_value());

  // The command has answered while the lock was held, so the deletion runs behind it and can start
  // only now. That is why the entry is polled for.
  rounds_.unlock();
  ASSERT_TRUE(eventually([&] { return !relay_.entry(room->room, phone.member).has_value(); }));
  auto deleted = deletions();
  ASSERT_EQ(deleted.size(), 1u);
  EXPECT_NE(deleted[0].path.find(room->room), std::string::npos);
  EXPECT_TRUE(deleted[0].path.ends_with("/" + phone.member)) << deleted[0].path;
  auto token = remote::room_token(room->secret);
  ASSERT_TRUE(token.ok());
  // The deletion has to prove itself with the token of the old room, although the config no longer
  // knows the secret.
  EXPECT_EQ(deleted[0].headers["x-room-token"], *token);

  // A new pairing is a new room, key and member.
  rounds_.lock();
  // The lock is taken again first, so no round of the worker gets in between the new pairing and
  // the checks.
  pair();
  PhoneCfg again = *core().config.lock()->phone;
  EXPECT_NE(again.code, phone.code);
  EXPECT_NE(again.member, phone.member);
  EXPECT_NE(again.vapid, phone.vapid);
}

// A round that began with the old pairing may still publish this PC's entry after the command
// has answered; the deletion waits for that round, so nothing is left in the old room.
TEST_F(PhoneUnpairTest, DeletionWaitsForTheRunningRound) {
  pair();
  PhoneCfg phone = *core().config.lock()->phone;
  auto room = check_pairing_code(phone.code);
  ASSERT_TRUE(room.ok());
  // The fixture holds the round lock: a round is running.
  EXPECT_EQ(call("phone_unpair").text, kUnpairedJson);
  put_pc_entry(phone, *room);  // the late publish of the running round
  rounds_.unlock();
  // Had the deletion run before the late put, its request would be counted here all the same, but
  // the next check would still find the entry.
  ASSERT_TRUE(eventually([&] { return deletions().size() == 1; }));
  EXPECT_FALSE(relay_.entry(room->room, phone.member).has_value());
}

TEST_F(PhoneUnpairTest, UnpairingWhoseSaveFailsSaysSo) {
  pair();
  app::Answer a{};
  {
    // Unlike a failed pairing, a failed unpairing is not taken back: memory drops the pairing and
    // only the file keeps it.
    FileSizeLimit no_room(8);
    a = call("phone_unpair");
  }
  EXPECT_FALSE(a.ok);
  EXPECT_TRUE(a.text.starts_with("폰 연결은 끊었지만 설정을 저장하지 못했어요")) << a.text;
  // Cut off at once all the same: the phone has no say from now on.
  EXPECT_FALSE(core().config.lock()->phone.has_value());
  EXPECT_EQ(phone_events().back(), kUnpairedJson);
  // The old file has to survive the failed save whole and readable, with the pairing still in it.
  EXPECT_TRUE(saved().phone.has_value());
}

// The picture decodes, with programs of their own, back to the pairing link.
TEST_F(PhoneCommandsTest, QrCodeDecodesToTheLink) {
  // A missing program fails the test instead of skipping it, so the check can't drop out
  // unnoticed.
  for (const char* tool : {"rsvg-convert", "zbarimg"}) {
    ASSERT_EQ(std::system((std::string("command -v ") + tool + " >/dev/null").c_str()), 0) << tool << " is missing";
  }
  Json shown = pair();
  const fs::path svg = dir_ / "qr.svg";
  const fs::path png = dir_ / "qr.png";
  const fs::path out = dir_ / "qr.txt";
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // converter opens it.
  std::ofstream(svg) << shown["qr"].get<std::string>();
  // The decoder runs only when the drawing succeeded. With --raw it prints the bare content
  // without the type of code in front, and the line end it adds is stripped below.
  const std::string command = "rsvg-convert -o '" + png.string() + "' '" + svg.string() + "' && zbarimg -q --raw '" +
                              png.string() + "' > '" + out.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ifstream read(out);
  std::string decoded((std::istreambuf_iterator<char>(read)), std::istreambuf_iterator<char>());
  while (!decoded.empty() && (decoded.back() == '\n' || decoded.back() == '\r')) decoded.pop_back();
  EXPECT_EQ(decoded, shown["link"].get<std::string>());
}

}  // namespace
}  // namespace tv::test
