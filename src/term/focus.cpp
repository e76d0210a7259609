/*
 * Watches from a one-second timer whether the user is looking at an agent's terminal and whether
 * they have been away. The console step collects unseen cli sessions, maps their pids to desktop
 * windows through their parent processes, clears the marks of those in front, and broadcasts the
 * state if one changed. The idle step feeds idle time and quiet hours into the away state, and a
 * long enough absence ends in an event and perhaps a desktop notice. The console cache and the
 * away state live in the app's state store, each behind its own lock, while the unseen marks sit
 * under the session list's lock.
 */
#include "term/focus.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <future>
#include <memory>
#include <utility>

#include <nlohmann/json.hpp>

#include "appctx/notice.h"
#include "core/core.h"
#include "core/events.h"
#include "core/ids.h"
#include "core/utf8.h"
#include "platform/desktop.h"
#include "platform/platform.h"
#include "platform/text_format.h"
#include "shell/shell.h"

namespace tv::term {
namespace {

constexpr std::uint64_t kRecentInputMs = 45'999;
constexpr std::uint64_t kAwayIdleSecs = 300;
// An idle absence is backdated by at least 300 s, so it normally meets this limit on return. What
// the limit filters out is mainly short absences that quiet hours began.
constexpr std::uint64_t kWelcomeAfterMs = 300'000;
constexpr std::uint64_t kConsoleCacheMs = 8'000;
constexpr auto kFocusAnswerLimit = std::chrono::seconds(2);
constexpr auto kWatchTurn = std::chrono::milliseconds(1000);
// Counts the process itself, so up to 63 parents are tried. The bound also ends the walk should
// the parent links form a loop.
constexpr int kMaxAncestors = 64;

// WM_CLASS class names, lower-cased.
constexpr std::array<std::string_view, 10> kSingleTerminals = {
    "xterm", "uxterm", "urxvt", "rxvt", "alacritty", "st", "st-256color", "foot", "eterm", "cool-retro-term"};
constexpr std::array<std::string_view, 16> kTabbedTerminals = {
    "gnome-terminal", "gnome-terminal-server", "org.gnome.console", "kgx",  "konsole",       "kitty",
    "org.wezfurlong.wezterm", "tilix",         "xfce4-terminal",    "terminator", "mate-terminal",
    "lxterminal",     "qterminal",             "guake",             "tilda", "yakuake"};

// The last answer of console_windows with the pid list it was asked for. An unset `windows` means
// nothing has been looked up yet, whereas an empty map is a real answer and is reused like any
// other.
struct ConsoleCache {
  std::vector<std::uint32_t> pids;
  std::uint64_t at = 0;
  std::optional<std::map<std::uint32_t, ConsoleWindow>> windows;
};

Locked<ConsoleCache>& console_cache(app::App& app) {
  return app.states->get<Locked<ConsoleCache>>([] { return std::make_unique<Locked<ConsoleCache>>(); });
}

bool recent_input() {
  auto idle = platform::idle_ms();
  return !idle || *idle <= kRecentInputMs;
}

// "23 30" gives 23 * 60 + 30 = 1410. A time that cannot be parsed counts as midnight, minute 0.
unsigned local_minute_of_day() {
  std::string hm = platform::local_now_text("%H %M");
  unsigned hours = 0;
  unsigned minutes = 0;
  if (std::sscanf(hm.c_str(), "%u %u", &hours, &minutes) != 2) return 0;
  return hours * 60 + minutes;
}

struct Candidate {
  std::string id;
  std::uint32_t pid = 0;
};

// Copies id and pid out under the session lock, so the window lookup that follows runs without
// holding it.
std::vector<Candidate> unseen_console_sessions(Core& core) {
  std::vector<Candidate> out;
  auto list = core.sessions.lock();
  for (const Adventurer& s : list->items) {
    if (s.unseen && s.entry == "cli" && s.pid) out.push_back({s.id, *s.pid});
  }
  return out;
}

std::map<std::uint32_t, ConsoleWindow> cached_consoles(app::App& app, const std::vector<std::uint32_t>& pids) {
  auto cache = console_cache(app).lock();
  std::uint64_t now = platform::now_ms();
  // The pid lists must match in order too, so a reordered session list causes a new lookup. The
  // `now >= at` test comes before the subtraction because the values are unsigned: a clock set
  // back would otherwise wrap to a huge age.
  bool fresh = cache->windows && cache->pids == pids && now >= cache->at && now - cache->at <= kConsoleCacheMs;
  if (!fresh) {
    cache->windows = console_windows(pids);
    cache->pids = pids;
    cache->at = now;
  }
  return *cache->windows;
}

bool clear_marks_in_front(Core& core, const std::vector<Candidate>& candidates,
                          const std::map<std::uint32_t, ConsoleWindow>& consoles) {
  bool cleared = false;
  auto list = core.sessions.lock();
  for (const Candidate& c : candidates) {
    auto found = consoles.find(c.pid);
    if (found == consoles.end() || !console_in_front(found->second)) continue;
    // The session is looked up again by id because the lock was released after the candidates were
    // collected: it may have gone or been seen since.
    auto it = std::find_if(list->items.begin(), list->items.end(),
                           [&](const Adventurer& s) { return s.id == c.id && s.unseen; });
    if (it == list->items.end()) continue;
    it->unseen = false;
    cleared = true;
  }
  return cleared;
}

// The nearest process among the pid and its ancestors that owns client windows.
std::optional<std::uint32_t> window_owner(std::uint32_t pid,
                                          const std::map<std::uint32_t, std::vector<platform::DesktopWindow>>& owners) {
  std::optional<std::uint32_t> current = pid;
  for (int depth = 0; current && depth < kMaxAncestors; ++depth) {
    if (owners.count(*current) != 0) return current;
    current = platform::parent_pid(*current);
  }
  return std::nullopt;
}

ConsoleWindow console_of(const std::vector<platform::DesktopWindow>& windows) {
  // A process with several windows (one terminal server for all its windows) does not tell
  // which one holds the console.
  if (windows.size() != 1) return {};
  // A single window is taken as the console's. The empty result for several has hwnd 0, which
  // console_in_front rejects, so such a session keeps its mark.
  const platform::DesktopWindow& w = windows.front();
  // A tab's own title cannot be read from outside the terminal; the window's title is the
  // selected tab's, whichever that is.
  if (terminal_kind(w.wm_class) == TerminalKind::tabbed) return ConsoleWindow{w.handle, ""};
  return ConsoleWindow{w.handle, w.title};
}

// Runs on the timer, never on the main thread, because main_window_focused waits for the main
// loop. The event goes out whatever the notify setting says; that setting, quietUntil and a
// focused main window hold back just the attention request and the notice.
void welcome_back(app::App& app, std::uint64_t away_ms) {
  // Whole minutes, rounded down: 330,000 ms gives 5.
  std::uint64_t mins = away_ms / 60'000;
  WaitingCounts counts = waiting_counts(app.core.sessions.lock()->items);
  std::string text = welcome_back_text(counts, court_style(app.core));
  if (text.empty()) return;
  if (app.handle.emit) {
    nlohmann::ordered_json payload = {{"mins", mins}, {"text", text}};
    app.handle.emit(std::string(kWelcomeBackEvent), compact_json(payload));
  }
  bool notify = app.core.config.lock()->notify;
  if (!notify || quiet_until_active(app.core) || main_window_focused(app)) return;
  request_attention(app);
  show_notice(app, fill("{}분 동안 기다린 일", mins), text);
}

}  // namespace

// With tick starting at 0, the console step runs on turns 2, 4, 6 and the idle step on turns 5,
// 10, 15; turn 10 runs both, console first. An unknown idle time is passed as 0, which reads as a
// user who is present.
void focus_watch_turn(app::App& app, std::uint64_t& tick) {
  if (tick % 2 == 1) console_step(app);
  ++tick;
  if (tick % 5 == 0) {
    auto idle = platform::idle_ms();
    idle_step(app, away_state(app), idle ? *idle / 1000 : 0, platform::now_ms());
  }
}

void start_focus_watcher(app::App& app) {
  // The counter lives inside the callback and carries over between turns. The app is captured by
  // reference, so it must outlive the timer.
  app.runtime.repeat(kWatchTurn, kWatchTurn, [&app, tick = std::uint64_t{0}]() mutable { focus_watch_turn(app, tick); });
}

// The start minute is inside, the end minute is not. With {1320, 420}, that is 22:00 to 07:00,
// minute 1380 is covered by the first test and 419 by the second, while 420 is outside.
bool quiet_hours_cover(const std::vector<std::uint16_t>& hours, unsigned minute_of_day) {
  if (hours.size() != 2 || hours[0] == hours[1]) return false;
  unsigned start = hours[0];
  unsigned end = hours[1];
  if (start < end) return start <= minute_of_day && minute_of_day < end;
  return minute_of_day >= start || minute_of_day < end;
}

bool in_quiet_hours(Core& core) {
  std::vector<std::uint16_t> hours = core.config.lock()->quietHours;
  return quiet_hours_cover(hours, local_minute_of_day());
}

bool quiet_until_active(Core& core) {
  std::uint64_t until = core.config.lock()->quietUntil;
  return platform::now_ms() < until;
}

bool main_window_focused(app::App& app) {
  if (app.shell == nullptr) return false;
  // A shell that has stopped drops the posted question, which breaks the promise: the wait
  // ends at once rather than at the limit.
  auto answer = std::make_shared<std::promise<bool>>();
  std::future<bool> focused = answer->get_future();
  shell::Shell* s = app.shell;
  // Moving `answer` leaves the queued task as the sole owner of the promise. If a copy stayed
  // here, a dropped task would not break the promise and the wait would run to its limit. Shared
  // ownership also lets a late answer be set after this function has given up.
  s->post([s, answer = std::move(answer)] { answer->set_value(s->window_state().focused); });
  if (focused.wait_for(kFocusAnswerLimit) != std::future_status::ready) return false;
  try {
    return focused.get();
  } catch (const std::future_error&) {
    return false;
  }
}

std::map<std::uint32_t, ConsoleWindow> console_windows(const std::vector<std::uint32_t>& pids) {
  auto windows = platform::client_windows();
  if (!windows) return {};
  std::map<std::uint32_t, std::vector<platform::DesktopWindow>> owners;
  for (auto& w : *windows) {
    // Windows that name no process cannot be matched to a pid and are left out.
    if (w.pid) owners[*w.pid].push_back(std::move(w));
  }
  std::map<std::uint32_t, ConsoleWindow> found;
  for (std::uint32_t pid : pids) {
    auto owner = window_owner(pid, owners);
    // A process whose owner has several windows still gets an entry, with hwnd 0, so being in the
    // map does not mean the window is known.
    if (owner) found[pid] = console_of(owners.at(*owner));
  }
  return found;
}

bool console_in_front(const ConsoleWindow& entry) {
  if (entry.hwnd == 0 || !recent_input()) return false;
  auto foreground = platform::foreground_window();
  // X11 keeps no owner link from a console to its host: the console is its host's window.
  if (!foreground || *foreground != entry.hwnd) return false;
  // The title is read afresh here, as `entry` may come from a cache up to 8 seconds old.
  auto info = platform::window_info(*foreground);
  if (!info) return false;
  switch (terminal_kind(info->wm_class)) {
    case TerminalKind::single:
      return true;
    case TerminalKind::tabbed:
      // console_of leaves the title empty for a tabbed terminal, so such a console does not count
      // as in front and its mark stays.
      return !entry.title.empty() && trim_title_prefix(info->title) == trim_title_prefix(entry.title);
    case TerminalKind::none:
      return true;
  }
  return false;
}

std::string window_title(std::int64_t handle) {
  auto info = platform::window_info(handle);
  return info ? info->title : std::string();
}

// Makes titles comparable when a program puts a changing status symbol first: "* Build" and
// "Build" both give "Build". It steps by decoded characters, skips invalid bytes, and gives an
// empty string when no letter, number or opening bracket is found.
std::string trim_title_prefix(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    Utf8Char c = decode_utf8(text, pos);
    if (c.code == U'[' || c.code == U'(' || (c.valid && c.code != U'\uFFFD' && platform::is_alphanumeric(c.code))) break;
    pos += c.size;
  }
  return std::string(trim_white_space(text.substr(pos)));
}

