/*
 * Sends numbered copies of the session list to the page and the tray, and hands out request ids,
 * waiters and wake-ups. broadcast_state sends the first change at once; end_state_window then
 * sends what changed meanwhile and rearms itself until a window passes without a change. Tray work
 * goes to a worker thread with a single waiting slot, so a slow tray call does not hold up the
 * broadcast.
 */
#include "core/core.h"

#include <algorithm>

#include "core/events.h"

namespace tv {
namespace {

// Process-wide: the first broadcast has number 1.
std::atomic<std::uint64_t> g_broadcasts{0};

Locked<std::optional<WakeSender>>& phone_wake_slot() {
  static Locked<std::optional<WakeSender>> slot;
  return slot;
}

void wake_slot(Locked<std::optional<WakeSender>>& slot) {
  auto sender = slot.lock();
  if (*sender) (void)(*sender)->send();
}

}  // namespace

// ---- TrayRefresher ----

TrayRefresher::~TrayRefresher() { stop(); }

void TrayRefresher::stop() {
  {
    // Set under the mutex, so the worker cannot miss the wake-up between testing its condition and
    // going to sleep.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (worker_.joinable()) worker_.join();
}

void TrayRefresher::post(Refresh refresh, std::vector<Adventurer> sessions, std::uint64_t broadcast) {
  {
    std::lock_guard lock(mutex_);
    // With broadcast 7 waiting, a late 5 is dropped and an 8 replaces it. The stop test also keeps
    // a new worker from starting after the join.
    if (stopping_ || (next_ && next_->broadcast > broadcast)) return;
    next_ = Job{std::move(refresh), std::move(sessions), broadcast};
    if (!worker_.joinable()) worker_ = std::thread([this] { run(); });
  }
  wake_.notify_one();
}

void TrayRefresher::run() {
  while (true) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || next_.has_value(); });
      // Stopping wins over a waiting job, which is then discarded.
      if (stopping_) return;
      job = std::move(*next_);
      next_.reset();
    }
    job.refresh(std::move(job.sessions), job.broadcast);
  }
}

// ---- Core ----

Core::Core(std::filesystem::path data_dir, Config settings, Journal loaded)
    : dataDir(std::move(data_dir)), config(std::move(settings)), journal(std::move(loaded)) {
  // Copied in a statement of its own, so the config lock is released before the session list is
  // locked.
  std::string machine = config.lock()->machineName;
  sessions.lock()->machine = std::move(machine);
}

namespace {

void send_state(Core& core, const AppHandle& app) {
  std::vector<Adventurer> copy;
  std::uint64_t number = 0;
  {
    auto list = core.sessions.lock();
    copy = list->items;
    // Numbered in the same hold as the copy, so a higher number means a later list.
    number = g_broadcasts.fetch_add(1) + 1;
  }
  std::string snapshot = app.emit ? state_snapshot_json(copy) : std::string();
  // Held until the event is emitted, which keeps sends in order: if copy 5 goes out first, copy 4
  // finds 5 here and returns.
  auto sent = core.broadcastSent.lock();
  if (number < *sent) return;  // a newer list went out while this one was being built
  *sent = number;
  if (app.refresh_tray) core.tray.post(app.refresh_tray, std::move(copy), number);
  emit_event(app, kStateEvent, snapshot);
}

// The end of a window: sends what changed during it and opens the next, or closes.
void end_state_window(Core& core, const AppHandle& app) {
  {
    auto window = core.stateWindow.lock();
    if (!window->dirty) {
      window->open = false;
      return;
    }
    // Cleared before the list is copied, so a change during the send marks the window again and
    // goes out at its end.
    window->dirty = false;
  }
  send_state(core, app);
  app.later(kStateInterval, [&core, app] { end_state_window(core, app); });
}

}  // namespace

void broadcast_state(Core& core, const AppHandle& app) {
  wake_phone_worker();
  if (!app.later) return send_state(core, app);
  {
    auto window = core.stateWindow.lock();
    // Changes at 0, 10 and 30 ms give one send at 0 and one at about 50.
    if (window->open) {
      window->dirty = true;
      return;
    }
    window->open = true;
  }
  send_state(core, app);
  app.later(kStateInterval, [&core, app] { end_state_window(core, app); });
}

void mark_seen(Core& core, const AppHandle& app, std::string_view session_id) {
  {
    auto list = core.sessions.lock();
    auto it = std::find_if(list->items.begin(), list->items.end(),
                           [&](const Adventurer& s) { return s.id == session_id && s.unseen; });
    if (it == list->items.end()) return;
    it->unseen = false;
  }
  broadcast_state(core, app);
}

std::string get_state(Core& core) {
  std::vector<Adventurer> copy = core.sessions.lock()->items;
  return state_snapshot_json(copy);
}

void wake_usage_watcher(Core& core) { wake_slot(core.usageWake); }

std::uint64_t take_request_id(Core& core) { return core.nextRequestId.fetch_add(1); }

void set_phone_wake_sender(std::optional<WakeSender> sender) { *phone_wake_slot().lock() = std::move(sender); }

void wake_phone_worker() { wake_slot(phone_wake_slot()); }

std::optional<Waiter> take_waiter(Core& core, std::uint64_t req_id) {
  auto waiters = core.waiters.lock();
  auto it = waiters->find(req_id);
  if (it == waiters->end()) return std::nullopt;
  // Found and erased under one lock, so two callers cannot both get the same waiter.
  Waiter waiter = std::move(it->second);
  waiters->erase(it);
  return waiter;
}

}  // namespace tv
