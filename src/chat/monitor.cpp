/*
 * Keeps the session list in step with what is running. start_session_monitor creates one Monitor,
 * and schedule runs monitor_tick on it again and again, each run posting the next. A tick collects
 * live records from session files and chat windows, derives statuses from them, then links chats
 * and terminals to sessions and broadcasts once if anything changed. Slower work is spread over
 * tick numbers by tick_work. The steps pass ids and copies between them, so the locks on chats,
 * terminals and sessions are held only briefly.
 */
#include "chat/monitor.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <unordered_map>
#include <utility>

#include <nlohmann/json.hpp>

#include "appctx/app.h"
#include "chat/session_status.h"
#include "core/accounts.h"
#include "core/decisions.h"
#include "core/events.h"
#include "core/log.h"
#include "core/programs.h"
#include "platform/platform.h"
#include "platform/procs.h"

namespace tv::chat {
namespace {

constexpr std::uint64_t kBytesPerMb = 1'048'576;
constexpr unsigned kAncestorSteps = 16;

using Records = std::optional<std::vector<LiveSession>>;

std::vector<LiveSession> live_chat_records(Monitor& m) {
  auto chats = m.chats.lock();
  return chat_live_records(*chats);
}

// Steps 4 to 6: the session files, then the chat windows marked by the requests they wait on.
Records gather_live_records(Monitor& m, const std::vector<ClaudeAccount>& accounts) {
  Records files = read_session_files(accounts, m.env.probe, &m.sessionFiles);
  std::vector<LiveSession> chats = live_chat_records(m);
  // No records at all and an empty list mean different things to status_steps: the first skips
  // deriving and retiring, the second lets it retire sessions missing from the list. With no chats
  // the file result is therefore passed on untouched.
  if (chats.empty()) return files;
  // The session lock lasts for this statement only, and the chat lock was already released inside
  // live_chat_records.
  mark_waiting_chats(*m.core.sessions.lock(), chats);
  if (!files) files.emplace();
  for (LiveSession& chat : chats) files->push_back(std::move(chat));
  return files;
}

constexpr const char* kEndedCodexFile = "codex-ended.json";
constexpr unsigned kPrivateMode = 0600;

bool codex_step(Monitor& m, SessionList& list, std::uint64_t now) {
  auto home = m.env.codexHome();
  if (!home) return false;
  // Loaded from disk once, on the first Codex step that finds a home folder; from then on the copy
  // in memory is the one used.
  if (!m.endedCodex) m.endedCodex = load_ended_codex(m.core.dataDir);
  EndedCodex before = *m.endedCodex;
  auto rollouts = recent_rollouts(*home, now);
  bool changed = update_codex_sessions(list, rollouts.value_or(std::vector<RecentRollout>{}), now, *m.endedCodex,
                                       m.env.codexRuns);
  // Stays set until monitor_tick saves the map, which happens after the session lock is released,
  // so no file is written under the lock.
  m.endedChanged = m.endedChanged || *m.endedCodex != before;
  return changed;
}

// Steps 7 to 12, under one hold of the session list.
bool status_steps(Monitor& m, const Records& records, const TickWork& work, std::uint64_t now, Decisions& decisions) {
  auto list = m.core.sessions.lock();
  bool changed = false;
  if (records) {
    // Here and below the call stands to the left of ||, so it runs even when changed is already
    // true; the other way round, later records would be skipped after the first change.
    for (const LiveSession& record : *records)
      changed = derive_session_status(*list, record, now, decisions) || changed;
    changed = retire_missing_sessions(*list, *records, now, decisions) || changed;
  }
  changed = session_upkeep(*list, now) || changed;
  if (work.memory) changed = sample_memory(*list, m.env.rssBytes) || changed;
  if (work.codex) changed = codex_step(m, *list, now) || changed;
  return changed;
}

// Step 13: each session names the highest live chat window of its id.
bool link_chats(Monitor& m) {
  // Copied before the session list is locked, so the two locks are not held together.
  std::vector<ChatInfo> infos = chat_infos(m.chats);
  auto list = m.core.sessions.lock();
  bool changed = false;
  for (Adventurer& s : list->items) {
    std::optional<std::uint32_t> chat;
    for (const ChatInfo& info : infos) {
      if (!info.exited && info.sid == s.id && (!chat || info.id > *chat)) chat = info.id;
    }
    // Also reached with no chat found, so a session whose last window has exited loses its link.
    if (s.chat == chat) continue;
    s.chat = chat;
    changed = true;
  }
  return changed;
}

// Each record's process and its ancestors, nearest first, at most 16 of them.
std::vector<std::vector<std::uint32_t>> record_chains(const std::vector<LiveSession>& records,
                                                      const ParentOf& parent_of) {
  std::vector<std::vector<std::uint32_t>> chains;
  chains.reserve(records.size());
  for (const LiveSession& r : records) chains.push_back(ancestors_of(r.pid, parent_of));
  return chains;
}

// Each record's own pid is tested apart because its chain holds only ancestors. If a terminal runs
// a shell with pid 100, which runs an agent with pid 120, the chain of 120 contains 100 and that
// record is found. With empty chains only a direct match counts, and the first matching record
// wins.
const LiveSession* record_of_terminal(const std::vector<LiveSession>& records,
                                      const std::vector<std::vector<std::uint32_t>>& chains, std::uint32_t pid) {
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (records[i].pid == pid) return &records[i];
    if (i < chains.size() && std::find(chains[i].begin(), chains[i].end(), pid) != chains[i].end())
      return &records[i];
  }
  return nullptr;
}

// Step 14: agent terminals take the session of the agent process they run, directly or through
// a shell; sessions name their terminal.
bool link_terminals(Monitor& m, const std::vector<LiveSession>& records) {
  std::map<std::string, std::uint32_t> by_session;
  bool term_changed = false;
  {
    auto terms = m.terms.lock();
    auto candidate = [](const term::Term& t) { return !t.exited && t.kind == "claude"; };
    bool unlinked = std::any_of(terms->begin(), terms->end(),
                                [&](const auto& entry) { return candidate(entry.second) && !entry.second.sid; });
    // The process table is asked only while a terminal still looks for its session.
    std::vector<std::vector<std::uint32_t>> chains;
    if (unlinked) chains = record_chains(records, m.env.parentOf);
    for (auto& [id, t] : *terms) {
      if (!candidate(t)) continue;
      if (t.pid && !records.empty()) {
        const LiveSession* found = record_of_terminal(records, chains, *t.pid);
        // Without a match the terminal keeps the session it had, so a record absent for one tick
        // does not unlink it.
        if (found && t.sid != found->sessionId) {
          t.sid = found->sessionId;
          term_changed = true;
        }
      }
      // Terminals are visited in ascending id order, so if two share a session the one with the
      // higher id wins.
      if (t.sid) by_session[*t.sid] = id;
    }
  }
  if (term_changed) term::emit_term_list(m.terms, m.handle);
  auto list = m.core.sessions.lock();
  bool changed = false;
  for (Adventurer& s : list->items) {
    auto it = by_session.find(s.id);
    std::optional<std::uint32_t> linked;
    if (it != by_session.end()) linked = it->second;
    if (s.term == linked) continue;
    s.term = linked;
    changed = true;
  }
  return changed;
}

// Step 15.
void idle_sleep(Monitor& m, std::uint64_t now) {
  std::uint32_t minutes = m.core.config.lock()->sleepIdleMin;
  if (minutes == 0) return;
  std::uint64_t span = std::uint64_t{minutes} * 60'000;
  // Avoids unsigned wrap-around when the clock is below the span. A threshold of 0 puts nothing to
  // sleep, since no time is smaller. For 30 minutes the span is 1,800,000 ms.
  std::uint64_t threshold = now > span ? now - span : 0;
  std::vector<std::string> sleepy;
  {
    // Both locks are needed to compare terminals with sessions, and they are taken in this order,
    // sessions first; code that needs both must keep to it to rule out a deadlock. The ids are
    // copied so that the sleeping below runs without them.
    auto list = m.core.sessions.lock();
    auto terms = m.terms.lock();
    sleepy = idle_sleep_candidates(*list, *terms, threshold);
  }
  for (const std::string& sid : sleepy) {
    // A replacement for the normal call; start_session_monitor leaves it empty, so term_sleep is
    // used.
    if (m.sleepTerm) {
      m.sleepTerm(sid);
    } else {
      (void)term::term_sleep(m.terms, m.handle, sid);
    }
  }
}

std::string joined_labels(const std::vector<std::string>& labels) {
  std::string out;
  for (const std::string& label : labels) out += (out.empty() ? "" : ", ") + label;
  return out;
}

}  // namespace

