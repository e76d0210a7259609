#pragma once
// Hook event intake: every hook event except a permission request changes one session's
// status, tool, note, sub-agents and waits, and settles the requests that the agent reports as
// answered in its own terminal.
#include <functional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/adventurer.h"
#include "core/app_handle.h"
#include "core/core.h"
#include "core/decisions.h"

namespace tv {

// Applies one event to the session that the payload's `session_id` names (made when new) and
// returns the decisions of the requests and terminal wait it ended. The caller holds the
// session-list lock; nothing else is locked or broadcast. A payload that is no object or has no
// usable `session_id` changes nothing. Fields of the wrong JSON type count as absent.
std::vector<JournalDecision> take_hook_event(SessionList& list, std::string_view agent, std::string_view event,
                                             const nlohmann::ordered_json& payload);

// The whole intake of one event, with no lock held by the caller: the session change, the
// release and journaling of the ended requests, the release of waiters whose request is gone,
// the turn entry of a "Stop" and then `at_turn_end`, the broadcast, and the usage watcher's
// wake-up at a turn's or a session's end.
void apply_hook_event(Core& core, const AppHandle& app, std::string_view agent, std::string_view event,
                      const nlohmann::ordered_json& payload, const std::function<void()>& at_turn_end = {});

// Appends the "turn" entry of the payload's session (empty id, name and folder when unknown);
// takes the session-list lock and then the journal lock, never both.
void journal_turn(Core& core, const nlohmann::ordered_json& payload);

// The companion with that id, made running again (a kind is stored only when it had none),
// or a new running one.
Companion& start_companion(Adventurer& session, std::string_view id, std::string_view kind);
Companion* find_companion(std::vector<Companion>& companions, std::string_view id);

}  // namespace tv
