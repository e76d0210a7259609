/*
 * Decides whether a request, question, reminder or finished turn becomes a desktop notice, and
 * shows it. The notify_ starters move their texts into a job on the runtime's blocking pool and
 * return, and the job then checks the setting, quiet times and focus. Requests and reminders pass
 * their throttle last, so a notice suppressed for another reason uses up no slot. The throttles
 * share one Notices object per app, and requests held back are counted there for a later summary.
 * Jobs hold the app by reference, so it must outlive them.
 */
#include "gate/notify.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "core/core.h"
#include "core/journal.h"
#include "platform/platform.h"
#include "platform/text_format.h"
#include "term/focus.h"

namespace tv {
namespace {

// Times with an age up to and including 59'999 ms still count; at 60'000 ms the slot is free
// again.
constexpr std::uint64_t kThrottleWindowMs = 59'999;
constexpr std::size_t kShownPerWindow = 3;
constexpr std::uint64_t kReminderGapMs = 59'999;
constexpr std::string_view kUnknownAgent = "에이전트";

// If the clock was set back, `then` may lie ahead of `now`: with 100 and 150 this gives 0, where
// plain unsigned subtraction would wrap to a huge age and end the throttle early.
std::uint64_t age(std::uint64_t now, std::uint64_t then) { return now > then ? now - then : 0; }

// Keeps the shown times of the last minute; answers false when this request is held back.
bool admit_request(app::App& app, Notices& notices, std::uint64_t now) {
  // Held through the whole decision, so two jobs at once cannot both take the last slot.
  auto recent = notices.recent.lock();
  std::erase_if(*recent, [&](std::uint64_t t) { return age(now, t) > kThrottleWindowMs; });
  if (recent->size() >= kShownPerWindow) {
    // fetch_add gives the count before the addition, so only the first held-back request starts
    // the timer. With notices shown at 0, 10 and 20 s, requests at 30 and 40 s are held back, and
    // the summary planned for 50 s reports 2.
    if (notices.heldBack.fetch_add(1) == 0) {
      notices.clock.later(kSummaryDelay, [&app, &notices] { pending_summary_job(app, notices); });
    }
    return false;
  }
  // Only shown requests are recorded; those held back do not prolong the window.
  recent->push_back(now);
  return true;
}

// At most one reminder per session name a minute.
bool admit_reminder(Notices& notices, std::string_view name, std::uint64_t now) {
  auto times = notices.reminderTimes.lock();
  auto found = times->find(std::string(name));
  // A refused reminder leaves the stored time alone, so the minute runs from the last one
  // admitted.
  if (found != times->end() && age(now, found->second) <= kReminderGapMs) return false;
  (*times)[std::string(name)] = now;
  return true;
}

std::string session_name(Core& core, std::string_view sid) {
  auto list = core.sessions.lock();
  for (const Adventurer& s : list->items) {
    if (s.id == sid) return s.name;
  }
  // Used when no session has that id, which includes a turn whose payload named none that is
  // known.
  return std::string(kUnknownAgent);
}

std::optional<std::uint32_t> console_session_pid(Core& core, std::string_view key) {
  auto list = core.sessions.lock();
  for (const Adventurer& s : list->items) {
    // A session with another `entry` gives no pid, so user_watching does not take it for a console
    // being looked at.
    if (s.id == key && s.entry == "cli") return s.pid;
  }
  return std::nullopt;
}

template <class Job>
void start_job(app::App& app, Job job) {
  app.runtime.spawn_blocking(std::move(job));
}

}  // namespace

void notify_permission(app::App& app, std::string key, std::string name, std::string tool, std::string summary) {
  // The closure owns the strings, because the job runs after the caller has returned and
  // request_notice_job only takes views of them.
  start_job(app, [&app, key = std::move(key), name = std::move(name), tool = std::move(tool),
             summary = std::move(summary)] { request_notice_job(app, app_notices(app), key, name, tool, summary); });
}

void notify_question(app::App& app, std::string key, std::string name, std::string question) {
  start_job(app, [&app, key = std::move(key), name = std::move(name), question = std::move(question)] {
    request_notice_job(app, app_notices(app), key, name, kQuestionKind, question);
  });
}

void notify_chat_request(app::App& app, std::string name, std::string tool, std::string summary) {
  start_job(app, [&app, name = std::move(name), tool = std::move(tool), summary = std::move(summary)] {
    // Without a key no console can be matched, so of the checks in user_watching only the quiet
    // hours apply.
    request_notice_job(app, app_notices(app), "", name, tool, summary);
  });
}

void notify_still_waiting(app::App& app, std::string key, std::string name, std::string body,
                          std::uint64_t minutes) {
  start_job(app, [&app, key = std::move(key), name = std::move(name), body = std::move(body), minutes] {
    reminder_job(app, app_notices(app), key, name, body, minutes);
  });
}

void notify_turn_done(app::App& app, nlohmann::ordered_json payload) {
  start_job(app, [&app, payload = std::move(payload)] { turn_done_job(app, payload); });
}

std::vector<std::chrono::seconds> reminder_offsets(std::chrono::seconds limit) {
  std::vector<std::chrono::seconds> offsets;
  for (auto offset : {std::chrono::seconds(300), std::chrono::seconds(600)}) {
    // The comparison is strict: a limit of 600 s gives only the reminder at 300 s, 601 s gives
    // both, and 300 s gives none.
    if (offset < limit) offsets.push_back(offset);
  }
  return offsets;
}

Notices& app_notices(app::App& app) {
  // The lambda supplies the Notices with its clock. The timer half keeps a reference to the
  // runtime, so it must not be used after the runtime is gone.
  return app.states->get<Notices>([&app] {
    app::Runtime& runtime = app.runtime;
    return std::make_unique<Notices>(NoticeClock{
        [] { return platform::now_ms(); },
        [&runtime](std::chrono::milliseconds delay, std::function<void()> fn) {
          runtime.post_after(delay, std::move(fn));
        }});
  });
}

void request_notice_job(app::App& app, Notices& notices, std::string_view key, std::string_view name,
                        std::string_view kind, std::string_view detail) {
  if (!app.core.config.lock()->notify) return;
  if (term::quiet_until_active(app.core) || term::main_window_focused(app) || user_watching(app, key)) return;
  // Has to come after the checks above, since it records a shown time or counts the request as
  // held back.
  if (!admit_request(app, notices, notices.clock.now())) return;
  request_attention(app);
  bool court = court_style(app.core);
  std::string_view word = kind == kQuestionKind ? (court ? "여쭙니다" : "질문이 있어요")
                                                : (court ? "헴라를 청하옵니다" : "결재 부탁드려요");
  // The body can be read on a locked screen: keys and passwords in a command stay masked.
  show_notice(app, fill("{} — {}", name, word),
              notice_markup_escaped(fill("{} · {}", kind, redact_secrets(detail))));
}

void pending_summary_job(app::App& app, Notices& notices) {
  // Taking the count and resetting it is one atomic step, done before the checks: even when the
  // summary is suppressed, the next held-back request finds 0 and starts a new timer.
  std::uint64_t held = notices.heldBack.exchange(0);
  if (held == 0 || term::main_window_focused(app) || term::quiet_until_active(app.core) ||
      term::in_quiet_hours(app.core)) {
    return;
  }
  std::string_view word = court_style(app.core) ? "상소" : "결재";
  show_notice(app, fill("{} {}건이 더 기다려요", word, held), "톨바네를 열어 한꺼번에 볼 수 있어요");
}

void reminder_job(app::App& app, Notices& notices, std::string_view key, std::string_view name,
                  std::string_view body, std::uint64_t minutes) {
  if (!app.core.config.lock()->notify) return;
  if (term::quiet_until_active(app.core) || term::main_window_focused(app)) return;
  // A reminder is dropped when the user is away, a check that the first request notice does not
  // make.
  if (term::user_away(app) || user_watching(app, key)) return;
  // Last for the same reason as in request_notice_job: a reminder that would not be shown must not
  // start the minute for that session name.
  if (!admit_reminder(notices, name, notices.clock.now())) return;
  request_attention(app);
  show_notice(app, fill("{} — {}분째 답을 기다려요", name, minutes), notice_markup_escaped(redact_secrets(body)));
}

void turn_done_job(app::App& app, const nlohmann::ordered_json& payload) {
  std::string sid;
  // A payload of another shape leaves `sid` empty; the notice can still come, under the name
  // session_name falls back to.
  if (payload.is_object() && payload.contains("session_id") && payload["session_id"].is_string()) {
    sid = payload["session_id"].get<std::string>();
  }
  // Finished turns have their own switch, separate from `notify`, and pass no throttle.
  if (!app.core.config.lock()->notifyDone) return;
  if (term::quiet_until_active(app.core) || term::main_window_focused(app) || user_watching(app, sid)) return;
  show_notice(app, fill("{} — 끝났어요", session_name(app.core, sid)), "이번 턴 작업을 마쳤어요");
}

bool user_watching(app::App& app, std::string_view key) {
  // Quiet hours answer true for whatever key is given, even an empty one, so callers hold the
  // notice back.
  if (term::in_quiet_hours(app.core)) return true;
  if (key.empty()) return false;
  auto pid = console_session_pid(app.core, key);
  // Where the console cannot be tied to what is in front, the answer is false and the notice is
  // not held back on this account.
  if (!pid || !term::terminal_in_front_of_active_user()) return false;
  auto consoles = term::console_windows({*pid});
  auto found = consoles.find(*pid);
  return found != consoles.end() && term::console_in_front(found->second);
}

}  // namespace tv
