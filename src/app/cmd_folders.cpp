// Reaching outside the window: a folder in the file manager, a new Claude Code session in a
// terminal window of its own, and the themes folder.
#include <optional>
#include <string>
#include <vector>

#include "app/commands.h"
#include "appctx/app.h"
#include "core/log.h"
#include "core/programs.h"
#include "core/themes.h"
#include "platform/launch.h"
#include "platform/platform.h"
#include "shell/shell.h"

namespace tv::app {
namespace {

namespace fs = std::filesystem;

constexpr const char* kNoFolder = "폴더를 찾을 수 없어요";
constexpr const char* kNoClaude = "Claude Code 프로그램을 찾지 못했어요";
constexpr const char* kNoTerminal = "이 PC에서 터미널 프로그램을 찾지 못했어요 — '앱 안 터미널'이나 대화창을 골라 열어 주세요";

// How each terminal is told which program to run in its window.
struct TerminalKind {
  const char* name;
  // What goes before the program on the command line. It may be empty: gnome-terminal is started
  // as "gnome-terminal -- program", kitty as "kitty program".
  std::vector<std::string> run_flag;
};

const std::vector<TerminalKind>& known_terminals() {
  static const std::vector<TerminalKind> kinds = {
      {"gnome-terminal", {"--"}}, {"konsole", {"-e"}}, {"xfce4-terminal", {"-x"}},
      {"kitty", {}},              {"alacritty", {"-e"}}, {"xterm", {"-e"}},
  };
  return kinds;
}

struct Terminal {
  fs::path program;
  std::vector<std::string> run_flag;
};

// $TERMINAL may hold a full path or a bare name. A full path is taken only if it is an executable
// file; a name is looked up.
std::optional<fs::path> locate(const std::string& program) {
  if (fs::path(program).is_absolute()) {
    if (platform::is_executable_file(program)) return fs::path(program);
    return std::nullopt;
  }
  return refreshed_path(program);
}

// x-terminal-emulator (the desktop's choice), then $TERMINAL, then the well-known ones.
std::vector<Terminal> terminal_candidates() {
  std::vector<Terminal> found;
  if (auto p = locate("x-terminal-emulator")) found.push_back({*p, {"-e"}});
  // A variable that is set but empty counts as not set.
  if (auto chosen = platform::env("TERMINAL"); chosen && !chosen->empty()) {
    // The kind of a chosen terminal is not looked up, so "-e" is used. With TERMINAL=kitty the
    // list holds kitty twice, first with "-e" and later with its own empty flag, and the second is
    // tried only if the first does not start.
    if (auto p = locate(*chosen)) found.push_back({*p, {"-e"}});
  }
  for (const auto& kind : known_terminals()) {
    if (auto p = locate(kind.name)) found.push_back({*p, kind.run_flag});
  }
  return found;
}

std::optional<fs::path> claude_program() {
  if (auto exe = find_claude_exe()) return exe;
  return refreshed_path("claude");
}

Status open_in_explorer(App& app, const std::string& path) {
  if (path.empty() || !platform::is_dir(path)) return fail(kNoFolder);
  if (app.shell == nullptr) return fail("창이 없어 폴더를 열 수 없어요");
  std::error_code ec;
  // A relative path is resolved against this process's working folder here, so that the program
  // which opens it cannot resolve it against another one.
  fs::path absolute = fs::absolute(fs::path(path), ec);
  if (ec) return fail(system_error_text("open folder", ec));
  return app.shell->open(absolute.string());
}

// The folder goes to the terminal as its working folder only, never into a command text.
Status start_session_in(const std::string& dir) {
  if (dir.empty() || !platform::is_dir(dir)) return fail(kNoFolder);
  auto claude = claude_program();
  if (!claude) return fail(kNoClaude);
  std::vector<Terminal> terminals = terminal_candidates();
  if (terminals.empty()) return fail(kNoTerminal);
  Status last = ok_status();
  for (const auto& terminal : terminals) {
    std::vector<std::string> args = terminal.run_flag;
    // The program follows the flag as one argument of its own, so spaces in its path need no
    // quoting.
    args.push_back(claude->string());
    last = platform::spawn_detached(terminal.program, args, dir);
    // The first terminal that starts ends the search, so no second window opens. If none starts,
    // the error of the last one tried is answered and the earlier ones are dropped.
    if (last) return last;
  }
  return last;
}

Answer status_answer(const Status& status) { return status ? answer_null() : answer_error(status.error()); }

}  // namespace

Answer cmd_open_folder(App& app, const CommandCall& call) {
  auto path = arg_string(call, "path");
  if (!path) return answer_error(path.error());
  return status_answer(open_in_explorer(app, *path));
}

Answer cmd_start_session(App&, const CommandCall& call) {
  auto dir = arg_string(call, "dir");
  if (!dir) return answer_error(dir.error());
  return status_answer(start_session_in(*dir));
}

Answer cmd_open_themes_folder(App& app, const CommandCall&) {
  // The folder is made first because open_in_explorer refuses a path that is not a folder.
  auto dir = make_themes_dir(app.core.dataDir);
  if (!dir) return answer_error(dir.error());
  return status_answer(open_in_explorer(app, dir->string()));
}

}  // namespace tv::app
