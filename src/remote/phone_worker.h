#pragma once
// The phone worker: one long-lived job that meets the paired phone in the pairing room. Each
// round reads the room, takes up the decisions of the phones, keeps their push subscriptions,
// publishes this PC's sealed message, sends reminders and publishes the pairing status.
//
// It waits 2 s before its first round, then 3 s while something waits for the phone or a
// phone wrote within two minutes, 15 s otherwise and 30 s while unpaired; a wake-up starts a
// round after 150 ms, however many came together.
#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "appctx/app.h"
#include "core/wake.h"
#include "platform/result.h"
#include "remote/phone_messages.h"
#include "remote/relay.h"
#include "remote/webpush.h"

namespace tv::remote {

inline constexpr std::uint64_t kDecisionFreshMs = 600'000;
inline constexpr std::uint64_t kAckKeepMs = 600'000;
inline constexpr std::size_t kAckCap = 30;
inline constexpr std::size_t kHandledCap = 500;
// Copied or made-up entries must not flood the desktop or `phone-known.json`: at most this many
// phones are kept, and at most this many new-phone notices come within an hour.
inline constexpr std::size_t kKnownCap = 20;
inline constexpr std::size_t kNewPhoneNotices = 3;
inline constexpr std::uint64_t kNewPhoneWindowMs = 3'600'000;
inline constexpr std::uint64_t kStatusPhoneMs = 604'800'000;
inline constexpr std::size_t kStatusPhoneCap = 6;
inline constexpr std::uint64_t kRecentPhoneMs = 120'000;
inline constexpr auto kWakeGather = std::chrono::milliseconds(150);

// The rid under which an open question is shown to the phone: 24 hex digits of
// SHA-256("q|{session}|{request id}|{since}"); empty when the digest cannot be made.
std::string question_fingerprint(std::string_view session_id, std::uint64_t req_id, std::uint64_t since);

// What the worker keeps from one round to the next.
struct PhoneMemory {
  unsigned wait = 2;                 // seconds of the next wait
  std::string roomId;                // the room of the last paired round
  std::int64_t version = -1;         // `since` of the next read
  bool listed = false;               // `entries` came from a listing of this room
  std::vector<RelayMember> entries;  // the room as last listed
  std::array<unsigned char, 16> lastDigest{};
  std::uint64_t lastPublishAt = 0;
  std::uint64_t probeAt = 0;  // wall clock right after the last store; 0 once used
  std::string lastPutIv;      // the nonce of the last store: tells this PC's own entry apart from an older one
  std::int64_t relayOffset = 0;  // local clock minus relay clock
  std::set<std::string> known;
  std::deque<std::uint64_t> newPhoneNotices;  // when the new-phone notices of the last hour came
  std::map<std::string, PushSub> subs;  // phone member id -> subscription
  std::set<std::string> deadEndpoints;
  // The outcome of each decision taken up, newest last: a decision the phone still carries
  // after its ack has left `acks` gets that ack again instead of being carried out twice.
  std::deque<PhoneAck> handledDecisions;
  std::vector<PhoneAck> acks;
  std::map<std::string, unsigned> notified;  // rid -> reminder level reached
};

// What the worker reaches outside its memory; tests put their own in.
struct PhoneWorkerHooks {
  std::function<std::uint64_t()> now;                          // Unix ms
  std::function<Result<std::uint64_t>()> idle_ms;              // since the last input
  std::function<bool()> window_focused;                        // the main window has the focus
  std::function<bool()> quiet_hours;
  std::function<void(std::chrono::milliseconds)> pause;        // the gathering pause after a wake-up
  std::function<void(std::string title, std::string body)> notify;  // the desktop notice
  std::function<PushOutcome(const PushSub&, const std::string& vapid, const PushJson& payload, const std::string& topic,
                            std::uint64_t now_secs)>
      push;
  // Opens and reads one phone entry; every entry is read once a round.
  std::function<std::optional<PhoneBlob>(ByteView room_key, std::string_view iv, std::string_view blob)> read_blob =
      read_phone_blob;
};

// The real clock, the display's idle time, the window, the settings' quiet hours, the shell's
// notices and Web Push.
PhoneWorkerHooks default_phone_hooks(app::App& app);

// A text from outside for the notification daemon, which reads bodies as markup: controls and
// bidi marks removed, "&", "<", ">", quotes escaped.
std::string notice_text(std::string_view text);

class PhoneWorker {
 public:
  PhoneWorker(app::App& app, PhoneWorkerHooks hooks);

  // Reads the two files of the phones.
  void start();
  // One round; holds the phone round lock throughout, so unpairing never runs beside it.
  void round();
  // Waits for the next round: false once the wake channel is closed or the runtime stops.
  bool wait(WakeReceiver& wake);

  const PhoneMemory& memory() const { return memory_; }

 private:
  struct Round;
  void unpaired();
  void broken_code();
  void read_room(Round& round);
  void measure_offset(const Round& round);
  void phone_pass(Round& round);
  void take_decision(Round& round, const PhoneDecision& decision, const std::string& from);
  void read_entries(Round& round);
  void prune_acks(std::uint64_t now);
  void announce_phone(const std::string& name, std::uint64_t now);
  void subscription_pass(Round& round);
  void publish_status(Round& round);
  void forget_phones();
  void save_known();
  void save_subs();
  void share_phones();
  bool stopping() const;

  app::App& app_;
  PhoneWorkerHooks hooks_;
  PhoneMemory memory_;
};

// The job body: start, then rounds until the wake channel closes.
void phone_worker(app::App& app, WakeReceiver wake, PhoneWorkerHooks hooks);
// Puts a fresh wake channel's sender into the process-wide slot that wake_phone_worker sends
// on and hands the worker to the runtime's blocking pool; it ends when the slot is emptied.
void start_phone_worker(app::App& app);

}  // namespace tv::remote
