/*
 * Turns a decided or abandoned request into a journal entry and ends the waiter behind it.
 * take_pending removes the request from its session and builds the entry; record_decisions then
 * closes waiters that are still registered and appends to the journal. The locks are taken one
 * after another, not nested.
 */
#include "core/decisions.h"

#include <algorithm>

#include "platform/platform.h"

namespace tv {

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
  // The times are unsigned, so a clock set back would wrap to a huge wait. A start of 2000 at 5000
  // gives 3000; a start of 6000 gives 0.
  e.waitMs = now >= wait_start ? now - wait_start : 0;
  return out;
}

std::optional<Entry> take_pending(SessionList& list, std::uint64_t req_id, std::string_view result,
                                  std::string_view via) {
  for (Adventurer& s : list.items) {
    auto it = std::find_if(s.pending.begin(), s.pending.end(), [&](const PendingAsk& p) { return p.reqId == req_id; });
    if (it == s.pending.end()) continue;
    PendingAsk ask = std::move(*it);
    s.pending.erase(it);
    // A session with two pending requests stays awaiting after the first is taken and returns to
    // questing after the second.
    if (s.status == SessionStatus::awaiting && s.pending.empty()) s.status = SessionStatus::questing;
    s.updated = platform::now_ms();
    // Only the entry is returned, so a caller that needs the request id must add it again.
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
      // A missing waiter was already taken elsewhere; the entry is still journaled below.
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
  // Entries are compared with the redacted key, so a raw key holding a secret can still match its
  // redacted entry.
  std::string redacted = redact_secrets(key);
  PriorDecisions out;
  for (const auto& e : entries) {
    if (e.kind != "decision" || e.tool != tool || e.key != redacted) continue;
    if (e.result == "allow" || e.result == "always") {
      // Other results, such as "closed", count on neither side.
      ++out.allows;
    } else if (e.result == "deny") {
      ++out.denies;
    }
  }
  return out;
}

void close_pending_requests(Core& core, const AppHandle& app, const std::vector<std::uint64_t>& req_ids) {
  if (req_ids.empty()) return;
  std::vector<JournalDecision> closed;
  for (auto id : req_ids) {
    // The waiter is taken before the session list is locked, since the two are never held
    // together. It is closed even when no session still lists the request.
    if (auto waiter = take_waiter(core, id)) waiter->close();
    auto list = core.sessions.lock();
    if (auto entry = take_pending(*list, id, "closed", "terminal")) closed.push_back({id, std::move(*entry)});
  }
  // The waiters are already gone by now, so this call only journals.
  record_decisions(core, std::move(closed));
  broadcast_state(core, app);
}

}  // namespace tv