// The remainders keep work apart: tick 1 sets the first and third flags, tick 3 only the fourth,
// and tick 60 the second and fifth.
TickWork tick_work(std::uint64_t tick) {
  return {tick % 30 == 1, tick % 120 == 60, tick % 5 == 1, tick % 5 == 3, tick % 30 == 0};
}

// Delays are aimed at fixed points counted from start, so the length of a tick does not add up as
// drift. With start 1000, period 2000 and now 5300 the next point is 7000 and the delay 1700.
// Points missed by a slow tick are skipped, not made up.
std::uint64_t next_tick_delay_ms(std::uint64_t start, std::uint64_t now, std::uint64_t period) {
  if (now < start) return start - now;
  std::uint64_t next = start + ((now - start) / period + 1) * period;
  return next - now;
}

// The functions share one cache, so a process is looked up at most once per tick, however many
// steps ask about it. beginTick must empty it, or ended processes and old memory figures would
// live on. The cache has no lock, so the functions must not run on several threads at once.
MonitorEnv system_env() {
  auto seen = std::make_shared<std::unordered_map<std::uint32_t, std::optional<platform::ProcessStat>>>();
  auto stat_of = [seen](std::uint32_t pid) {
    auto it = seen->find(pid);
    // A failed lookup is stored too and is not repeated within the tick.
    if (it == seen->end()) it = seen->emplace(pid, platform::process_stat(pid)).first;
    return it->second;
  };
  MonitorEnv env;
  env.now = platform::now_ms;
  env.rssBytes = [stat_of](std::uint32_t pid) -> std::optional<std::uint64_t> {
    auto stat = stat_of(pid);
    if (!stat) return std::nullopt;
    return platform::stat_rss_bytes(*stat);
  };
  env.parentOf = [stat_of](std::uint32_t pid) -> std::optional<std::uint32_t> {
    auto stat = stat_of(pid);
    if (!stat) return std::nullopt;
    return stat->parent;
  };
  env.codexHome = codex_home_dir;
  env.codexRuns = [] { return platform::any_process_named("codex"); };
  env.probe = [stat_of](std::uint32_t pid) {
    auto stat = stat_of(pid);
    if (!stat) return ProcessSeen{};
    return process_seen(*stat);
  };
  env.beginTick = [seen] { seen->clear(); };
  return env;
}

