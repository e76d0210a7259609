/*
 * Reads, merges and writes the diary file. load_diary tells a missing file from an unreadable one,
 * and save_diary uses that flag to move the unreadable file away before writing a new one. Parsing
 * is all or nothing: one bad field makes the whole file count as broken, so a partly read diary
 * never overwrites the full one. day_json and read_day must agree on keys and shapes, since each
 * reads or writes what the other expects.
 */
#include "usage/diary_store.h"

#include <limits>

#include <nlohmann/json.hpp>

#include "core/json_watched.h"
#include "platform/platform.h"

namespace tv::usage {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

constexpr const char* kDiaryName = "diary.json";
constexpr const char* kDiaryTemp = "diary.json.tmp";
constexpr const char* kBrokenPrefix = "diary.json.broken-";

// Strict JSON: a key repeated in one object makes the whole text unreadable.
std::optional<json> parse_strict(std::string_view text) {
  RepeatedKeys keys;
  json value = parse_watched<json>(text, keys);
  // A repeated key would leave one of its values silently lost, so it is treated like a syntax
  // error.
  if (value.is_discarded() || keys.repeated()) return std::nullopt;
  return value;
}

// Checks the range before narrowing, so a value that does not fit is refused rather than cut.
// Fractions and other types are refused too, even 3.0.
template <class T>
bool read_int(const json& v, T& out) {
  // Comes before the signed test because the library also reports unsigned numbers as integers,
  // and one above the signed maximum would turn negative if read as signed.
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return false;
    out = static_cast<T>(n);
    return true;
  }
  if (v.is_number_integer()) {
    auto n = v.get<std::int64_t>();
    // For unsigned targets the minimum is zero, so -1 as a prompt count is refused.
    if (n < static_cast<std::int64_t>(std::numeric_limits<T>::min())) return false;
    if (n > 0 && static_cast<std::uint64_t>(n) > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return false;
    out = static_cast<T>(n);
    return true;
  }
  return false;
}

// Expects the shape day_json writes: a list of two-element arrays, each a name and its
// milliseconds.
bool read_folders(const json& v, Day& day) {
  if (!v.is_array()) return false;
  for (const json& item : v) {
    if (!item.is_array() || item.size() != 2 || !item[0].is_string()) return false;
    std::int64_t ms = 0;
    if (!read_int(item[1], ms)) return false;
    day.folders.emplace_back(item[0].get<std::string>(), ms);
  }
  return true;
}

bool read_titles(const json& v, Day& day) {
  if (!v.is_array()) return false;
  for (const json& item : v) {
    if (!item.is_string()) return false;
    day.titles.push_back(item.get<std::string>());
  }
  return true;
}

// Every key is optional; keys the diary does not know are passed over.
std::optional<Day> read_day(const json& v) {
  if (!v.is_object()) return std::nullopt;
  // Keys absent from the object keep the defaults of Day.
  Day day;
  for (const auto& [key, field] : v.items()) {
    bool ok = true;
    if (key == "date") {
      ok = field.is_string();
      if (ok) day.date = field.get<std::string>();
    } else if (key == "workMs") ok = read_int(field, day.workMs);
    else if (key == "prompts") ok = read_int(field, day.prompts);
    else if (key == "questions") ok = read_int(field, day.questions);
    else if (key == "errors") ok = read_int(field, day.errors);
    else if (key == "decisions") ok = read_int(field, day.decisions);
    else if (key == "allowed") ok = read_int(field, day.allowed);
    else if (key == "denied") ok = read_int(field, day.denied);
    else if (key == "commits") ok = read_int(field, day.commits);
    else if (key == "sessions") ok = read_int(field, day.sessions);
    else if (key == "folders") ok = read_folders(field, day);
    else if (key == "titles") ok = read_titles(field, day);
    else if (key == "first") ok = read_int(field, day.first);
    else if (key == "last") ok = read_int(field, day.last);
    else if (key == "xp") ok = read_int(field, day.xp);
    // One unusable field rejects the day, and parse_diary then rejects the whole text.
    if (!ok) return std::nullopt;
  }
  return day;
}

// True means the path is free for a new file, which includes the case that there was nothing to
// move.
bool move_broken_aside(const fs::path& data_dir, std::int64_t now_ms) {
  fs::path file = diary_path(data_dir);
  std::error_code ec;
  // Looks at the link itself, so a symbolic link whose target is gone still counts as present.
  if (!fs::exists(fs::symlink_status(file, ec))) return true;
  // A time before the epoch is raised to zero, as the cast to unsigned would otherwise make it
  // huge.
  std::string stamp = platform::local_time_text(static_cast<std::uint64_t>(now_ms < 0 ? 0 : now_ms), "%Y%m%d-%H%M%S");
  return platform::move_file(file, data_dir / (kBrokenPrefix + stamp)).ok();
}

}  // namespace

