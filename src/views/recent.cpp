// Recent sessions of both agents.
#include "views/recent.h"

#include <algorithm>
#include <ctime>
#include <system_error>

#include "appctx/app.h"
#include "chat/codex_lines.h"
#include "chat/transcript.h"
#include "chat/transcript_stream.h"
#include "core/ids.h"
#include "core/programs.h"
#include "core/utf8.h"
#include "platform/platform.h"

namespace tv::views {
namespace fs = std::filesystem;
namespace {

// Bytes per read, and the size of the stack buffer that holds them. A log whose first user text
// comes early is left after few reads instead of at the byte limit.
constexpr std::size_t kCodexReadChunk = 8 * 1024;

// With no line feed, find returns npos and substr keeps the whole text. One trailing carriage
// return is dropped, so "a\r\nb" gives "a".
std::string first_line_of(std::string_view text) {
  std::string_view line = text.substr(0, text.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return std::string(line);
}

// Takes the first that holds more than white space: the set title, the AI title, the first line of
// the first prompt, and last the folder's label.
std::string claude_title(const FileIdx& entry) {
  for (const std::string* text : {&entry.title, &entry.ai_title}) {
    if (!trim_white_space(*text).empty()) return truncate_chars(*text, kRecentTitleLimit);
  }
  for (const Ev& ev : entry.events) {
    if (ev.k != "prompt") continue;
    std::string line = first_line_of(ev.text);
    if (!trim_white_space(line).empty()) return truncate_chars(line, kRecentTitleLimit);
    // Only the first prompt is considered. If its first line is blank, the folder label is used
    // even when later prompts hold text.
    break;
  }
  return path_label(entry.cwd);
}

// The sort must stay stable: merge_recent relies on equal times keeping the order in which the
// sessions were put in.
void sort_newest_first(std::vector<RecentSession>& sessions) {
  std::stable_sort(sessions.begin(), sessions.end(),
                   [](const RecentSession& a, const RecentSession& b) { return a.last > b.last; });
}

// The local calendar day `back` days before the day of `now_ms`, as its folder path parts.
fs::path day_folder(std::int64_t now_ms, int back) {
  std::time_t now = static_cast<std::time_t>(now_ms / 1000);
  std::tm day{};
  ::localtime_r(&now, &day);
  // The day may drop to zero or below, and mktime carries it into the month before: 3 March less 5
  // is day -2, which becomes 26 February in a common year.
  day.tm_mday -= back;
  day.tm_hour = 12;  // noon keeps the normalisation clear of daylight-saving jumps
  day.tm_min = day.tm_sec = 0;
  // Makes mktime work out whether summer time holds on the target day; the flag copied from today
  // may be wrong for it.
  day.tm_isdst = -1;
  std::time_t at = ::mktime(&day);
  std::tm norm{};
  ::localtime_r(&at, &norm);
  char y[8], m[4], d[4];
  // The parts are zero-padded, so 5 March 2024 gives 2024/03/05.
  std::strftime(y, sizeof y, "%Y", &norm);
  std::strftime(m, sizeof m, "%m", &norm);
  std::strftime(d, sizeof d, "%d", &norm);
  return fs::path(y) / m / d;
}

// What the head of one log yields. An empty id or title makes recent_codex_sessions drop the
// session, while a `first` of 0 is replaced there by the file's write time.
struct CodexHead {
  std::string id;
  std::string cwd;
  std::int64_t first = 0;
  std::string title;
};

// Steps into "payload" and then into the named member. A missing step, a non-object on the way or
// a value that is not a string gives an empty text, so a caller cannot tell these apart.
std::string pointer_text(const chat::Json& doc, const char* pointer) {
  const chat::Json* value = &doc;
  for (const char* key : {"payload", pointer}) {
    if (!value->is_object()) return {};
    auto found = value->find(key);
    if (found == value->end()) return {};
    value = &*found;
  }
  return value->is_string() ? value->get<std::string>() : std::string();
}

// `skip` comes only from the first line, which carries the identity; `stop` keeps whatever the
// head holds by then.
enum class Next { more, stop, skip };

// Applies one line: read on, stop reading, or skip the whole file.
Next codex_line(CodexHead& head, std::string_view line, bool first) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  // A broken first line leaves no identity, so the file is skipped. A broken later line ends the
  // reading with the title still empty, and the caller then drops the session.
  if (!is_valid_utf8(line)) return first ? Next::skip : Next::stop;
  if (first) {
    chat::Json doc = chat::parse_json_line(line);
    if (doc.is_discarded()) return Next::skip;
    head.id = pointer_text(doc, "id");
    head.cwd = pointer_text(doc, "cwd");
    head.first = static_cast<std::int64_t>(chat::json_timestamp_ms(doc));
    return Next::more;
  }
  // A line without the word cannot hold a user's message; most lines are passed over unparsed.
  if (line.find("user") == std::string_view::npos) return Next::more;
  std::vector<chat::Msg> msgs;
  chat::codex_line_msgs(line, msgs);
  for (const chat::Msg& msg : msgs) {
    // The first user text settles the title and ends the reading, whatever its first line holds.
    if (msg.role != "user" || msg.kind != "text") continue;
    head.title = chat::clip_with_count(trim_white_space(first_line_of(msg.text)), kRecentTitleLimit);
    return Next::stop;
  }
  return Next::more;
}

// Reads the log's head, at most 512 KiB, until its first user text; none when it is skipped.
std::optional<CodexHead> read_codex_head(const fs::path& path) {
  auto stream = chat::LogStream::open(path);
  if (!stream) return std::nullopt;
  CodexHead head;
  std::string pending;
  std::uint64_t read_total = 0;
  bool first = true;
  // Clears `first` after each line, so only the log's very first line is read for id, folder and
  // start time.
  auto apply = [&](std::string_view line) {
    Next next = codex_line(head, line, first);
    first = false;
    return next;
  };
  char chunk[kCodexReadChunk];
  for (;;) {
    // The last read shrinks to the bytes left under the limit. At the limit `want` is 0 and a read
    // of zero bytes is made up, so limit and end of file share one exit below.
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kCodexReadChunk, kCodexHeadBytes - read_total));
    Result<std::size_t> got = want == 0 ? Result<std::size_t>(std::size_t{0}) : stream->read(chunk, want);
    // A failed read is no skip: the head found so far is returned, and without a title it is
    // dropped by the caller.
    if (!got) return head;
    read_total += *got;
    pending.append(chunk, *got);
    std::size_t start = 0;
    // The views handed to `apply` point into `pending`, so it may only be erased after this loop.
    for (std::size_t feed = pending.find('\n'); feed != std::string::npos; feed = pending.find('\n', start)) {
      Next next = apply(std::string_view(pending).substr(start, feed - start));
      if (next == Next::skip) return std::nullopt;
      if (next == Next::stop) return head;
      start = feed + 1;
    }
    // Keeps just the unfinished last line, which the next chunk completes.
    pending.erase(0, start);
    if (*got == 0) {
      // The end of the file, or the byte limit, also ends the last line.
      if (!pending.empty() && apply(pending) == Next::skip) return std::nullopt;
      return head;
    }
  }
}