bool sample_memory(SessionList& list, const std::function<std::optional<std::uint64_t>(std::uint32_t)>& rss_bytes) {
  bool changed = false;
  for (Adventurer& s : list.items) {
    std::optional<std::uint64_t> mb;
    if (s.pid) {
      if (auto bytes = rss_bytes(*s.pid)) mb = *bytes / kBytesPerMb;
    }
    // Only a move to another step of 10 MB counts as a change: 128 to 129 does not, 129 to 130
    // does. This avoids a broadcast for every small movement, while the exact value is stored
    // regardless. Equal has_value() results make the second dereference valid.
    bool shown_differs = mb.has_value() != s.memMb.has_value() || (mb && *mb / 10 != *s.memMb / 10);
    changed = changed || shown_differs;
    s.memMb = mb;
  }
  return changed;
}

// The starting pid is not part of the result. The walk stops at an unknown parent, at 0 or at a
// process that is its own parent, and the step limit ends any longer loop caused by reused pids.
std::vector<std::uint32_t> ancestors_of(std::uint32_t pid, const ParentOf& parent_of) {
  std::vector<std::uint32_t> out;
  std::uint32_t current = pid;
  for (unsigned step = 0; step < kAncestorSteps; ++step) {
    std::optional<std::uint32_t> parent = parent_of(current);
    if (!parent || *parent == 0 || *parent == current) break;
    out.push_back(*parent);
    current = *parent;
  }
  return out;
}

std::vector<std::string> idle_sleep_candidates(const SessionList& list,
                                               const std::map<std::uint32_t, term::Term>& terms,
                                               std::uint64_t threshold) {
  std::vector<std::string> out;
  for (const auto& entry : terms) {
    const term::Term& t = entry.second;
    // Any one of these keeps the terminal awake. Testing for a session id here is also what makes
    // the dereferences below valid.
    if (t.exited || t.slept || t.kind != "claude" || t.typedPending || !t.sid || t.lastInput >= threshold) continue;
    // A terminal whose session is not in the list finds nothing here and is left running.
    bool resting = std::any_of(list.items.begin(), list.items.end(), [&](const Adventurer& s) {
      bool waits_for_nobody = s.status == SessionStatus::returned || s.status == SessionStatus::idle;
      return s.id == *t.sid && waits_for_nobody && s.pending.empty() && !s.question && s.updated < threshold;
    });
    if (resting) out.push_back(*t.sid);
  }
  return out;
}

