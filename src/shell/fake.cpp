/*
 * Answers shell calls from a stored set of answers and logs them in a record, while queued
 * functions wait in a deque. One mutex guards answers, record, queue and the stopped flag, and one
 * condition variable wakes whoever waits on them. Functions passed to post() run on the thread
 * that drives the queue through run(), run_posted() or invoke(), with the mutex released so they
 * may call back into the shell. Since the mutex is not recursive, no method may call another
 * locking one while it holds the lock.
 */
#include "shell/fake.h"

#include <algorithm>

#include <memory>

namespace tv::shell {
namespace {

std::string on_off(bool on) { return on ? "on" : "off"; }

// Turns a configured error into a failed status, and no error into success.
Status status_of(const std::optional<std::string>& error) {
  if (error) return fail(*error);
  return ok_status();
}

}  // namespace

// The constructing thread counts as the main one until run() names its own.
FakeShell::FakeShell(ShellHost& host, FakeAnswers answers)
    : host_(host), main_thread_(std::this_thread::get_id()), answers_(std::move(answers)) {}

FakeRecord FakeShell::record() const {
  std::lock_guard lock(mutex_);
  return record_;
}

// Replaces the whole set, including the window state and geometry that show(), move() and the like
// have changed since.
void FakeShell::set_answers(const FakeAnswers& answers) {
  std::lock_guard lock(mutex_);
  answers_ = answers;
}

std::optional<std::function<void()>> FakeShell::next_posted() {
  std::lock_guard lock(mutex_);
  if (queue_.empty()) return std::nullopt;
  // Moved out under the lock but run by the caller without it, so the function may itself post or
  // emit.
  auto fn = std::move(queue_.front());
  queue_.pop_front();
  return fn;
}

std::size_t FakeShell::run_posted() {
  std::size_t ran = 0;
  while (auto fn = next_posted()) {
    (*fn)();
    ++ran;
  }
  return ran;
}

CommandResult FakeShell::invoke(const std::string& name, const std::string& args_json,
                                std::chrono::milliseconds limit) {
  if (!host_.handle_command) return CommandResult{false, "Command " + name + " not found"};
  // Shared with the callback, because a reply may still arrive after invoke() has given up and
  // returned.
  auto answer = std::make_shared<std::optional<CommandResult>>();
  host_.handle_command(name, args_json, [this, answer](CommandResult result) {
    std::lock_guard lock(mutex_);
    // The first reply wins; later ones are ignored.
    if (!*answer) *answer = std::move(result);
    wake_.notify_all();
  });
  // Fixed once, so wake-ups don't extend the wait: with a limit of 10 s, a wake after 3 s leaves 7
  // s.
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    run_posted();
    std::unique_lock lock(mutex_);
    if (*answer) return **answer;
    // False means the time ran out with neither a reply nor a queued function; a queued function
    // sends the loop round again to run it.
    if (!wake_.wait_until(lock, deadline, [&] { return answer->has_value() || !queue_.empty(); })) {
      return CommandResult{false, "no reply"};
    }
  }
}

void FakeShell::post(std::function<void()> fn) {
  std::unique_lock lock(mutex_);
  if (stopped_) {
    lock.unlock();
    return;  // nothing runs after the loop: the function goes here, with what it holds
  }
  queue_.push_back(std::move(fn));
  wake_.notify_all();
}

void FakeShell::emit(const std::string& event, const std::string& payload_json) {
  {
    std::lock_guard lock(mutex_);
    record_.events.push_back(Emitted{event, payload_json});
  }
  wake_.notify_all();
}

// Searches from the oldest recorded event, so one emitted before the call counts and a repeated
// call finds the same one. An empty `part` matches any payload. Unlike invoke(), this runs no
// queued functions while waiting.
std::optional<std::string> FakeShell::wait_for_event(const std::string& name, std::string_view part,
                                                     std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  std::optional<std::string> payload;
  wake_.wait_for(lock, limit, [&] {
    auto found = std::find_if(record_.events.begin(), record_.events.end(), [&](const Emitted& e) {
      return e.event == name && e.payload.find(part) != std::string::npos;
    });
    if (found != record_.events.end()) payload = found->payload;
    return payload.has_value();
  });
  return payload;
}

bool FakeShell::wait_for_notification(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return wake_.wait_for(lock, limit, [&] { return !record_.notifications.empty(); });
}

// Only notes the code and wakes run(), which first empties the queue: after quit(3) with two
// functions queued, both run and then run() returns 3.
void FakeShell::quit(int exit_code) {
  std::lock_guard lock(mutex_);
  record_.quit_code = exit_code;
  wake_.notify_all();
}

Result<InstanceRole> FakeShell::claim_single_instance(const std::filesystem::path& dir) {
  auto lock = answering_call();
  record_.instance_claims.push_back(dir);
  return answers_.instance_role;
}

Status FakeShell::open_window() {
  auto lock = answering_call();
  record_.window_opened = true;
  return ok_status();
}

