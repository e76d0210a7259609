#pragma once
// The ledger's numbers over the journal.
#include <cstdint>
#include <vector>

#include "core/journal.h"

namespace tv {

struct LedgerStats {
  std::uint64_t since = 0;
  std::uint32_t decisions = 0;
  std::uint32_t allowed = 0;
  std::uint32_t always = 0;
  std::uint32_t denied = 0;
  std::uint32_t inApp = 0;
  std::uint32_t inTerminal = 0;
  std::uint32_t unknown = 0;
  std::uint64_t waitTotalMs = 0;
  std::uint64_t waitMedianMs = 0;
  std::uint64_t waitMaxMs = 0;
  std::uint32_t turns = 0;
  std::vector<Entry> recent;  // the 30 newest decisions of the whole journal, newest first
};
// The caller holds the journal lock.
LedgerStats ledger_stats(const std::vector<Entry>& entries, std::uint64_t since);

}  // namespace tv
