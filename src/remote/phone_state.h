#pragma once
// What the phone commands and the phone worker share: the pairing status last published to
// the page, the push list, the phones seen in the pairing room, and the round lock.
//
// Lock order: Config, then `lastStatus`; `round` is taken before either and never while one
// of them is held.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/locked.h"
#include "remote/webpush.h"

namespace tv::app {
struct App;
}

namespace tv::remote {

// One phone as the pairing screen lists it.
struct PhoneEntry {
  std::string name;
  std::uint64_t seen = 0;  // Unix ms of the phone's last message
  bool push = false;       // its message carried a usable push subscription

  bool operator==(const PhoneEntry&) const = default;
};

struct PhoneStatus {
  bool paired = false;
  bool approve = true;
  std::string push = "away";
  std::vector<PhoneEntry> phones;
  std::uint64_t subs = 0;
  std::optional<std::string> error;

  bool operator==(const PhoneStatus&) const = default;
};

// The phones of one pairing room. `room` is the room they were seen in: a round in another
// room (or an unpaired one) forgets them, so an old phone never hears of the new room.
struct PhoneBook {
  std::string room;
  std::set<std::string> known;          // member ids of every phone seen in `room`
  std::map<std::string, PushSub> subs;  // member id -> that phone's subscription
};

struct PhoneState {
  // The worker holds it for the whole of a round. The unpairing's relay deletion takes it
  // first, so a round that still works with the old pairing has published before the
  // deletion runs and none runs after it.
  std::mutex round;
  Locked<std::vector<PushSub>> pushList;         // where pushes go; replaced every round
  Locked<std::optional<PhoneStatus>> lastStatus; // none until the worker's first round
  Locked<PhoneBook> phones;                      // filled by the worker
};

// The app's one phone state, made on first use.
PhoneState& phone_state(app::App& app);

}  // namespace tv::remote
