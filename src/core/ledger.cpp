/*
 * Sums up the journal entries from a given time on in one pass: decisions by result and by where
 * they were made, turns, and waits. The waits are collected aside and sorted afterwards for the
 * median and the longest. The recent list ignores the time limit.
 */
#include "core/ledger.h"

#include <algorithm>

namespace tv {
namespace {

void count_via(LedgerStats& stats, const std::optional<std::string>& via) {
  if (via == "app" || via == "team") {
    ++stats.inApp;
  } else if (via == "terminal") {
    ++stats.inTerminal;
  } else {
    ++stats.unknown;
  }
}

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
    // With an even count this is the upper of the two middle values: 10, 20, 30, 40 gives index 2,
    // so 30.
    stats.waitMedianMs = waits[waits.size() / 2];
    stats.waitMaxMs = waits.back();
  }
  stats.recent = recent_decisions(entries, 30);
  return stats;
}

}  // namespace tv
