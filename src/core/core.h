#pragma once
// Core: the application's one shared state, a record of separately locked parts, and its
// broadcast. The session list's operations are in core/sessions.h, decisions in
// core/decisions.h, the ledger's numbers in core/ledger.h.
//
// Lock rules: a part is locked only for a copy or a change, never across file, network or
// child work, except the config lock across the save of config.json and the journal lock
// across the journal's file work. Where the journal and the session list are both held, the
// journal is taken first. `waiters` and the session list are never held together.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/accounts_types.h"
#include "core/adventurer.h"
#include "core/app_handle.h"
#include "core/config.h"
#include "core/journal.h"
#include "core/locked.h"
#include "core/oneshot.h"
#include "core/team_types.h"
#include "core/usage_types.h"
#include "core/wake.h"

namespace tv {

inline constexpr std::string_view kDefaultAccount = "기본";
inline constexpr std::string_view kUnnamedSession = "모험가";
inline constexpr std::string_view kConnectionTestSession = "hemlar-connection-test";

struct SessionList {
  std::vector<Adventurer> items;  // insertion order
  std::string machine;            // this PC's name, as loaded at start-up
};

// The reply handed to a hook call or a Codex approval that waits for a decision.
using WaiterReply = nlohmann::ordered_json;
using Waiter = OneShotSender<WaiterReply>;

// The five work lists of the team sync, each behind its own lock.
struct TeamQueues {
  Locked<std::vector<RelayLeave>> leaves;
  Locked<std::vector<RemoteDecision>> decisions;
  Locked<std::vector<RemoteMsg>> messages;
  Locked<std::vector<RemoteAck>> acks;
  Locked<std::vector<RemoteWatch>> watches;
};

// The newest feed taken in for one watched session of another PC.
struct ReceivedFeed {
  nlohmann::ordered_json msgs = nlohmann::ordered_json::array();  // Msg objects, oldest first
  std::string status;
  std::optional<std::string> tool;
  std::uint64_t at = 0;  // the `at` of the feed it came from
};

// One worker refreshes the tray; it keeps only the newest refresh asked for, so a stalled
// tray call never piles up threads.
class TrayRefresher {
 public:
  using Refresh = std::function<void(std::vector<Adventurer>, std::uint64_t)>;

  TrayRefresher() = default;
  TrayRefresher(const TrayRefresher&) = delete;
  TrayRefresher& operator=(const TrayRefresher&) = delete;
  ~TrayRefresher();

  // Replaces a waiting refresh with a lower broadcast number; starts the worker on first use.
  // Dropped once stopped.
  void post(Refresh refresh, std::vector<Adventurer> sessions, std::uint64_t broadcast);
  // Lets a running refresh finish and joins the worker; quitting calls it before the app that
  // the refreshes use goes away.
  void stop();

 private:
  struct Job {
    Refresh refresh;
    std::vector<Adventurer> sessions;
    std::uint64_t broadcast = 0;
  };
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::optional<Job> next_;
  bool stopping_ = false;
  std::thread worker_;
};

// Bursts of changes share one snapshot: the first change is sent at once and opens a window;
// changes inside it only mark it dirty, and its end sends the latest list when it is.
struct StateWindow {
  bool open = false;
  bool dirty = false;
};
inline constexpr std::chrono::milliseconds kStateInterval{50};

struct Core {
  Core(std::filesystem::path data_dir, Config config, Journal journal);
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  const std::filesystem::path dataDir;
  Locked<SessionList> sessions;
  Locked<std::unordered_map<std::uint64_t, Waiter>> waiters;
  std::atomic<std::uint64_t> nextRequestId{1};
  Locked<CostSummary> cost;
  Locked<Config> config;
  Locked<std::optional<std::string>> lastBackupPath;
  Locked<std::optional<std::string>> serverError;
  Locked<Journal> journal;
  Locked<std::map<std::string, RateLimits>> rateLimits;  // ascending by account
  Locked<std::vector<std::string>> limitAlerts;
  Locked<std::vector<ClaudeAccount>> accounts;
  Locked<std::optional<WakeSender>> usageWake;
  Locked<TeamState> team;
  Locked<std::optional<WakeSender>> teamWake;
  TeamQueues teamQueues;
  Locked<std::map<std::string, SentState>> sentStates;  // message rid -> delivery state
  Locked<std::map<std::string, ReceivedFeed>> receivedFeeds;  // "{member}|{session key}"
  TrayRefresher tray;
  // The number of the newest session list sent; never held together with the session list.
  Locked<std::uint64_t> broadcastSent{0};
  Locked<StateWindow> stateWindow;
};

// Publishes the session list; call it without holding the session-list lock. Copies are
// numbered under that lock and sent in number order; one overtaken by a newer copy is dropped.
// With `app.later` set, changes within kStateInterval of a sent list are sent together once
// the interval ends.
void broadcast_state(Core& core, const AppHandle& app);
// IPC mark_seen: clears the unseen mark of that session and broadcasts when it was set.
void mark_seen(Core& core, const AppHandle& app, std::string_view session_id);
// IPC get_state: the StateSnapshot text, the same as the payload of quarn://state.
std::string get_state(Core& core);
void wake_usage_watcher(Core& core);
// Takes the request's sender out of `waiters`; the first taker wins the right to answer.
std::optional<Waiter> take_waiter(Core& core, std::uint64_t req_id);
// Ids start at 1, shared by hook permission requests and Codex approvals.
std::uint64_t take_request_id(Core& core);

// The phone worker's wake slot is process-wide; empty until the setup step fills it.
void set_phone_wake_sender(std::optional<WakeSender> sender);
void wake_phone_worker();

}  // namespace tv
