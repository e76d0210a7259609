#pragma once
// The team sync round: one runtime-owned job that keeps this PC in its team's relay room. Each
// round drains the queued leaves, builds and (when it changed, or once a minute) publishes this
// PC's signed and sealed snapshot, reads the room, judges every entry (trust, pins, stale
// replays, limits), sets the grants, runs the steps of messages, feeds and approvals, and
// stores the new team state when it changed.
//
// Messages, their acknowledgements, `remote-seen.json` and the feeds belong to their own
// module (team/messages.h, team/feeds.h). The round calls them through `RoundSteps`; that
// module fills them in one call, `add_talk_steps(RoundSteps&)`, which the start-up step makes
// before the round starts. A step left empty is skipped (no messages or feeds then); a step
// keeps its own per-round memory in what it captures.
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "appctx/app.h"
#include "core/core.h"
#include "core/wake.h"
#include "remote/relay.h"
#include "team/approvals.h"

namespace tv::team {

// The content of `remote-seen.json`: handled incoming item key -> Unix ms it was handled.
using SeenMap = std::unordered_map<std::string, std::uint64_t>;

// What a round hands to the message and feed steps. References live for the call only.
struct RoundView {
  app::App& app;
  const Config& config;                  // the round's copy of the settings
  const TeamCfg& team;                   // its team settings
  const std::string& memberId;           // this PC's member id
  std::uint64_t now = 0;                 // the round's now, Unix ms
  const std::vector<Adventurer>& sessions;   // the round's copy of the session list
  const std::vector<MemberView>& before;     // the member views of the state before the round
  const std::vector<MemberView>& members;    // this round's views, sorted, grants set; their
                                             // snapshots still hold `msgs` and `feeds`
                                             // (empty while feeds are built)
  SeenMap& seen;
};

struct RoundSteps {
  // At thread start: `remote-seen.json` of the data folder; missing or unreadable gives empty.
  std::function<SeenMap(const std::filesystem::path& data_dir)> load_seen;
  // When the prune removed or the incoming messages added an entry; errors are its own.
  std::function<void(const std::filesystem::path& data_dir, const SeenMap& seen)> save_seen;
  // While this PC's snapshot is built: the feeds answering the watches addressed to this PC.
  std::function<std::vector<RemoteFeed>(RoundView& round)> build_feeds;
  // Incoming messages addressed to this PC; true when an answer was queued for publishing.
  std::function<bool(RoundView& round)> incoming_messages;
  // The message part of the acknowledgements addressed to this PC, with its closing work;
  // runs before the decision part. True when what this PC publishes changed.
  std::function<bool(RoundView& round)> message_acks;
  // Feed intake from the other PCs; true when what this PC publishes changed.
  std::function<bool(RoundView& round)> take_feeds;
};

// What the round reaches outside Core; tests put their own clock in.
struct SyncHooks {
  std::function<std::uint64_t()> now;  // wall clock, Unix ms
  // The desktop notice of another PC's new request: label, tool, summary.
  std::function<void(const std::string&, const std::string&, const std::string&)> notify;
};
// The wall clock and the app's request notices.
SyncHooks default_sync_hooks(app::App& app);

// What the round keeps from one round to the next; its thread alone touches it.
struct SyncMemory {
  std::uint64_t wait = 10;  // seconds
  std::optional<std::string> roomId;
  std::optional<std::int64_t> version;
  std::vector<remote::RelayMember> entries;
  std::vector<SkippedEntry> skipped;  // what the listing of `entries` left unread
  std::map<std::string, std::string> pins;
  bool pinsDirty = false;
  std::map<std::string, std::uint64_t> lastAt;
  std::array<unsigned char, 16> lastDigest{};
  std::uint64_t lastPublishAt = 0;
  std::uint64_t probeAt = 0;
  std::int64_t relayOffset = 0;
  std::uint64_t feedsAfter = 0;
  SeenMap seen;
  std::uint64_t lastWaiting = 0;
  ApprovalMemory approvals;
};

class TeamSync {
 public:
  TeamSync(app::App& app, RoundSteps steps, SyncHooks hooks);

  // One round, in the order the sync keeps; sets the next wait.
  void round();
  // Waits for the next round: at most `wait` seconds, less when woken. False once the wake
  // channel closed or the runtime stops.
  bool wait(WakeReceiver& wake);

  const SyncMemory& memory() const { return memory_; }

 private:
  app::App& app_;
  RoundSteps steps_;
  SyncHooks hooks_;
  SyncMemory memory_;
};

// The job body: rounds until the wake channel closes (its last sender is dropped when the app
// stops) or the runtime stops.
void team_sync_thread(app::App& app, WakeReceiver wake, RoundSteps steps, SyncHooks hooks);
// The start-up step: the round as a job of the runtime's blocking pool.
void start_team_sync(app::App& app, WakeReceiver wake, RoundSteps steps);

// Cuts another member's snapshot to the limits a received one is kept and shown with.
void trim_member_snapshot(Snapshot& snapshot);

// Sends one wake to the round when its sender is set; never blocks.
void wake_team_sync(Core& core);
// Drops queued messages older than five minutes and records them as not received.
void expire_outgoing_msgs(Core& core, std::uint64_t now);
// Takes every queued message out and records it as too large to send.
void fail_queued_msgs(Core& core);

}  // namespace tv::team
