/*
 * Finds where a session's agent can be seen and typed to, by walking from its process up through
 * its parents. front_target picks an in-app terminal if the agent runs in one and otherwise
 * returns a pid, which focus_session_window turns into a desktop window and raises. console_type
 * makes the same split: it writes to the in-app terminal or starts the own executable for a
 * console outside the app. Session data is copied out under the list's lock, so process walks,
 * writes and child runs happen without it.
 */
#include "term/front.h"

#include <algorithm>
#include <chrono>

#include "core/ids.h"
#include "platform/process.h"
#include "term/pty.h"

namespace tv::term {
namespace {

namespace fs = std::filesystem;

constexpr int kAncestorSteps = 16;  // the process and up to 15 of its ancestors
constexpr int kTerminalDepth = 64;
constexpr auto kTypeLimit = std::chrono::seconds(10);

constexpr std::string_view kCannotType = "이 세션에는 여기서 보낼 수 없어요";
constexpr std::string_view kNoProcess = "세션 프로세스를 찾지 못했어요";
constexpr std::string_view kUnknownKey = "모르는 키예요";
constexpr std::string_view kEmptyText = "보낼 말을 적어 주세요";
constexpr std::string_view kNotSent = "터미널에 보내지 못했어요";
constexpr std::string_view kNotInFront =
    "그 터미널에서 에이전트가 지금 입력을 받고 있지 않아요 — 앱 안 터미널에서 확인해 주세요";
constexpr std::string_view kPasteStart = "\x1b[200~";
constexpr std::string_view kPasteEnd = "\x1b[201~";

// The first match in list order wins. The pointer leads into `windows` and is valid as long as
// that vector is unchanged.
const platform::DesktopWindow* listed_of(const std::vector<platform::DesktopWindow>& windows,
                                         std::uint32_t pid) {
  for (const auto& w : windows) {
    if (w.pid == pid && listed_window(w)) return &w;
  }
  return nullptr;
}

std::optional<platform::WindowHandle> direct_route(const std::optional<ConsoleWindow>& console,
                                                   const std::vector<platform::DesktopWindow>& windows,
                                                   std::uint32_t own_pid) {
  if (!console || console->hwnd == 0) return std::nullopt;
  for (const auto& w : windows) {
    // The handle must still be in the current list, since the console was looked up in an earlier
    // query. A window that names no process passes the own_pid test.
    if (w.handle == console->hwnd && listed_window(w) && w.pid != own_pid) return w.handle;
  }
  return std::nullopt;
}

struct Found {
  std::optional<std::uint32_t> term;
  std::optional<std::uint32_t> pid;
  bool canType = false;
};

// Returns a copy, so the session may change or vanish before the caller acts on it.
std::optional<Found> find_session(Core& core, std::string_view session_id) {
  auto list = core.sessions.lock();
  for (const Adventurer& s : list->items) {
    if (s.id == session_id) return Found{s.term, s.pid, s.canType};
  }
  return std::nullopt;
}

void clear_unseen(Core& core, std::string_view session_id) {
  auto list = core.sessions.lock();
  auto it = std::find_if(list->items.begin(), list->items.end(),
                         [&](const Adventurer& s) { return s.id == session_id && s.unseen; });
  if (it != list->items.end()) it->unseen = false;
}

Status type_into_terminal(const InAppTerms& terms, std::uint32_t id, std::uint32_t agent_pid,
                          const TypeRequest& request, const std::function<void()>& pause) {
  // Whatever holds the terminal's foreground reads what is typed: only the agent may.
  if (!platform::in_terminal_foreground(agent_pid)) return fail(std::string(kNotInFront));
  // A key request reaching this point is "esc", checked by console_type: one escape byte, with no
  // pause and no Enter.
  if (request.key) return terms.write(id, "\x1b");
  std::string text = terminal_text(request.text);
  // Needed besides console_type's check, as sendable_text may leave nothing of a text that was not
  // blank.
  if (text.empty()) return fail(std::string(kEmptyText));
  Status typed = terms.write(id, text);
  // If the text could not be written, Enter is not sent, so whatever is already on the prompt is
  // not submitted.
  if (!typed) return typed;
  // Enter goes in a separate write after the pause, so that the agent can take it as a key press
  // rather than as part of the text.
  pause();
  return terms.write(id, "\r");
}

// The child's error output is shown to the user, so it is made valid UTF-8 and trimmed, with a
// general message when nothing remains.
std::string own_error(const std::string& err) {
  std::string text(trim_white_space(valid_utf8(err)));
  return text.empty() ? std::string(kNotSent) : text;
}

// The child cannot type into a console here, so it is given no text to carry.
Status type_through_child(const Result<fs::path>& exe, std::uint32_t pid, const std::optional<std::string>& key) {
  if (!exe) return fail(exe.error());
  platform::CaptureRequest run;
  run.program = exe->string();
  run.args = {"--type-console", std::to_string(pid)};
  if (key) {
    run.args.push_back("--key");
    run.args.push_back(*key);
  }
  run.cwd = fs::temp_directory_path();
  run.time_limit = kTypeLimit;
  run.output_cap = 64 * 1024;
  // Blocks until the child ends or the ten-second limit passes. Exit code 0 is the one success; a
  // child that never started has no output, so the system's error is passed on instead.
  platform::CaptureResult result = platform::spawn_captured(run);
  switch (result.end) {
    case platform::CaptureEnd::exited:
      if (result.code == 0) return ok_status();
      return fail(own_error(result.err));
    case platform::CaptureEnd::not_started:
    case platform::CaptureEnd::wait_failed:
      return fail(result.os_error);
    case platform::CaptureEnd::signalled:
    case platform::CaptureEnd::timed_out:
    case platform::CaptureEnd::output_too_large:
      return fail(own_error(result.err));
  }
  return fail(std::string(kNotSent));
}

}  // namespace

// The process itself is tried before its parents, so an agent started directly as the terminal's
// child is found at once. A parent that is unknown, 0 or the process itself ends the walk.
std::optional<std::uint32_t> terminal_running(const InAppTerms& terms, std::uint32_t pid, const ParentOf& parent_of) {
  std::optional<std::uint32_t> current = pid;
  for (int depth = 0; current && depth < kTerminalDepth; ++depth) {
    if (auto id = terms.find_by_child(*current)) return id;
    auto parent = parent_of(*current);
    if (!parent || *parent == 0 || *parent == *current) return std::nullopt;
    current = parent;
  }
  return std::nullopt;
}

bool listed_window(const platform::DesktopWindow& window) {
  return !window.skip_taskbar && !window.desktop_part && !window.title.empty();
}

// With agent 500 under shell 400 under terminal 300, and a listed window owned by 300 alone, steps
// 0 and 1 find nothing and step 2 returns that window. The app's own process is passed over but
// the walk goes on above it.
std::optional<platform::WindowHandle> choose_window(std::uint32_t pid, const std::optional<ConsoleWindow>& console,
                                                    const std::vector<platform::DesktopWindow>& windows,
                                                    std::uint32_t own_pid, const ParentOf& parent_of) {
  if (auto direct = direct_route(console, windows, own_pid)) return direct;
  std::uint32_t current = pid;
  for (int step = 0; step < kAncestorSteps; ++step) {
    if (current != own_pid) {
      if (const auto* w = listed_of(windows, current)) return w->handle;
    }
    auto parent = parent_of(current);
    if (!parent || *parent == 0 || *parent == current) return std::nullopt;
    current = *parent;
  }
  return std::nullopt;
}

// A missing or empty console title proves nothing about the selected tab, so the answer falls back
// to "window-tab".
std::string front_answer(TerminalKind kind, const std::optional<ConsoleWindow>& console, std::string_view target_title) {
  if (kind != TerminalKind::tabbed) return "window";
  if (!console || console->title.empty()) return "window-tab";
  return trim_title_prefix(target_title) == trim_title_prefix(console->title) ? "tab" : "window-tab";
}

Result<FrontTarget> front_target(Core& core, const AppHandle& handle, const InAppTerms& terms,
                                 std::string_view session_id) {
  auto found = find_session(core, session_id);
  if (!found) return fail(std::string(kNoSession));
  FrontTarget target;
  // The stored terminal id counts only while that terminal is live; otherwise the process walk may
  // find another one. On success exactly one of `term` and `pid` is set.
  if (found->term && terms.live_kind(*found->term)) {
    target.term = found->term;
  } else if (found->pid) {
    target.term = terminal_running(terms, *found->pid, platform::parent_pid);
  }
  if (!target.term) {
    if (!found->pid) return fail(std::string(kNoWindowKnown));
    target.pid = found->pid;
  }
  // Comes after the failing returns, so a session that cannot be located keeps its mark. The
  // broadcast follows once clear_unseen has released the session lock.
  clear_unseen(core, session_id);
  broadcast_state(core, handle);
  return target;
}

Result<std::string> focus_session_window(std::uint32_t pid) {
  std::optional<ConsoleWindow> console;
  auto consoles = console_windows({pid});
  if (auto it = consoles.find(pid); it != consoles.end()) console = it->second;
  auto windows = platform::client_windows();
  if (!windows) return fail(std::string(kNoWindowFound));
  auto target = choose_window(pid, console, *windows, platform::own_pid(), platform::parent_pid);
  if (!target) return fail(std::string(kNoWindowFound));
  // As on any desktop, the raise is a request: the window manager may decline it.
  static_cast<void>(platform::activate_window(*target));
  // choose_window returns handles taken from this same list, so the search finds its entry. The
  // title is asked for again after the raise, while the class comes from the list.
  auto info = std::find_if(windows->begin(), windows->end(), [&](const auto& w) { return w.handle == *target; });
  return front_answer(terminal_kind(info->wm_class), console, window_title(*target));
}

// "a" stays as it is; "a\nb" goes out between the two markers, so a program that supports
// bracketed paste takes the line break as text, not as Enter. Enter itself is added by
// type_into_terminal.
std::string terminal_text(std::string_view text) {
  std::string out = sendable_text(text);
  if (out.find('\n') == std::string::npos) return out;
  return std::string(kPasteStart) + out + std::string(kPasteEnd);
}

// Checks run from session to canType, pid, key and text, and the first failure is the answer. For
// an agent outside the in-app terminals the text is checked here but not handed to the child.
Status console_type(Core& core, const InAppTerms& terms, const TypeRequest& request, const std::function<void()>& pause,
                    const Result<fs::path>& own_exe) {
  auto found = find_session(core, request.sessionId);
  if (!found) return fail(std::string(kNoSession));
  if (!found->canType) return fail(std::string(kCannotType));
  if (!found->pid) return fail(std::string(kNoProcess));
  if (request.key && *request.key != "esc") return fail(std::string(kUnknownKey));
  if (!request.key && trim_white_space(request.text).empty()) return fail(std::string(kEmptyText));
  if (auto id = terminal_running(terms, *found->pid, platform::parent_pid)) {
    return type_into_terminal(terms, *id, *found->pid, request, pause);
  }
  return type_through_child(own_exe, *found->pid, request.key);
}

}  // namespace tv::term
