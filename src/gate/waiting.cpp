#include "gate/waiting.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "core/decisions.h"
#include "gate/notify.h"
#include "platform/platform.h"

namespace tv::gate {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

constexpr const char* kTimeoutWhy = "timeout";

// The timer the wait sleeps on; the channel's sender cuts the sleep short through it.
struct Wake {
  explicit Wake(const asio::any_io_executor& ex) : executor(ex), timer(ex) {}
  const asio::any_io_executor executor;
  asio::steady_timer timer;
};

// The hook runs on the sender's thread, possibly after the wait has ended: it only posts to
// the waiting coroutine's executor, and only while the wait still exists.
void wake_when_ready(OneShotReceiver<WaiterReply>& receiver, const std::shared_ptr<Wake>& wake) {
  std::weak_ptr<Wake> weak = wake;
  receiver.on_ready([weak] {
    std::shared_ptr<Wake> alive = weak.lock();
    if (!alive) return;
    asio::post(alive->executor, [weak] {
      if (std::shared_ptr<Wake> still = weak.lock()) still->timer.cancel();
    });
  });
}

// The end of the channel when it has one.
std::optional<WaitOutcome> look(OneShotReceiver<WaiterReply>& receiver) {
  OneShotResult<WaiterReply> got = receiver.wait_for(std::chrono::milliseconds(0));
  if (got.end == OneShotEnd::timeout) return std::nullopt;
  if (got.end == OneShotEnd::sent && got.value) {
    if (auto decision = read_waiter_reply(*got.value)) return WaitOutcome{WaitEnd::decided, std::move(decision)};
  }
  return WaitOutcome{WaitEnd::closed, std::nullopt};
}

std::uint64_t whole_minutes_since(Clock::time_point start) {
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count();
  return static_cast<std::uint64_t>(seconds) / 60;
}

// Removed under the lock, dropped after it.
void drop_waiter(Core& core, std::uint64_t req_id) {
  std::optional<Waiter> waiter;
  {
    auto waiters = core.waiters.lock();
    auto it = waiters->find(req_id);
    if (it == waiters->end()) return;
    waiter = std::move(it->second);
    waiters->erase(it);
  }
}

// Takes the timed-out request off its session; a session left without requests waits in its
// terminal.
std::optional<Entry> take_timed_out(SessionList& list, std::uint64_t req_id) {
  for (Adventurer& s : list.items) {
    auto it = std::find_if(s.pending.begin(), s.pending.end(), [&](const PendingAsk& p) { return p.reqId == req_id; });
    if (it == s.pending.end()) continue;
    PendingAsk ask = std::move(*it);
    s.pending.erase(it);
    std::uint64_t now = platform::now_ms();
    if (s.pending.empty()) {
      s.status = SessionStatus::awaiting;
      if (!s.terminalWait) s.terminalSince = now;
      s.terminalWait = true;
      s.terminalWhy = kTimeoutWhy;
    }
    s.updated = now;
    return decision_entry(s, &ask, kTimeoutWhy, "terminal", ask.since).entry;
  }
  return std::nullopt;
}

bool unlink_question(SessionList& list, std::uint64_t req_id) {
  bool changed = false;
  for (Adventurer& s : list.items) {
    if (!s.question || s.question->reqId != req_id) continue;
    s.question->reqId.reset();
    changed = true;
  }
  return changed;
}

}  // namespace

std::uint64_t wait_limit(Core& core) {
  std::uint64_t secs = core.config.lock()->waitSecs;
  if (secs == 0) return kLongestWaitSecs;
  return std::clamp(secs, kShortestWaitSecs, kLongestWaitSecs);
}

asio::awaitable<WaitOutcome> remind_while_waiting(app::App& app, WaitParams params,
                                                  OneShotReceiver<WaiterReply> receiver) {
  const Clock::time_point start = Clock::now();
  const Clock::time_point deadline = start + params.limit;
  const std::vector<std::chrono::seconds> reminders = reminder_offsets(params.limit);
  auto wake = std::make_shared<Wake>(co_await asio::this_coro::executor);
  wake_when_ready(receiver, wake);
  for (std::size_t next = 0;;) {
    if (auto ended = look(receiver)) co_return std::move(*ended);
    const bool reminding = next < reminders.size();
    wake->timer.expires_at(reminding ? start + reminders[next] : deadline);
    auto [ec] = co_await wake->timer.async_wait(asio::as_tuple(asio::use_awaitable));
    // The channel first: a decision that came with the instant still counts.
    if (auto ended = look(receiver)) co_return std::move(*ended);
    if (ec) throw boost::system::system_error(ec);
    if (!reminding) co_return WaitOutcome{WaitEnd::timed_out, std::nullopt};
    ++next;
    notify_still_waiting(app, params.key, params.name, params.line, whole_minutes_since(start));
  }
}

void finish_wait(app::App& app, std::uint64_t req_id, bool timed_out) {
  drop_waiter(app.core, req_id);
  std::optional<Entry> entry;
  {
    auto list = app.core.sessions.lock();
    entry = timed_out ? take_timed_out(*list, req_id) : take_pending(*list, req_id, "closed", "terminal");
  }
  if (!entry) return;
  record_decisions(app.core, {{req_id, std::move(*entry)}});
  broadcast_state(app.core, app.handle);
}

void finish_question_wait(app::App& app, std::uint64_t req_id) {
  drop_waiter(app.core, req_id);
  if (unlink_question(*app.core.sessions.lock(), req_id)) broadcast_state(app.core, app.handle);
}

// A call that quitting drops is left as it stands, as when the process ends under it: nothing
// is recorded.
PermissionGuard::~PermissionGuard() {
  if (armed_ && !app_.runtime.stopping()) finish_wait(app_, reqId_, timedOut_);
}

QuestionGuard::~QuestionGuard() {
  if (armed_ && !app_.runtime.stopping()) finish_question_wait(app_, reqId_);
}

}  // namespace tv::gate
