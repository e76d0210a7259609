/*
 * Stores priced replies by key and keeps their sums per local day, making sums again only for days
 * that changed. `put` and `erase_older` mark days as stale; `days` redoes those on the next query,
 * and `usd_between` builds on it. The key index, the entry list, the key pointers and the day
 * lists all refer to the same positions, so whatever moves an entry must update them together.
 */
#include "usage/scan_state.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace tv::usage {
namespace {

// Looks at a link itself, not its target, so a dangling link still counts as there. A status that
// cannot be read counts as gone.
bool gone(const std::string& path) {
  std::error_code ec;
  auto status = std::filesystem::symlink_status(path, ec);
  return ec || !std::filesystem::exists(status);
}

template <class Map, class Pred>
void erase_if_pred(Map& map, Pred pred) {
  for (auto it = map.begin(); it != map.end();) {
    it = pred(*it) ? map.erase(it) : std::next(it);
  }
}

}  // namespace

void EntryTable::put(std::string_view key, const UsageEntry& entry) {
  stale_.insert(entry.date);
  std::size_t at = 0;
  if (last_at_ && key == last_key_) {
    at = *last_at_;
  } else {
    auto it = index_.find(key);
    if (it == index_.end()) it = index_.emplace(key, entries_.size()).first;
    at = it->second;
    last_key_.assign(key);
    last_at_ = at;
    if (at == entries_.size()) {
      entries_.push_back(entry);
      // Points at the key inside the map's node, which stays in place when the map rehashes.
      keys_.push_back(&it->first);
      by_day_[entry.date].push_back(at);
      return;
    }
  }
  // The old day must be read before the entry is overwritten; it is needed to take the position
  // off that day's list.
  const LocalDate before = entries_[at].date;
  entries_[at] = entry;
  if (before == entry.date) return;
  stale_.insert(before);
  auto listed = by_day_.find(before);
  std::erase(listed->second, at);
  // No empty list may stay behind: `sum_day` reads the first position unchecked, and `days` drops
  // a day's sums when its list is missing.
  if (listed->second.empty()) by_day_.erase(listed);
  by_day_[entry.date].push_back(at);
}

void EntryTable::list_by_day() {
  by_day_.clear();
  for (std::size_t i = 0; i < entries_.size(); ++i) by_day_[entries_[i].date].push_back(i);
  sums_.clear();
  stale_.clear();
  for (const auto& listed : by_day_) stale_.insert(listed.first);
}

DaySums EntryTable::sum_day(const std::vector<std::size_t>& listed) const {
  DaySums day;
  day.first = entries_[listed.front()].time;
  day.last = day.first;
  for (std::size_t i : listed) {
    const UsageEntry& e = entries_[i];
    day.usd += e.usd;
    day.first = std::min(day.first, e.time);
    day.last = std::max(day.last, e.time);
    day.models[e.model] += e.usd;
    day.projects[e.project] += e.usd;
    if (!e.account.empty()) day.accounts[e.account] += e.usd;
    if (!e.session.empty()) day.sessions[e.session] += e.usd;
  }
  return day;
}

const std::map<LocalDate, DaySums>& EntryTable::days() const {
  for (const LocalDate& date : stale_) {
    auto listed = by_day_.find(date);
    if (listed == by_day_.end()) {
      sums_.erase(date);
    } else {
      sums_[date] = sum_day(listed->second);
    }
  }
  stale_.clear();
  return sums_;
}

double EntryTable::usd_between(std::int64_t from, std::int64_t to) const {
  double usd = 0.0;
  for (const auto& [date, day] : days()) {
    if (day.last < from || day.first > to) continue;
    if (day.first >= from && day.last <= to) {
      usd += day.usd;
      continue;
    }
    // Only a day that straddles a bound is added entry by entry. For the range 100 to 200, a day
    // with entries at 90 and 150 gives just the second one.
    for (std::size_t i : by_day_.at(date)) {
      if (entries_[i].time >= from && entries_[i].time <= to) usd += entries_[i].usd;
    }
  }
  return usd;
}

// Closes the gaps in place and keeps the order. With times 5, 20 and 30 and `oldest` 10, the first
// key goes and the others move to positions 0 and 1. Day lists hold positions, so they are rebuilt
// afterwards.
void EntryTable::erase_older(std::int64_t oldest) {
  last_at_.reset();  // the entries move
  std::size_t kept = 0;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].time < oldest) {
      index_.erase(*keys_[i]);
      continue;
    }
    if (kept != i) {
      entries_[kept] = entries_[i];
      keys_[kept] = keys_[i];
      index_[*keys_[kept]] = kept;
    }
    ++kept;
  }
  entries_.resize(kept);
  keys_.resize(kept);
  list_by_day();
}

void count_unknown(UsageScanState& state, std::string_view model, std::string_view key, std::int64_t time) {
  if (state.unknown_seen.contains(key)) return;
  state.unknown_seen.emplace(key, time);
  ++state.unknown_models[std::string(model)];
}

void prune_daily(UsageScanState& state, std::int64_t now) {
  LocalDate today = local_date(now);
  // On the first call `day` is empty and differs from any date, so the pruning runs then too.
  if (state.day == today) return;
  state.day = today;
  state.dates = {};  // a zone changed since is read again
  const std::int64_t oldest = now - kEntryKeepMs;
  state.entries.erase_older(oldest);
  erase_if_pred(state.unknown_seen, [&](const auto& kv) { return kv.second < oldest; });
  erase_if_pred(state.read_positions, [](const auto& kv) { return gone(kv.first); });
  erase_if_pred(state.codex_files, [](const auto& kv) { return gone(kv.first); });
}

// Gives "app" for "/work/app/", the whole text when it has no separator, and empty text for "/".
// The result is a view into the argument.
std::string_view path_last_part(std::string_view text) {
  while (!text.empty() && (text.back() == '/' || text.back() == '\\')) text.remove_suffix(1);
  std::size_t cut = text.find_last_of("/\\");
  return cut == std::string_view::npos ? text : text.substr(cut + 1);
}

}  // namespace tv::usage
