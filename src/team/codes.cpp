/*
 * Makes and reads team codes, checks relay addresses and builds a PC's first team settings. A code
 * is the prefix plus 48 encoded bytes, which decoding splits into a 16-byte room id and a 32-byte
 * secret. Reading tolerates text around the code and white space within it, then insists on the
 * exact length. Relay addresses are trimmed first and judged by scheme and host, and the cleaned
 * form is what callers get back.
 */
#include "team/codes.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <vector>

#include "core/ids.h"
#include "core/utf8.h"
#include "platform/platform.h"

namespace tv::team {
namespace {

constexpr std::string_view kNoCode =
    "초대 코드를 찾지 못했어요 — 팀원에게 받은 초대 안내문(또는 코드)을 그대로 붙여 넣어 주세요";
constexpr std::string_view kBrokenCode = "초대 코드가 깨졌어요";
constexpr std::string_view kCodeLength = "초대 코드 길이가 맞지 않아요";
constexpr std::string_view kBadRelay = "중계 서버 주소는 https:// 로 시작해야 해요";
// 48 bytes fill exactly 64 base64 characters, so a code needs no padding. The room id and the
// secret must add up to this size.
constexpr std::size_t kCodeBytes = 48;
constexpr std::size_t kRoomIdBytes = 16;
constexpr std::size_t kSeedBytes = 32;
constexpr std::size_t kShortestRelay = 7;

// One UTF-8 sequence, its shape checked only; a broken one reads as U+FFFD of one byte.
Utf8Char next_code_point(std::string_view text, std::size_t pos) {
  Utf8Char c = decode_utf8(text, pos, Utf8Check::shape);
  // A size of one byte keeps the collecting loop moving past broken input.
  return c.valid ? c : Utf8Char{0xFFFD, 1, false};
}

// The base64 characters after the prefix, white space skipped.
std::string collect_code_chars(std::string_view text) {
  // "ab c" and a line break before "d." give "abcd"; the full stop ends the code.
  std::string kept;
  for (std::size_t pos = 0; pos < text.size();) {
    Utf8Char cp = next_code_point(text, pos);
    if (is_id_char(cp.code)) {
      kept += static_cast<char>(cp.code);
    } else if (!is_white_space(cp.code)) {
      break;
    }
    pos += cp.size;
  }
  return kept;
}

// The host of the address's authority, without a port of digits.
std::string_view relay_host(std::string_view candidate) {
  std::size_t scheme = candidate.find("://");
  if (scheme == std::string_view::npos) return {};
  std::string_view rest = candidate.substr(scheme + 3);
  rest = rest.substr(0, rest.find("://"));
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  std::size_t colon = authority.rfind(':');
  if (colon == std::string_view::npos) return authority;
  std::string_view port = authority.substr(colon + 1);
  // "h:8443/x" gives "h". In "localhost:80@h" the text after the last colon is not all digits, so
  // the authority stays whole and fails the exact comparison with "localhost".
  bool digits = port.find_first_not_of("0123456789") == std::string_view::npos;
  return digits ? authority.substr(0, colon) : authority;
}

}  // namespace

std::string new_team_code() {
  std::array<unsigned char, kCodeBytes> bytes{};
  platform::secure_random(bytes.data(), bytes.size());
  return std::string(kTeamCodePrefix) + base64_url_nopad(bytes);
}

Result<TeamRoom> decode_team_code(std::string_view text) {
  std::size_t start = text.find(kTeamCodePrefix);
  if (start == std::string_view::npos) return fail(std::string(kNoCode));
  std::string chars = collect_code_chars(text.substr(start + kTeamCodePrefix.size()));
  auto bytes = base64_url_decode(chars);
  if (!bytes) return fail(std::string(kBrokenCode));
  // A shortened code can still decode: 60 characters give 45 bytes and are refused here. The fixed
  // offsets below rely on this check.
  if (bytes->size() != kCodeBytes) return fail(std::string(kCodeLength));
  TeamRoom room;
  // Rebuilt from the collected characters, so line breaks from pasting do not make two forms of
  // one code.
  room.code = std::string(kTeamCodePrefix) + chars;
  auto raw = reinterpret_cast<const unsigned char*>(bytes->data());
  room.roomId = hex_lower(std::span<const unsigned char>(raw, kRoomIdBytes));
  // Bytes 16 to 47 fill the 32-byte secret exactly.
  std::copy(bytes->begin() + kRoomIdBytes, bytes->end(), room.secret.begin());
  return room;
}

Result<std::string> check_relay_url(std::string_view text) {
  std::string_view candidate = trim_white_space(text);
  while (!candidate.empty() && candidate.back() == '/') candidate.remove_suffix(1);
  std::string_view host = relay_host(candidate);
  bool accepted = false;
  if (candidate.size() < kShortestRelay) {
    accepted = false;
  } else if (candidate.starts_with("http://")) {
    // The port is already removed from host, so any port on this PC is accepted.
    accepted = host == "127.0.0.1" || host == "localhost";
  } else if (candidate.starts_with("https://")) {
    accepted = !host.empty();
  }
  if (!accepted) return fail(std::string(kBadRelay));
  // The HTTP client sends plain http only to the loopback address itself.
  if (candidate.starts_with("http://") && host == "localhost") {
    // Only the scheme and host are replaced; a port and path such as ":8080/a" stay.
    return "http://127.0.0.1" + std::string(candidate.substr(std::string_view("http://localhost").size()));
  }
  return std::string(candidate);
}

Result<std::string> check_team_relay_url(std::string relay) { return check_relay_url(relay); }

TeamCfg new_team_cfg(std::string relay, std::string code, std::string display_name) {
  std::array<unsigned char, kSeedBytes> seed{};
  platform::secure_random(seed.data(), seed.size());
  TeamCfg cfg;
  cfg.relay = std::move(relay);
  cfg.code = std::move(code);
  cfg.displayName = std::move(display_name);
  // The id and seed are new on each call, so calling again for the same room makes a different
  // member.
  cfg.memberId = random_code();
  cfg.signSeed = base64_std(seed);
  return cfg;
}

}  // namespace tv::team
