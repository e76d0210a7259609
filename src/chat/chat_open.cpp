/*
 * Opens a chat for a session, or answers the one already open. chat_open decides whether to fork,
 * checks the request, then either reuses an open chat or builds the command line and environment
 * and starts the child; Codex takes its own branch after the fork decision. start_claude records
 * the chat in process_chats() before it starts the threads that read the child. register_session
 * then links the chat to its entry in the session list and broadcasts the new state, which happens
 * for a reused chat too.
 */
#include "chat/chat_open.h"

#include <array>

#include "chat/agent_env.h"
#include "chat/chat_workers.h"
#include "chat/claude_chat.h"
#include "chat/codex_chat.h"
#include "core/accounts.h"
#include "core/ids.h"
#include "core/programs.h"
#include "core/sessions.h"
#include "platform/platform.h"
#include "platform/text_format.h"

namespace tv::chat {
namespace {

constexpr std::string_view kNoFolder = "폴더를 찾을 수 없어요";
constexpr std::string_view kBadSession = "세션 id 가 올바르지 않아요";
constexpr std::string_view kNoClaude = "claude 를 찾지 못했어요 — Claude Code 가 설치돼 있나요? 시작 도우미(?)에서 설치할 수 있어요";
constexpr std::string_view kNoOutput = "출력을 열지 못했어요";
constexpr std::size_t kLongestResume = 80;

// Written out as ranges because isalnum depends on the locale and is undefined for negative char
// values.
bool is_ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Step 1: a session of that id runs outside any chat window (an outside terminal).
bool live_elsewhere(Core& core, const std::string& resume) {
  if (resume.empty()) return false;
  auto list = core.sessions.lock();
  for (const Adventurer& s : list->items) {
    // Passed over: other sessions, one that is leaving, and one that already belongs to a chat of
    // this app, which open_chat_of can answer instead.
    if (s.id != resume || s.status == SessionStatus::leaving || s.chat) continue;
    // A Codex session counts as running even without seenLive; any other agent needs that flag.
    if (s.seenLive || s.agent == "codex") return true;
  }
  return false;
}

// Steps 4 to 6, common to both agents.
Status check_common(const ChatOpenArgs& args) {
  if (!platform::is_dir(args.cwd)) return fail(std::string(kNoFolder));
  // An empty id passes, since it stands for a new session; only a given id must have the right
  // form.
  if (!args.resume.empty() && !valid_resume_id(args.resume)) return fail(std::string(kBadSession));
  return ok_status();
}

// Step 6.2: the open chat of the resumed session, when the open does not fork.
std::optional<ChatInfo> open_chat_of(const std::string& resume, bool forks) {
  // A fork needs a child of its own, so an open chat of the same session is not reused for it.
  if (resume.empty() || forks) return std::nullopt;
  auto id = chat_for_session(process_chats(), resume);
  if (!id) return std::nullopt;
  return chat_info(process_chats(), *id);
}

// Links the chat to its session, creating the entry when there is none. The index and the
// reference into the list hold only under the lock, so the changes stay in the inner block; the
// lock is released before the broadcast.
void register_session(app::App& app, const std::string& agent_text, const ChatInfo& info) {
  {
    auto list = app.core.sessions.lock();
    std::size_t at = find_or_create_session(*list, agent_text, info.sid, info.cwd);
    Adventurer& session = list->items[at];
    session.chat = info.id;
    session.updated = platform::now_ms();
    // A chat is attached again, so the session no longer counts as on its way out.
    if (session.status == SessionStatus::leaving) session.status = SessionStatus::idle;
  }
  broadcast_state(app.core, app.handle);
}

// The agent name in the session list: plain "claude" for the default account, and "claude@work"
// for an account with the id "work".
std::string agent_text(const std::string& account) {
  return account == kDefaultAccount ? std::string("claude") : "claude@" + account;
}

// The default account answers nothing, so chat_open adds no CLAUDE_CONFIG_DIR for it.
std::optional<std::string> account_config_dir(app::App& app, const std::string& account) {
  if (account == kDefaultAccount) return std::nullopt;
  for (const ClaudeAccount& a : claude_accounts(app.core)) {
    if (a.id == account) return a.dir;
  }
  return std::nullopt;
}

// The child is of no use: its input is closed, then it is killed and reaped.
void end_unused(platform::PipedChild& child) {
  child.input.reset();
  child.process->kill();
  child.process->wait();
}

struct ClaudeStart {
  std::string sid;
  std::string account;
  std::string forkedFrom;
};

// Steps 12 to 14: the child runs, is recorded and has its threads; or nothing is left.
Result<ChatInfo> start_claude(app::App& app, const ChatOpenArgs& args, const ClaudeStart& how,
                              platform::PipedRequest request) {
  auto spawned = platform::spawn_piped(request);
  if (!spawned) return fail(fill("Claude Code 를 실행하지 못했어요: {}", spawned.error()));
  platform::PipedChild child = std::move(*spawned);
  // Without output the chat could show nothing. This is tested before the chat is recorded, so
  // only the child has to be cleaned up.
  if (!child.output.open()) {
    end_unused(child);
    return fail(std::string(kNoOutput));
  }
  const std::uint64_t now = platform::now_ms();
  Chat chat;
  chat.info.id = take_chat_id();
  chat.info.agent = "claude";
  chat.info.sid = how.sid;
  chat.info.cwd = args.cwd;
  chat.info.account = how.account;
  chat.info.pid = static_cast<std::uint32_t>(child.process->pid());
  chat.info.started = now;
  chat.info.lastEvent = now;
  if (!how.forkedFrom.empty()) chat.info.forkedFrom = how.forkedFrom;
  chat.input = std::make_shared<platform::Fd>(std::move(child.input));
  chat.child = child.process;
  // Copied before the move below, which empties the strings in chat.info; the copy also serves the
  // threads and the answer without taking the lock again.
  const ChatInfo info = chat.info;
  // Recorded before any thread starts, so a child that answers at once already has its record. The
  // lock lasts for this one statement.
  process_chats().lock()->emplace(info.id, std::move(chat));

  // Shared by the stderr loop and the exit watch, so it lives until the last of them lets go.
  auto tail = std::make_shared<StderrTail>();
  // The tasks below move the Fd out of its shared pointer, so each loop takes over its pipe end
  // and each task can run only once.
  auto output = std::make_shared<platform::Fd>(std::move(child.output));
  auto error = std::make_shared<platform::Fd>(std::move(child.error));
  ChatWorkers& workers = process_chat_workers();
  AppHandle handle = app.handle;
  std::shared_ptr<platform::ChildProcess> process = child.process;
  const std::uint32_t id = info.id;
  const std::string sid = info.sid;
  Status threads = workers.spawn([handle, sid, id, output] { claude_stdout_loop(handle, sid, id, std::move(*output)); });
  // A missing error pipe is tolerated, unlike a missing output. Each step runs only if the one
  // before it worked, so the first failure is the one reported.
  if (threads && error->open()) {
    threads = workers.spawn([error, tail] { claude_stderr_loop(std::move(*error), tail); });
  }
  if (threads) {
    threads = workers.spawn([handle, sid, id, process, tail] { claude_exit_watch(handle, sid, id, process, tail); });
  }
  if (!threads) {
    // Taken out of the list again before the failure is answered, so no chat stays listed without
    // its threads.
    remove_chat(process_chats(), id);
    return fail(fill("Claude Code 를 실행하지 못했어요: {}", threads.error()));
  }
  emit_chat_list(process_chats(), app.handle);
  return info;
}

Result<ChatInfo> open_codex(app::App& app, const ChatOpenArgs& args, bool forks) {
  if (Status checked = check_common(args); !checked) return fail(checked.error());
  // Comes after the checks, as in chat_open: even a reused chat needs an existing folder and a
  // well-formed id.
  if (auto open = open_chat_of(args.resume, forks)) {
    register_session(app, "codex", *open);
    return *open;
  }
  CodexOpen how;
  how.cwd = args.cwd;
  how.resume = args.resume;
  how.fork = forks;
  how.version = args.version;
  return codex_chat_open(app, how);
}

}  // namespace

bool valid_resume_id(std::string_view id) {
  if (id.empty() || id.size() > kLongestResume || !is_ascii_alnum(id.front())) return false;
  for (char c : id) {
    if (!is_ascii_alnum(c) && c != '-') return false;
  }
  return true;
}

std::string random_uuid_v4() {
  std::array<unsigned char, 16> bytes{};
  platform::secure_random(bytes.data(), bytes.size());
  // Sets the version and variant bits and keeps the other bits random: byte 6 of 0xAB becomes
  // 0x4B, byte 8 of 0xFF becomes 0xBF.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  std::string hex = hex_lower(bytes);
  // The 32 hex digits are cut into groups of 8, 4, 4, 4 and 12, which makes 36 characters with the
  // hyphens.
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

// A fork names both ids, the one it continues and the new one it gets. A plain resume names only
// the old id, because chat_open uses that as the sid as well; a new session names only its own.
std::vector<std::string> claude_chat_args(const std::string& sid, const std::string& resume, bool fork,
                                          const std::string& attachments) {
  std::vector<std::string> args = {"-p", "--input-format", "stream-json", "--output-format", "stream-json", "--verbose"};
  if (!resume.empty() && fork) {
    args.insert(args.end(), {"--resume", resume, "--fork-session", "--session-id", sid});
  } else if (!resume.empty()) {
    args.insert(args.end(), {"--resume", resume});
  } else {
    args.insert(args.end(), {"--session-id", sid});
  }
  args.insert(args.end(), {"--add-dir", attachments});
  return args;
}

Result<ChatInfo> chat_open(app::App& app, const ChatOpenArgs& args) {
  const bool elsewhere = live_elsewhere(app.core, args.resume);
  // A session in use in a terminal is continued as a copy under a new id, so that two agents do
  // not work on the same session.
  const bool forks = args.fork || elsewhere;
  if (chats_quitting()) return fail("앱을 끝내는 중이에요");
  if (args.agent == "codex") return open_codex(app, args, forks);

  const std::string account = args.account.empty() ? std::string(kDefaultAccount) : args.account;
  std::optional<std::string> config_dir = account_config_dir(app, account);
  if (Status checked = check_common(args); !checked) return fail(checked.error());
  // Comes before the program is looked for, so an open chat can be shown again even when claude is
  // not found.
  if (auto open = open_chat_of(args.resume, forks)) {
    register_session(app, agent_text(account), *open);
    return *open;
  }
  std::optional<std::filesystem::path> program = find_claude_exe();
  if (!program) return fail(std::string(kNoClaude));

  ClaudeStart how;
  how.account = account;
  // With resume "abc" and no fork the sid stays "abc"; a new session and a fork both draw a fresh
  // UUID.
  how.sid = args.resume.empty() || forks ? random_uuid_v4() : args.resume;
  if (!args.resume.empty() && forks) how.forkedFrom = args.resume;
  // Named after the sid, so a fork gets a folder of its own and not that of the session it came
  // from.
  const std::filesystem::path attachments = chat_attachment_dir(app.core.dataDir / "attachments", how.sid);
  (void)platform::make_dirs(attachments);

  platform::PipedRequest request;
  request.program = *program;
  request.args = claude_chat_args(how.sid, args.resume, forks, attachments.string());
  request.cwd = args.cwd;
  strip_agent_env(request);
  if (config_dir) request.env.push_back(platform::EnvChange{"CLAUDE_CONFIG_DIR", *config_dir});

  auto info = start_claude(app, args, how, std::move(request));
  if (!info) return info;
  // Only a started chat is linked; after a failure the session list is left as it was.
  register_session(app, agent_text(account), *info);
  return info;
}

}  // namespace tv::chat
