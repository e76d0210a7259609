/*
 * Applies agent hook events to sessions and settles requests that were answered outside the app.
 * apply_hook_event runs take_hook_event under the session-list lock; that finds the session, ends
 * its terminal wait where the event implies it, and lets apply_event_rule change status, tool and
 * companions. Decisions made on the way are collected in a list and journaled only after the lock
 * is released. Waiters are pruned after the session change, and the new state is broadcast after
 * both.
 */
#include "gate/quarn.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "core/ids.h"
#include "core/json_fields.h"
#include "core/json_equal.h"
#include "core/sessions.h"
#include "gate/analysis.h"
#include "gate/answers.h"
#include "platform/platform.h"

namespace tv {
namespace {

using Json = nlohmann::ordered_json;
using gate::split_mcp_tool;
using gate::squash_text;
using Decisions = std::vector<JournalDecision>;

constexpr std::string_view kVia = "terminal";
constexpr std::string_view kApiError = "API 오류";
constexpr std::size_t kNoteLimit = 40;

// ---- payload fields: a missing or mistyped field reads as empty ----

const Json& member_or_null(const Json& payload, const char* key) {
  // Static, because the function returns a reference that must outlive the call when the key is
  // missing.
  static const Json kNull;
  const Json* found = member(payload, key);
  return found == nullptr ? kNull : *found;
}

// ---- the session's changes ----

bool sent_by_sub_agent(const std::string& agent_id) { return !agent_id.empty(); }

void end_wait(Adventurer& s, Decisions& out) {
  // The entry needs the start time and the wait flag, so it is made before the reset. A question
  // is dropped even when no terminal wait was set, and then leaves no entry.
  if (s.terminalWait) out.push_back(decision_entry(s, nullptr, "unknown", std::string(kVia), s.terminalSince));
  s.question.reset();
  s.terminalWhy.clear();
  s.terminalWait = false;
}

void close_all(Adventurer& s, Decisions& out) {
  // The result is "unknown" because the events that lead here tell that the agent moved on, not
  // how each request was answered.
  for (const PendingAsk& p : s.pending) out.push_back(decision_entry(s, &p, "unknown", std::string(kVia), p.since));
  s.pending.clear();
}

// Closes every request for the same tool call as the event: the tool as the agent sent it and
// an equal input.
void close_matching(Adventurer& s, const Json& payload, const char* result, Decisions& out) {
  std::string tool = string_or_empty(payload, "tool_name");
  const Json& input = member_or_null(payload, "tool_input");
  std::vector<PendingAsk> kept;
  for (PendingAsk& p : s.pending) {
    // Compares the raw tool name, not the shortened one kept for display. Two pending requests
    // with the same tool and an equal input are both closed by one event.
    if (p.rawTool == tool && json_equal(p.input, input)) {
      out.push_back(decision_entry(s, &p, result, std::string(kVia), p.since));
    } else {
      // Requests that do not match keep their relative order, since they are moved over one by
      // one.
      kept.push_back(std::move(p));
    }
  }
  s.pending = std::move(kept);
}

void tool_event(Adventurer& s, const Json& payload, const std::string& agent_id, bool waiting) {
  std::string tool = string_or_empty(payload, "tool_name");
  if (sent_by_sub_agent(agent_id)) {
    Companion& c = start_companion(s, agent_id, string_or_empty(payload, "agent_type"));
    if (!tool.empty()) c.tool = split_mcp_tool(tool);
    // A sub-agent's event leaves the main agent's wait open, so the session may only go back to
    // questing when nothing is pending and no wait is on.
    if (s.pending.empty() && !waiting) s.status = SessionStatus::questing;
    return;
  }
  // The wait flag is not checked here: for the main agent, take_hook_event has already ended the
  // wait. Other pending requests still hold the session in its awaiting status.
  if (!s.pending.empty()) return;
  s.status = SessionStatus::questing;
  if (!tool.empty()) s.tool = split_mcp_tool(tool);
}

void idle_prompt(Adventurer& s, const Json& payload, bool waiting) {
  if (string_or_empty(payload, "notification_type") != "idle_prompt") return;
  // An idle notice must not hide a request or question that still needs an answer. Notification
  // events do not end a wait, so the flag is still accurate here.
  if (!s.pending.empty() || waiting) return;
  s.status = SessionStatus::returned;
  s.tool.reset();
}

std::string failure_note(const Json& payload) {
  std::string error = string_or_empty(payload, "error");
  return error.empty() ? std::string(kApiError) : squash_text(error, kNoteLimit);
}

void stop_companion(Adventurer& s, const std::string& agent_id) {
  Companion* c = find_companion(s.companions, agent_id);
  if (c == nullptr) return;
  // The companion stays in the list, marked as done, and its time now tells when it stopped. An
  // unknown id changes nothing.
  c->done = true;
  c->since = platform::now_ms();
}

// An event name not listed here changes nothing in this function, though take_hook_event has
// already updated the session's time and may have ended its wait.
void apply_event_rule(Adventurer& s, std::string_view event, const Json& payload, const std::string& agent_id,
                      bool waiting, Decisions& out) {
  if (event == "SessionStart") {
    s.status = SessionStatus::entering;
    s.tool.reset();
    s.note.reset();
  } else if (event == "UserPromptSubmit") {
    close_all(s, out);
    s.status = SessionStatus::questing;
    s.tool.reset();
    s.note.reset();
  } else if (event == "PreToolUse") {
    tool_event(s, payload, agent_id, waiting);
  } else if (event == "PostToolUse" || event == "PostToolUseFailure") {
    // Closing comes before tool_event, which looks at what is still pending. With one matching
    // request the queue becomes empty and the status goes to questing; with a second, different
    // request it stays as it was.
    close_matching(s, payload, "allow", out);
    tool_event(s, payload, agent_id, waiting);
  } else if (event == "PermissionDenied") {
    close_matching(s, payload, "deny", out);
    tool_event(s, payload, agent_id, waiting);
  } else if (event == "Notification") {
    idle_prompt(s, payload, waiting);
  } else if (event == "Stop") {
    close_all(s, out);
    s.status = SessionStatus::returned;
    s.tool.reset();
    s.unseen = true;
  } else if (event == "StopFailure") {
    close_all(s, out);
    s.status = SessionStatus::injured;
    s.note = failure_note(payload);
  } else if (event == "SubagentStart") {
    // Without an id there is nothing to find the companion by later, so none is made.
    if (sent_by_sub_agent(agent_id)) start_companion(s, agent_id, string_or_empty(payload, "agent_type"));
  } else if (event == "SubagentStop") {
    stop_companion(s, agent_id);
  } else if (event == "SessionEnd") {
    close_all(s, out);
    s.status = SessionStatus::leaving;
    s.tool.reset();
    s.companions.clear();
  }
}

// Events that never end the main agent's wait: they are not its own next step.
bool keeps_wait(std::string_view event) {
  return event == "Notification" || event == "SubagentStart" || event == "SubagentStop";
}

}  // namespace

std::vector<JournalDecision> take_hook_event(SessionList& list, std::string_view agent, std::string_view event,
                                             const nlohmann::ordered_json& payload) {
  Decisions out;
  if (!payload.is_object()) return out;
  std::string sid = string_or_empty(payload, "session_id");
  if (sid.empty()) return out;
  std::string cwd = string_or_empty(payload, "cwd");
  Adventurer& s = list.items[find_or_create_session(list, agent, sid, cwd)];
  s.updated = platform::now_ms();
  // Must be read before end_wait clears both fields. It stays true for sub-agent events and
  // notifications, whose rules use it to leave the status alone.
  bool waiting = s.question.has_value() || s.terminalWait;
  std::string agent_id = string_or_empty(payload, "agent_id");
  if (!keeps_wait(event) && !sent_by_sub_agent(agent_id)) end_wait(s, out);
  apply_event_rule(s, event, payload, agent_id, waiting, out);
  return out;
}

void apply_hook_event(Core& core, const AppHandle& app, std::string_view agent, std::string_view event,
                      const nlohmann::ordered_json& payload, const std::function<void()>& at_turn_end) {
  Decisions ended;
  {
    auto list = core.sessions.lock();
    // The decisions leave the lock scope in a local list. enter_permission_request takes the
    // journal lock before the session-list lock, so journaling inside this block would reverse
    // that order and risk a deadlock.
    ended = take_hook_event(*list, agent, event, payload);
  }
  record_decisions(core, std::move(ended));
  prune_waiters(core);
  if (event == "Stop") {
    journal_turn(core, payload);
    // The callback is optional, and calling an empty std::function would throw. It runs after the
    // turn entry has been journaled.
    if (at_turn_end) at_turn_end();
  }
  broadcast_state(core, app);
  if (event == "Stop" || event == "StopFailure" || event == "SessionEnd") wake_usage_watcher(core);
}

void journal_turn(Core& core, const nlohmann::ordered_json& payload) {
  std::string sid = payload.is_object() ? string_or_empty(payload, "session_id") : std::string();
  std::string name;
  std::string cwd;
  {
    auto list = core.sessions.lock();
    auto it = std::find_if(list->items.begin(), list->items.end(), [&](const Adventurer& s) { return s.id == sid; });
    if (it != list->items.end()) {
      // Copied while the lock is held, because the iterator must not be used after it is released.
      // If no session matches, both stay empty and the turn is journaled anyway.
      name = it->name;
      cwd = it->cwd;
    }
  }
  journal_turn(core, std::move(sid), std::move(name), std::move(cwd));
}

Companion& start_companion(Adventurer& session, std::string_view id, std::string_view kind) {
  if (Companion* c = find_companion(session.companions, id)) {
    if (!kind.empty() && c->kind.empty()) c->kind = std::string(kind);
    c->done = false;
    return *c;
  }
  Companion c;
  c.id = std::string(id);
  c.kind = std::string(kind);
  c.since = platform::now_ms();
  // Growing the vector can move its elements, so references and pointers to companions obtained
  // earlier must not be used after this.
  session.companions.push_back(std::move(c));
  return session.companions.back();
}

Companion* find_companion(std::vector<Companion>& companions, std::string_view id) {
  auto it = std::find_if(companions.begin(), companions.end(), [&](const Companion& c) { return c.id == id; });
  return it == companions.end() ? nullptr : &*it;
}

}  // namespace tv
