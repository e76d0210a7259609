/*
 * Turns files on disk and open chat windows into live session records, and finds recent Codex
 * logs. read_session_files goes through each account's sessions folder; every .json file is
 * parsed, directly or through SessionFileCache, and counts only if session_process_matches finds
 * its process still running and not replaced by another with the same pid. The cache saves reading
 * and parsing, while the process check is made anew on each pass. A pass ends with drop_unasked,
 * so one cache should serve passes over the same full list of accounts. chat_live_records and
 * recent_rollouts work independently of that path.
 */
#include "chat/session_files.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/peek.h"
#include "platform/platform.h"
#include "platform/procs.h"

namespace tv::chat {
namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

// 4 MiB, the limit given for reading a log's first line.
constexpr std::size_t kFirstLineMax = std::size_t{4} << 20;
constexpr std::string_view kHostPrefix = "local_";

// The keys that may come only once in a session file; a repeat of one makes parse_session_file
// refuse the file. Other keys may repeat.
constexpr std::array<std::string_view, 13> kFileKeys = {
    "pid",        "sessionId",       "cwd",       "procStart",  "startedAt",     "kind", "name", "status",
    "waitingFor", "statusUpdatedAt", "updatedAt", "entrypoint", "hostSessionId",
};

bool declared_key(const std::string& key) {
  for (std::string_view k : kFileKeys) {
    if (k == key) return true;
  }
  return false;
}

// Parses one JSON value; `repeated` is set when a declared key of the top object comes twice.
Json parse_watching_keys(std::string_view text, bool& repeated) {
  std::set<std::string> seen;
  auto watch = [&](int depth, Json::parse_event_t event, Json& parsed) {
    // Keys of the top object arrive at depth 1, those of nested objects deeper, so a "name" inside
    // a nested object does not count as a repeat. The parser itself would accept a double key
    // silently, hence the watching.
    if (event == Json::parse_event_t::key && depth == 1 && parsed.is_string()) {
      const std::string& key = parsed.get_ref<const std::string&>();
      if (declared_key(key) && !seen.insert(key).second) repeated = true;
    }
    return true;
  };
  // With exceptions off, broken text comes back as a discarded value, which the caller has to test
  // for.
  return Json::parse(text.begin(), text.end(), watch, false);
}

// A member's value; none when absent or null. `ok` turns false for a value of another type.
std::optional<std::string> text_field(const Json& object, const char* key, bool& ok) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) {
    ok = false;
    return std::nullopt;
  }
  return it->get<std::string>();
}

std::optional<std::uint64_t> u64_field(const Json& object, const char* key, bool& ok) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  // Negative numbers and fractions fail here too: -1 or 1.5 sets `ok` to false just as a string
  // does.
  if (!it->is_number_unsigned()) {
    ok = false;
    return std::nullopt;
  }
  return it->get<std::uint64_t>();
}

std::string host_session(std::optional<std::string> value) {
  // A value without the prefix becomes empty text, the same as an absent one; it does not make the
  // file invalid.
  if (!value || !value->starts_with(kHostPrefix)) return {};
  return std::move(*value);
}

// A file changed this long before it was read cannot change again and keep its stamp: file
// times step by two seconds at most (FAT; one second on ext4 with small inodes).
constexpr std::int64_t kStampSettledNs = 2'000'000'000;

std::optional<SessionFile> read_session_file(const fs::path& path) {
  if (path.extension() != ".json") return std::nullopt;
  // One byte more than allowed is asked for, so that a file of exactly kSessionFileMax bytes can
  // be told from a longer one, which is refused instead of being parsed cut off.
  auto text = platform::read_file_head(path, kSessionFileMax + 1);
  if (!text || text->size() > kSessionFileMax) return std::nullopt;
  return parse_session_file(*text);
}

std::optional<LiveSession> session_from_file(const fs::path& path, const ClaudeAccount& account,
                                             const ProcessProbe& probe, SessionFileCache* cache) {
  auto file = cache != nullptr ? cache->file(path) : read_session_file(path);
  // Checked even when the file came from the cache: a process can end without its file changing.
  if (!file || !session_process_matches(*file, probe)) return std::nullopt;
  // The parsed text does not name the account; it follows from the folder the file was found in.
  // `file` is a copy, so a kept cache entry is neither changed here nor emptied by the move below.
  file->live.account = account.id;
  return std::move(file->live);
}

// The local date of the instant as three folder names: year, month, day.
std::array<std::string, 3> day_folders(std::uint64_t unix_ms) {
  return {platform::local_time_text(unix_ms, "%Y"), platform::local_time_text(unix_ms, "%m"),
          platform::local_time_text(unix_ms, "%d")};
}

std::uint64_t day_before(std::uint64_t unix_ms) {
  auto parts = day_folders(unix_ms);
  std::uint64_t midnight = platform::local_midnight_ms(std::stoi(parts[0]), std::stoi(parts[1]), std::stoi(parts[2]));
  // One millisecond before local midnight lies in the previous day however long that day was;
  // taking off 24 hours could miss it when the clocks change. From 00:10 on 1 March this gives
  // 23:59:59.999 on the last day of February.
  return midnight > 0 ? midnight - 1 : 0;
}

