#pragma once
// The two messages of the pairing room: the PC's PhoneMessage that the phone page shows, and
// the phone's PhoneBlob with its name, push subscription and decisions. Both are wire formats
// the phone page reads and writes byte for byte.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/adventurer.h"
#include "remote/crypto.h"
#include "remote/webpush.h"

namespace tv::remote {

// One pending permission request ("perm") or question ("question") shown on the phone.
struct PhoneAsk {
  std::string rid;      // 24 or 32 hex digits; the phone sends it back in its decision
  std::string kind;     // "perm" or "question"
  std::string session;  // the session's name
  std::string agent;
  std::string tool;     // "질문" for a question
  std::string summary;
  std::vector<DetailItem> detail;  // empty for a question
  std::vector<std::string> risks;
  std::uint64_t since = 0;
  std::optional<std::string> always;  // label of the suggested "always" rule
  std::vector<QuestionItem> items;    // empty for a permission request
};

struct PhoneSession {
  std::string name;
  std::string agent;
  std::string status;  // an Adventurer status word
  std::optional<std::string> tool;
  bool terminal = false;
  bool unseen = false;
  double cost = 0.0;  // won; written rounded to one decimal place, null when not finite
};

struct PhoneAck {
  std::string n;
  bool ok = false;
  std::optional<std::string> err;
  std::uint64_t at = 0;

  bool operator==(const PhoneAck&) const = default;
};

struct PhoneMessage {
  std::string name;   // Config machineName
  std::uint64_t at = 0;  // 0 in the copy whose digest tells a change
  std::string vapid;  // VAPID public key text, empty when none can be made
  bool court = false;
  bool approve = false;
  std::vector<PhoneAsk> asks;
  std::vector<PhoneSession> sessions;
  std::vector<PhoneAck> acks;
};

struct PhoneDecision {
  std::string rid;
  std::string d;  // "allow", "deny", "always" or "answer"
  std::string n;  // the phone's id of the decision, echoed in the ack
  std::uint64_t at = 0;
  std::optional<nlohmann::ordered_json> answers;  // an object, keys in received order
};

struct PhoneBlob {
  std::uint32_t v = 0;
  std::string kind;
  std::string name;
  std::uint64_t at = 0;
  std::optional<PushSub> push;
  std::vector<PhoneDecision> decisions;
};

inline constexpr std::size_t kPhoneNameChars = 40;
inline constexpr std::size_t kPhoneDecisionsKept = 40;

// A text of at most n characters as it is; a longer one as its first n characters and "…".
// Whole characters only; no trimming.
std::string cut_chars(std::string_view text, std::size_t n);

// Compact JSON of the message, keys in the wire order.
std::string phone_message_json(const PhoneMessage& message);

// The plaintext of a phone's entry read and filtered; none when it is not one usable message
// of a phone (not one JSON value, a wrong type, a repeated key, another kind).
std::optional<PhoneBlob> parse_phone_blob(std::string_view plaintext);
// Opens one member entry of the pairing room with the room key and reads it as above.
std::optional<PhoneBlob> read_phone_blob(ByteView room_key, std::string_view iv, std::string_view blob);

}  // namespace tv::remote
