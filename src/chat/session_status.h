#pragma once
// The rules by which the session monitor sets each session's status from what it observes:
// session files and chat windows (LiveSession) and recent Codex logs (RecentRollout). Every
// function runs with the session-list lock held, takes the current time from its caller and
// answers whether it changed anything the state snapshot shows. Decisions settled outside
// the app are collected into `decisions` for journaling once the lock is released.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "chat/session_files.h"
#include "core/core.h"
#include "core/decisions.h"

namespace tv::chat {

inline constexpr std::uint64_t kFreshStartMs = 15'000;
inline constexpr std::uint64_t kEnteringMs = 3'501;
inline constexpr std::uint64_t kAbandonedMs = 1'500;
inline constexpr std::uint64_t kHookOnlyRetireMs = 20'001;
inline constexpr std::uint64_t kLeavingKeptMs = 6'000;
inline constexpr std::uint64_t kNeverSeenDropMs = 21'600'001;
inline constexpr std::uint64_t kCompanionDoneMs = 8'001;
inline constexpr std::uint64_t kCompanionIdleMs = 60'001;
inline constexpr std::uint64_t kCodexBusyMs = 20'000;
inline constexpr std::uint64_t kCodexRecheckMs = 30'000;
inline constexpr std::uint64_t kCodexGoneMs = 1'800'001;

using Decisions = std::vector<JournalDecision>;

// Chat records of sessions that wait on the app say so: "waiting" for a permission prompt or
// for an input.
void mark_waiting_chats(const SessionList& list, std::vector<LiveSession>& chats);
bool derive_session_status(SessionList& list, const LiveSession& record, std::uint64_t now, Decisions& decisions);
// Retires Claude sessions that the live records no longer show.
bool retire_missing_sessions(SessionList& list, const std::vector<LiveSession>& live, std::uint64_t now,
                             Decisions& decisions);
// Ages sessions and removes those that ended. A leaving session whose request is still pending
// stays until the request ends.
bool session_upkeep(SessionList& list, std::uint64_t now);
// Codex sessions that ended (their SessionEnd came, or their log went quiet), with the size of
// their log then: such a session is raised again only once its log grows.
// A log not written lately raises a session only while some Codex runs (`codex_runs`, asked at
// most once; empty: taken as running): else its session ended while nobody watched.
using EndedCodex = std::map<std::string, std::uint64_t>;
bool update_codex_sessions(SessionList& list, const std::vector<RecentRollout>& rollouts, std::uint64_t now,
                           EndedCodex& ended, const std::function<bool()>& codex_runs = {});

}  // namespace tv::chat
