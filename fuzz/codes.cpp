// What a user pastes or a peer sends to join: a team code, a phone pairing code and a relay
// address.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "remote/pairing.h"
#include "team/codes.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = tv::fuzz::as_text(data, size);
  if (auto room = tv::team::decode_team_code(text)) {
    // A code read once reads again to the same room.
    auto again = tv::team::decode_team_code(room->code);
    if (!again || again->roomId != room->roomId) std::abort();
  }
  (void)tv::remote::check_pairing_code(text);
  if (auto relay = tv::team::check_relay_url(text)) {
    // An accepted address names its scheme and never ends in '/'.
    bool scheme = relay->starts_with("https://") || relay->starts_with("http://");
    if (!scheme || relay->ends_with('/')) std::abort();
  }
  return 0;
}
