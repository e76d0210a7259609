#include "app/setup.h"

#include <chrono>
#include <cstdio>

#include "app/cmd_term.h"
#include "app/monitor_gate.h"
#include "app/tray.h"
#include "app/updater.h"
#include "app/window.h"
#include "app/window_mode.h"
#include "appctx/notice.h"
#include "chat/chat_control.h"
#include "chat/monitor.h"
#include "core/events.h"
#include "core/journal.h"
#include "core/log.h"
#include "core/prefs.h"
#include "core/relay.h"
#include "core/sign.h"
#include "gate/chat_approvals.h"
#include "gate/endpoint.h"
#include "gate/hook_status.h"
#include "gate/hooks.h"
#include "gate/server.h"
#include "platform/platform.h"
#include "platform/text_format.h"
#include "remote/phone_worker.h"
#include "shell/shell.h"
#include "team/messages.h"
#include "team/sync.h"
#include "term/focus.h"
#include "views/index.h"
#include "usage/watcher.h"

namespace tv::app {
namespace {

constexpr unsigned kWorkers = 4;
constexpr unsigned kBlockingThreads = 16;
constexpr auto kNoticeDelay = std::chrono::seconds(5);
constexpr const char* kFocusShortcut = "<Ctrl><Alt>Up";

std::string_view without_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

// The command hooks name the program path; without a path the cell stays empty.
void set_hook_command_cell() {
  auto exe = app_exe_path();
  if (!exe) return;
  gate::set_hook_identity({*exe});
}

}  // namespace

Trace env_trace() {
  if (!platform::env("TOLLVANE_TRACE")) return {};
  return [](const std::string& line) { std::fprintf(stderr, "setup: %s\n", line.c_str()); };
}

bool migrate_relay(Config& config) {
  if (!config.team || without_trailing_slashes(config.team->relay) != kOldDefaultRelay) return false;
  config.team->relay = std::string(kDefaultRelay);
  return true;
}

Started& Started::operator=(Started&& other) noexcept {
  stop_started(*this);
  runtime = std::move(other.runtime);
  core = std::move(other.core);
  app = std::move(other.app);
  return *this;
}

Started::~Started() { stop_started(*this); }

void stop_started(Started& started) {
  // The chat threads use the app: its children and threads end before it goes. Once before the
  // runtime stops, so that no command waits on a child, and once after, for a chat that a
  // command was still opening.
  if (started.app) chat::stop_chats();
  // The usage watcher ends when its wake channel closes: the slot holds its last sender.
  if (started.core) started.core->usageWake.lock()->reset();
  // So do the team sync and the phone worker, whose sender sits in the process-wide slot.
  if (started.core) started.core->teamWake.lock()->reset();
  if (started.app) set_phone_wake_sender(std::nullopt);
  if (started.runtime) started.runtime->stop();
  if (started.app) chat::stop_chats();
  if (started.app) stop_terminals(*started.app);
  if (started.core) started.core->tray.stop();
  started.app.reset();
  started.core.reset();
  started.runtime.reset();
}

void show_startup_notice(App& app) {
  app.runtime.post_after(kNoticeDelay, [&app] {
    auto copy = take_pending_startup_notice();
    if (!copy) return;
    std::string notice = fill("설정 파일이 깨져 있어 새로 만들었어요 — 톨바네 팀·폰 연결을 다시 해 주세요(옛 파일: {})", *copy);
    emit_event(app.handle, kNoticeEvent, compact_json(nlohmann::ordered_json(notice)));
    show_notice(app, "톨바네 — 설정을 새로 만들었어요", notice);
  });
}

Result<Started> setup_app(shell::Shell* shell, const std::filesystem::path& data_dir, AppHandle handle,
                          const Trace& trace) {
  auto step = [&](const std::string& line) {
    if (trace) trace(line);
  };
  set_app_log_dir(data_dir);
  log_if_failed("descriptor limit", platform::raise_descriptor_limit());
  step("1 data folder " + data_dir.string());
  Config config = load_config(data_dir);
  step("2 settings loaded");
  if (migrate_relay(config)) log_if_failed("config.json", save_config(data_dir, config));
  step("3 relay migration");
  const bool mini = config.mini;
  const bool always_on_top = config.alwaysOnTop;
  step("4 port " + std::to_string(config.port));
  WakeChannel usage = make_wake_channel();
  WakeChannel team = make_wake_channel();
  step("5 wake channels");
  Journal journal = load_journal(data_dir, platform::now_ms());
  journal_rewrite(journal);
  step("6 journal " + std::to_string(journal.entries.size()) + " entries");

  Started started;
  started.runtime = std::make_unique<Runtime>(kWorkers, kBlockingThreads);
  started.core = std::make_unique<Core>(data_dir, std::move(config), std::move(journal));
  *started.core->usageWake.lock() = usage.sender;
  *started.core->teamWake.lock() = team.sender;
  started.app = std::make_unique<App>(App{*started.core, std::move(handle), *started.runtime, shell});
  // Set before any thread can broadcast; refreshes before the tray exists change nothing.
  App* app = started.app.get();
  app->handle.refresh_tray = [app](std::vector<Adventurer> sessions, std::uint64_t broadcast) {
    refresh_tray_tooltip(*app, window_shell(*app), sessions, broadcast);
  };
  // Bursts of hook events then share one snapshot of the session list.
  app->handle.later = [runtime = started.runtime.get()](std::chrono::milliseconds delay, std::function<void()> work) {
    runtime->post_after(delay, std::move(work));
  };
  step("7 core");
  // Background workers still to come (8, 19 to 22) run on the runtime like the watchers here:
  // post / spawn_blocking for their jobs, post_after and repeat for their timers, so that
  // quitting ends them with everything else.
  step("8 terminals and chats");
  term::start_focus_watcher(*started.app);
  step("9 focus watcher");
  WindowShell& window = window_shell(*started.app);
  window.tray.lock()->icons = make_tray_icons(plain_tray_picture());
  step("10 tray icons");
  if (Status tray = build_tray(*started.app, window, mini, always_on_top); !tray) return Error{tray.error()};
  step("11 tray");
  apply_window_mode(*started.core, shell, mini, always_on_top);
  step("12 window mode");
  apply_ui_scale(shell, started.core->config.lock()->uiScale);
  step("13 ui scale");
  set_hook_command_cell();
  step("14 program path");
  gate::ensure_hooks(*started.core);
  step("15 hooks");
  if (shell != nullptr) log_if_failed("global shortcut", shell->register_shortcut(kFocusShortcut));
  step("16 global shortcut");
  gate::install_hook_route();
  gate::install_codex_chat_desk();
  gate::start_hook_server(*started.app, started.core->config.lock()->port);
  step("17 hook server");
  chat::start_session_monitor(*started.app, monitor_hook_gate(*started.core));
  step("18 session monitor");
  // The index reads the same transcripts as the usage watcher: it starts once the first cost
  // is complete, so the cost box is right as soon as it can be.
  usage::start_usage_watcher(*started.app, std::move(usage.receiver),
                             [app = started.app.get()] { views::start_timeline(*app); });
  step("19 timeline indexer");
  step("20 usage watcher");
  // The message and feed steps are added to team_steps before the round starts.
  tv::team::RoundSteps team_steps;
  tv::team::add_talk_steps(team_steps);
  tv::team::start_team_sync(*started.app, std::move(team.receiver), std::move(team_steps));
  step("21 team sync");
  remote::start_phone_worker(*started.app);
  step("22 phone worker");
  show_startup_notice(*started.app);
  step("23 start-up notice");
  if (auto exe = app_exe_path(); !exe || !is_windowsapps_path(*exe)) start_auto_update(*started.app);
  step("24 update task");
  return started;
}

}  // namespace tv::app
