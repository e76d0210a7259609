#pragma once
// The snapshot text that every PC of a team publishes: its exact compact form, its Ed25519
// signature over that form, and the strict reader.
#include <optional>
#include <string>
#include <string_view>

#include "core/team_types.h"
#include "platform/result.h"
#include "team/records.h"

namespace tv::team {

// The compact text: keys in their fixed order, empty optional lists and absent pk/sig left out.
Result<std::string> snapshot_json(const Snapshot& snapshot);
// The text signed with the seed's key: pk set, sig the last member. With a seed that is not
// standard base64 of 32 bytes the text goes out without pk and sig. Empty when writing fails.
std::string sign_snapshot(Snapshot snapshot, std::string_view seed);
// One snapshot text; a failure carries the reader's text ("missing field `at`", …).
Result<Snapshot> read_snapshot(std::string_view text);
// The same from a value parsed already.
Result<Snapshot> read_snapshot_value(const JsonValue& value);

// What the signature of a received text says; the pin and the staleness are the round's.
enum class Signature { none, verified, bad };
// `none` without a sig; `verified` when pk is a valid 32-byte key, sig 64 bytes and the
// signature holds over the text rewritten without sig; `bad` otherwise (an unreadable text too).
Signature check_signature(std::string_view text);

// Standard base64 of the Ed25519 public key of a signing seed; none when the seed is unusable
// or the crypto module is missing.
std::optional<std::string> public_key_of_seed(std::string_view seed);

}  // namespace tv::team
