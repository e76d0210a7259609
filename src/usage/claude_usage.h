#pragma once
// The Claude usage scan: every new assistant reply of an account's transcripts, priced and kept
// under its de-duplication key. Each transcript is read on from where the last round stopped.
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "usage/cost.h"
#include "usage/line_seam.h"
#include "usage/prices.h"
#include "usage/reply_lines.h"
#include "usage/scan_state.h"

namespace tv::usage {

// What the watcher hands in for the partial summaries of its first round.
struct ScanProgress {
  bool partial = false;
  RateInfo rate;
  Core* core = nullptr;
  const AppHandle* handle = nullptr;
};

// Reads the new lines of every transcript under `projects` into the state. `now` (Unix ms) is
// the round's clock: the day of the pruning, the oldest file read.
void scan_claude_usage(UsageScanState& state, const std::filesystem::path& projects, std::string_view account,
                       const ScanProgress& progress, std::int64_t now);

// One line of a transcript (without its line feed) into the state: parsed, priced, stored.
void scan_claude_line(UsageScanState& state, LineReaders& readers, std::string_view line);

}  // namespace tv::usage
