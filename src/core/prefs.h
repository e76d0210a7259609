#pragma once
// The preferences: the part of the settings that the web UI shows and changes, and their rules;
// app/window_mode.h puts the window-related ones into effect.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/core.h"
#include "platform/result.h"

namespace tv {

// Built from Config on every read, never stored by itself.
struct Prefs {
  bool mini = false;
  bool alwaysOnTop = false;
  bool notify = true;
  bool notifyDone = false;
  std::uint64_t waitSecs = 0;
  double budgetKrw = 0.0;
  bool posterAuto = true;
  std::string themeId;
  bool themeChosen = false;
  std::uint32_t sleepIdleMin = 0;
  bool guideSeen = false;
  std::uint64_t quietUntil = 0;
  std::vector<std::uint16_t> quietHours;
  double uiScale = 1.0;
  std::string motion;
  std::string look;
};

// One optional value per argument of set_prefs, already type-checked; nothing means unchanged.
struct PrefsChange {
  std::optional<bool> mini;
  std::optional<bool> alwaysOnTop;
  std::optional<bool> notify;
  std::optional<bool> notifyDone;
  std::optional<std::uint64_t> waitSecs;
  std::optional<double> budgetKrw;  // finite
  std::optional<bool> posterAuto;
  std::optional<std::string> themeId;
  std::optional<bool> themeChosen;
  std::optional<std::uint32_t> sleepIdleMin;
  std::optional<bool> guideSeen;
  std::optional<std::uint64_t> quietMinutes;
  std::optional<std::vector<std::uint16_t>> quietHours;
  std::optional<double> uiScale;  // finite
  std::optional<std::string> motion;
  std::optional<std::string> look;
};

inline constexpr double kMinUiScale = 0.8;
inline constexpr double kMaxUiScale = 1.6;
// Into kMinUiScale … kMaxUiScale.
double clamp_scale(double scale);

// The keys in the order the web UI reads them.
nlohmann::ordered_json prefs_json(const Prefs& prefs);
Prefs current_prefs(Core& core);

// What store_prefs left in the settings.
struct StoredPrefs {
  bool mini = false;
  bool alwaysOnTop = false;
  Status saved = ok_status();  // the save of config.json; the values stay in memory either way
};

// Applies every given rule under the config lock (emptying budgetAlerted and waking the usage
// watcher when a budget is given), saves config.json and reads back the two window flags.
// `now_ms` is the clock quietMinutes counts from.
StoredPrefs store_prefs(Core& core, const PrefsChange& change, std::uint64_t now_ms);

// Quiet time has begun: every hook call that waits for a decision stops waiting, except those
// of chat-window sessions and of the connection test. Waiters registered while this runs are
// left alone.
void release_quiet_waits(Core& core);

// The small-window mode put into effect last; process-wide, read and replaced in one exchange.
enum class MiniApplied : std::uint8_t { never, off, on };
std::atomic<MiniApplied>& applied_mini();

inline constexpr int kMiniWidth = 400;
inline constexpr int kMiniHeight = 280;
inline constexpr int kNormalWidth = 960;
inline constexpr int kNormalHeight = 640;

}  // namespace tv