int FakeShell::run(std::function<void()> on_started) {
  {
    std::lock_guard lock(mutex_);
    main_thread_ = std::this_thread::get_id();
    stopped_ = false;
  }
  if (on_started) on_started();
  for (;;) {
    run_posted();
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [&] { return record_.quit_code.has_value() || !queue_.empty(); });
    // Checked and marked under one lock, so no function can be queued between finding the queue
    // empty and refusing new ones.
    if (record_.quit_code && queue_.empty()) {
      stopped_ = true;
      return *record_.quit_code;
    }
  }
}

// The returned lock is still held, so callers keep it in a local variable until their answer has
// been copied out.
std::unique_lock<std::mutex> FakeShell::answering_call() {
  std::unique_lock lock(mutex_);
  if (std::this_thread::get_id() != main_thread_) ++record_.off_main_calls;
  return lock;
}

// Takes and releases the lock itself, so callers lock only after it returns. Calls through here
// don't count as off-main.
void FakeShell::window_op(std::string op) {
  std::lock_guard lock(mutex_);
  record_.window_ops.push_back(std::move(op));
}

void FakeShell::show() {
  window_op("show");
  std::lock_guard lock(mutex_);
  answers_.state.visible = true;
}

void FakeShell::hide() {
  window_op("hide");
  std::lock_guard lock(mutex_);
  answers_.state.visible = false;
  // A later show() doesn't bring the focus back; that takes focus().
  answers_.state.focused = false;
}

void FakeShell::focus() {
  window_op("focus");
  std::lock_guard lock(mutex_);
  // A hidden window can't gain focus, though the request is still recorded.
  answers_.state.focused = answers_.state.visible;
}

void FakeShell::unminimize() {
  window_op("unminimize");
  std::lock_guard lock(mutex_);
  answers_.state.minimized = false;
}

WindowState FakeShell::window_state() {
  auto lock = answering_call();
  return answers_.state;
}

std::optional<Rect> FakeShell::geometry() {
  auto lock = answering_call();
  return answers_.geometry;
}

std::vector<Rect> FakeShell::monitors() {
  auto lock = answering_call();
  return answers_.monitors;
}

double FakeShell::scale_factor() {
  auto lock = answering_call();
  return answers_.scale;
}

void FakeShell::set_always_on_top(bool on) { window_op("always_on_top " + on_off(on)); }

void FakeShell::set_size(int width, int height) {
  window_op("size " + std::to_string(width) + "x" + std::to_string(height));
  std::lock_guard lock(mutex_);
  answers_.geometry.width = width;
  answers_.geometry.height = height;
}

void FakeShell::set_min_size(int width, int height) {
  window_op("min_size " + std::to_string(width) + "x" + std::to_string(height));
}

void FakeShell::move(int x, int y) {
  window_op("move " + std::to_string(x) + "," + std::to_string(y));
  std::lock_guard lock(mutex_);
  answers_.geometry.x = x;
  answers_.geometry.y = y;
}

// std::to_string writes six decimals, so a factor of 1.5 is recorded as "zoom 1.500000".
void FakeShell::set_zoom(double factor) { window_op("zoom " + std::to_string(factor)); }
void FakeShell::set_title(const std::string& title) { window_op("title " + title); }
void FakeShell::request_attention(bool on) { window_op("attention " + on_off(on)); }

Status FakeShell::set_tray_menu(const TrayMenu& menu) {
  auto lock = answering_call();
  // A refused menu is not recorded, whereas open() and register_shortcut() record the request even
  // when they fail.
  if (answers_.tray_error) return fail(*answers_.tray_error);
  record_.tray_menus.push_back(menu);
  return ok_status();
}

void FakeShell::set_tray_checked(const std::string& item_id, bool checked) {
  std::lock_guard lock(mutex_);
  record_.tray_checks.emplace_back(item_id, checked);
}

void FakeShell::set_tray_tooltip(const std::string& text) {
  std::lock_guard lock(mutex_);
  record_.tray_tooltips.push_back(text);
}

void FakeShell::set_tray_icon(const Picture& picture) {
  std::lock_guard lock(mutex_);
  record_.tray_icons.push_back(picture);
}

bool FakeShell::notify(const std::string& title, const std::string& body) {
  auto lock = answering_call();
  // Recorded whatever `notify_shown` says, so wait_for_notification() succeeds even when the
  // answer is false.
  record_.notifications.push_back(Notice{title, body});
  wake_.notify_all();
  return answers_.notify_shown;
}

void FakeShell::pick(const PickRequest& request, Picked done) {
  std::vector<std::string> picked;
  {
    std::lock_guard lock(mutex_);
    record_.picks.push_back(request);
    picked = answers_.picked;
  }
  // The answer is fixed at the time of the request but delivered through the queue, never from
  // inside pick(). The lock above has to be released first, as post() takes it again.
  post([done = std::move(done), picked = std::move(picked)] {
    if (done) done(picked);
  });
}

Status FakeShell::open(const std::string& target) {
  auto lock = answering_call();
  record_.opened.push_back(target);
  return status_of(answers_.open_error);
}

Status FakeShell::register_shortcut(const std::string& accelerator) {
  auto lock = answering_call();
  record_.shortcuts.push_back(accelerator);
  return status_of(answers_.shortcut_error);
}

}  // namespace tv::shell
