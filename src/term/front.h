#pragma once
// Bringing a session's own window to the front, and typing into an agent's terminal from the
// app.
//
// A session's window is the nearest window among its agent process and that process's
// ancestors, never one of the app's own. Terminal tabs cannot be selected from outside their
// terminal: a tabbed terminal is raised as a whole and the answer says whether its selected tab
// is the session's. Without a display no window is found.
//
// Typing reaches only terminals the app owns: an agent running under one of the in-app
// terminals is typed into through that terminal; any other console cannot be attached to, so
// the own executable's --type-console mode answers its "could not attach" failure.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_handle.h"
#include "core/core.h"
#include "platform/desktop.h"
#include "platform/result.h"
#include "term/focus.h"

namespace tv::term {

inline constexpr std::string_view kNoSession = "세션을 찾지 못했어요";
inline constexpr std::string_view kNoWindowKnown = "이 세션을 띄운 창을 아직 몰라요 — 터미널·에디터에서 직접 열어 주세요";
inline constexpr std::string_view kNoWindowFound =
    "이 세션의 창을 찾지 못했어요 — 창이 닫혔거나 이 화면에 없는 창일 수 있어요";

// What this module needs of the in-app terminals; the app wires it to its terminal map.
struct InAppTerms {
  // The live terminal whose child is this process.
  std::function<std::optional<std::uint32_t>(std::uint32_t pid)> find_by_child;
  // The kind of a live terminal; none when it has ended or is gone.
  std::function<std::optional<std::string>(std::uint32_t id)> live_kind;
  std::function<Status(std::uint32_t id, std::string_view bytes)> write;
};

using ParentOf = std::function<std::optional<std::uint32_t>(std::uint32_t pid)>;

// The in-app terminal under which the process runs: the process itself or one of its
// ancestors is a terminal's child.
std::optional<std::uint32_t> terminal_running(const InAppTerms& terms, std::uint32_t pid, const ParentOf& parent_of);

// ---- bringing to the front ----

// Windows that stand for a program in the task bar: titled, not a helper, not the desktop.
bool listed_window(const platform::DesktopWindow& window);

// The window to raise for the agent process `pid`: the console's window when it is listed and
// not the app's, else the first listed window of the process or of its nearest ancestor (up to
// 15 of them), skipping the app's own process.
std::optional<platform::WindowHandle> choose_window(std::uint32_t pid, const std::optional<ConsoleWindow>& console,
                                                    const std::vector<platform::DesktopWindow>& windows,
                                                    std::uint32_t own_pid, const ParentOf& parent_of);

// "window" for a terminal with one console per window and for any other program; for a tabbed
// terminal "tab" when its selected tab is the session's (the titles agree after trimming their
// leading symbols), else "window-tab".
std::string front_answer(TerminalKind kind, const std::optional<ConsoleWindow>& console, std::string_view target_title);

// Where focus_session goes: one of the app's terminals, or a window of the desktop.
struct FrontTarget {
  std::optional<std::uint32_t> term;
  std::optional<std::uint32_t> pid;
};
// Finds the session, clears its unseen mark and broadcasts the state (also when no window will
// be found), and tells where its window is.
Result<FrontTarget> front_target(Core& core, const AppHandle& handle, const InAppTerms& terms,
                                 std::string_view session_id);
// Raises the agent's window; answers "window", "tab" or "window-tab". Blocking.
Result<std::string> focus_session_window(std::uint32_t pid);

// ---- typing ----

struct TypeRequest {
  std::string sessionId;
  std::string text;
  std::optional<std::string> key;  // only "esc"
};

// The text as it goes into a terminal: sendable_text, and a text of several lines wrapped in the
// bracketed-paste markers.
std::string terminal_text(std::string_view text);

// Types the text and then Enter (after `pause`), or the key alone, into the session's agent.
// The checks and their texts come first; the text is not looked at when a key is given. An
// agent outside the app's terminals goes to `own_exe --type-console PID [--key esc]`, whose
// failure message is the answer.
Status console_type(Core& core, const InAppTerms& terms, const TypeRequest& request, const std::function<void()>& pause,
                    const Result<std::filesystem::path>& own_exe);

}  // namespace tv::term
