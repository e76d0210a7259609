/*
 * Picks a mode from the first argument and runs it to an exit code. Help and the console modes
 * return directly; the other modes load the settings and build an Outcome, which is printed and
 * appended to cli.log. Modes that change something first ask the loopback health address whether
 * the app is running and refuse if it is, while the hook status only reads and skips that
 * question. Changes to the settings go through update_config callbacks, which edit the config
 * handed to them and not the copy loaded at the start.
 */
#include "app/cli.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "app/console.h"
#include "app/forward.h"
#include "core/accounts.h"
#include "core/config.h"
#include "core/datadir.h"
#include "core/ids.h"
#include "core/log.h"
#include "core/sign.h"
#include "gate/codex.h"
#include "gate/hook_status.h"
#include "gate/hooks.h"
#include "platform/platform.h"
#include "platform/text_format.h"
#include "team/codes.h"

namespace tv::app {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

constexpr std::string_view kRefusal =
    "톨바네가 켜져 있어요 — 앱에서 하거나, 앱을 끈 뒤 다시 해 주세요(켜진 앱이 옛 설정으로 덮어써요)";
constexpr std::string_view kTeamExists =
    "이미 팀에 들어가 있어요 — 지금 팀을 덮어쓰지 않도록 앱의 팀 화면에서 먼저 나간 뒤 다시 해 주세요";
constexpr std::string_view kHiddenCode = "team ok code=HM1.…(hidden)";
constexpr const char* kLogTimeFormat = "%Y-%m-%d %H:%M:%S";
constexpr long kHealthTimeoutMs = 800;
constexpr std::string_view kHealthMark = "tollvane ok";

// The hook forwarders ("--hook", "--hook-sig", "--statusline") run in the executable itself
// (app/forward.h); these modes run in the application module.
constexpr std::array<std::string_view, 9> kModes{
    "--type-console",  "--console-info",  "--hook-status",  "--install-hooks", "--install-statusline",
    "--remove-hooks",  "--team-create",   "--team-join",    "--help",
};

// The forwarder options are listed here although kModes does not hold them. The text is not built
// from kModes, so a new mode needs its own line.
constexpr std::string_view kHelp =
    "톨바네 — 명령줄 모드 (인수 없이 켜면 앱 창이 열려요)\n"
    "  --hook [claude|claude@계정|codex]       에이전트의 훅 입력을 켜진 앱에 전해요\n"
    "  --hook-sig 키 --hook-url 주소           예전에 설치한 훅이에요 — 키 대신 설정 파일의 값을 써요\n"
    "  --statusline                            Claude Code 상태줄에 한도와 컨텍스트를 보여 줘요\n"
    "  --hook-status                           기본 Claude Code 폴더에 훅이 있는지 알려 줘요\n"
    "  --install-hooks                         기본 Claude Code 폴더에 훅을 설치해요\n"
    "  --install-statusline                    모든 Claude Code 계정에 상태줄을 설치해요\n"
    "  --remove-hooks                          모든 계정과 Codex 에서 톨바네의 훅을 지워요\n"
    "  --team-create [릴레이] [이름]           새 팀을 만들어요\n"
    "  --team-join [코드|-] [릴레이] [이름]    팀 코드로 팀에 들어가요 (- 이면 코드를 표준 입력에서 읽어요)\n"
    "  --type-console PID [--key esc]          그 프로세스의 터미널에 표준 입력의 글이나 키를 넣어요\n"
    "  --console-info PID...                   프로세스마다 터미널 정보를 한 줄씩 알려 줘요\n"
    "  --help                                  이 도움말을 보여 줘요\n";

// What a settings mode did: the printed text, the text for cli.log and the exit code.
struct Outcome {
  std::string text;
  int code = 0;
  std::optional<std::string> logText = std::nullopt;  // when the printed text holds a secret
};

// Index 0 is the program and 1 the mode, so a mode's own arguments start at 2. With "--team-create
// R", index 2 gives "R" and index 3 gives empty text, which stands for a name that was not given.
std::string arg_at(const Args& args, std::size_t i) { return i < args.size() ? args[i] : std::string(); }

// Both results are dropped on purpose: a log that cannot be written must not change what the mode
// reports. The folder is made first because the append needs it to exist.
void append_log(const fs::path& data_dir, std::string_view option, std::string_view result) {
  static_cast<void>(platform::make_dirs(data_dir));
  std::string line = cli_log_line(platform::local_now_text(kLogTimeFormat), option, result);
  static_cast<void>(platform::append_file(data_dir / "cli.log", line));
}

// A reply alone is not enough, since another program may hold the port. The status must be below
// 400, the body must pass valid_utf8 unchanged and it must contain the health mark. No reply
// within the timeout counts as not running.
bool app_running(std::uint16_t port) {
  auto reply = platform::loopback_call({tv::fill("http://127.0.0.1:{}/health", port), std::nullopt, kHealthTimeoutMs, true, {}});
  return reply && reply->status < 400 && valid_utf8(reply->body) == reply->body &&
         reply->body.find(kHealthMark) != std::string::npos;
}

std::string owner_word(gate::StatuslineOwner owner) {
  // Without a default case the compiler can warn when an owner is added to the enum and not
  // handled here.
  switch (owner) {
    case gate::StatuslineOwner::ours: return "Ours";
    case gate::StatuslineOwner::foreign: return "Foreign";
    case gate::StatuslineOwner::none: break;
  }
  return "None";
}

std::string join(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (const std::string& item : items) {
    // The separator goes in only once there is text before it, so "a" and "b" with " / " give "a /
    // b", and an empty list gives empty text.
    if (!out.empty()) out += separator;
    out += item;
  }
  return out;
}

Outcome hook_status(const Config& config) {
  gate::HookStatus status = gate::count_own_hooks(config.port, std::nullopt);
  std::string text = tv::fill("installed={} settings={}", status.installed ? "true" : "false", status.settingsPath);
  // Exit code 2 means that the hooks are not installed, which a script can tell from 1 for a
  // failure and 3 for a refusal because the app is running.
  return {text, status.installed ? 0 : 2};
}

Outcome install_hooks(const fs::path& data_dir, const Config& config) {
  auto installed = gate::cli_install_hooks(config.port, config.token);
  if (!installed) return {tv::fill("install failed: {}", installed.error()), 1};
  // The wish is stored only after the installation has worked. If this save fails it is only
  // logged, and the mode still reports the hooks as installed, which they are.
  log_if_failed("config.json", update_config(data_dir, [](Config& latest) {
                  latest.hooksWanted = true;
                  return ok_status();
                }));
  // "-" stands for an installation that gave no backup path.
  return {tv::fill("installed port={} backup={}", config.port, installed->value_or("-")), 0};
}

// Goes through every discovered account even when one fails, and answers 1 if at least one did.
// With account a done and b failing, the text is "statusline a=Ours failed: b: reason".
Outcome install_statusline(const fs::path& data_dir, const Config& config) {
  auto exe = app_exe_path();
  if (!exe) return {tv::fill("exe path: {}", exe.error()), 1};
  std::vector<std::string> done;
  std::vector<std::string> failed;
  for (const ClaudeAccount& account : discover_claude_accounts(config.extraClaudeDirs, config.hiddenClaudeDirs)) {
    auto installed = gate::install_statusline_in(account.dir, *exe);
    if (installed) {
      // The owner is read back from the account's folder after the installation, so the report
      // shows what is there now.
      done.push_back(tv::fill("{}={}", account.id, owner_word(gate::inspect_claude_dir(account).statusline)));
    } else {
      failed.push_back(tv::fill("{}: {}", account.id, installed.error()));
    }
  }
  log_if_failed("config.json", update_config(data_dir, [](Config& latest) {
                  latest.statuslineWanted = true;
                  return ok_status();
                }));
  if (failed.empty()) return {tv::fill("statusline {}", join(done, " ")), 0};
  return {tv::fill("statusline {} failed: {}", join(done, " "), join(failed, " / ")), 1};
}

Outcome remove_hooks(const Config& config) {
  std::vector<std::string> failed;
  // Without a Codex home there is nothing to remove there, so this is skipped and not counted as a
  // failure.
  if (auto home = gate::codex_home()) {
    auto removed = gate::remove_codex_hooks(*home);
    if (!removed) failed.push_back(tv::fill("codex: {}", removed.error()));
  }
  std::size_t count = 0;
  for (const ClaudeAccount& account : discover_claude_accounts(config.extraClaudeDirs, config.hiddenClaudeDirs)) {
    auto removed = gate::remove_own_hooks(account.dir, true);
    if (!removed) {
      // A successful call that answers false adds nothing to the count, so the number printed can
      // be lower than the number of accounts visited.
      failed.push_back(tv::fill("{}: {}", account.id, removed.error()));
    } else if (*removed) {
      ++count;
    }
  }
  if (failed.empty()) return {tv::fill("removed from {} account(s)", count), 0};
  return {tv::fill("remove failed: {}", join(failed, " / ")), 1};
}

Outcome team_failed(std::string_view why) { return {tv::fill("team failed: {}", why), 1}; }

// The code is a secret: "-" or no argument reads it from standard input, and it is never logged.
std::string team_code_argument(const Args& args) {
  // An argument list shorter than three has no code in it. To give a relay or a name and still
  // read the code from standard input, "-" must hold the code's place, because those two are read
  // from index 3 and 4.
  if (args.size() < 3 || args[2] == "-") return read_stdin();
  return args[2];
}

// The code and the relay address are both checked before the settings are touched, so a bad
// argument leaves the file as it was. What gets stored is the decoded room's code and the checked
// address, not the raw arguments.
Outcome set_up_team(const fs::path& data_dir, const std::string& code_text,
                    const std::string& relay, const std::string& display_name) {
  auto room = team::decode_team_code(code_text);
  if (!room) return team_failed(room.error());
  auto checked = team::check_team_relay_url(relay);
  if (!checked) return team_failed(checked.error());
  auto saved = update_config(data_dir, [&](Config& latest) -> Status {
    // The callers tested the copy loaded at the start; this tests the config about to be written,
    // so a team stored in between is kept too.
    if (latest.team) return fail(std::string(kTeamExists));
    latest.team = team::new_team_cfg(*checked, room->code, display_name);
    return ok_status();
  });
  if (!saved) return team_failed(saved.error());
  // The printed text shows the code, which the user needs to pass on to others, so the log gets
  // the hidden form instead.
  return {tv::fill("team ok code={}", room->code), 0, std::string(kHiddenCode)};
}

// An existing team is never replaced from here: its room secret and signing seed would be lost.
Outcome team_create(const fs::path& data_dir, const Config& config, const Args& args) {
  if (config.team) return team_failed(kTeamExists);
  return set_up_team(data_dir, team::new_team_code(), arg_at(args, 2), arg_at(args, 3));
}

Outcome team_join(const fs::path& data_dir, const Config& config, const Args& args) {
  if (config.team) return team_failed(kTeamExists);
  return set_up_team(data_dir, team_code_argument(args), arg_at(args, 3), arg_at(args, 4));
}

Outcome mode_work(std::string_view mode, const fs::path& data_dir, const Config& config, const Args& args) {
  if (mode == "--install-hooks") return install_hooks(data_dir, config);
  if (mode == "--install-statusline") return install_statusline(data_dir, config);
  if (mode == "--remove-hooks") return remove_hooks(config);
  if (mode == "--team-create") return team_create(data_dir, config, args);
  // Whatever matched nothing above ends up here, so a settings mode added to kModes without a
  // branch of its own would run as a team join.
  return team_join(data_dir, config, args);
}

int run_settings_mode(const std::string& mode, const Args& args) {
  auto data_dir = resolve_data_dir();
  if (!data_dir) {
    std::fprintf(stderr, "%s\n", data_dir.error().c_str());
    return 1;
  }
  set_app_log_dir(*data_dir);
  Config config = load_config(*data_dir);
  // The executable's path is registered before the first gate call that looks at hooks. When it is
  // unknown the mode goes on without it.
  if (auto exe = app_exe_path()) gate::set_hook_identity({*exe});
  Outcome outcome;
  if (mode == "--hook-status") {
    outcome = hook_status(config);
  } else if (app_running(config.port)) {
    // The refusal is logged as well, so cli.log shows attempts that changed nothing.
    append_log(*data_dir, mode, kRefusal);
    std::fprintf(stderr, "%s\n", std::string(kRefusal).c_str());
    return 3;
  } else {
    outcome = mode_work(mode, *data_dir, config, args);
  }
  std::printf("%s\n", outcome.text.c_str());
  append_log(*data_dir, mode, outcome.logText.value_or(outcome.text));
  return outcome.code;
}

int print_help() {
  std::fputs(std::string(kHelp).c_str(), stdout);
  return 0;
}

}  // namespace

std::string cli_log_line(std::string_view local_time, std::string_view option, std::string_view result) {
  return tv::fill("{} {} → {}\n", local_time, option, result);
}

std::optional<int> run_cli(int argc, char** argv) {
  if (argc < 2) return std::nullopt;
  Args args(argv, argv + argc);
  const std::string& mode = args[1];
  // An unknown first argument is not an error: no value is returned, and the caller goes on to
  // start the window.
  if (std::find(kModes.begin(), kModes.end(), mode) == kModes.end()) return std::nullopt;
  if (mode == "--help") return print_help();
  if (mode == "--type-console") return run_type_console(args);
  if (mode == "--console-info") return run_console_info(args);
  return run_settings_mode(mode, args);
}

}  // namespace tv::app
