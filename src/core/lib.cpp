/*
 * Keeps the shared session list, sends it out after changes and journals what was decided. A
 * request has an ask on its session and a waiter under the same id; closing it removes both,
 * writes an entry and broadcasts the list. Each broadcast copies the list under a growing number,
 * so that older copies can be dropped on the way to the window and the tray. Locks on sessions,
 * waiters and journal are taken one after another here, not nested.
 */
#include "core/lib.h"

#include <algorithm>

#include "platform/platform.h"

namespace tv {
namespace {

// Process-wide: the first broadcast has number 1.
std::atomic<std::uint64_t> g_broadcasts{0};

Locked<std::optional<WakeSender>>& phone_wake_slot() {
  static Locked<std::optional<WakeSender>> slot;
  return slot;
}

// The send runs under the slot's lock, so swapping the sender waits until it returns. An empty
// slot is skipped, and the result of the send is dropped.
void wake_slot(Locked<std::optional<WakeSender>>& slot) {
  auto sender = slot.lock();
  if (*sender) (void)(*sender)->send();
}

bool name_taken(const SessionList& list, const std::string& name) {
  return std::any_of(list.items.begin(), list.items.end(), [&](const Adventurer& s) { return s.name == name; });
}

// Counts up from 2 until a name is free: with app and app 2 taken, the result is app 3.
std::string unique_name(const SessionList& list, const std::string& base) {
  std::string candidate = base;
  for (unsigned n = 2; name_taken(list, candidate); ++n) candidate = base + " " + std::to_string(n);
  return candidate;
}


void count_via(LedgerStats& stats, const std::optional<std::string>& via) {
  if (via == "app" || via == "team") {
    ++stats.inApp;
  } else if (via == "terminal") {
    ++stats.inTerminal;
  } else {
    ++stats.unknown;
  }
}

// A result such as closed adds to none of the three, so they can sum to less than decisions.
void count_result(LedgerStats& stats, const std::optional<std::string>& result) {
  if (result == "allow") {
    ++stats.allowed;
  } else if (result == "always") {
    ++stats.always;
  } else if (result == "deny") {
    ++stats.denied;
  }
}

}  // namespace

// ---- TrayRefresher ----

TrayRefresher::~TrayRefresher() {
  {
    // Set under the mutex, or the worker could test the flag, miss the change and then sleep
    // through the notify.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  // Waits for a refresh in progress; a job still queued is dropped, as run() checks stopping_
  // first.
  if (worker_.joinable()) worker_.join();
}

void TrayRefresher::post(Refresh refresh, std::vector<Adventurer> sessions, std::uint64_t broadcast) {
  {
    std::lock_guard lock(mutex_);
    // Only the newest list matters: with 5 queued, 4 is dropped, while 6 takes its place.
    if (next_ && next_->broadcast > broadcast) return;
    next_ = Job{std::move(refresh), std::move(sessions), broadcast};
    if (!worker_.joinable()) worker_ = std::thread([this] { run(); });
  }
  wake_.notify_one();
}

void TrayRefresher::run() {
  while (true) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || next_.has_value(); });
      if (stopping_) return;
      job = std::move(*next_);
      next_.reset();
    }
    // Called without the mutex, so a slow refresh does not hold up post().
    job.refresh(std::move(job.sessions), job.broadcast);
  }
}

// ---- Core ----

Core::Core(std::filesystem::path data_dir, Config settings, Journal loaded)
    : dataDir(std::move(data_dir)), config(std::move(settings)), journal(std::move(loaded)) {
  std::string machine = config.lock()->machineName;
  sessions.lock()->machine = std::move(machine);
}

// ---- the session list ----

NameAccount split_at_sign(std::string_view text) {
  // The first sign splits: a@b@c gives a and b@c. With nothing after it, a@ stays whole as the
  // name and gets the default account.
  std::size_t at = text.find('@');
  if (at == std::string_view::npos || at + 1 == text.size()) {
    return {std::string(text), std::string(kDefaultAccount)};
  }
  return {std::string(text.substr(0, at)), std::string(text.substr(at + 1))};
}

