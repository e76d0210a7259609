/*
 * Turns a request for a terminal into a running child. term_open checks the folder and the limits,
 * takes an id, lets term_command choose program, arguments and title by kind, and builds the
 * child's environment from the app's own. It then starts the pty, hands the entry and child to
 * Terms::add and sends the new list. Steps that can fail without a child come first, so an error
 * there leaves nothing to undo.
 */
#include "term/term_open.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "appctx/app.h"
#include "core/accounts.h"
#include "core/ids.h"
#include "core/programs.h"
#include "platform/launch.h"
#include "platform/platform.h"
#include "platform/pty.h"
#include "platform/text_format.h"
#include "term/pty.h"

// POSIX leaves it to the program to declare this variable itself.
extern char** environ;

namespace tv::term {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

constexpr std::string_view kDefaultAccount = "기본";
constexpr std::string_view kClaudePackage = "@anthropic-ai/claude-code";
constexpr std::string_view kCodexPackage = "@openai/codex";

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool starts_with_upper(std::string_view name, std::string_view prefix) {
  // Only the name is upper-cased, so the prefix must be given in capitals.
  return name.size() >= prefix.size() && ascii_upper(name.substr(0, prefix.size())) == prefix;
}

// An entry without "=" counts as all name, because find then gives npos.
std::string_view env_name(std::string_view entry) { return entry.substr(0, entry.find('=')); }

bool has_var(const std::vector<std::string>& env, std::string_view name) {
  return std::any_of(env.begin(), env.end(), [&](const std::string& e) { return env_name(e) == name; });
}

void set_var(std::vector<std::string>& env, std::string_view name, std::string_view value) {
  // Removes every entry of that name first: an environment may hold duplicates, and which one a
  // program reads is not certain.
  std::erase_if(env, [&](const std::string& e) { return env_name(e) == name; });
  env.push_back(std::string(name) + "=" + std::string(value));
}

bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Letters, digits and "-", beginning with a letter or digit: an id never reads as an option.
bool valid_session_id(std::string_view id, std::size_t max_size) {
  if (id.empty() || id.size() > max_size || !ascii_alnum(id.front())) return false;
  return std::all_of(id.begin(), id.end(), [](char c) { return ascii_alnum(c) || c == '-'; });
}

Result<TermCommand> claude_command(const std::optional<std::string>& resume, bool login, std::string title) {
  // Checked before the program is looked up, and skipped for a login, which does not use resume.
  // The id becomes an argument of its own, so no shell parses it.
  if (!login && resume && !valid_session_id(*resume, 80)) return fail("세션 id 가 올바르지 않아요");
  auto exe = find_claude_exe();
  if (!exe) {
    if (login) return fail("claude 를 찾지 못했어요 — Claude Code 가 설치돼 있나요?");
    return fail("claude 를 찾지 못했어요 — Claude Code 가 설치돼 있나요?(npm i -g @anthropic-ai/claude-code)");
  }
  std::vector<std::string> args;
  if (login) {
    args = {"/login"};
  } else if (resume) {
    args = {"--resume", *resume};
  }
  return TermCommand{*exe, std::move(args), std::move(title)};
}

Result<TermCommand> codex_command(const std::optional<std::string>& resume, bool login, std::string title) {
  // Here npos means no limit on length; the character rules still apply. Note that codex takes
  // resume as a subcommand, where claude takes an option.
  if (!login && resume && !valid_session_id(*resume, std::string::npos)) return fail("세션 번호가 이상해요");
  auto exe = refreshed_path("codex");
  if (!exe) return fail("codex 를 찾지 못했어요 — 시작 도우미에서 'Codex 설치'를 먼저 눌러 주세요");
  std::vector<std::string> args;
  if (login) {
    args = {"login"};
  } else if (resume) {
    args = {"resume", *resume};
  }
  return TermCommand{*exe, std::move(args), std::move(title)};
}

TermCommand installer_command(std::string_view agent, std::string_view package, std::string title) {
  // With -l the shell reads the user's login profile, so npm is found even if only that profile
  // adds it to PATH.
  return TermCommand{login_shell(), {"-l", "-c", installer_script(agent, package)}, std::move(title)};
}

std::optional<std::string> account_folder(Core& core, const std::optional<std::string>& account) {
  // No account, the default one and an unknown id all end in nullopt, and term_child_env then
  // leaves CLAUDE_CONFIG_DIR as inherited.
  if (!account || account->empty() || *account == kDefaultAccount) return std::nullopt;
  for (const auto& entry : claude_accounts(core)) {
    if (entry.id == *account) return entry.dir;
  }
  return std::nullopt;
}

bool is_folder(const std::string& cwd) {
  std::error_code ec;
  // The error_code form does not throw; an unreadable path simply counts as no folder.
  return !cwd.empty() && fs::is_directory(cwd, ec);
}

}  // namespace