// The whole name must match after lower-casing: "XTerm" is single, while "xterm-extra" is none.
TerminalKind terminal_kind(std::string_view wm_class) {
  std::string name = ascii_lower(wm_class);
  if (std::find(kSingleTerminals.begin(), kSingleTerminals.end(), name) != kSingleTerminals.end()) {
    return TerminalKind::single;
  }
  if (std::find(kTabbedTerminals.begin(), kTabbedTerminals.end(), name) != kTabbedTerminals.end()) {
    return TerminalKind::tabbed;
  }
  return TerminalKind::none;
}

bool terminal_in_front_of_active_user() {
  auto foreground = platform::foreground_window();
  if (!foreground) return false;
  auto info = platform::window_info(*foreground);
  if (!info || terminal_kind(info->wm_class) == TerminalKind::none) return false;
  return recent_input();
}

Locked<AwayState>& away_state(app::App& app) {
  return app.states->get<Locked<AwayState>>([] { return std::make_unique<Locked<AwayState>>(); });
}

bool user_away(app::App& app) { return away_state(app).lock()->away; }

// Reports an absence once, on the sample that ends it. Quiet hours count as absence even while the
// user is typing, and then start at `now`; otherwise the start is backdated by the idle time. Idle
// 300 s at now = 1,000,000 sets since to 700,000, and activity at 1,010,000 returns 310,000.
std::optional<std::uint64_t> away_transition(AwayState& state, std::uint64_t idle_secs, bool quiet,
                                             std::uint64_t now) {
  bool absent = idle_secs >= kAwayIdleSecs || quiet;
  if (!state.away) {
    if (absent) {
      std::uint64_t idle_ms = idle_secs * 1000;
      state.away = true;
      state.since = quiet ? now : (now > idle_ms ? now - idle_ms : 0);
    }
    return std::nullopt;
  }
  if (absent) return std::nullopt;
  state.away = false;
  std::uint64_t away_ms = now > state.since ? now - state.since : 0;
  if (away_ms < kWelcomeAfterMs) return std::nullopt;
  return away_ms;
}

