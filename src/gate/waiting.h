#pragma once
// A hook call waiting for the user's decision: the wait limit, the reminders raised while it
// waits, and the guards that tidy the session list and the journal when a wait ends without a
// decision.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "appctx/app.h"
#include "core/core.h"
#include "gate/answers.h"

namespace tv::gate {

// 23 h 59 min: the longest any call waits.
inline constexpr std::uint64_t kLongestWaitSecs = 86340;
inline constexpr std::uint64_t kShortestWaitSecs = 5;

// `waitSecs` of the settings: 0 gives the longest wait, other values are kept within 5..86340.
std::uint64_t wait_limit(Core& core);

struct WaitParams {
  std::string key;   // the notification key: the session id, or empty
  std::string name;  // the session's name
  std::string line;  // what the reminder shows: "tool · summary", or the question
  std::chrono::seconds limit{kLongestWaitSecs};
};

enum class WaitEnd { decided, closed, timed_out };

struct WaitOutcome {
  WaitEnd end = WaitEnd::closed;
  std::optional<WaiterDecision> decision;  // set only when decided
};

// Waits on the receiver without holding a thread, raising reminders at 5 and 10 minutes when
// they lie before the limit. A value that is not a decision counts as closed. Cancellation of
// the calling coroutine (the caller hung up) ends the wait with operation_aborted thrown.
// The receiver is dropped when the wait ends, so a later decision cannot be delivered. Must
// run on a strand or a single-threaded context.
boost::asio::awaitable<WaitOutcome> remind_while_waiting(app::App& app, WaitParams params,
                                                         OneShotReceiver<WaiterReply> receiver);

// Ends a permission request's wait that brought no decision: a timed-out request leaves its
// session with "timeout" via "terminal" (the session then waits in its terminal when it had no
// other request); a closed or abandoned one is journaled "closed" via "terminal" if still pending.
void finish_wait(app::App& app, std::uint64_t req_id, bool timed_out);

// Ends a question's wait that brought no decision: the card stays but loses its request id.
void finish_question_wait(app::App& app, std::uint64_t req_id);

// Runs finish_wait when it goes out of scope while armed, also when the call is abandoned;
// not when the runtime is stopping.
class PermissionGuard {
 public:
  PermissionGuard(app::App& app, std::uint64_t req_id) : app_(app), reqId_(req_id) {}
  PermissionGuard(const PermissionGuard&) = delete;
  PermissionGuard& operator=(const PermissionGuard&) = delete;
  ~PermissionGuard();

  void disarm() { armed_ = false; }
  void mark_timed_out() { timedOut_ = true; }

 private:
  app::App& app_;
  std::uint64_t reqId_;
  bool armed_ = true;
  bool timedOut_ = false;
};

// Runs finish_question_wait when it goes out of scope while armed.
class QuestionGuard {
 public:
  QuestionGuard(app::App& app, std::uint64_t req_id) : app_(app), reqId_(req_id) {}
  QuestionGuard(const QuestionGuard&) = delete;
  QuestionGuard& operator=(const QuestionGuard&) = delete;
  ~QuestionGuard();

  void disarm() { armed_ = false; }

 private:
  app::App& app_;
  std::uint64_t reqId_;
  bool armed_ = true;
};

}  // namespace tv::gate
