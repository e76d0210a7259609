#pragma once
// The records nested in a team snapshot: strict readers over a parsed text that keeps repeated
// keys, and the builders that make this PC's records from its sessions and rate limits, with
// the names masked when folders are not shared.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/adventurer.h"
#include "core/team_types.h"
#include "core/usage_types.h"
#include "platform/result.h"

namespace tv::team {

struct JsonMember;

// A parsed JSON value whose objects keep every member in text order, repeated keys included,
// so that a reader can refuse a field given twice.
struct JsonValue {
  enum class Kind : std::uint8_t { null, boolean, unsigned_int, negative_int, floating, text, array, object };
  Kind kind = Kind::null;
  bool boolean = false;
  std::uint64_t unsignedInt = 0;
  std::int64_t negativeInt = 0;
  double floating = 0.0;
  std::string text;
  std::vector<JsonValue> items;
  std::vector<JsonMember> members;
};

struct JsonMember {
  std::string key;
  JsonValue value;
};

// One JSON value; white space around it is allowed, anything else after it is an error.
Result<JsonValue> parse_json_value(std::string_view text);

// Readers: the value must be an array (an object for the stamina map); the first failing record
// fails the whole list with "missing field `{}`", "duplicate field `{}`" or a type error.
Result<std::vector<SessionSnap>> read_session_snaps(const JsonValue& value);
Result<std::map<std::string, StaminaSnap>> read_stamina_map(const JsonValue& value);
Result<std::vector<RemoteAsk>> read_remote_asks(const JsonValue& value);
Result<std::vector<RemoteDecision>> read_remote_decisions(const JsonValue& value);
Result<std::vector<RemoteMsg>> read_remote_msgs(const JsonValue& value);
Result<std::vector<RemoteAck>> read_remote_acks(const JsonValue& value);
Result<std::vector<RemoteWatch>> read_remote_watches(const JsonValue& value);
Result<std::vector<RemoteFeed>> read_remote_feeds(const JsonValue& value);
Result<std::vector<std::string>> read_text_list(const JsonValue& value);

// The 8 lower-case hex digits of SHA-256 over the session id; empty when the crypto module
// cannot be loaded.
std::string short_session_key(std::string_view session_id);

// The account names of every session (leaving ones too) and of the rate-limit map, sorted by
// their bytes, without duplicates: what account numbers count in.
std::vector<std::string> known_accounts(const std::vector<Adventurer>& sessions,
                                        const std::map<std::string, RateLimits>& limits);
// The name as it is with folders shared; otherwise "기본" stays, any other name becomes
// "계정 {}" with its 1-based place in `accounts` (0 when missing).
std::string account_label(std::string_view account, bool share_folders, const std::vector<std::string>& accounts);

// Halves away from zero.
double round_half_away(double value);

// One record per session that is not leaving, in list order.
std::vector<SessionSnap> build_session_snaps(const std::vector<Adventurer>& sessions, bool share_folders,
                                             const std::vector<std::string>& accounts);
// One member per account whose limits were updated at least once.
std::map<std::string, StaminaSnap> build_stamina_map(const std::map<std::string, RateLimits>& limits,
                                                     bool share_folders, const std::vector<std::string>& accounts);
// The published form of one pending request; none without a remote id. The summary carries the
// journal's secret masking before it is cut.
std::optional<RemoteAsk> remote_ask_from_request(const PendingAsk& request, const SessionSnap& session);
// The asks of the sessions that are not leaving, paired in order with `snaps` (as
// build_session_snaps made them), at most 12; none when `approvers` is empty.
std::vector<RemoteAsk> build_remote_asks(const std::vector<Adventurer>& sessions, const std::vector<SessionSnap>& snaps,
                                         const std::vector<std::string>& approvers);

inline constexpr std::size_t kMaxAsks = 12;

}  // namespace tv::team