// One session can add to several counts: two pending requests plus a question give approvals 2,
// questions 1. A wait in the terminal adds one approval, but not when requests are pending or a
// question is open, so the same wait is not counted twice.
WaitingCounts waiting_counts(const std::vector<Adventurer>& sessions) {
  WaitingCounts counts;
  for (const Adventurer& s : sessions) {
    counts.approvals += s.pending.size();
    if (s.pending.empty() && s.terminalWait && !s.question) ++counts.approvals;
    if (s.question) ++counts.questions;
    if (s.unseen) ++counts.finished;
  }
  return counts;
}

std::string welcome_back_text(const WaitingCounts& counts, bool court) {
  std::vector<std::string> pieces;
  if (counts.approvals > 0) pieces.push_back(fill("{} {}", court ? "헴라" : "결재", counts.approvals));
  if (counts.questions > 0) pieces.push_back(fill("질문 {}", counts.questions));
  if (counts.finished > 0) pieces.push_back(fill("끝남 {}", counts.finished));
  std::string text;
  for (const std::string& piece : pieces) {
    if (!text.empty()) text += " · ";
    text += piece;
  }
  return text;
}

void idle_step(app::App& app, Locked<AwayState>& away, std::uint64_t idle_secs, std::uint64_t now) {
  bool quiet = in_quiet_hours(app.core);
  // The away lock is released at the end of this statement, so welcome_back, which may wait two
  // seconds for the focus answer, does not block user_away.
  std::optional<std::uint64_t> back = away_transition(*away.lock(), idle_secs, quiet, now);
  if (back) welcome_back(app, *back);
}

void console_step(app::App& app) {
  std::vector<Candidate> candidates = unseen_console_sessions(app.core);
  // Both tests come before the process walk, so a turn with nothing unseen asks the desktop
  // nothing.
  if (candidates.empty() || !terminal_in_front_of_active_user()) return;
  std::vector<std::uint32_t> pids;
  for (const Candidate& c : candidates) pids.push_back(c.pid);
  auto consoles = cached_consoles(app, pids);
  // The session lock is already released here, and nothing is broadcast when no mark changed.
  if (clear_marks_in_front(app.core, candidates, consoles)) broadcast_state(app.core, app.handle);
}

}  // namespace tv::term