std::optional<RecentRollout> rollout_from(const fs::path& path, std::uint64_t now_ms) {
  std::string name = path.filename().string();
  if (!name.starts_with("rollout-") || !name.ends_with(".jsonl")) return std::nullopt;
  auto modified = platform::file_modified_ms(path);
  // The first comparison guards the unsigned subtraction: a log stamped later than now would
  // otherwise wrap to a huge age. Such a log counts as recent, and so does one of exactly
  // kRolloutMaxAgeMs.
  if (!modified || (*modified < now_ms && now_ms - *modified > kRolloutMaxAgeMs)) return std::nullopt;
  auto line = platform::read_first_line(path, kFirstLineMax);
  if (!line) return std::nullopt;
  Json first = Json::parse(*line, nullptr, false);
  if (first.is_discarded()) return std::nullopt;
  const Json* id = nullptr;
  const Json* cwd = nullptr;
  if (first.is_object() && first.contains("payload") && first["payload"].is_object()) {
    const Json& payload = first["payload"];
    if (auto it = payload.find("id"); it != payload.end()) id = &*it;
    if (auto it = payload.find("cwd"); it != payload.end()) cwd = &*it;
  }
  // A log without a usable id is skipped, while a missing or non-text cwd only leaves that field
  // empty.
  if (id == nullptr || !id->is_string() || id->get_ref<const std::string&>().empty()) return std::nullopt;
  RecentRollout out;
  out.id = id->get<std::string>();
  if (cwd != nullptr && cwd->is_string()) out.cwd = cwd->get<std::string>();
  out.modified = *modified;
  out.size = platform::file_size(path).value_or(0);
  return out;
}

}  // namespace

std::optional<std::uint64_t> parse_proc_start(std::string_view text) {
  // from_chars takes no plus sign, so one is removed first: "+12" gives 12, "++12" none.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text has to be the number: "12a" stops before its end and gives none, as does a
  // value too large for 64 bits.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<SessionFile> parse_session_file(std::string_view text) {
  bool repeated = false;
  Json root = parse_watching_keys(text, repeated);
  if (root.is_discarded() || repeated || !root.is_object()) return std::nullopt;
  auto pid = root.find("pid");
  // The bound keeps the narrowing to 32 bits below exact: 4294967296 would otherwise turn into pid
  // 0.
  if (pid == root.end() || !pid->is_number_unsigned() || pid->get<std::uint64_t>() > UINT32_MAX) return std::nullopt;
  // Shared by all the field reads and tested once after them: a single field of the wrong type
  // refuses the whole file, whereas absent or null fields take defaults.
  bool ok = true;
  auto sid = text_field(root, "sessionId", ok);
  auto cwd = text_field(root, "cwd", ok);
  auto proc_start = text_field(root, "procStart", ok);
  auto started = u64_field(root, "startedAt", ok);
  auto kind = text_field(root, "kind", ok);
  auto name = text_field(root, "name", ok);
  auto status = text_field(root, "status", ok);
  auto waiting = text_field(root, "waitingFor", ok);
  auto status_at = u64_field(root, "statusUpdatedAt", ok);
  auto updated_at = u64_field(root, "updatedAt", ok);
  auto entry = text_field(root, "entrypoint", ok);
  auto host = text_field(root, "hostSessionId", ok);
  if (!ok || !sid || sid->empty()) return std::nullopt;
  SessionFile out;
  LiveSession& live = out.live;
  live.sessionId = std::move(*sid);
  live.cwd = cwd.value_or("");
  live.name = name.value_or("");
  live.kind = kind.value_or("");
  live.status = status.value_or("");
  live.waitingFor = waiting.value_or("");
  live.entrypoint = entry.value_or("");
  live.hostSessionId = host_session(std::move(host));
  // updatedAt stands in only when statusUpdatedAt is absent or null; a written 0 is kept.
  live.statusTime = status_at ? *status_at : updated_at.value_or(0);
  live.startedAt = started.value_or(0);
  live.pid = static_cast<std::uint32_t>(pid->get<std::uint64_t>());
  // Text that is no number leaves procStart empty, and session_process_matches then asks only
  // whether the pid is alive.
  if (proc_start) out.procStart = parse_proc_start(*proc_start);
  return out;
}

ProcessProbe system_probe() {
  return [](std::uint32_t pid) {
    auto stat = platform::process_stat(pid);
    if (!stat) return ProcessSeen{};
    return process_seen(*stat);
  };
}

ProcessSeen process_seen(const platform::ProcessStat& stat) {
  return ProcessSeen{platform::stat_running(stat), platform::stat_start_filetime(stat), stat.startTicks};
}

