/*
 * Turns index records, decision rows and git histories into the lanes, events and figures of one
 * time window, and writes the result as JSON. plan_timeline first clips sessions to the window and
 * then attaches decisions, because a decision is kept only when its session already has a lane.
 * finish_timeline consumes that plan and matches each history to a repository by position, so the
 * plan's repository order must not change between the two steps. It counts the figures before the
 * event list is cut and sorts the lanes last.
 */
#include "views/timeline.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <map>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "core/ids.h"
#include "core/optional_json.h"
#include "views/discovery.h"
#include "views/local_days.h"

namespace tv::views {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

constexpr std::int64_t kDayMs = 86'400'000;
constexpr std::int64_t kWeekMs = 604'800'000;
// Periods here are fixed lengths, not calendar ones: the month is 30 days and the quarter 90.
constexpr std::int64_t kMonthMs = 2'592'000'000;
constexpr std::int64_t kQuarterMs = 7'776'000'000;
// Far enough back for any calendar the page can ask for, small enough never to overflow.
constexpr std::int64_t kMaxShift = 100'000;

// Values beyond the signed range stop at its maximum instead of turning negative, so an oversized
// time still compares as later than the window.
std::int64_t to_i64(std::uint64_t v) {
  constexpr auto top = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(std::min(v, top));
}

// The fallback prompt is the first one stored in the whole record, not the first in the window, so
// a lane keeps its title when the window moves. Without any of the three the title is empty.
std::string lane_title(const FileIdx& f) {
  if (!f.title.empty()) return f.title;
  if (!f.ai_title.empty()) return f.ai_title;
  for (const Ev& e : f.events) {
    if (e.k == "prompt") return truncate_chars(e.text, kLaneTitleChars);
  }
  return {};
}

// Lanes are kept in the order they were made; a second file of one session replaces the first.
class LaneMap {
 public:
  // try_emplace records the index the lane is about to get, so it must run before push_back. A
  // replaced lane keeps the position of the one it replaces.
  void put(TimelineLane lane) {
    auto [it, fresh] = at_.try_emplace(lane.id, lanes_.size());
    if (fresh) lanes_.push_back(std::move(lane));
    else lanes_[it->second] = std::move(lane);
  }
  // The pointer goes into the vector and holds only until the next put, which may reallocate. An
  // unknown session gives null.
  TimelineLane* find(const std::string& id) {
    auto it = at_.find(id);
    return it == at_.end() ? nullptr : &lanes_[it->second];
  }
  // Last call on the map: the indexes in at_ refer to the vector that is moved out here.
  std::vector<TimelineLane> take() { return std::move(lanes_); }

 private:
  std::vector<TimelineLane> lanes_;
  std::unordered_map<std::string, std::size_t> at_;
};

// Repository folders compared as paths: "/a/b", "/a/b/" and "\a\b" meet.
std::string repo_key(const std::string& folder) { return normalize_seps(folder); }

// The first display name met for a folder wins. The list keeps the folder as first spelled, while
// the normalised key only decides whether it is new.
struct RepoNames {
  std::vector<std::pair<std::string, std::string>> list;  // folder, display name
  std::unordered_map<std::string, std::size_t> at;        // by repo_key