bool is_rollout_name(const std::string& name) {
  return name.starts_with("rollout-") && name.ends_with(".jsonl");
}

}  // namespace

// The map has no useful order, so the result is unsorted until merge_recent orders it.
std::vector<RecentSession> recent_from_index(const std::unordered_map<std::string, FileIdx>& files,
                                             std::int64_t cutoff_ms, const LiveIds& live) {
  std::vector<RecentSession> out;
  for (const auto& [path, entry] : files) {
    if (entry.last < cutoff_ms || entry.sid.empty() || entry.cwd.empty()) continue;
    auto prompts = static_cast<std::uint32_t>(
        std::count_if(entry.events.begin(), entry.events.end(), [](const Ev& ev) { return ev.k == "prompt"; }));
    // A session without prompts stays only if it has a title; one that holds nothing but errors or
    // answers is left out.
    if (prompts == 0 && entry.title.empty() && entry.ai_title.empty()) continue;
    out.push_back(RecentSession{.agent = "claude", .id = entry.sid, .cwd = entry.cwd, .folder = path_label(entry.cwd),
                                .title = claude_title(entry), .account = entry.account, .first = entry.first,
                                .last = entry.last, .prompts = prompts, .live = live.contains(entry.sid)});
  }
  return out;
}

// The day folder only decides which logs are looked at. `last` is the file's write time, so a log
// in a folder 40 days old can still rank first if it was written to today.
std::vector<RecentSession> recent_codex_sessions(const fs::path& codex_home, std::int64_t now_ms, const LiveIds& live) {
  std::vector<RecentSession> out;
  for (int back = 0; back < kCodexDays; ++back) {
    fs::path folder = codex_home / "sessions" / day_folder(now_ms, back);
    std::error_code ec;
    // A day without a folder sets `ec` instead of throwing, and the loop is passed over. An error
    // while stepping likewise ends that day only.
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      if (!is_rollout_name(it->path().filename().string())) continue;
      std::error_code time_ec;
      fs::file_time_type written = it->last_write_time(time_ec);
      if (time_ec) continue;
      std::optional<CodexHead> head = read_codex_head(it->path());
      if (!head || head->id.empty() || head->title.empty()) continue;
      std::int64_t last = file_time_ms(written);
      // Only the log's head is read, so the prompts are not counted and stay 0.
      out.push_back(RecentSession{.agent = "codex", .id = head->id, .cwd = head->cwd, .folder = path_label(head->cwd),
                                  .title = head->title, .account = "", .first = head->first > 0 ? head->first : last,
                                  .last = last, .prompts = 0, .live = live.contains(head->id)});
    }
  }
  return out;
}

