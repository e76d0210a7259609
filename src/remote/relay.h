#pragma once
// The relay client: the only code that talks to the relay. Three blocking calls, one request
// each, no state kept between calls and no retry; every failure is one short Korean text.
#include <cstddef>
#include <cstdint>
#include <memory>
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

// An entry of the listing left unread because it ran over the entry cap.
struct RelaySkipped {
  std::string member;  // its member id when one was seen before the cap, else empty
  std::uint64_t bytes = 0;

  bool operator==(const RelaySkipped&) const = default;
};

// A room as the relay lists it.
struct RelayList {
  std::uint64_t version = 0;
  std::vector<RelayMember> members;
  std::vector<RelaySkipped> skipped = {};
};

// A read of a room: the whole listing, or unchanged since the version the caller holds.
struct RelayRead {
  bool unchanged = false;
  RelayList list;  // empty when unchanged
};

inline constexpr long kRelaySecs = 10;
// The largest answer body kept, but for the listing, which is read as a stream.
inline constexpr std::size_t kRelayBodyCap = 10'485'760;
// The largest entry of a listing kept: a team snapshot is sealed to at most 900,000 blob
// characters and the other entries are far smaller; the rest is margin for the entry's other
// fields and a relay that escapes more than it must.
inline constexpr std::size_t kRelayEntryCap = 960'000;
// The most bytes a listing may take, so that a huge room cannot make a read endless.
inline constexpr std::size_t kRelayReadCap = 64u << 20;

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
// only white space after the value. An entry of `members` longer than `entry_cap` bytes is
// not read but listed in `skipped`; a listing longer than `read_cap` fails.
Result<RelayList> read_relay_list(std::string_view text, std::size_t entry_cap = kRelayEntryCap,
                                  std::size_t read_cap = kRelayReadCap);

// The listing read piece by piece as it arrives: each entry of `members` is cut out and kept
// as its own text up to the entry cap, the rest of the listing as a frame around them, and
// only strings, escapes and nesting are followed on the way.
class ListingScanner {
 public:
  ListingScanner(std::size_t entry_cap, std::size_t read_cap);
  ~ListingScanner();
  ListingScanner(const ListingScanner&) = delete;
  ListingScanner& operator=(const ListingScanner&) = delete;

  void feed(std::string_view piece);
  // Past the read cap: the rest of the answer need not be read.
  bool over_read_cap() const;
  // The listing read strictly from the frame and the kept entries.
  Result<RelayList> finish();

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// The checks the calls make before building an address.
bool is_room_id(std::string_view room);
bool is_member_id(std::string_view member);

}  // namespace tv::remote