  void name(const std::string& folder, const std::string& display) {
    if (at.try_emplace(repo_key(folder), list.size()).second) list.emplace_back(folder, display);
  }
};

void add_session(const FileIdx& f, std::int64_t from, std::int64_t to, const std::set<std::string>& live,
                 LaneMap& lanes, std::vector<TimelineEvent>& events,
                 std::unordered_map<std::string, std::vector<std::string>>& repos_by_cwd, RepoNames& names,
                 const RepoLookup& repos_of) {
  // Both ends of the window are inclusive, here and in the tests below. A record without a session
  // id cannot be a lane, since the id is the lane's key.
  if (f.last < from || f.first > to || f.sid.empty()) return;
  std::vector<Span> spans;
  for (const auto& [s, e] : f.spans) {
    // Spans are cut to the window: with 100 to 200, a span 50 to 150 becomes 100 to 150, and one
    // from 200 to 300 becomes an empty span at 200.
    if (e >= from && s <= to) spans.emplace_back(std::max(s, from), std::min(e, to));
  }
  std::vector<const Ev*> inside;
  for (const Ev& e : f.events) {
    if (e.ts >= from && e.ts <= to) inside.push_back(&e);
  }
  // The first and last times may straddle the window with nothing inside it: a session active on
  // Monday and Wednesday gets no lane on Tuesday.
  if (spans.empty() && inside.empty()) return;
  TimelineLane lane{.id = f.sid, .kind = "session", .folder = path_label(f.cwd), .title = lane_title(f),
                    .cwd = f.cwd, .branch = f.branch, .account = f.account, .first = f.first, .last = f.last,
                    .spans = std::move(spans), .waits = {}, .live = live.contains(f.sid)};
  // Copied before the lane is moved away; it becomes the display name of the repositories below.
  std::string folder = lane.folder;
  lanes.put(std::move(lane));
  for (const Ev* e : inside) events.push_back({e->ts, f.sid, e->k, e->text, std::nullopt, std::nullopt});
  if (f.cwd.empty()) return;
  auto it = repos_by_cwd.find(f.cwd);
  // The lookup may search the disk, so its answer, an empty one included, is kept per working
  // folder for the rest of the plan.
  if (it == repos_by_cwd.end()) it = repos_by_cwd.emplace(f.cwd, repos_of(f.cwd)).first;
  for (const std::string& repo : it->second) names.name(repo, folder);
}

void add_decisions(const std::vector<DecisionRow>& rows, std::int64_t from, std::int64_t to, LaneMap& lanes,
                   std::vector<TimelineEvent>& events) {
  for (const DecisionRow& row : rows) {
    std::int64_t ts = to_i64(row.ts);
    std::int64_t wait = to_i64(row.waitMs);
    // The row's time is the end of the wait. A wait longer than the time itself would begin below
    // zero, so it begins at 0.
    std::int64_t began = wait > ts ? 0 : ts - wait;
    if (ts < from || began > to) continue;
    TimelineLane* lane = lanes.find(row.sid);
    if (lane == nullptr) continue;
    if (wait > 0) lane->waits.emplace_back(std::max(from, began), std::min(ts, to));
    // A wait can reach into the window although its decision falls after it. With window 100 to
    // 200, time 230 and wait 50, the lane gets the wait 180 to 200 but no event is added.
    if (ts > to) continue;
    std::string text = row.key.empty() ? row.tool : truncate_chars(row.key, kDecisionTextChars);
    // The note packs the tool and the wait in milliseconds as "tool|wait"; the result travels in
    // sub, where summarise reads it.
    events.push_back({ts, row.sid, "decision", std::move(text), row.result, row.tool + "|" + std::to_string(wait)});
  }
}

std::string git_lane_folder(const std::string& folder, const std::string& display) {
  std::string_view last = last_path_component(folder);
  return last.empty() ? display : valid_utf8(last);
}

void add_git_lanes(const TimelinePlan& plan, const std::vector<Result<std::vector<GitCommit>>>& histories,
                   std::vector<TimelineLane>& lanes, std::vector<TimelineEvent>& events,
                   std::optional<std::string>& git_error) {
  for (std::size_t i = 0; i < plan.repos.size() && i < histories.size(); ++i) {
    const auto& [folder, display] = plan.repos[i];
    const auto& history = histories[i];
    if (!history) {
      // A failed history does not stop the other repositories. With several failures the last
      // message is the one kept.
      git_error = history.error();
      continue;
    }
    std::string id = "git:" + valid_utf8(folder);
    bool any = false;
    for (const GitCommit& c : *history) {
      if (c.time < plan.from || c.time > plan.to) continue;
      any = true;
      // With 12 insertions and 3 deletions the note reads "+12 −3 · " followed by the author.
      std::string note = "+" + std::to_string(c.insertions) + " \u2212" + std::to_string(c.deletions) + " \u00b7 " + c.author;
      events.push_back({c.time, id, "commit", c.subject, c.hash, std::move(note)});
    }
    // A repository without commits in the window gets no lane, so no git lane is ever without
    // events before the cut in finish_timeline.
    if (!any) continue;
    lanes.push_back({.id = id, .kind = "git", .folder = git_lane_folder(folder, display), .title = "커밋",
                     .cwd = valid_utf8(folder), .branch = {}, .account = {}, .first = 0, .last = 0, .spans = {},
                     .waits = {}, .live = false});
  }
}

// Overlaps are not merged: 0 to 10 and 5 to 15 add up to 20.
std::int64_t span_sum(const std::vector<Span>& spans) {
  std::int64_t sum = 0;
  for (const auto& [s, e] : spans) sum += e - s;
  return sum;
}

// Durations come from session lanes only, counts from the events of all lanes. by_folder keeps
// folders in the order first met, and the stable sort below preserves that order among equal
// times.
TimelineSummary summarise(const std::vector<TimelineLane>& lanes, const std::vector<TimelineEvent>& events) {
  TimelineSummary s;
  std::vector<std::pair<std::string, std::int64_t>> by_folder;
  std::unordered_map<std::string, std::size_t> at;
  for (const TimelineLane& lane : lanes) {
    if (lane.kind != "session") continue;
    s.sessions += 1;
    std::int64_t active = span_sum(lane.spans);
    s.activeMs += active;
    s.waitMs += span_sum(lane.waits);
    auto [it, fresh] = at.try_emplace(lane.folder, by_folder.size());
    if (fresh) by_folder.emplace_back(lane.folder, 0);
    by_folder[it->second].second += active;
  }
  for (const TimelineEvent& e : events) {
    if (e.k == "prompt") s.prompts += 1;
    else if (e.k == "question") s.questions += 1;
    else if (e.k == "error") s.errors += 1;
    else if (e.k == "commit") s.commits += 1;
    else if (e.k == "decision") {
      s.decisions += 1;
      // Any other result counts as a decision only, so allowed and denied together may be fewer
      // than decisions.
      if (e.sub == "allow" || e.sub == "always") s.allowed += 1;
      else if (e.sub == "deny") s.denied += 1;
    }
  }
  // A lane may hold events but no active time; a folder made only of such lanes is left out.
  std::erase_if(by_folder, [](const auto& f) { return f.second <= 0; });
  std::stable_sort(by_folder.begin(), by_folder.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  s.byFolder = std::move(by_folder);
  return s;
}

// Puts the folder with the latest session activity first. Times are capped at the window's end, so
// later activity gives no advantage: with an end of 100, folders last active at 150 and 500 tie
// and fall back to name order. A folder with git lanes only counts as 0.
void sort_lanes(std::vector<TimelineLane>& lanes, std::int64_t to) {
  std::unordered_map<std::string, std::int64_t> latest;
  for (const TimelineLane& l : lanes) {
    if (l.kind != "session") continue;
    std::int64_t at = std::min(l.last, to);
    auto [it, fresh] = latest.try_emplace(l.folder, at);
    if (!fresh) it->second = std::max(it->second, at);
  }
  auto folder_latest = [&](const TimelineLane& l) {
    auto it = latest.find(l.folder);
    return it == latest.end() ? std::int64_t{0} : it->second;
  };
  std::stable_sort(lanes.begin(), lanes.end(), [&](const TimelineLane& a, const TimelineLane& b) {
    std::int64_t la = folder_latest(a), lb = folder_latest(b);
    if (la != lb) return la > lb;
    // Names are compared before kinds so that two folders with equal times do not interleave.
    // Inside a folder, sessions come before git lanes.
    if (a.folder != b.folder) return a.folder < b.folder;
    bool sa = a.kind == "session", sb = b.kind == "session";
    if (sa != sb) return sa;
    return a.last > b.last;
  });
}

json spans_json(const std::vector<Span>& spans) {
  json out = json::array();
  for (const auto& [s, e] : spans) out.push_back(json::array({s, e}));
  return out;
}

}  // namespace

std::vector<std::string> repositories_of(const std::string& cwd) {
  auto found = find_repositories(fs::path(cwd));
  if (found.size() != 1) return {};
  return {main_repository_of(found.front().path).string()};
}

TimelinePlan plan_timeline(const TranscriptIndex& index, std::int64_t from, std::int64_t to,
                           const std::vector<DecisionRow>& decisions, const std::set<std::string>& live,
                           const RepoLookup& repos_of) {
  // The file count covers the whole index, not just the files active in the window.
  TimelinePlan plan{.from = from, .to = to, .lanes = {}, .events = {}, .repos = {}, .files = index.files.size()};
  LaneMap lanes;
  std::unordered_map<std::string, std::vector<std::string>> repos_by_cwd;
  RepoNames names;
  for (const auto& [path, f] : index.files) {
    add_session(f, from, to, live, lanes, plan.events, repos_by_cwd, names, repos_of);
  }
  add_decisions(decisions, from, to, lanes, plan.events);
  plan.lanes = lanes.take();
  plan.repos = std::move(names.list);
  // Sorted before the cut, so the repositories kept do not depend on index order. Paths compare by
  // component: "/a/b" comes before "/a-b", which plain string order would reverse.
  std::sort(plan.repos.begin(), plan.repos.end(), [](const auto& a, const auto& b) {
    fs::path pa(repo_key(a.first)), pb(repo_key(b.first));
    if (pa != pb) return pa < pb;
    return a.second < b.second;
  });
  if (plan.repos.size() > kTimelineRepos) plan.repos.resize(kTimelineRepos);
  return plan;
}

// Histories must be gathered in this same order, because add_git_lanes pairs them with the
// repositories by index.
std::vector<std::string> plan_folders(const TimelinePlan& plan) {
  std::vector<std::string> folders;
  for (const auto& repo : plan.repos) folders.push_back(repo.first);
  return folders;
}

TimelineResult finish_timeline(TimelinePlan plan, const std::vector<Result<std::vector<GitCommit>>>& histories) {
  TimelineResult r{.from = plan.from, .to = plan.to, .lanes = std::move(plan.lanes), .events = std::move(plan.events),
                   .more = false, .summary = {}, .files = plan.files, .scanMs = 0, .gitError = std::nullopt};
  add_git_lanes(plan, histories, r.lanes, r.events, r.gitError);
  // Runs after the git lanes are added, so that commits count, and before the cut, so that the
  // figures cover the whole window even when more is set.
  r.summary = summarise(r.lanes, r.events);
  // Events of the same time keep their order of arrival: transcript events, then decisions, then
  // commits.
  std::stable_sort(r.events.begin(), r.events.end(), [](const auto& a, const auto& b) { return a.ts > b.ts; });
  if (r.events.size() > kTimelineEvents) {
    // The list is newest first, so the oldest events go: 6,500 events leave the newest 6,000.
    r.events.resize(kTimelineEvents);
    r.more = true;
  }
  sort_lanes(r.lanes, r.to);
  return r;
}

TimelineWindow timeline_window(std::string_view range, std::int64_t shift, std::int64_t now_ms) {
  // A negative shift counts as 0, the current period.
  std::int64_t k = std::clamp<std::int64_t>(shift, 0, kMaxShift);
  if (range == "week") {
    // Shift 1 gives the seven days ending seven days ago, that is from 14 to 7 days before now.
    std::int64_t to = now_ms - k * kWeekMs;
    return {to - kWeekMs, to};
  }
  if (range == "month") {
    std::int64_t to = now_ms - k * kMonthMs;
    return {to - kMonthMs, to};
  }
  // The quarter ignores the shift and always ends now.
  if (range == "quarter") return {now_ms - kQuarterMs, now_ms};
  Date today = local_date_at(now_ms);
  // Each day's own first instant, so 23- and 25-hour days and skipped midnights stay whole days.
  auto start = [&](std::int64_t back) { return day_start_ms(add_days(today, -back)); };
  // Days before 1970 all begin at 0; such a window stays empty instead of turning around.
  auto day = [](std::int64_t from, std::int64_t next) { return TimelineWindow{from, std::max(from, next - 1)}; };
  // The shift counts back from yesterday: 0 is yesterday, 1 the day before it.
  if (range == "yesterday") return day(start(k + 1), start(k));
  if (k > 0) return day(start(k), start(k - 1));
  // Today ends at the present moment, not at midnight.
  return {start(0), now_ms};
}

std::string timeline_json(const TimelineResult& r) {
  json lanes = json::array();
  for (const TimelineLane& l : r.lanes) {
    lanes.push_back(json{{"id", l.id},         {"kind", l.kind},       {"folder", l.folder},
                         {"title", l.title},   {"cwd", l.cwd},         {"branch", l.branch},
                         {"account", l.account}, {"first", l.first},   {"last", l.last},
                         {"spans", spans_json(l.spans)}, {"waits", spans_json(l.waits)}, {"live", l.live}});
  }
  json events = json::array();
  for (const TimelineEvent& e : r.events) {
    events.push_back(json{{"ts", e.ts}, {"lane", e.lane}, {"k", e.k}, {"text", e.text},
                          {"sub", optional_json(e.sub)}, {"note", optional_json(e.note)}});
  }
  json by_folder = json::array();
  for (const auto& [name, ms] : r.summary.byFolder) by_folder.push_back(json::array({name, ms}));
  const TimelineSummary& s = r.summary;
  json summary{{"sessions", s.sessions}, {"prompts", s.prompts},     {"questions", s.questions},
               {"errors", s.errors},     {"commits", s.commits},     {"decisions", s.decisions},
               {"allowed", s.allowed},   {"denied", s.denied},       {"waitMs", s.waitMs},
               {"activeMs", s.activeMs}, {"byFolder", by_folder}};
  json out{{"from", r.from},   {"to", r.to},       {"lanes", lanes},   {"events", events}, {"more", r.more},
           {"summary", summary}, {"files", r.files}, {"scanMs", r.scanMs}, {"gitError", optional_json(r.gitError)}};
  // Ill-formed UTF-8 is replaced; the default handler would throw on it.
  return out.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace tv::views
