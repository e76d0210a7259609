/*
 * Applies partial changes to the stored settings and reads them back. A change carries only the
 * fields it sets; those present are copied, brought into range or checked under the config lock,
 * and the result is saved before that lock ends. Quiet time has a second part here: closing
 * waiters so that requests stop waiting, except those of sessions that keep their approvals.
 */
#include "core/prefs.h"

#include <algorithm>
#include <set>

#include "core/themes.h"

namespace tv {
namespace {

constexpr std::uint64_t kShortestWait = 5;
constexpr std::uint64_t kLongestWait = 86340;
constexpr std::uint32_t kLongestIdleMin = 1440;
constexpr std::uint64_t kLongestQuietMin = 10000000;
constexpr std::uint64_t kMsPerMinute = 60000;
constexpr std::uint16_t kLastMinuteOfDay = 1439;

// Zero is kept as its own setting instead of being raised to the minimum: 0 stays 0, 3 becomes 5,
// 100000 becomes 86340.
std::uint64_t clamp_wait(std::uint64_t secs) {
  if (secs == 0) return 0;
  return std::clamp(secs, kShortestWait, kLongestWait);
}

// Gives two different minutes of the day or an empty list. {1320, 420} passes, as the first may be
// the later one; {600, 600} and {600, 1440} come back empty.
std::vector<std::uint16_t> checked_quiet_hours(const std::vector<std::uint16_t>& hours) {
  bool usable = hours.size() == 2 && hours[0] <= kLastMinuteOfDay && hours[1] <= kLastMinuteOfDay &&
                hours[0] != hours[1];
  return usable ? hours : std::vector<std::uint16_t>{};
}

std::uint64_t quiet_until(std::uint64_t minutes, std::uint64_t now_ms) {
  if (minutes == 0) return 0;
  // The cap keeps the product far from overflow. 30 minutes adds 1800000 ms.
  return now_ms + std::min(minutes, kLongestQuietMin) * kMsPerMinute;
}

template <class T>
void set_if(std::optional<T> value, T& field) {
  if (value) field = std::move(*value);
}

void apply_rules(Config& c, const PrefsChange& change, std::uint64_t now_ms) {
  set_if(change.mini, c.mini);
  set_if(change.alwaysOnTop, c.alwaysOnTop);
  set_if(change.notify, c.notify);
  set_if(change.notifyDone, c.notifyDone);
  if (change.waitSecs) c.waitSecs = clamp_wait(*change.waitSecs);
  if (change.budgetKrw) {
    c.budgetKrw = std::max(*change.budgetKrw, 0.0);
    // Cleared whenever a budget is sent, even an equal one, so alerts already noted do not carry
    // over.
    c.budgetAlerted.clear();
  }
  set_if(change.posterAuto, c.posterAuto);
  if (change.themeId) c.themeId = reduce_theme_id(*change.themeId);
  set_if(change.themeChosen, c.themeChosen);
  if (change.sleepIdleMin) c.sleepIdleMin = std::min(*change.sleepIdleMin, kLongestIdleMin);
  set_if(change.guideSeen, c.guideSeen);
  if (change.quietMinutes) c.quietUntil = quiet_until(*change.quietMinutes, now_ms);
  if (change.quietHours) c.quietHours = checked_quiet_hours(*change.quietHours);
  if (change.uiScale) c.uiScale = clamp_scale(*change.uiScale);
  // An unknown word is ignored and the old value stays.
  if (change.motion && (*change.motion == "auto" || *change.motion == "full" || *change.motion == "calm")) {
    c.motion = *change.motion;
  }
  if (change.look && (*change.look == "game" || *change.look == "soft")) c.look = *change.look;
}

// Chat windows and the connection test keep their approvals through quiet time.
bool keeps_waiting(const Adventurer& session) {
  return session.chat.has_value() || session.id == kConnectionTestSession;
}

// Takes the sessions lock itself, so the caller must not hold it. A session's question counts as
// well as its asks, if it has a request id.
std::set<std::uint64_t> kept_request_ids(Core& core) {
  std::set<std::uint64_t> kept;
  auto list = core.sessions.lock();
  for (const Adventurer& s : list->items) {
    if (!keeps_waiting(s)) continue;
    for (const PendingAsk& ask : s.pending) kept.insert(ask.reqId);
    if (s.question && s.question->reqId) kept.insert(*s.question->reqId);
  }
  return kept;
}

}  // namespace

double clamp_scale(double scale) { return std::clamp(scale, kMinUiScale, kMaxUiScale); }

nlohmann::ordered_json prefs_json(const Prefs& p) {
  return nlohmann::ordered_json{
      {"mini", p.mini},
      {"alwaysOnTop", p.alwaysOnTop},
      {"notify", p.notify},
      {"notifyDone", p.notifyDone},
      {"waitSecs", p.waitSecs},
      {"budgetKrw", p.budgetKrw},
      {"posterAuto", p.posterAuto},
      {"themeId", p.themeId},
      {"themeChosen", p.themeChosen},
      {"sleepIdleMin", p.sleepIdleMin},
      {"guideSeen", p.guideSeen},
      {"quietUntil", p.quietUntil},
      {"quietHours", p.quietHours},
      {"uiScale", p.uiScale},
      {"motion", p.motion},
      {"look", p.look},
  };
}

Prefs current_prefs(Core& core) {
  auto c = core.config.lock();
  Prefs p;
  p.mini = c->mini;
  p.alwaysOnTop = c->alwaysOnTop;
  p.notify = c->notify;
  p.notifyDone = c->notifyDone;
  p.waitSecs = c->waitSecs;
  p.budgetKrw = c->budgetKrw;
  p.posterAuto = c->posterAuto;
  p.themeId = c->themeId;
  p.themeChosen = c->themeChosen;
  p.sleepIdleMin = c->sleepIdleMin;
  p.guideSeen = c->guideSeen;
  p.quietUntil = c->quietUntil;
  p.quietHours = c->quietHours;
  // A stored scale out of range, or not a number, reads as 1.0; it is not moved to the nearest
  // limit as a new one is.
  p.uiScale = c->uiScale >= kMinUiScale && c->uiScale <= kMaxUiScale ? c->uiScale : 1.0;
  p.motion = c->motion;
  p.look = c->look;
  return p;
}

// The config lock covers both change and save, so two callers cannot save in the wrong order. A
// failed save is reported in saved, and the change stays in memory.
StoredPrefs store_prefs(Core& core, const PrefsChange& change, std::uint64_t now_ms) {
  auto config = core.config.lock();
  apply_rules(*config, change, now_ms);
  if (change.budgetKrw) wake_usage_watcher(core);
  StoredPrefs stored;
  stored.saved = save_config(core.dataDir, *config);
  stored.mini = config->mini;
  stored.alwaysOnTop = config->alwaysOnTop;
  return stored;
}

// Only waiters that existed before the kept ids were read are candidates: an intake puts its
// pending item on the session before it registers the waiter, so a chat approval that arrives
// meanwhile is never closed for want of having been seen.
void release_quiet_waits(Core& core) {
  std::set<std::uint64_t> before;
  {
    auto waiters = core.waiters.lock();
    for (const auto& entry : *waiters) before.insert(entry.first);
  }
  if (before.empty()) return;
  std::set<std::uint64_t> kept = kept_request_ids(core);
  std::vector<Waiter> released;
  {
    auto waiters = core.waiters.lock();
    for (std::uint64_t id : before) {
      if (kept.count(id)) continue;
      // Looked up again, since a waiter may have been taken out between the two locks. With 4 and
      // 7 noted and 7 kept, only 4 is closed.
      auto it = waiters->find(id);
      if (it == waiters->end()) continue;
      released.push_back(std::move(it->second));
      waiters->erase(it);
    }
  }
  // Closed with the waiters lock released, as in record_decisions.
  for (Waiter& waiter : released) waiter.close();
}

std::atomic<MiniApplied>& applied_mini() {
  static std::atomic<MiniApplied> last{MiniApplied::never};
  return last;
}

}  // namespace tv
