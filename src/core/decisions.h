#pragma once
// Decisions: their journal entries, the waiters they end and the earlier ones on the same request.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_handle.h"
#include "core/core.h"
#include "core/journal.h"

namespace tv {

// A journal entry with the id of the request whose waiter it ends, when there is one.
struct JournalDecision {
  std::optional<std::uint64_t> reqId;
  Entry entry;
};

// Builds the decision record of a session and, when given, one of its pending requests.
JournalDecision decision_entry(const Adventurer& session, const PendingAsk* pending, std::string result,
                               std::string via, std::uint64_t wait_start);
// Takes the pending request off its session and returns its decision entry.
std::optional<Entry> take_pending(SessionList& list, std::uint64_t req_id, std::string_view result,
                                  std::string_view via);
// Closes the waiters of the given ids, then journals the entries (the connection test's dropped).
void record_decisions(Core& core, std::vector<JournalDecision> decisions);
// Appends a turn entry under the journal lock.
void journal_turn(Core& core, std::string sid, std::string name, std::string cwd);

struct PriorDecisions {
  std::uint32_t allows = 0;
  std::uint32_t denies = 0;
};
// Earlier decisions on the same tool and (redacted) key; the caller holds the journal lock.
PriorDecisions prior_decisions(const std::vector<Entry>& entries, std::string_view tool, std::string_view key);

// Closes requests that can no longer be answered, journals them "closed" via "terminal" and
// broadcasts; an empty list does nothing.
void close_pending_requests(Core& core, const AppHandle& app, const std::vector<std::uint64_t>& req_ids);

}  // namespace tv