// A pid can be taken over by a new process, so the start time decides whether this is still the
// one that wrote the file. When either side has no start time to compare, a live pid is enough.
bool session_process_matches(const SessionFile& file, const ProcessProbe& probe) {
  ProcessSeen seen = probe(file.live.pid);
  if (!seen.alive) return false;
  if (!file.procStart) return true;
  std::uint64_t written = *file.procStart;
  // Values under kFiletimeFloor are compared as start ticks and must be equal; larger ones are
  // compared as file times with some slack.
  if (written < kFiletimeFloor) return !seen.startTicks || *seen.startTicks == written;
  auto started = seen.startFiletime;
  if (!started) return true;
  // The smaller is taken from the larger because the values are unsigned: a start 30 units before
  // the written one gives a gap of 30, not a wrapped number.
  std::uint64_t gap = *started > written ? *started - written : written - *started;
  return gap < kProcStartSlack;
}

std::optional<SessionFile> SessionFileCache::file(const fs::path& path) {
  if (path.extension() != ".json") return std::nullopt;
  // The stamp is taken before the read: a change between the two is read again next time.
  std::optional<platform::FileStamp> stamp = platform::file_stamp(path);
  if (!stamp) return std::nullopt;
  auto found = kept_.find(path.native());
  if (found != kept_.end() && found->second.stamp == *stamp) {
    found->second.asked = true;
    // May be none: a file that could not be parsed is remembered as well and not read again until
    // its stamp changes.
    return found->second.file;
  }
  // Erased before the read, since the new result may be too fresh to be kept and the outdated
  // entry would then stay.
  if (found != kept_.end()) kept_.erase(found);
  ++reads_;
  std::optional<SessionFile> file = read_session_file(path);
  auto now_ns = static_cast<std::int64_t>(now_()) * 1'000'000;
  // The later of the two times counts. With a change at 10.0 s, a read at 11.5 s is answered but
  // not kept, so the next call reads again; from 12.0 s on it is kept.
  if (now_ns - std::max(stamp->changedNs, stamp->modifiedNs) >= kStampSettledNs) {
    kept_.insert_or_assign(path.native(), Kept{.stamp = *stamp, .file = file, .asked = true});
  }
  return file;
}

void SessionFileCache::drop_unasked() {
  // Entries not asked for since the last call go, such as those of deleted files. The flags of the
  // rest are then cleared, so a second call with no lookups between would empty the cache.
  std::erase_if(kept_, [](const auto& item) { return !item.second.asked; });
  for (auto& [path, kept] : kept_) kept.asked = false;
}

std::optional<std::vector<LiveSession>> read_session_files(const std::vector<ClaudeAccount>& accounts,
                                                           const ProcessProbe& probe, SessionFileCache* cache) {
  std::optional<std::vector<LiveSession>> out;
  for (const ClaudeAccount& account : accounts) {
    fs::path folder = fs::path(account.dir) / "sessions";
    auto names = platform::list_dir(folder);
    if (!names) continue;
    // Set once a folder could be listed: an empty list means no live sessions, none means that no
    // account's folder could be read.
    if (!out) out.emplace();
    for (const std::string& name : *names) {
      if (auto live = session_from_file(folder / name, account, probe, cache)) out->push_back(std::move(*live));
    }
  }
  if (cache != nullptr) cache->drop_unasked();
  return out;
}

std::vector<LiveSession> chat_live_records(const std::map<std::uint32_t, Chat>& chats) {
  std::vector<LiveSession> out;
  for (const auto& [id, chat] : chats) {
    const ChatInfo& info = chat.info;
    // A chat that has not yet learnt its session id names no session.
    if (info.exited || info.agent == "codex" || info.sid.empty()) continue;
    LiveSession live;
    live.sessionId = info.sid;
    live.cwd = info.cwd;
    live.kind = "chat";
    live.status = info.busy ? "busy" : "idle";
    live.account = info.account;
    live.entrypoint = "chat";
    live.statusTime = info.lastEvent;
    live.startedAt = info.started;
    // 0 stands for a pid not known yet.
    live.pid = info.pid.value_or(0);
    out.push_back(std::move(live));
  }
  return out;
}

std::optional<std::vector<RecentRollout>> recent_rollouts(const fs::path& codex_home, std::uint64_t now_ms) {
  fs::path logs = codex_home / "sessions";
  if (!platform::is_dir(logs)) return std::nullopt;
  std::vector<RecentRollout> out;
  // Only the folders of today and yesterday are searched, today first, so a log begun before
  // midnight is still found after it. A log in an older folder is not seen, even if it was written
  // to just now.
  for (std::uint64_t day : {now_ms, day_before(now_ms)}) {
    auto parts = day_folders(day);
    fs::path folder = logs / parts[0] / parts[1] / parts[2];
    auto names = platform::list_dir(folder);
    if (!names) continue;
    for (const std::string& name : *names) {
      if (auto rollout = rollout_from(folder / name, now_ms)) out.push_back(std::move(*rollout));
    }
  }
  return out;
}

}  // namespace tv::chat
