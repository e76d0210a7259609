#pragma once
// The decision journal: journal.jsonl in the data folder, one compact JSON object per line,
// and its entries in memory. journal_append and journal_rewrite are the file's only writers;
// both run with the journal lock held, file work included.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/locked.h"

namespace tv {

// Fields in the order of the keys of a line.
struct Entry {
  std::uint64_t ts = 0;
  std::string sid;
  std::string name;
  std::string cwd;
  std::string kind;  // "decision" or "turn"
  std::optional<std::string> tool;
  std::optional<std::string> key;  // always stored redacted
  std::optional<std::string> result;
  std::optional<std::string> via;
  std::optional<std::uint64_t> waitMs;

  bool operator==(const Entry&) const = default;
};

struct Journal {
  std::filesystem::path path;  // <data folder>/journal.jsonl
  std::vector<Entry> entries;  // oldest first
  std::uint64_t lastTrim = 0;  // Unix ms of the last age trim
  // The file exists but could not be read: it is never replaced, so nothing in it is lost.
  bool keepFile = false;
};

// What the diary and the timeline read of each decision.
struct DecisionRow {
  std::string sid;
  std::string tool;
  std::string key;
  std::string result;
  std::uint64_t ts = 0;
  std::uint64_t waitMs = 0;

  bool operator==(const DecisionRow&) const = default;
};

inline constexpr std::uint64_t kJournalKeepMs = 7'776'000'000;  // 90 days
inline constexpr std::uint64_t kJournalTrimEveryMs = 86'400'000;  // one day

// Reads journal.jsonl line by line, skipping lines that do not read as an entry and entries
// older than 90 days (exactly 90 days is kept); keys come back redacted; lastTrim = now.
Journal load_journal(const std::filesystem::path& data_dir, std::uint64_t now_ms);

// Redacts the key, appends one line (a failed write is logged; the entry stays in memory),
// and at most once a day drops entries older than 90 days, rewriting the file when it did.
void journal_append(Journal& journal, Entry entry);

// Replaces the file by the entries, through journal.jsonl.tmp; failures are logged.
void journal_rewrite(const Journal& journal);

// One line of the file without its line feed: keys ts, sid, name, cwd, kind, then tool, key,
// result, via, waitMs each only when present.
std::string entry_to_json(const Entry& entry);

// Masks passwords, tokens and keys in a command text by "***"; the spacing never changes.
std::string redact_secrets(std::string_view text);
// The word with the first occurrence of the value replaced by "***".
std::string mask_secret(std::string_view word, std::string_view value);

// Copies of the newest decision entries, newest first, at most n.
std::vector<Entry> recent_decisions(const std::vector<Entry>& entries, std::size_t n);

// Every decision in journal order; takes the journal lock itself.
std::vector<DecisionRow> decision_entries(Locked<Journal>& journal);

}  // namespace tv
