#pragma once
// A shell for tests: no display, every request recorded, host callbacks driven by the test.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "shell/shell.h"

namespace tv::shell {

struct Emitted {
  std::string event;
  std::string payload;
};

struct Notice {
  std::string title;
  std::string body;
};

// Everything the app asked for, in order of arrival.
struct FakeRecord {
  // "show", "hide", "focus", "unminimize", "always_on_top on|off", "size WxH", "min_size WxH",
  // "move X,Y", "zoom F", "title T", "attention on|off"
  std::vector<std::string> window_ops;
  std::vector<Emitted> events;
  std::vector<Notice> notifications;
  std::vector<TrayMenu> tray_menus;
  std::vector<std::pair<std::string, bool>> tray_checks;
  std::vector<std::string> tray_tooltips;
  std::vector<Picture> tray_icons;
  std::vector<PickRequest> picks;
  std::vector<std::string> opened;
  std::vector<std::string> shortcuts;
  std::vector<std::filesystem::path> instance_claims;
  bool window_opened = false;
  std::optional<int> quit_code;
  // Operations that answer something, called off the main thread (a fault of the caller).
  int off_main_calls = 0;
};

// What the fake answers; show, hide, unminimize, set_size and move keep `state` and `geometry`
// up to date as a window would.
struct FakeAnswers {
  WindowState state{true, false, false, true};
  Rect geometry{100, 100, 960, 640};
  std::vector<Rect> monitors{Rect{0, 0, 1920, 1080}};
  double scale = 1.0;
  bool notify_shown = true;
  std::optional<std::string> open_error;
  std::optional<std::string> shortcut_error;
  std::optional<std::string> tray_error;
  std::vector<std::string> picked;
  InstanceRole instance_role = InstanceRole::First;
};

class FakeShell final : public Shell {
 public:
  explicit FakeShell(ShellHost& host, FakeAnswers answers = {});

  ShellHost& host() { return host_; }
  FakeRecord record() const;
  void set_answers(const FakeAnswers& answers);

  // Runs the queued functions, also those queued meanwhile; answers how many ran.
  std::size_t run_posted();
  // Sends a command as the page would and waits for its reply, running queued functions while
  // waiting. Answers the error "no reply" when none comes in time.
  CommandResult invoke(const std::string& name, const std::string& args_json,
                       std::chrono::milliseconds limit = std::chrono::seconds(10));

  // Waits until an event of that name whose payload holds `part` has been emitted, and answers
  // its payload; nothing when none came in time.
  std::optional<std::string> wait_for_event(const std::string& name, std::string_view part = {},
                                            std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Waits until a desktop notice has been shown; false when none came in time.
  bool wait_for_notification(std::chrono::milliseconds limit = std::chrono::seconds(10));

  // Once run() has returned, posted functions are dropped unrun, as the real shell does.
  void post(std::function<void()> fn) override;
  void emit(const std::string& event, const std::string& payload_json) override;
  void quit(int exit_code) override;
  Result<InstanceRole> claim_single_instance(const std::filesystem::path& dir) override;
  Status open_window() override;
  // Runs `on_started`, then queued functions as they come, until quit.
  int run(std::function<void()> on_started) override;

  void show() override;
  void hide() override;
  void focus() override;
  void unminimize() override;
  WindowState window_state() override;
  std::optional<Rect> geometry() override;
  std::vector<Rect> monitors() override;
  double scale_factor() override;
  void set_always_on_top(bool on) override;
  void set_size(int width, int height) override;
  void set_min_size(int width, int height) override;
  void move(int x, int y) override;
  void set_zoom(double factor) override;
  void set_title(const std::string& title) override;
  void request_attention(bool on) override;

  Status set_tray_menu(const TrayMenu& menu) override;
  void set_tray_checked(const std::string& item_id, bool checked) override;
  void set_tray_tooltip(const std::string& text) override;
  void set_tray_icon(const Picture& picture) override;

  bool notify(const std::string& title, const std::string& body) override;
  void pick(const PickRequest& request, Picked done) override;
  Status open(const std::string& target) override;
  Status register_shortcut(const std::string& accelerator) override;

 private:
  void window_op(std::string op);
  // Locks and counts a call made off the main thread.
  std::unique_lock<std::mutex> answering_call();
  std::optional<std::function<void()>> next_posted();

  ShellHost& host_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::thread::id main_thread_;
  bool stopped_ = false;  // run() has returned
  FakeAnswers answers_;
  FakeRecord record_;
};

}  // namespace tv::shell