nlohmann::ordered_json day_json(const Day& d) {
  json folders = json::array();
  for (const auto& [name, ms] : d.folders) folders.push_back(json::array({name, ms}));
  return json{{"date", d.date},         {"workMs", d.workMs},       {"prompts", d.prompts},
              {"questions", d.questions}, {"errors", d.errors},     {"decisions", d.decisions},
              {"allowed", d.allowed},   {"denied", d.denied},       {"commits", d.commits},
              {"sessions", d.sessions}, {"folders", folders},       {"titles", d.titles},
              {"first", d.first},       {"last", d.last},           {"xp", d.xp}};
}

fs::path diary_path(const fs::path& data_dir) { return data_dir / kDiaryName; }

// Accepts two shapes: an object with version and days, or a two-element array holding them in that
// order. diary_json writes the object form.
std::optional<Diary> parse_diary(std::string_view text) {
  auto value = parse_strict(text);
  if (!value) return std::nullopt;
  const json* version = nullptr;
  const json* days = nullptr;
  if (value->is_object()) {
    auto v = value->find("version");
    auto d = value->find("days");
    if (v == value->end() || d == value->end()) return std::nullopt;
    version = &*v;
    days = &*d;
  } else if (value->is_array() && value->size() == 2) {
    version = &(*value)[0];
    days = &(*value)[1];
  } else {
    return std::nullopt;
  }
  std::uint32_t number = 0;
  if (!read_int(*version, number) || number != kDiaryVersion || !days->is_object()) return std::nullopt;
  Diary diary;
  for (const auto& [date, item] : days->items()) {
    auto day = read_day(item);
    if (!day) return std::nullopt;
    // The outer key decides the date; the record's own date field is kept as read and not compared
    // with it.
    diary[date] = std::move(*day);
  }
  return diary;
}

StoredDiary load_diary(const fs::path& data_dir) {
  std::error_code ec;
  fs::path file = diary_path(data_dir);
  if (!fs::exists(fs::symlink_status(file, ec))) return {};
  auto text = platform::read_file(file);
  // The file exists but could not be read, so it is marked broken and not taken for an empty
  // diary, which a save would replace.
  if (!text) return {{}, true};
  auto diary = parse_diary(*text);
  if (!diary) return {{}, true};
  return {std::move(*diary), false};
}

std::string diary_json(const Diary& diary) {
  json days = json::object();
  for (const auto& [date, day] : diary) days[date] = day_json(day);
  return json{{"version", kDiaryVersion}, {"days", std::move(days)}}.dump(-1, ' ', false,
                                                                        json::error_handler_t::replace);
}

// Works on whole days; counters of the stored and the rebuilt day are never added together, so
// repeated builds do not count work twice.
Diary merge_diary(const Diary& stored, const Diary& rebuilt, const std::string& cut) {
  Diary merged = stored;
  for (const auto& [date, day] : rebuilt) {
    // Comparing the text is enough because it sorts like the dates. With a cut of 2025-03-10, a
    // stored 2025-03-09 stays, but if that date is not stored the rebuilt one is taken, partial or
    // not.
    if (date < cut && merged.contains(date)) continue;
    merged[date] = day;
  }
  return merged;
}

void save_diary(const fs::path& data_dir, const StoredDiary& stored, const Diary& merged, std::int64_t now_ms) {
  // Also covers the first run with nothing to record: a missing file loads as an empty diary,
  // equal to an empty merge, and no file is created.
  if (!stored.broken && merged == stored.days) return;
  // With no days to write, the broken file stays where it is.
  if (stored.broken && merged.empty()) return;
  // If the move fails, the old file is left in place; the next load finds it broken again and the
  // move is retried on the next save.
  if (stored.broken && !move_broken_aside(data_dir, now_ms)) return;
  (void)platform::write_file_atomic(diary_path(data_dir), data_dir / kDiaryTemp, diary_json(merged), 0600);
}

}  // namespace tv::usage