bool is_agent_env_var(std::string_view name) {
  if (name.empty()) return false;
  std::string upper = ascii_upper(name);
  if (upper == "CLAUDECODE" || upper == "CLAUDE_PID") return true;
  // Matching ignores ASCII case. CLAUDE_CONFIG_DIR has none of these prefixes, so a value the user
  // has set reaches the child.
  return upper.starts_with("CLAUDE_CODE_") || upper.starts_with("CLAUDE_AGENT_SDK_") || upper.starts_with("CLAUDE_PREVIEW_");
}

std::vector<std::string> own_environment() {
  std::vector<std::string> env;
  for (char** entry = environ; entry && *entry; ++entry) env.emplace_back(*entry);
  return env;
}

std::vector<std::string> term_child_env(const std::vector<std::string>& own, std::uint32_t id,
                                        const std::optional<std::string>& claude_config_dir) {
  // Judged from the unfiltered list, since the loop below drops these very marks.
  // ANTHROPIC_BASE_URL and MCP_ variables are dropped only when a mark shows the app was started
  // from an agent; otherwise they are kept as the user's own settings.
  const bool under_agent = has_var(own, "CLAUDECODE") || has_var(own, "CLAUDE_CODE_ENTRYPOINT");
  std::vector<std::string> env;
  for (const auto& entry : own) {
    std::string_view name = env_name(entry);
    if (is_agent_env_var(name)) continue;
    if (under_agent && (name == "ANTHROPIC_BASE_URL" || starts_with_upper(name, "MCP_"))) continue;
    env.push_back(entry);
  }
  // Set after the filter so these replace inherited values. With id 3, CLAUDECODE=1, MCP_X=2,
  // TERM=dumb and A=b become A=b, TERM=xterm-256color, COLORTERM=truecolor and HEMLAR_TERM=3.
  if (claude_config_dir) set_var(env, "CLAUDE_CONFIG_DIR", *claude_config_dir);
  set_var(env, "TERM", "xterm-256color");
  set_var(env, "COLORTERM", "truecolor");
  set_var(env, "HEMLAR_TERM", std::to_string(id));
  return env;
}

fs::path login_shell() {
  if (auto shell = platform::env("SHELL")) {
    fs::path path(*shell);
    // A relative or non-executable SHELL is passed over like a missing one.
    if (path.is_absolute() && platform::is_executable_file(path)) return path;
  }
  return "/bin/bash";
}

std::string installer_script(std::string_view agent, std::string_view package) {
  std::string name(agent);
  std::string pkg(package);
  // Both values go into the script as they are, so they must be free of quotes and shell signs;
  // term_command passes constants. Installing under $HOME/.local needs no root rights. The case
  // line puts colons around PATH so that its first and last folders match as well:
  // /usr/bin:/home/u/.local/bin is searched as :/usr/bin:/home/u/.local/bin:.
  return "echo '톨바네: npm 으로 " + name + " 를 설치해요(" + pkg + ")'\n"
         "if ! command -v npm >/dev/null 2>&1; then\n"
         "  echo 'npm 을 찾지 못했어요 — Node.js 를 먼저 설치해 주세요'\n"
         "elif npm install -g --prefix \"$HOME/.local\" " + pkg + "; then\n"
         "  case \":$PATH:\" in *\":$HOME/.local/bin:\"*) ;; *) echo \"PATH 에 이 폴더를 더해 주세요: $HOME/.local/bin\" ;; esac\n"
         "  echo ''\n"
         "  echo '끝났어요. 톨바네의 시작 도우미에서 " + name + " 로그인을 눌러 주세요.'\n"
         "else\n"
         "  echo ''\n"
         "  echo '설치하지 못했어요 — 위의 npm 메시지를 봐 주세요'\n"
         "fi\n";
}

