#pragma once
// The publishing step of a paired phone round: the PC's message for the phone (pending
// requests and questions, the sessions, the acknowledgements), stored sealed in this PC's
// entry of the pairing room when it changed or once a minute, and the push reminders of
// pending items while the user is away.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/adventurer.h"
#include "core/config.h"
#include "remote/phone_messages.h"
#include "remote/phone_worker.h"

namespace tv::remote {

inline constexpr std::size_t kPhoneAskCap = 12;
inline constexpr std::size_t kPhoneSessionCap = 30;
inline constexpr std::size_t kPhoneDetailCap = 6;
inline constexpr std::size_t kPhoneSummaryChars = 400;
inline constexpr std::size_t kPhoneDetailChars = 2000;
inline constexpr std::uint64_t kRepublishMs = 60'000;
inline constexpr std::uint64_t kAwayIdleMs = 60'000;
inline constexpr std::uint64_t kFirstReminderMaxAge = 660'000;
// Keeps the push record within its 4096-byte size whatever the session and tool are called.
inline constexpr std::size_t kPushNameChars = 80;

// The rank of a session on the phone: awaiting, injured, returned unseen, questing, the rest.
int phone_session_rank(const PhoneSession& session);

struct PhoneLists {
  std::vector<PhoneAsk> asks;          // oldest first, at most 12
  std::vector<PhoneSession> sessions;  // by rank, at most 30
};
// From a copy of the session list; sessions that are leaving are left out with their items.
PhoneLists phone_lists(const std::vector<Adventurer>& sessions);

// The PC's message with `at` 0; the VAPID key text is made from the pairing's.
PhoneMessage pc_message(const Config& config, const PhoneCfg& phone, PhoneLists lists, std::vector<PhoneAck> acks);

// 1 below 5 minutes of waiting, 2 below 10, 3 from then on.
unsigned reminder_level(std::uint64_t age_ms);
// {title, body, tag, url} of one reminder.
nlohmann::ordered_json reminder_payload(const PhoneAsk& ask, std::uint64_t now, bool court);

// The room a round works in.
struct PhoneRoom {
  std::string relay;
  std::string id;
  std::vector<unsigned char> key;
  std::string token;
  std::string member;  // this PC's
};

// The user counts as away with push "always", or after a minute without input while the main
// window does not have the focus; an idle time that cannot be read is not away.
bool user_away(const PhoneCfg& phone, const PhoneWorkerHooks& hooks);

// Sends a reminder of each pending item that reached a new level while the user is away (at
// most one per level, none in quiet hours) and forgets the levels of items no longer pending;
// answers the first failed push. A gone subscription's endpoint joins `deadEndpoints`.
std::optional<std::string> send_reminders(PhoneMemory& memory, const PhoneWorkerHooks& hooks, const PhoneCfg& phone,
                                          const Config& config, const std::vector<PhoneAsk>& asks,
                                          const std::vector<PushSub>& push_list, std::uint64_t now);

struct PublishOutcome {
  bool pending = false;              // the message holds at least one pending item
  std::optional<std::string> error;  // sealing, storing or the first failed push
};

// Publishes the message when it changed or 60 s have passed, then sends the reminders.
PublishOutcome publish_and_remind(PhoneMemory& memory, const PhoneWorkerHooks& hooks, const PhoneRoom& room,
                                  const Config& config, const PhoneCfg& phone,
                                  const std::vector<Adventurer>& sessions, const std::vector<PushSub>& push_list,
                                  std::uint64_t now);

}  // namespace tv::remote