void hook_repair(Monitor& m, const std::vector<ClaudeAccount>& accounts) {
  std::uint16_t port = 0;
  std::string token;
  {
    // The settings are copied so that the config lock is free before the gate functions are
    // called.
    auto config = m.core.config.lock();
    if (!config->hooksWanted) return;
    port = config->port;
    token = config->token;
  }
  std::vector<const ClaudeAccount*> broken;
  for (const ClaudeAccount& account : accounts) {
    if (!m.gate.pointsHere(port, token, account)) broken.push_back(&account);
  }
  if (broken.empty()) return;
  // One call serves all broken accounts. Each is then tested again, so the event names only those
  // that now point here; the others are tried again at the next check.
  m.gate.ensure();
  std::vector<std::string> repaired;
  for (const ClaudeAccount* account : broken) {
    if (m.gate.pointsHere(port, token, *account)) repaired.push_back(account->label);
  }
  if (repaired.empty()) return;
  emit_event(m.handle, kHooksFixedEvent, compact_json(nlohmann::ordered_json(joined_labels(repaired))));
}

EndedCodex load_ended_codex(const std::filesystem::path& data_dir) {
  EndedCodex ended;
  auto read = platform::read_file_if_exists(data_dir / kEndedCodexFile);
  if (!read || !*read) return ended;
  auto value = nlohmann::json::parse(**read, nullptr, false);
  // A failed parse gives a discarded value, which is no object either, so damaged content is
  // treated like a missing file.
  if (!value.is_object()) return ended;
  for (const auto& [id, size] : value.items()) {
    if (size.is_number_unsigned()) ended[id] = size.get<std::uint64_t>();
  }
  return ended;
}

void save_ended_codex(const std::filesystem::path& data_dir, const EndedCodex& ended) {
  nlohmann::json value = nlohmann::json::object();
  for (const auto& [id, size] : ended) value[id] = size;
  std::filesystem::path file = data_dir / kEndedCodexFile;
  std::filesystem::path tmp = file;
  tmp += ".tmp";
  log_if_failed("codex-ended", platform::write_file_atomic(file, tmp, value.dump() + "\n", kPrivateMode));
}

void monitor_tick(Monitor& m) {
  // Counted up before use, so the first tick is number 1, not 0.
  TickWork work = tick_work(++m.tick);
  if (m.env.beginTick) m.env.beginTick();
  std::vector<ClaudeAccount> accounts = work.refreshAccounts ? refresh_claude_accounts(m.core)
                                                             : claude_accounts(m.core);
  if (work.hookCheck) hook_repair(m, accounts);
  Records records = gather_live_records(m, accounts);
  std::uint64_t now = m.env.now();
  Decisions decisions;
  bool changed = status_steps(m, records, work, now, decisions);
  if (m.endedChanged && m.endedCodex) {
    save_ended_codex(m.core.dataDir, *m.endedCodex);
    m.endedChanged = false;
  }
  changed = link_chats(m) || changed;
  // Without records nothing is known about running agents, so the terminal links stay as they are.
  if (records) changed = link_terminals(m, *records) || changed;
  if (work.idleSleep) idle_sleep(m, now);
  // Collected while the session list was locked, recorded now that it is free.
  record_decisions(m.core, std::move(decisions));
  if (m.gate.pruneWaiters) m.gate.pruneWaiters();
  // Last, so that listeners get statuses and links together in one update.
  if (changed) broadcast_state(m.core, m.handle);
}

namespace {

// A steady clock keeps the schedule unaffected by changes to the system time; session times use
// env.now instead.
std::uint64_t steady_ms() {
  using namespace std::chrono;
  return static_cast<std::uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// The next tick is posted only after this one has ended, so ticks never overlap. The posted
// function holds the monitor alive but refers to app, which must outlive the runtime's pending
// work.
void schedule(app::App& app, std::shared_ptr<Monitor> monitor, std::uint64_t start, std::uint64_t delay) {
  app.runtime.post_after(std::chrono::milliseconds(delay), [&app, monitor, start] {
    // A tick that throws is logged; the monitor goes on with the next one.
    try {
      monitor_tick(*monitor);
    } catch (const std::exception& e) {
      log_failure("session monitor", e.what());
    }
    schedule(app, monitor, start, next_tick_delay_ms(start, steady_ms(), kTickMs));
  });
}

}  // namespace

void start_session_monitor(app::App& app, HookGate gate) {
  auto monitor = std::make_shared<Monitor>(Monitor{.core = app.core,
                                                   .handle = app.handle,
                                                   .chats = process_chats(),
                                                   .terms = term::terms_state(app),
                                                   .gate = std::move(gate),
                                                   .env = system_env(),
                                                   .sleepTerm = {},
                                                   .tick = 0});
  // The time given here becomes the fixed origin of the schedule; the delay of 0 runs the first
  // tick without waiting a period.
  schedule(app, std::move(monitor), steady_ms(), 0);
}

}  // namespace tv::chat
