#pragma once
// Team codes, the relay address a user types, and the first team settings of a PC.
#include <array>
#include <string>
#include <string_view>

#include "core/config.h"
#include "platform/result.h"

namespace tv::team {

inline constexpr std::string_view kTeamCodePrefix = "HM1.";

// What a team code carries, read out of a pasted text.
struct TeamRoom {
  std::string code;    // the code alone: "HM1." and its base64 characters, white space removed
  std::string roomId;  // the first 16 bytes as 32 lower-case hexadecimal digits
  std::array<unsigned char, 32> secret{};
};

// "HM1." followed by the URL-safe base64 (no padding) of 48 random bytes.
std::string new_team_code();
// Finds the first "HM1." in the text; white space inside the code is skipped, the first other
// character that is no base64 character ends it.
Result<TeamRoom> decode_team_code(std::string_view text);
// The trimmed address without trailing "/"; https with a host, or http to this PC only.
Result<std::string> check_relay_url(std::string_view text);
// The same for a caller that hands over its own copy of the text.
Result<std::string> check_team_relay_url(std::string relay);
// A new member id and signing seed for the room; the texts are stored as given.
TeamCfg new_team_cfg(std::string relay, std::string code, std::string display_name);

}  // namespace tv::team
