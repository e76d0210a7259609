#pragma once
// Desktop notifications: requests, questions, reminders and finished turns, with their
// throttles, quiet times and focus rules. Each starter returns at once and runs its job on the
// runtime's blocking pool; the job decides by itself whether anything is shown.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "appctx/app.h"
#include "appctx/notice.h"
#include "core/locked.h"

namespace tv {

// ---- starters: the hook endpoint, the wait and the Codex chat call these ----

void notify_permission(app::App& app, std::string key, std::string name, std::string tool, std::string summary);
void notify_question(app::App& app, std::string key, std::string name, std::string question);
void notify_chat_request(app::App& app, std::string name, std::string tool, std::string summary);
// `minutes`: whole minutes the request has waited.
void notify_still_waiting(app::App& app, std::string key, std::string name, std::string body,
                          std::uint64_t minutes);
void notify_turn_done(app::App& app, nlohmann::ordered_json payload);

// Offsets from the start of a wait at which reminders come: 5 and 10 minutes, each only
// when it lies before the limit.
std::vector<std::chrono::seconds> reminder_offsets(std::chrono::seconds limit);

// ---- the throttles and the jobs themselves ----

struct NoticeClock {
  std::function<std::uint64_t()> now;  // Unix ms
  // Runs the function after the delay, off the caller's thread.
  std::function<void(std::chrono::milliseconds, std::function<void()>)> later;
};

struct Notices {
  explicit Notices(NoticeClock c) : clock(std::move(c)) {}

  NoticeClock clock;
  Locked<std::vector<std::uint64_t>> recent;  // when request notifications were shown
  std::atomic<std::uint64_t> heldBack{0};     // held back since the last summary
  Locked<std::map<std::string, std::uint64_t>> reminderTimes;  // by session name
};
// The app's throttles: the wall clock and the runtime's timers.
Notices& app_notices(app::App& app);

inline constexpr std::string_view kQuestionKind = "질문";
inline constexpr auto kSummaryDelay = std::chrono::seconds(20);

// The common job of requests and questions (kind "질문").
void request_notice_job(app::App& app, Notices& notices, std::string_view key, std::string_view name,
                        std::string_view kind, std::string_view detail);
// The summary of held-back requests, once its delay has passed.
void pending_summary_job(app::App& app, Notices& notices);
void reminder_job(app::App& app, Notices& notices, std::string_view key, std::string_view name,
                  std::string_view body, std::uint64_t minutes);
void turn_done_job(app::App& app, const nlohmann::ordered_json& payload);

// Quiet hours, or the user looks at the console of the session with that agent session id.
bool user_watching(app::App& app, std::string_view key);

}  // namespace tv
