/*
 * Turns what the monitor observes into status changes on the shared session list. A live Claude
 * record goes through derive_session_status(), which finds or creates its session and then, by the
 * record's status, follows either the path for a waiting user or the one for everything else.
 * Sessions absent from the records are set to leaving by retire_missing_sessions(), and
 * session_upkeep() later erases them. Codex sessions are judged by the age and size of their logs
 * in update_codex_sessions(). A session's `updated` time ties the steps together: it refuses stale
 * records and starts the countdowns.
 */
#include "chat/session_status.h"

#include <algorithm>
#include <optional>
#include <string>
#include <tuple>

#include "core/sessions.h"

namespace tv::chat {
namespace {

constexpr const char* kVia = "terminal";

// Milliseconds from `then` to `now`; 0 for a time in the future.
std::uint64_t age(std::uint64_t now, std::uint64_t then) { return now > then ? now - then : 0; }

bool contains(const std::string& text, std::string_view word) { return text.find(word) != std::string::npos; }

bool asks_user(const LiveSession& record) {
  return record.status == "waiting" &&
         (contains(record.waitingFor, "permission") || contains(record.waitingFor, "input"));
}

Adventurer* find_session(SessionList& list, std::string_view id) {
  auto it = std::find_if(list.items.begin(), list.items.end(), [&](const Adventurer& s) { return s.id == id; });
  return it == list.items.end() ? nullptr : &*it;
}

std::string claude_key(const std::string& account) { return account.empty() ? "claude" : "claude@" + account; }

// What the snapshot shows of the fields the status rules move.
auto shown(const Adventurer& s) {
  return std::make_tuple(s.status, s.terminalWait, s.terminalWhy, s.pending.size(), s.question.has_value(), s.unseen);
}

// Only journals: the callers clear the terminal fields afterwards, since the entry is built from
// the session while they still hold the wait and its start.
void end_terminal_wait(const Adventurer& s, Decisions& decisions) {
  if (s.terminalWait) decisions.push_back(decision_entry(s, nullptr, "unknown", kVia, s.terminalSince));
}

// Takes the pending requests that `drop` picks off the session, journaled with `result`.
template <class Pick>
void drop_pending(Adventurer& s, std::string_view result, Decisions& decisions, Pick drop) {
  std::vector<PendingAsk> kept;
  for (PendingAsk& ask : s.pending) {
    if (drop(ask)) {
      decisions.push_back(decision_entry(s, &ask, std::string(result), kVia, ask.since));
    } else {
      kept.push_back(std::move(ask));
    }
  }
  s.pending = std::move(kept);
}

bool take_launch_facts(Adventurer& s, const LiveSession& record) {
  bool can_type = record.entrypoint == "cli";
  std::optional<std::string> host;
  if (!record.hostSessionId.empty()) host = record.hostSessionId;
  if (s.entry == record.entrypoint && s.canType == can_type && s.hostId == host) return false;
  s.entry = record.entrypoint;
  s.canType = can_type;
  s.hostId = std::move(host);
  return true;
}

void apply_ask(Adventurer& s, const LiveSession& record, std::uint64_t at, Decisions& decisions) {
  if (s.pending.empty()) {
    // The agent asks in its own terminal.
    if (!s.terminalWait) s.terminalSince = at;
    // The start is set above only while no wait is on, so further records of the same wait leave
    // it alone.
    s.terminalWait = true;
    if (s.terminalWhy != "timeout") s.terminalWhy = contains(record.waitingFor, "input") ? "question" : "permission";
  } else {
    // The app holds the request.
    end_terminal_wait(s, decisions);
    if (s.question && !s.question->reqId) s.question.reset();
    s.terminalWhy.clear();
    s.terminalWait = false;
  }
  s.status = SessionStatus::awaiting;
}

void apply_other(Adventurer& s, const LiveSession& record, bool known, std::uint64_t at, Decisions& decisions) {
  SessionStatus before = s.status;
  end_terminal_wait(s, decisions);
  bool keep_question = record.status == "waiting" && s.question && s.question->reqId;
  if (!keep_question) s.question.reset();
  s.terminalWhy.clear();
  s.terminalWait = false;
  // A request this much older than the record is taken as settled elsewhere. With 1,500 ms, a
  // request from 10,000 stays for a record at 11,500 and goes for one at 11,501.
  drop_pending(s, "unknown", decisions, [&](const PendingAsk& ask) { return ask.since + kAbandonedMs < at; });
  if (record.status == "busy" || record.status == "shell") {
    if (s.pending.empty()) s.status = SessionStatus::questing;
  } else if (record.status == "idle" || record.status == "waiting") {
    // A session that was already idle when first seen stays idle, as no work of it was watched; a
    // known one becomes returned.
    s.status = known || before != SessionStatus::idle ? SessionStatus::returned : SessionStatus::idle;
    if (before == SessionStatus::questing || before == SessionStatus::awaiting) s.unseen = true;
    drop_pending(s, "unknown", decisions, [](const PendingAsk&) { return true; });
  }
}

void retire(Adventurer& s, std::uint64_t now, Decisions& decisions) {
  s.status = SessionStatus::leaving;
  s.tool.reset();
  end_terminal_wait(s, decisions);
  s.question.reset();
  s.terminalWhy.clear();
  s.terminalWait = false;
  // Starts the countdown after which ended() lets the session be erased; the requests are dropped
  // below because a pending one would hold it in the list.
  s.updated = now;
  drop_pending(s, "closed", decisions, [](const PendingAsk&) { return true; });
}

bool is_resting(SessionStatus status) {
  return status == SessionStatus::idle || status == SessionStatus::returned || status == SessionStatus::leaving;
}

bool age_companions(Adventurer& s, std::uint64_t now) {
  std::size_t before = s.companions.size();
  bool resting = is_resting(s.status);
  std::erase_if(s.companions, [&](const Companion& c) {
    // A finished companion goes after 8,001 ms whatever the session does; an unfinished one only
    // after 60,001 ms and while the session rests.
    bool done_long_ago = c.done && now >= c.since + kCompanionDoneMs;
    return done_long_ago || (resting && now >= c.since + kCompanionIdleMs);
  });
  return s.companions.size() != before;
}

bool ended(const Adventurer& s, std::uint64_t now) {
  if (!s.pending.empty()) return false;
  // retire() sets `updated` on leaving, so at 6,000 ms the session is still kept and at 6,001 it
  // goes.
  if (s.status == SessionStatus::leaving && age(now, s.updated) > kLeavingKeptMs) return true;
  return !s.seenLive && now >= s.updated + kNeverSeenDropMs;
}

bool has_record(const std::vector<RecentRollout>& rollouts, const std::string& id) {
  return std::any_of(rollouts.begin(), rollouts.end(), [&](const RecentRollout& r) { return r.id == id; });
}

}  // namespace

void mark_waiting_chats(const SessionList& list, std::vector<LiveSession>& chats) {
  for (LiveSession& chat : chats) {
    auto it = std::find_if(list.items.begin(), list.items.end(),
                           [&](const Adventurer& s) { return s.id == chat.sessionId; });
    if (it == list.items.end()) continue;
    if (!it->pending.empty()) {
      chat.status = "waiting";
      // asks_user() searches for the words "permission" and "input"; without either, the marked
      // chat would be handled like an idle one.
      chat.waitingFor = "permission prompt";
    } else if (it->question) {
      chat.status = "waiting";
      chat.waitingFor = "input needed";
    }
  }
}

bool derive_session_status(SessionList& list, const LiveSession& record, std::uint64_t now, Decisions& decisions) {
  // Must be asked before the next call, after which the session exists in any case.
  bool known = find_session(list, record.sessionId) != nullptr;
  std::size_t index = find_or_create_session(list, claude_key(record.account), record.sessionId, record.cwd);
  Adventurer& s = list.items[index];
  bool changed = false;
  if (!known) {
    bool fresh = age(now, record.startedAt) < kFreshStartMs;
    s.status = fresh ? SessionStatus::entering : SessionStatus::idle;
    // A fresh session starts at `now`, so a status from before this moment cannot displace
    // entering. An older one starts at 0, so the record's status applies at once. With `now` at
    // 100,000, a start at 90,000 is fresh and one at 85,000 is not.
    s.updated = fresh ? now : 0;
    changed = true;
  }
  s.seenLive = true;
  s.missCount = 0;
  s.pid = record.pid != 0 ? std::optional<std::uint32_t>(record.pid) : std::nullopt;
  s.kind = record.kind;
  changed = take_launch_facts(s, record) || changed;
  if (!record.name.empty() && record.name != s.name) {
    s.name = record.name;
    changed = true;
  }
  std::uint64_t at = record.statusTime;
  // Launch facts and name are taken above even from an old record, but its status is not; a
  // leaving session is not brought back here.
  if (at <= s.updated || s.status == SessionStatus::leaving) return changed;
  auto before = shown(s);
  if (asks_user(record)) {
    apply_ask(s, record, at, decisions);
  } else {
    apply_other(s, record, known, at, decisions);
  }
  s.updated = at;
  return changed || shown(s) != before;
}

bool retire_missing_sessions(SessionList& list, const std::vector<LiveSession>& live, std::uint64_t now,
                             Decisions& decisions) {
  bool changed = false;
  for (Adventurer& s : list.items) {
    if (s.agent != "claude" || s.status == SessionStatus::leaving) continue;
    bool listed = std::any_of(live.begin(), live.end(), [&](const LiveSession& r) { return r.sessionId == s.id; });
    if (listed) continue;
    bool gone = false;
    if (s.seenLive) {
      if (s.missCount < 255) ++s.missCount;
      // derive_session_status() resets the count, so a session has to be absent from two checks in
      // a row; a single miss is forgiven.
      gone = s.missCount >= 2;
    } else {
      // Without a live record there are no misses to count; only silence retires such a session,
      // and not while something is asked.
      gone = s.pending.empty() && !s.question && age(now, s.updated) >= kHookOnlyRetireMs;
    }
    if (!gone) continue;
    retire(s, now, decisions);
    changed = true;
  }
  return changed;
}

bool session_upkeep(SessionList& list, std::uint64_t now) {
  bool changed = false;
  for (Adventurer& s : list.items) {
    if (s.status == SessionStatus::entering && age(now, s.updated) >= kEnteringMs) {
      s.status = SessionStatus::idle;
      changed = true;
    }
    if (s.unseen && s.status != SessionStatus::returned) {
      s.unseen = false;
      changed = true;
    }
    // Called on the left of the "or" so that it runs even when `changed` is already true, and
    // after the step above because it depends on the new status.
    changed = age_companions(s, now) || changed;
  }
  std::size_t before = list.items.size();
  std::erase_if(list.items, [&](const Adventurer& s) { return ended(s, now); });
  return changed || list.items.size() != before;
}

// Every Codex session that is leaving counts as ended with its log as it is; entries whose log
// is no longer among the recent ones go, as such a log is raised only when written again.
void note_ended_codex(const SessionList& list, const std::vector<RecentRollout>& rollouts, EndedCodex& ended) {
  for (const Adventurer& s : list.items) {
    // An entry already there keeps its first size, since later growth is measured against it.
    if (s.agent != "codex" || s.status != SessionStatus::leaving || ended.count(s.id)) continue;
    auto r = std::find_if(rollouts.begin(), rollouts.end(), [&](const RecentRollout& x) { return x.id == s.id; });
    ended[s.id] = r == rollouts.end() ? 0 : r->size;
  }
  std::erase_if(ended, [&](const auto& item) { return !has_record(rollouts, item.first); });
}

// An ended session's log that has not grown since brings nothing back.
bool still_ended(const RecentRollout& r, EndedCodex& ended) {
  auto it = ended.find(r.id);
  if (it == ended.end()) return false;
  // A log noted at 500 bytes stays ended at 500 and is let through at 501, when its entry goes
  // too.
  if (r.size <= it->second) return true;
  ended.erase(it);
  return false;
}

bool update_codex_sessions(SessionList& list, const std::vector<RecentRollout>& rollouts, std::uint64_t now,
                           EndedCodex& ended, const std::function<bool()>& codex_runs) {
  bool changed = false;
  note_ended_codex(list, rollouts, ended);
  std::optional<bool> runs;
  auto some_codex_runs = [&] {
    if (!runs) runs = !codex_runs || codex_runs();
    return *runs;
  };
  for (const RecentRollout& r : rollouts) {
    if (still_ended(r, ended)) continue;
    // `exists` wants a Codex session, `made` is about any session with this id: the first decides
    // what is reported, the second whether times are set and an old log needs a running Codex.
    bool exists = std::any_of(list.items.begin(), list.items.end(),
                              [&](const Adventurer& s) { return s.agent == "codex" && s.id == r.id; });
    bool made = find_session(list, r.id) == nullptr;
    if (made && age(now, r.modified) >= kCodexBusyMs && !some_codex_runs()) {
      ended[r.id] = r.size;
      continue;
    }
    Adventurer& s = list.items[find_or_create_session(list, "codex", r.id, r.cwd)];
    if (made) s.updated = s.created = now;
    if (!exists) changed = true;
    // The session was updated after the log was written, and that state stands for 30 s. This
    // covers a session made just now too, whose `updated` is `now`.
    if (s.updated > r.modified && age(now, s.updated) < kCodexRecheckMs) continue;
    if (!s.pending.empty() || s.status == SessionStatus::leaving) continue;
    SessionStatus next = SessionStatus::idle;
    if (age(now, r.modified) < kCodexBusyMs) {
      next = SessionStatus::questing;
    } else if (s.status == SessionStatus::entering) {
      // Entering is left for session_upkeep() to end.
      next = SessionStatus::entering;
    }
    if (next != s.status) {
      s.status = next;
      changed = true;
    }
    s.updated = std::max(s.updated, r.modified);
  }
  for (Adventurer& s : list.items) {
    // An open request or a chat keeps the session; otherwise it leaves once its log has dropped
    // out of the recent ones and it has been quiet for over 30 minutes.
    if (s.agent != "codex" || s.status == SessionStatus::leaving || !s.pending.empty() || s.chat) continue;
    if (has_record(rollouts, s.id) || age(now, s.updated) < kCodexGoneMs) continue;
    s.status = SessionStatus::leaving;
    s.updated = now;
    changed = true;
  }
  return changed;
}

}  // namespace tv::chat
