/*
 * Pins how team codes, relay addresses and a new team's settings are made and read. A fresh code
 * goes through decode_team_code, alone or inside pasted text, and must come back unchanged with
 * its room id. Codes and identities are drawn at random, so the tests check lengths, alphabets and
 * round trips instead of fixed values. Refusals are compared with the full Korean texts, so a
 * change of wording has to be made here too.
 */
#include "team/codes.h"

#include <gtest/gtest.h>

#include "core/ids.h"

#include <string>
#include <vector>

namespace tv::team {
namespace {

// Meant for text without the HM1. marker; a marker with a bad body gets one of the other texts.
const std::string kNoCode =
    "초대 코드를 찾지 못했어요 — 팀원에게 받은 초대 안내문(또는 코드)을 그대로 붙여 넣어 주세요";
const std::string kBadRelay = "중계 서버 주소는 https:// 로 시작해야 해요";

TEST(TeamCodes, NewCodeReadsBackToRoomAndSecret) {
  std::string code = new_team_code();
  // Four characters of marker and 64 of base64url, which carry 64 * 6 / 8 = 48 bytes.
  ASSERT_EQ(code.size(), 68u);
  EXPECT_TRUE(code.starts_with("HM1."));
  auto room = decode_team_code(code);
  ASSERT_TRUE(room.ok()) << room.error();
  EXPECT_EQ(room->code, code);
  EXPECT_EQ(room->roomId.size(), 32u);
  EXPECT_EQ(room->roomId.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(new_team_code(), code);
}

TEST(TeamCodes, FindsTheCodeInPastedTextAndGivesItAlone) {
  std::string code = new_team_code();
  std::string body = code.substr(4);
  // A line break and two spaces split the body after 30 characters; the reader has to join the two
  // pieces.
  std::string pasted = "팀에 들어와요!\n초대 코드: HM1." + body.substr(0, 30) + "\n  " + body.substr(30) +
                       "\u3000" + " 끝.";
  auto room = decode_team_code(pasted);
  ASSERT_TRUE(room.ok()) << room.error();
  EXPECT_EQ(room->code, code);
  // The full stop is not a base64url character, so it ends the code.
  auto stopped = decode_team_code("코드는 " + code + ". 감사합니다");
  ASSERT_TRUE(stopped.ok()) << stopped.error();
  EXPECT_EQ(stopped->code, code);
}

TEST(TeamCodes, RefusesWithTheReadersTexts) {
  std::string good = new_team_code();
  struct Case {
    std::string text;
    std::string error;
  };
  // Encoding is judged before length: 62 characters and a B hold 47 bytes and two stray bits, 01,
  // and count as broken although 47 is a wrong length too. The remaining bodies decode cleanly to
  // 45, 51, 0, 47 and 49 bytes instead of 48.
  std::vector<Case> cases{
      {"", kNoCode},
      {"hm1." + good.substr(4), kNoCode},
      {"HM1." + good.substr(4, 61), "초대 코드가 깨졌어요"},  // 61 characters: no whole byte count
      {good.substr(0, 66) + "B", "초대 코드가 깨졌어요"},    // 63 characters whose last has stray low bits
      {good.substr(0, 64), "초대 코드 길이가 맞지 않아요"},
      {good + "AAAA", "초대 코드 길이가 맞지 않아요"},
      {"HM1.", "초대 코드 길이가 맞지 않아요"},
      {"HM1." + base64_url_nopad(std::vector<unsigned char>(47, 7)), "초대 코드 길이가 맞지 않아요"},
      {"HM1." + base64_url_nopad(std::vector<unsigned char>(49, 7)), "초대 코드 길이가 맞지 않아요"},
  };
  for (const Case& c : cases) {
    auto room = decode_team_code(c.text);
    ASSERT_FALSE(room.ok()) << c.text;
    EXPECT_EQ(room.error(), c.error) << c.text;
  }
}

TEST(TeamCodes, RelayAddressIsCleanedOrRefused) {
  struct Case {
    std::string text;
    std::string cleaned;  // empty: refused
  };
  std::vector<Case> cases{
      {"  https://relay.example.com///  ", "https://relay.example.com"},
      {"https://relay.example.com:8443/base/", "https://relay.example.com:8443/base"},
      {"http://localhost", "http://127.0.0.1"},
      {"http://127.0.0.1:8787/r", "http://127.0.0.1:8787/r"},
      {"https://a", "https://a"},
      {"\thttp://localhost:8080/relay/\n", "http://127.0.0.1:8080/relay"},
      {"http://127.0.0.1:", "http://127.0.0.1:"},
      {"Http://localhost", ""},
      {"http://LOCALHOST", ""},
      {"http://192.168.0.2", ""},
      {"http://localhost.example.com", ""},
      {"http://127.0.0.1:ab", ""},
      {"HTTPS://relay.example.com", ""},
      {"https://", ""},
      {"https:///path", ""},
      {"https://:443", ""},
      {"relay.example.com", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    auto checked = check_relay_url(c.text);
    if (c.cleaned.empty()) {
      ASSERT_FALSE(checked.ok()) << c.text;
      EXPECT_EQ(checked.error(), kBadRelay);
    } else {
      ASSERT_TRUE(checked.ok()) << c.text;
      EXPECT_EQ(*checked, c.cleaned);
    }
    // Both checks must accept and refuse the same texts; the second one's cleaned value is not
    // compared.
    auto handed_over = check_team_relay_url(c.text);
    EXPECT_EQ(handed_over.ok(), checked.ok()) << c.text;
  }
}

TEST(TeamCodes, NewTeamCfgKeepsTheTextsAndDrawsAnIdentity) {
  // The code is not a valid one and the name has outer spaces: both are stored as given, without
  // checking or trimming.
  TeamCfg cfg = new_team_cfg("https://r.example", "HM1.x", "  a very long display name of more than thirty  ");
  EXPECT_EQ(cfg.relay, "https://r.example");
  EXPECT_EQ(cfg.code, "HM1.x");
  EXPECT_EQ(cfg.displayName, "  a very long display name of more than thirty  ");
  EXPECT_FALSE(cfg.shareFolders);
  EXPECT_EQ(cfg.memberId.size(), 24u);
  EXPECT_EQ(cfg.memberId.find_first_not_of("0123456789abcdef"), std::string::npos);
  // 44 base64 characters with a single = at the end stand for 32 bytes.
  ASSERT_EQ(cfg.signSeed.size(), 44u);
  EXPECT_EQ(cfg.signSeed.back(), '=');
  EXPECT_NE(cfg.signSeed[42], '=');
  EXPECT_TRUE(cfg.pins.empty() && cfg.approvers.empty() && cfg.talkers.empty());
  EXPECT_NE(new_team_cfg("", "", "").memberId, cfg.memberId);
}

}  // namespace
}  // namespace tv::team