std::string display_name_from_path(std::string_view path) {
  // Trailing separators are dropped first: /work/app/ gives app. A path that is empty or only
  // separators has no last part and gets the fallback name.
  std::size_t end = path.find_last_not_of("\\/");
  if (end == std::string_view::npos) return std::string(kUnnamedSession);
  std::string_view trimmed = path.substr(0, end + 1);
  std::size_t sep = trimmed.find_last_of("\\/");
  std::string_view last = sep == std::string_view::npos ? trimmed : trimmed.substr(sep + 1);
  return std::string(last);
}

// Looks a session up by sid and adds one when none matches. A known session keeps its name, and
// its folder once set; a default account does not overwrite a named one. The result is an index
// because push_back may move the items, and it holds only until the list loses or reorders items.
std::size_t find_or_create_session(SessionList& list, std::string_view agent, std::string_view sid,
                                   std::string_view cwd) {
  NameAccount split = split_at_sign(agent);
  for (std::size_t i = 0; i < list.items.size(); ++i) {
    Adventurer& s = list.items[i];
    if (s.id != sid) continue;
    if (!cwd.empty() && s.cwd.empty()) s.cwd = std::string(cwd);
    if (split.account != kDefaultAccount) s.account = std::move(split.account);
    return i;
  }
  Adventurer s;
  s.id = std::string(sid);
  s.agent = std::move(split.name);
  s.account = std::move(split.account);
  s.machine = list.machine;
  s.name = unique_name(list, display_name_from_path(cwd));
  s.cwd = std::string(cwd);
  s.updated = platform::now_ms();
  s.created = s.updated;
  list.items.push_back(std::move(s));
  return list.items.size() - 1;
}

// ---- decisions ----

JournalDecision decision_entry(const Adventurer& session, const PendingAsk* pending, std::string result,
                               std::string via, std::uint64_t wait_start) {
  std::uint64_t now = platform::now_ms();
  JournalDecision out;
  Entry& e = out.entry;
  e.ts = now;
  e.sid = session.id;
  e.name = session.name;
  e.cwd = session.cwd;
  e.kind = "decision";
  e.tool = pending ? pending->tool : session.tool.value_or("?");
  if (pending) {
    e.key = pending->summary;
    out.reqId = pending->reqId;
  }
  e.result = std::move(result);
  e.via = std::move(via);
  // The clock may have been set back since the wait began; the unsigned difference would then wrap
  // to a huge number.
  e.waitMs = now >= wait_start ? now - wait_start : 0;
  return out;
}

// Takes the ask out of the list, so a second call with the same id finds nothing and one request
// gives one entry.
std::optional<Entry> take_pending(SessionList& list, std::uint64_t req_id, std::string_view result,
                                  std::string_view via) {
  for (Adventurer& s : list.items) {
    auto it = std::find_if(s.pending.begin(), s.pending.end(), [&](const PendingAsk& p) { return p.reqId == req_id; });
    if (it == s.pending.end()) continue;
    PendingAsk ask = std::move(*it);
    s.pending.erase(it);
    if (s.status == SessionStatus::awaiting && s.pending.empty()) s.status = SessionStatus::questing;
    s.updated = platform::now_ms();
    return decision_entry(s, &ask, std::string(result), std::string(via), ask.since).entry;
  }
  return std::nullopt;
}

void record_decisions(Core& core, std::vector<JournalDecision> decisions) {
  std::vector<Waiter> ended;
  {
    auto waiters = core.waiters.lock();
    for (const auto& d : decisions) {
      if (!d.reqId) continue;
      auto it = waiters->find(*d.reqId);
      if (it == waiters->end()) continue;
      ended.push_back(std::move(it->second));
      waiters->erase(it);
    }
  }
  // Closed once the lock is released, so a waking hook call never runs under it.
  for (auto& waiter : ended) waiter.close();
  auto journal = core.journal.lock();
  for (auto& d : decisions) {
    if (d.entry.sid == kConnectionTestSession) continue;
    journal_append(*journal, std::move(d.entry));
  }
}

void journal_turn(Core& core, std::string sid, std::string name, std::string cwd) {
  Entry e;
  e.ts = platform::now_ms();
  e.sid = std::move(sid);
  e.name = std::move(name);
  e.cwd = std::move(cwd);
  e.kind = "turn";
  auto journal = core.journal.lock();
  journal_append(*journal, std::move(e));
}

