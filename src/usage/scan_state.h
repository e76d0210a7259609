#pragma once
// What the usage watcher keeps between rounds: every priced reply of both agents, where each
// log was read up to, and the newest Codex rate limits. Owned by the watcher's thread alone.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/usage_types.h"
#include "platform/tree_watch.h"
#include "usage/line_seam.h"
#include "usage/local_time.h"
#include "usage/reply_lines.h"

namespace tv::usage {

// One copy of each model, session, project and account text; the entries point into it. The
// texts live as long as the pool.
// Hashes texts of any kind alike, so a table keyed by strings is searched with a view and a
// string is made only for a new key.
// Not noexcept on purpose: the tables then keep each key's hash beside it and compare those
// first, instead of hashing every key they pass in a bucket again.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
};
template <class Value>
using TextMap = std::unordered_map<std::string, Value, TextHash, std::equal_to<>>;

class NamePool {
 public:
  std::string_view intern(std::string_view text) {
    // The texts of one transcript repeat from reply to reply: the last few are tried first.
    for (std::string_view kept : recent_) {
      if (kept.data() != nullptr && kept == text) return kept;
    }
    auto found = names_.find(text);
    std::string_view kept = found != names_.end() ? *found : *names_.emplace(text).first;
    recent_[next_++ % recent_.size()] = kept;
    return kept;
  }

 private:
  std::unordered_set<std::string, TextHash, std::equal_to<>> names_;
  std::array<std::string_view, 4> recent_{};
  std::size_t next_ = 0;
};

// Sums per pooled text, keyed by where the text lies: the pool keeps one copy of each, so
// this costs no hashing of text. Equal texts from elsewhere are merged by `by_text`.
struct PooledHash {
  std::size_t operator()(std::string_view v) const noexcept {
    return std::hash<const void*>()(v.data()) ^ (v.size() * 0x9E3779B97F4A7C15ull);
  }
};
struct PooledEqual {
  bool operator()(std::string_view a, std::string_view b) const noexcept {
    return a.data() == b.data() && a.size() == b.size();
  }
};
using PooledSums = std::unordered_map<std::string_view, double, PooledHash, PooledEqual>;

// One priced reply of Claude Code or turn of Codex. The texts are the pool's (or static).
struct UsageEntry {
  std::string_view model;
  std::string_view session;  // empty when the line names none
  std::string_view project;  // last part of the working folder; empty when none
  std::string_view account;  // "기본" for the default Claude account, "Codex" for Codex
  std::int64_t time = 0;     // Unix ms
  double usd = 0.0;
  LocalDate date;
};

// The sums of one local day's entries, made again only when one of them changed, so a round
// that read a few replies sums those days alone.
struct DaySums {
  double usd = 0.0;
  std::int64_t first = 0;  // the earliest entry time
  std::int64_t last = 0;   // the latest entry time
  PooledSums models, projects, accounts, sessions;  // accounts and sessions without the empty text
};

// The entries by their de-duplication key, kept side by side and listed by their local day.
class EntryTable {
 public:
  // Stores the entry under the key, replacing the one stored before.
  void put(std::string_view key, const UsageEntry& entry);
  const UsageEntry& at(const std::string& key) const { return entries_[index_.at(key)]; }
  std::size_t count(const std::string& key) const { return index_.count(key); }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  std::vector<UsageEntry>::const_iterator begin() const { return entries_.begin(); }
  std::vector<UsageEntry>::const_iterator end() const { return entries_.end(); }
  // Drops every entry older than the instant.
  void erase_older(std::int64_t oldest);
  // The sums of every day that has entries, brought up to date first.
  const std::map<LocalDate, DaySums>& days() const;
  // The dollars of the entries whose time lies in [from, to].
  double usd_between(std::int64_t from, std::int64_t to) const;

 private:
  void list_by_day();
  DaySums sum_day(const std::vector<std::size_t>& listed) const;

  TextMap<std::size_t> index_;
  // The key last stored and where: the copies of one reply follow each other.
  std::string last_key_;
  std::optional<std::size_t> last_at_;
  std::vector<UsageEntry> entries_;
  std::vector<const std::string*> keys_;  // the key of each entry, for the moves of erase_older
  std::map<LocalDate, std::vector<std::size_t>> by_day_;  // entry positions per local day
  mutable std::map<LocalDate, DaySums> sums_;
  mutable std::set<LocalDate> stale_;  // days whose sums are to be made again
};

struct CodexFileState {
  std::uint64_t position = 0;  // plain log: after its last whole line; compressed: its size
  std::string session_id;
  std::string cwd;
  std::string model;
  std::uint64_t last_total = 0;
};

// The change list of one projects folder, and the transcripts to look at again whatever it says.
struct ProjectsWatch {
  std::optional<platform::TreeWatch> tree;
  std::int64_t walked = 0;                  // Unix ms of the last look at every transcript
  std::unordered_set<std::string> unfinished;  // read short of their size: a half line, a read error
};

struct UsageScanState {
  std::unordered_map<std::string, std::uint64_t> read_positions;
  std::map<std::string, ProjectsWatch> watches;  // by projects folder
  EntryTable entries;
  std::map<std::string, CodexFileState> codex_files;
  std::map<std::string, std::uint64_t> unknown_models;
  // The keys of replies already counted among the unknown models, with their time: a line
  // read again counts once.
  TextMap<std::int64_t> unknown_seen;
  std::optional<LocalDate> day;
  std::string account;
  std::optional<RateLimits> codex_limits;
  NamePool names;
  DateCache dates;
  // The read buffer, and the last line's reply and key, kept so their room serves the next.
  ReplyLines lines;
  ClaudeReply reply;
  std::string key;
};

// Counts one reply of a model without a price, once per key.
void count_unknown(UsageScanState& state, std::string_view model, std::string_view key, std::int64_t time);

inline constexpr std::int64_t kEntryKeepMs = 3'456'000'000;  // 40 days

// Once per local day: drops entries older than 40 days and the read state of logs that are gone.
void prune_daily(UsageScanState& state, std::int64_t now);

// The text without trailing "/" and "\", cut after its last "/" or "\".
std::string_view path_last_part(std::string_view text);

}  // namespace tv::usage
