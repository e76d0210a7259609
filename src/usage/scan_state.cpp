#include "usage/scan_state.h"

#include <filesystem>
#include <system_error>

namespace tv::usage {
namespace {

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

void EntryTable::put(std::string key, const UsageEntry& entry) {
  auto [it, added] = index_.try_emplace(std::move(key), entries_.size());
  if (!added) {
    entries_[it->second] = entry;
    return;
  }
  entries_.push_back(entry);
  keys_.push_back(&it->first);
}

void EntryTable::erase_older(std::int64_t oldest) {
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
}

void count_unknown(UsageScanState& state, std::string_view model, std::string key, std::int64_t time) {
  if (!state.unknown_seen.emplace(std::move(key), time).second) return;
  ++state.unknown_models[std::string(model)];
}

void prune_daily(UsageScanState& state, std::int64_t now) {
  LocalDate today = local_date(now);
  if (state.day == today) return;
  state.day = today;
  const std::int64_t oldest = now - kEntryKeepMs;
  state.entries.erase_older(oldest);
  erase_if_pred(state.unknown_seen, [&](const auto& kv) { return kv.second < oldest; });
  erase_if_pred(state.read_positions, [](const auto& kv) { return gone(kv.first); });
  erase_if_pred(state.codex_files, [](const auto& kv) { return gone(kv.first); });
}

std::string_view path_last_part(std::string_view text) {
  while (!text.empty() && (text.back() == '/' || text.back() == '\\')) text.remove_suffix(1);
  std::size_t cut = text.find_last_of("/\\");
  return cut == std::string_view::npos ? text : text.substr(cut + 1);
}

}  // namespace tv::usage
