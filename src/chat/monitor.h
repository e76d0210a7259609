#pragma once
// The session monitor: once a second it reads the live records (session files, chat windows,
// recent Codex logs), derives every session's status, links sessions to their chat windows and
// in-app terminals, samples the agents' memory, repairs hooks that went stale, puts idle agent
// terminals to sleep and broadcasts the session list when a tick changed it.
//
// Locks within a tick, each released before the next unless nested as said: the configuration;
// Chats; the session list (status steps and Codex logs); Chats inside chat_infos, then the
// session list; Terms with the process table read under it, then the session list; the
// configuration, then the session list with Terms nested inside it. Journaling, the waiter
// release, term_sleep and the broadcast run with no lock held.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "chat/registry.h"
#include "chat/session_files.h"
#include "chat/session_status.h"
#include "core/accounts_types.h"
#include "core/app_handle.h"
#include "core/core.h"
#include "term/pty.h"

namespace tv::app {
struct App;
}

namespace tv::chat {

inline constexpr std::uint64_t kTickMs = 1000;

// The work of tick T beside the steps of every tick.
struct TickWork {
  bool refreshAccounts = false;  // T mod 30 = 1
  bool hookCheck = false;        // T mod 120 = 60
  bool memory = false;           // T mod 5 = 1
  bool codex = false;            // T mod 5 = 3
  bool idleSleep = false;        // T mod 30 = 0
};
TickWork tick_work(std::uint64_t tick);

// Ticks are due at start + k × period. After a tick that ended at `now` the next one waits for
// the first due time after now: ticks missed while the tick ran long or the machine slept are
// skipped, never run back to back.
std::uint64_t next_tick_delay_ms(std::uint64_t start, std::uint64_t now, std::uint64_t period);

// What the monitor uses of the hook gate, which this layer does not see; the app sets it up.
struct HookGate {
  // The account's hooks are there and are what an install would write with this port and token.
  std::function<bool(std::uint16_t port, const std::string& token, const ClaudeAccount& account)> pointsHere;
  // Writes the hooks of every account anew.
  std::function<void()> ensure;
  // Releases the hook calls whose requests are no longer pending.
  std::function<void()> pruneWaiters;
};

// The parent of a running process; none when it is gone.
using ParentOf = std::function<std::optional<std::uint32_t>(std::uint32_t pid)>;

// The monitor's views of the machine; tests give their own.
struct MonitorEnv {
  std::function<std::uint64_t()> now;  // Unix ms
  std::function<std::optional<std::uint64_t>(std::uint32_t)> rssBytes;
  // Asked only along the chains of the live records' processes, each process once a tick: a
  // snapshot of the whole process table costs several ms on a busy machine.
  ParentOf parentOf;
  std::function<std::optional<std::filesystem::path>()> codexHome;
  std::function<bool()> codexRuns;  // some Codex process runs
  ProcessProbe probe;
  // Called as a tick begins: what the views read of /proc during one tick is read once.
  std::function<void()> beginTick;
};
MonitorEnv system_env();

struct Monitor {
  Core& core;
  AppHandle handle;
  Chats& chats;
  term::Terms& terms;
  HookGate gate;
  MonitorEnv env = system_env();
  // Puts the session's terminal to sleep; term_sleep when empty.
  std::function<void(const std::string& sid)> sleepTerm;
  std::uint64_t tick = 0;
  // The ended Codex sessions, read from codex-ended.json of the data folder on first use and
  // written back when they change, so that a restart does not raise them again.
  std::optional<EndedCodex> endedCodex = std::nullopt;
  bool endedChanged = false;
  SessionFileCache sessionFiles{};
};

// codex-ended.json of the data folder: {id: log size}; empty when missing or unreadable.
EndedCodex load_ended_codex(const std::filesystem::path& data_dir);
void save_ended_codex(const std::filesystem::path& data_dir, const EndedCodex& ended);

// One tick: the counter goes up first, so the first tick is tick 1.
void monitor_tick(Monitor& monitor);

// The hook check: repairs stale or missing hooks of the accounts and emits quarn://hooks-fixed
// with the labels of the repaired ones. Nothing happens while hooksWanted is off.
void hook_repair(Monitor& monitor, const std::vector<ClaudeAccount>& accounts);

// memMb of every session with a pid; true when a value came or went or changed its tens.
bool sample_memory(SessionList& list, const std::function<std::optional<std::uint64_t>(std::uint32_t)>& rss_bytes);

// The process's parents, nearest first: at most 16 steps, stopping at a parent of 0 or a
// process that is its own parent.
std::vector<std::uint32_t> ancestors_of(std::uint32_t pid, const ParentOf& parent_of);

// The session ids whose agent terminals may be put to sleep: claude terminals that run, are not
// slept, hold no typed text and had no input since `threshold`, whose session is "returned" or
// "idle" with no request, no question and no update since `threshold`.
std::vector<std::string> idle_sleep_candidates(const SessionList& list,
                                               const std::map<std::uint32_t, term::Term>& terms,
                                               std::uint64_t threshold);

// Starts the monitor on the app's runtime, the first tick at once; it stops with the runtime.
void start_session_monitor(app::App& app, HookGate gate);

}  // namespace tv::chat
