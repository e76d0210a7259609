#pragma once
// diary.json: one record per local day of work with the agents, kept beyond the 90 days that
// the transcripts and the journal reach.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace tv::usage {

struct Day {
  std::string date;  // "%Y-%m-%d"
  std::int64_t workMs = 0;
  std::uint32_t prompts = 0;
  std::uint32_t questions = 0;
  std::uint32_t errors = 0;
  std::uint32_t decisions = 0;
  std::uint32_t allowed = 0;
  std::uint32_t denied = 0;
  std::uint32_t commits = 0;
  std::uint32_t sessions = 0;
  std::vector<std::pair<std::string, std::int64_t>> folders;  // most first, at most 6
  std::vector<std::string> titles;                            // most first, at most 4
  std::int64_t first = 0;
  std::int64_t last = 0;
  std::uint32_t xp = 0;

  bool operator==(const Day&) const = default;
};

// By date text, byte-wise, which for "%Y-%m-%d" is the order of the dates.
using Diary = std::map<std::string, Day>;

struct StoredDiary {
  Diary days;
  // The file is there but unreadable or of another version: it is moved aside before the
  // first save, so that the days only it holds are not lost.
  bool broken = false;
};

inline constexpr std::uint32_t kDiaryVersion = 1;

std::filesystem::path diary_path(const std::filesystem::path& data_dir);
// Reads diary.json; a missing file is an empty diary, a file that does not read is an empty,
// broken one. Never fails.
StoredDiary load_diary(const std::filesystem::path& data_dir);
// Parses the file's text; none when it does not read or holds another version.
std::optional<Diary> parse_diary(std::string_view text);
std::string diary_json(const Diary& diary);
// One day as diary.json and the diary summary write it.
nlohmann::ordered_json day_json(const Day& d);

// The rebuilt days over the stored ones. A stored day the rebuild does not produce (its
// transcripts are gone) stays; where both exist the rebuilt day holds, except before `cut`
// (today minus 89 days), where the rebuild reaches only part of a day and the stored day stays.
Diary merge_diary(const Diary& stored, const Diary& rebuilt, const std::string& cut);

// Writes the merged diary when it differs from the stored one, whole through diary.json.tmp,
// 0600. A broken file is first moved aside as diary.json.broken-%Y%m%d-%H%M%S (local time of
// now_ms); when that fails nothing is written. Write errors are dropped.
void save_diary(const std::filesystem::path& data_dir, const StoredDiary& stored, const Diary& merged,
                std::int64_t now_ms);

}  // namespace tv::usage