Result<TermCommand> term_command(std::string_view kind, const std::optional<std::string>& resume,
                                 std::string_view cwd) {
  // cwd serves only the title here; the child's folder is set in term_open. resume matters only
  // for the claude and codex kinds.
  const std::string folder = path_label(cwd);
  if (kind == "shell") {
    fs::path shell = login_shell();
    return TermCommand{shell, {"-l"}, fill("{} · {}", shell.filename().string(), folder)};
  }
  if (kind == "claude") return claude_command(resume, false, fill("Claude · {}", folder));
  if (kind == "codex") return codex_command(resume, false, fill("Codex · {}", folder));
  if (kind == "login-claude") return claude_command(std::nullopt, true, "Claude Code 로그인");
  if (kind == "login-codex") return codex_command(std::nullopt, true, "Codex 로그인");
  if (kind == "install-claude") return installer_command("Claude Code", kClaudePackage, "Claude Code 설치");
  if (kind == "install-codex") return installer_command("Codex", kCodexPackage, "Codex 설치");
  return fail("알 수 없는 터미널 종류예요");
}

Result<json> term_open(app::App& app, const TermOpenArgs& args) {
  Terms& terms = terms_state(app);
  std::optional<std::string> account_dir = account_folder(app.core, args.account);
  if (!is_folder(args.cwd)) return fail("폴더를 찾을 수 없어요");
  if (terms.stopped()) return fail("앱이 끝나는 중이라 터미널을 열 수 없어요");
  if (std::size_t live = live_term_count(terms); live >= kMaxLive) {
    return fail(fill("터미널이 이미 {}개 돌고 있어요 — 안 쓰는 것을 닫고 다시 열어 주세요", live));
  }
  // Taken before the start because the child's environment carries it. An opening that fails later
  // uses its id up, so ids can have gaps.
  const std::uint32_t id = terms.take_id();
  auto command = term_command(args.kind, args.resume, args.cwd);
  if (!command) return Error{command.error()};
  const bool claude_kind = args.kind == "claude" || args.kind == "login-claude";
  platform::PtyStart start{
      .program = command->program,
      .args = command->args,
      .argv0 = {},
      .cwd = args.cwd,
      .env = term_child_env(own_environment(), id, claude_kind ? account_dir : std::nullopt),
      .rows = clamp_rows(args.rows),
      .cols = clamp_cols(args.cols),
  };
  auto started = platform::pty_start(start);
  if (auto* error = std::get_if<platform::PtyError>(&started)) {
    if (error->stage == platform::PtyFailure::create) return fail(fill("터미널을 만들지 못했어요: {}", error->text));
    return fail(fill("실행하지 못했어요: {}", error->text));
  }
  auto& child = std::get<platform::PtyChild>(started);
  Term term;
  term.id = id;
  term.kind = args.kind;
  term.title = command->title;
  term.cwd = args.cwd;
  term.started = platform::now_ms();
  // Both activity times begin at the start time, so a terminal nobody has used yet does not look
  // idle since 1970.
  term.lastInput = term.started;
  term.lastOutput->store(term.started);
  // term_find_by_session matches on this, so a terminal opened without resume is not found by
  // session until a sid is set.
  term.sid = args.resume;
  term.pid = child.pid;
  // Built before the move below empties term. It describes the terminal as just started, even if
  // the child has already ended by the time it is returned.
  json info = term_info(term);
  // A refusal means stop() came in between; add has then ended the child itself.
  if (!terms.add(std::move(term), std::move(child), app.handle)) return fail("앱이 끝나는 중이라 터미널을 열 수 없어요");
  emit_term_list(terms, app.handle);
  return info;
}

}  // namespace tv::term