std::vector<RecentSession> merge_recent(std::vector<RecentSession> claude, std::vector<RecentSession> codex) {
  sort_newest_first(claude);
  // Claude's sessions stand first, so on equal times the stable sort below lists them before
  // Codex's.
  claude.insert(claude.end(), std::make_move_iterator(codex.begin()), std::make_move_iterator(codex.end()));
  sort_newest_first(claude);
  // The cut must follow the sort, or newer sessions could be lost in place of the oldest.
  if (claude.size() > kRecentLimit) claude.resize(kRecentLimit);
  return claude;
}

std::vector<RecentSession> list_recent_sessions(SharedIndex& shared, const RecentSources& sources, const LiveIds& live) {
  // The index is refreshed before the lock below is taken to read it.
  reindex_timeline(shared, sources.dataDir, sources.roots, sources.nowMs);
  std::vector<RecentSession> claude;
  {
    // The lock is held just while the entries are copied out; the slower reading of the Codex logs
    // runs after its release. An index without a value leaves the Claude list empty.
    auto index = shared.lock();
    if (index->has_value()) claude = recent_from_index((*index)->files, sources.nowMs - kIndexWindowMs, live);
  }
  std::vector<RecentSession> codex;
  if (sources.codexHome) {
    std::error_code ec;
    // symlink_status does not follow links, so a "sessions" that is itself a symbolic link is not
    // read.
    if (fs::symlink_status(*sources.codexHome / "sessions", ec).type() == fs::file_type::directory) {
      codex = recent_codex_sessions(*sources.codexHome, sources.nowMs, live);
    }
  }
  return merge_recent(std::move(claude), std::move(codex));
}

std::vector<RecentSession> list_recent_sessions(app::App& app) {
  RecentSources sources{.dataDir = app.core.dataDir, .roots = index_roots(app), .codexHome = codex_home_dir(),
                        .nowMs = static_cast<std::int64_t>(platform::now_ms())};
  LiveIds live;
  {
    // The ids are copied under the lock, which is released before any transcript is read.
    auto sessions = app.core.sessions.lock();
    for (const Adventurer& session : sessions->items) live.insert(session.id);
  }
  return list_recent_sessions(transcript_index(app), sources, live);
}

nlohmann::ordered_json recent_sessions_json(const std::vector<RecentSession>& sessions) {
  // Starting from array() makes an empty list come out as [] and not null.
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const RecentSession& s : sessions) {
    list.push_back({{"agent", s.agent}, {"id", s.id}, {"cwd", s.cwd}, {"folder", s.folder}, {"title", s.title},
                    {"account", s.account}, {"first", s.first}, {"last", s.last}, {"prompts", s.prompts},
                    {"live", s.live}});
  }
  return list;
}

}  // namespace tv::views