PriorDecisions prior_decisions(const std::vector<Entry>& entries, std::string_view tool, std::string_view key) {
  // Journal keys are stored with secrets masked, so the raw key would not match.
  std::string redacted = redact_secrets(key);
  PriorDecisions out;
  for (const auto& e : entries) {
    if (e.kind != "decision" || e.tool != tool || e.key != redacted) continue;
    if (e.result == "allow" || e.result == "always") {
      ++out.allows;
    } else if (e.result == "deny") {
      ++out.denies;
    }
  }
  return out;
}

LedgerStats ledger_stats(const std::vector<Entry>& entries, std::uint64_t since) {
  LedgerStats stats;
  stats.since = since;
  std::vector<std::uint64_t> waits;
  for (const auto& e : entries) {
    if (e.ts < since) continue;
    if (e.kind == "decision") {
      ++stats.decisions;
      count_result(stats, e.result);
      count_via(stats, e.via);
      if (e.waitMs) waits.push_back(*e.waitMs);
    } else if (e.kind == "turn") {
      ++stats.turns;
    }
  }
  std::sort(waits.begin(), waits.end());
  for (auto w : waits) stats.waitTotalMs += w;
  if (!waits.empty()) {
    stats.waitMedianMs = waits[waits.size() / 2];
    stats.waitMaxMs = waits.back();
  }
  stats.recent = recent_decisions(entries, 30);
  return stats;
}

// ---- broadcasting and commands ----

void close_pending_requests(Core& core, const AppHandle& app, const std::vector<std::uint64_t>& req_ids) {
  if (req_ids.empty()) return;
  std::vector<JournalDecision> closed;
  for (auto id : req_ids) {
    // Closed with no lock held: take_waiter has let go of its own, and the list is locked after
    // this.
    if (auto waiter = take_waiter(core, id)) waiter->close();
    auto list = core.sessions.lock();
    if (auto entry = take_pending(*list, id, "closed", "terminal")) closed.push_back({id, std::move(*entry)});
  }
  record_decisions(core, std::move(closed));
  broadcast_state(core, app);
}

// Must be called without the sessions lock, which it takes itself and which is not recursive.
void broadcast_state(Core& core, const AppHandle& app) {
  wake_phone_worker();
  std::vector<Adventurer> copy;
  std::uint64_t number = 0;
  {
    auto list = core.sessions.lock();
    copy = list->items;
    // Numbered under the same lock as the copy, so a higher number never carries an older list.
    number = g_broadcasts.fetch_add(1) + 1;
  }
  std::string snapshot = state_snapshot_json(copy);
  // Held through the post and the emit, so lists leave in number order: once 8 is out, 7 is
  // dropped.
  auto sent = core.broadcastSent.lock();
  if (number < *sent) return;  // a newer list went out while this one was being built
  *sent = number;
  if (app.refresh_tray) core.tray.post(app.refresh_tray, std::move(copy), number);
  if (app.emit) app.emit("quarn://state", snapshot);
}

void mark_seen(Core& core, const AppHandle& app, std::string_view session_id) {
  {
    auto list = core.sessions.lock();
    auto it = std::find_if(list->items.begin(), list->items.end(),
                           [&](const Adventurer& s) { return s.id == session_id && s.unseen; });
    // An already seen session does not match, which spares a broadcast that would change nothing.
    if (it == list->items.end()) return;
    it->unseen = false;
  }
  broadcast_state(core, app);
}

std::string get_state(Core& core) {
  std::vector<Adventurer> copy = core.sessions.lock()->items;
  return state_snapshot_json(copy);
}

void wake_usage_watcher(Core& core) { wake_slot(core.usageWake); }

std::uint64_t take_request_id(Core& core) { return core.nextRequestId.fetch_add(1); }

void set_phone_wake_sender(std::optional<WakeSender> sender) { *phone_wake_slot().lock() = std::move(sender); }

void wake_phone_worker() { wake_slot(phone_wake_slot()); }

// Found and erased under one lock, so of two callers with the same id only one gets the waiter.
// The caller can then close it after the lock is gone.
std::optional<Waiter> take_waiter(Core& core, std::uint64_t req_id) {
  auto waiters = core.waiters.lock();
  auto it = waiters->find(req_id);
  if (it == waiters->end()) return std::nullopt;
  Waiter waiter = std::move(it->second);
  waiters->erase(it);
  return waiter;
}

}  // namespace tv
