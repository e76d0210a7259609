#pragma once
// Presence and focus: the watcher that clears a session's unseen mark once the user
// looks at its terminal and greets a user who comes back after a while, and the presence
// tests that the notifications and the phone worker ask.
//
// A session's console here is the terminal emulator window whose process is the agent's
// nearest ancestor owning a top-level window. Without a display or a window manager every
// desktop query is "not available": no console is in front, idle time counts as 0.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "appctx/app.h"
#include "core/adventurer.h"
#include "core/locked.h"

namespace tv::term {

struct ConsoleWindow {
  std::int64_t hwnd = 0;  // the terminal window; 0 when it cannot be told which window it is
  std::string title;      // empty when the terminal keeps several tabs in one window
};

// One turn of the watcher, a second after the last: the console step every 2nd turn and the
// idle step every 5th.
void focus_watch_turn(app::App& app, std::uint64_t& tick);
// Starts the watcher on the runtime's timers; it ends when the runtime stops.
void start_focus_watcher(app::App& app);

// Quiet hours of the settings at the current local minute.
bool in_quiet_hours(Core& core);
// Quiet hours [start, end] in minutes of the day contain the minute; anything but two
// different values never does. start > end spans midnight.
bool quiet_hours_cover(const std::vector<std::uint16_t>& hours, unsigned minute_of_day);
// The settings' quietUntil lies in the future.
bool quiet_until_active(Core& core);
// The main window has the input focus; false without a shell or when it does not answer.
// Asks on the main loop and waits for the answer: never call it on the main thread.
bool main_window_focused(app::App& app);

// The consoles of the given processes; processes without one are left out, and every
// failure gives the empty map.
std::map<std::uint32_t, ConsoleWindow> console_windows(const std::vector<std::uint32_t>& pids);
// The user is looking at that console now.
bool console_in_front(const ConsoleWindow& entry);
// The title of a window; empty when it has none or is gone.
std::string window_title(std::int64_t handle);
// Drops leading characters that are neither letters, numbers, "[" nor "(", then white space.
std::string trim_title_prefix(std::string_view text);

enum class TerminalKind {
  none,    // not a terminal emulator
  single,  // one console per window
  tabbed,  // several consoles as tabs of one window
};
// By the class of WM_CLASS, ignoring case.
TerminalKind terminal_kind(std::string_view wm_class);
// The foreground window is a terminal emulator and the user touched keyboard or mouse within
// the last 45,999 ms (an unknown input time counts as recent).
bool terminal_in_front_of_active_user();

struct AwayState {
  bool away = false;
  std::uint64_t since = 0;  // Unix ms: when the absence began
};
// The app's away state that the idle step keeps.
Locked<AwayState>& away_state(app::App& app);
bool user_away(app::App& app);

// Moves the away state by one idle sample; answers the time away in ms when the user has
// just come back.
std::optional<std::uint64_t> away_transition(AwayState& state, std::uint64_t idle_secs, bool quiet,
                                             std::uint64_t now);

struct WaitingCounts {
  std::uint64_t approvals = 0;
  std::uint64_t questions = 0;
  std::uint64_t finished = 0;
};
WaitingCounts waiting_counts(const std::vector<Adventurer>& sessions);
// "결재 2 · 끝남 1"; the court style says "헴라" for the approvals. Empty when nothing waits.
std::string welcome_back_text(const WaitingCounts& counts, bool court);

// One idle step: idle seconds since the last input (0 when unknown) at `now` (Unix ms).
void idle_step(app::App& app, Locked<AwayState>& away, std::uint64_t idle_secs, std::uint64_t now);
// One console step with the app's console cache.
void console_step(app::App& app);

}  // namespace tv::term
