// get_prefs and set_prefs: every argument is type-checked before anything changes.
#include <cmath>
#include <limits>

#include "app/commands.h"
#include "app/tray.h"
#include "app/window.h"
#include "app/window_mode.h"
#include "appctx/app.h"
#include "core/events.h"
#include "core/prefs.h"
#include "platform/platform.h"
#include "platform/text_format.h"

namespace tv::app {
namespace {

// The JSON library keeps signed and unsigned integers apart, so both forms are tried. A 5 passes
// in either form; -1 and 5.0 give nothing.
std::optional<std::uint64_t> whole_number(const json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return std::nullopt;
}

// A whole number from 0 to the largest value of T.
template <class T>
Result<std::optional<T>> opt_unsigned(const CommandCall& call, std::string_view key, std::string_view expected) {
  auto v = opt_arg_value(call, key);
  if (!v) return Error{v.error()};
  // An absent argument is a success with an empty optional, not an error.
  if (!*v) return std::optional<T>{};
  std::optional<std::uint64_t> number = whole_number(**v);
  // The range is tested in 64 bits before the cast, so 4294967296 for a 32-bit field is refused
  // instead of turning into 0.
  if (!number || *number > std::numeric_limits<T>::max()) return wrong_arg(call, key, **v, expected);
  return std::optional<T>(static_cast<T>(*number));
}

// A finite number: infinity and NaN have no JSON form and would spoil config.json.
Result<std::optional<double>> opt_finite(const CommandCall& call, std::string_view key) {
  auto v = opt_arg_value(call, key);
  if (!v) return Error{v.error()};
  if (!*v) return std::optional<double>{};
  const json& value = **v;
  // Integers pass as well: 3 is read as 3.0.
  if (!value.is_number()) return wrong_arg(call, key, value, "f64");
  double number = value.get<double>();
  if (!std::isfinite(number)) return invalid_args(call, key, "유한한 숫자여야 해요");
  return std::optional<double>(number);
}

// One bad item refuses the whole list, and the error is made from that item rather than the list.
// An empty array is a value of its own, distinct from an absent argument.
Result<std::optional<std::vector<std::uint16_t>>> opt_minutes(const CommandCall& call, std::string_view key) {
  using Minutes = std::vector<std::uint16_t>;
  auto v = opt_arg_value(call, key);
  if (!v) return Error{v.error()};
  if (!*v) return std::optional<Minutes>{};
  const json& value = **v;
  if (!value.is_array()) return wrong_arg(call, key, value, "a sequence");
  Minutes minutes;
  for (const json& item : value) {
    std::optional<std::uint64_t> minute = whole_number(item);
    if (!minute || *minute > std::numeric_limits<std::uint16_t>::max()) return wrong_arg(call, key, item, "u16");
    minutes.push_back(static_cast<std::uint16_t>(*minute));
  }
  return std::optional<Minutes>(std::move(minutes));
}

// Stores one parsed argument or records its error. Once an error is set, later calls leave both
// the field and the error alone, so the first failure is the one reported.
template <class T>
void take(Result<std::optional<T>> got, std::optional<T>& field, std::optional<std::string>& error) {
  if (error) return;
  if (!got) {
    error = got.error();
    return;
  }
  field = std::move(*got);
}

// Every argument is parsed even after a failure, and the order of these lines decides which error
// is told. A field stays empty when its argument was absent, which is how apply_prefs knows what
// the call asked to change. A partly filled change is not returned.
Result<PrefsChange> read_change(const CommandCall& call) {
  PrefsChange c;
  std::optional<std::string> e;
  take(opt_arg_bool(call, "mini"), c.mini, e);
  take(opt_arg_bool(call, "alwaysOnTop"), c.alwaysOnTop, e);
  take(opt_arg_bool(call, "notify"), c.notify, e);
  take(opt_arg_bool(call, "notifyDone"), c.notifyDone, e);
  take(opt_unsigned<std::uint64_t>(call, "waitSecs", "u64"), c.waitSecs, e);
  take(opt_finite(call, "budgetKrw"), c.budgetKrw, e);
  take(opt_arg_bool(call, "posterAuto"), c.posterAuto, e);
  take(opt_arg_string(call, "themeId"), c.themeId, e);
  take(opt_arg_bool(call, "themeChosen"), c.themeChosen, e);
  take(opt_unsigned<std::uint32_t>(call, "sleepIdleMin", "u32"), c.sleepIdleMin, e);
  take(opt_arg_bool(call, "guideSeen"), c.guideSeen, e);
  take(opt_unsigned<std::uint64_t>(call, "quietMinutes", "u64"), c.quietMinutes, e);
  take(opt_minutes(call, "quietHours"), c.quietHours, e);
  take(opt_finite(call, "uiScale"), c.uiScale, e);
  take(opt_arg_string(call, "motion"), c.motion, e);
  take(opt_arg_string(call, "look"), c.look, e);
  if (e) return fail(*e);
  return c;
}

// The body of set_prefs. The values take effect even when config.json cannot be written;
// the caller is told so, since the change would be lost at the next start.
Result<Prefs> apply_prefs(App& app, const PrefsChange& change) {
  // Storing comes first because the steps below use the stored values; a failed save is held in
  // stored.saved until they are done.
  StoredPrefs stored = store_prefs(app.core, change, platform::now_ms());
  // A call with quietMinutes 0, or without it, releases no waits.
  if (change.quietMinutes && *change.quietMinutes != 0) release_quiet_waits(app.core);
  if (change.uiScale) {
    // The scale is read back from the config, not from the request, so the value applied is the
    // one now held there. The lock lasts through the call and ends before the window steps.
    auto config = app.core.config.lock();
    apply_ui_scale(app.shell, config->uiScale);
  }
  // Sending either flag applies both from the stored pair, so a change of mini alone keeps the
  // stored on-top setting, and the tray checks get the same pair.
  if (change.mini || change.alwaysOnTop) {
    apply_window_mode(app.core, app.shell, stored.mini, stored.alwaysOnTop);
    sync_tray_checks(app, window_shell(app), stored.mini, stored.alwaysOnTop);
  }
  // The event goes out before the save result is looked at, since the values in effect have
  // changed either way.
  emit_event(app.handle, kPrefsEvent, "null");
  if (!stored.saved) return Error{stored.saved.error()};
  // The answer is the full set of prefs as they now stand, not just the changed ones.
  return current_prefs(app.core);
}

}  // namespace

Answer cmd_get_prefs(App& app, const CommandCall&) { return answer_json(prefs_json(current_prefs(app.core))); }

Answer cmd_set_prefs(App& app, const CommandCall& call) {
  auto change = read_change(call);
  if (!change) return answer_error(change.error());
  auto prefs = apply_prefs(app, *change);
  if (!prefs) return answer_error(prefs.error());
  return answer_json(prefs_json(*prefs));
}

}  // namespace tv::app
