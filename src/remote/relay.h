#pragma once
// The relay client: the only code that talks to the relay. Three blocking calls, one request
// each, no state kept between calls and no retry; every failure is one short Korean text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace tv::remote {

// One entry of a room: the member's latest sealed text, stamped by the relay (Unix ms of the
// relay's clock).
struct RelayMember {
  std::string member;
  std::string iv;
  std::string blob;
  std::uint64_t at = 0;
};

// A room as the relay lists it.
struct RelayList {
  std::uint64_t version = 0;
  std::vector<RelayMember> members;
};

// A read of a room: the whole listing, or unchanged since the version the caller holds.
struct RelayRead {
  bool unchanged = false;
  RelayList list;  // empty when unchanged
};

inline constexpr long kRelaySecs = 10;
inline constexpr std::size_t kRelayBodyCap = 10'485'760;

// `since` is the version of the last listing held, or -1. Room ids are 32 lower-case hex
// digits and member ids 8 to 64; anything else is refused before an address is built.
Result<RelayRead> relay_get_room(std::string_view relay, std::string_view room, std::string_view token,
                                 std::int64_t since);
Status relay_put_member(std::string_view relay, std::string_view room, std::string_view token,
                        std::string_view member, std::string_view iv, std::string_view blob);
Status relay_delete_member(std::string_view relay, std::string_view room, std::string_view token,
                           std::string_view member);

// The relay's HTTP status in an error text of the three calls ("서버 응답 404 — …"), or 0
// when the request got no answer; callers judge refusals by this, never by searching the text.
long relay_refusal_status(std::string_view error);

// The strict reader of a listing (exposed for the tests and the fuzzer): a JSON object (or an
// array in the fields' order) with every field, none twice, whole non-negative integers, and
// only white space after the value.
Result<RelayList> read_relay_list(std::string_view text);

// The checks the calls make before building an address.
bool is_room_id(std::string_view room);
bool is_member_id(std::string_view member);

}  // namespace tv::remote
