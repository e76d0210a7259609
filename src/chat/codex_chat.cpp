/*
 * Runs a Codex app-server child and talks JSON-RPC with it. Opening a chat registers the child,
 * starts the reader, performs the handshake through a shared CodexStartup and then starts the exit
 * watch. Turns and interrupts mark the chat record before their request is written and put it back
 * if the write fails. Approval requests go to the installed desk, and the decision returns to the
 * child from a worker thread. The chat registry is what these paths share; each finds its chat by
 * id under the registry lock.
 */
#include "chat/codex_chat.h"

#include <memory>
#include <mutex>
#include <utility>

#include "chat/chat_workers.h"
#include "chat/codex_rpc.h"
#include "core/decisions.h"
#include "core/json_fields.h"
#include "core/log.h"
#include "core/programs.h"
#include "core/sessions.h"
#include "platform/child.h"
#include "platform/platform.h"
#include "platform/text_format.h"

namespace tv::chat {
namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

constexpr std::string_view kNoProgram = "codex 를 찾지 못했어요 — 시작 도우미(?)에서 'Codex 설치'를 먼저 눌러 주세요";
constexpr std::string_view kNotStarted = "Codex 를 실행하지 못했어요: {}";
constexpr std::string_view kNoOutput = "출력을 열지 못했어요";
constexpr std::string_view kNoInitReply = "Codex 가 답하지 않아요(20초) — codex 가 최신인지 확인해 주세요";
constexpr std::string_view kInitRefused = "Codex 가 시작을 거절했어요: {}";
constexpr std::string_view kNoThreadReply = "Codex 스레드를 여는 데 30초가 넘었어요";
constexpr std::string_view kNoThread = "Codex 스레드를 열지 못했어요: {}";
constexpr std::string_view kUnknownReply = "알 수 없는 답";
constexpr std::string_view kChatGone = "대화창이 사라졌어요";
constexpr std::string_view kNothingRunning = "지금 하던 일이 없어요";
constexpr std::string_view kNoFile = "(파일)";
constexpr auto kExitPoll = 400ms;

// ---- the approval desk ----

struct DeskSlot {
  std::mutex mutex;
  CodexApprovalDesk desk;
};

DeskSlot& desk_slot() {
  static DeskSlot slot;
  return slot;
}

// Hands out a copy, so the desk's callbacks run without the slot's mutex and a desk replaced
// meanwhile does not disturb a request already being handled.
CodexApprovalDesk current_desk() {
  DeskSlot& slot = desk_slot();
  std::lock_guard lock(slot.mutex);
  return slot.desk;
}

Json decision_line(const Json& rpc_id, std::string_view decision) {
  Json line = Json::object();
  line["jsonrpc"] = "2.0";
  // The id goes back as the JSON value it came in, number or string, because the child matches the
  // answer to its request by it.
  line["id"] = rpc_id;
  Json result = Json::object();
  result["decision"] = decision;
  line["result"] = std::move(result);
  return line;
}

// The answer is written off the deciding thread: a child that stops reading must not hold a
// decision of the window, the phone or the team.
void send_decision(std::uint32_t chat_id, const Json& rpc_id, std::string_view decision) {
  std::string line = decision_line(rpc_id, decision).dump();
  Status started = process_chat_workers().spawn(
      [chat_id, line] { (void)chat_write_line(process_chats(), chat_id, line); });
  // Once the workers are stopping, no thread is started and the answer is not written; the refusal
  // is only logged.
  log_if_failed("codex approval answer", started);
}

// What the approval was about, read from the chat as it is now.
struct ApprovalContext {
  std::string sid;
  std::string cwd;
  std::vector<std::string> paths;
};

ApprovalContext approval_context(std::uint32_t chat_id, const std::string* item_id) {
  ApprovalContext context;
  auto chats = process_chats().lock();
  auto it = chats->find(chat_id);
  // A chat that is gone gives an empty context; the payload is still built from what the request
  // itself carries.
  if (it == chats->end()) return context;
  context.sid = it->second.info.sid;
  context.cwd = it->second.info.cwd;
  if (item_id != nullptr) {
    auto files = it->second.itemFiles.find(*item_id);
    if (files != it->second.itemFiles.end()) context.paths = files->second;
  }
  return context;
}

// Shapes a Codex request as a PermissionRequest hook payload. A command becomes a Bash call, and
// any other method an Edit call on the files recorded for its item. The thread id and folder named
// in the request win over those of the chat.
Json approval_payload(std::uint32_t chat_id, std::string_view method, const Json& params) {
  bool command = method == kCommandApproval;
  ApprovalContext context = approval_context(chat_id, command ? nullptr : string_member(params, "itemId"));
  const std::string* thread = string_member(params, "threadId");
  const std::string* cwd = string_member(params, "cwd");
  Json input = Json::object();
  if (command) {
    input["command"] = string_or_empty(params, "command");
    input["description"] = string_or_empty(params, "reason");
  } else {
    // Only the first path fits file_path, so the whole list goes along in paths; a placeholder
    // stands in when the item has no recorded files.
    input["file_path"] = context.paths.empty() ? std::string(kNoFile) : context.paths.front();
    input["paths"] = context.paths;
    input["description"] = string_or_empty(params, "reason");
  }
  Json payload = Json::object();
  payload["hook_event_name"] = "PermissionRequest";
  payload["session_id"] = thread ? *thread : context.sid;
  payload["cwd"] = cwd ? *cwd : context.cwd;
  payload["tool_name"] = command ? "Bash" : "Edit";
  payload["tool_input"] = std::move(input);
  payload["permission_suggestions"] = Json::array();
  return payload;
}

// False when the chat has ended meanwhile: its exit watch has already closed what it held.
bool keep_ask(std::uint32_t chat_id, std::uint64_t req_id) {
  auto chats = process_chats().lock();
  auto it = chats->find(chat_id);
  // The exited check and the push share one lock. Either the exit watch finds this id when it
  // takes askIds, or the chat is already marked exited and the caller closes the request itself.
  if (it == chats->end() || it->second.info.exited) return false;
  it->second.askIds.push_back(req_id);
  return true;
}

void answer_when_decided(std::uint32_t chat_id, const Json& rpc_id, OneShotReceiver<WaiterReply> receiver) {
  // The receiver moves to shared ownership because the callback captures it and must find it alive
  // after this function has returned.
  auto shared = std::make_shared<OneShotReceiver<WaiterReply>>(std::move(receiver));
  // Runs once, on the thread that decides or closes the request.
  shared->on_ready([shared, chat_id, rpc_id] {
    // The wait is zero because the callback runs when the outcome is already there. A request
    // closed without a reply has no value, which becomes a decline.
    OneShotResult<WaiterReply> got = shared->wait_for(0ms);
    send_decision(chat_id, rpc_id, codex_decision(got.value));
  });
}

// ---- the start ----

struct Started {
  std::uint32_t id = 0;
  std::shared_ptr<platform::ChildProcess> child;
  std::shared_ptr<platform::Fd> output;
};

// For a child that never reached the registry, so nothing else would end it. The wait after the
// kill collects its exit status and leaves no zombie process.
void end_unused(platform::PipedChild& child) {
  child.input.reset();
  child.process->kill();
  child.process->wait();
}

Result<Started> start_child(const CodexOpen& open) {
  std::optional<std::filesystem::path> program = refreshed_path("codex");
  if (!program) return fail(std::string(kNoProgram));
  platform::PipedRequest request;
  request.program = *program;
  request.args = {"app-server"};
  request.cwd = open.cwd;
  // Nothing here reads the error stream, and a pipe nobody drains would fill up and block the
  // child.
  request.pipe_stderr = false;
  strip_agent_env(request);
  auto spawned = platform::spawn_piped(request);
  if (!spawned) return fail(fill(kNotStarted, spawned.error()));
  platform::PipedChild child = std::move(*spawned);
  // Checked before the chat is registered, so this failure has only the child to clean up and no
  // registry entry to remove.
  if (!child.output.open()) {
    end_unused(child);
    return fail(std::string(kNoOutput));
  }
  std::uint64_t now = platform::now_ms();
  Chat chat;
  chat.info.id = take_chat_id();
  chat.info.agent = "codex";
  chat.info.cwd = open.cwd;
  chat.info.account = std::string(kDefaultAccount);
  chat.info.pid = static_cast<std::uint32_t>(child.process->pid());
  chat.info.started = now;
  chat.info.lastEvent = now;
  chat.input = std::make_shared<platform::Fd>(std::move(child.input));
  chat.child = child.process;
  Started started{chat.info.id, child.process, std::make_shared<platform::Fd>(std::move(child.output))};
  // The entry must exist before the reader starts and the first request is sent, since both find
  // the chat by this id. Its sid stays unset until the handshake has given a thread id.
  process_chats().lock()->emplace(started.id, std::move(chat));
  return started;
}

struct Handshake {
  std::string threadId;
  // Kept as the JSON the server sent, whatever its shape, so that later turns can send it back
  // unchanged.
  std::optional<Json> approvalPolicy;
};

Json initialize_params(const CodexOpen& open) {
  Json info = Json::object();
  info["name"] = "tollvane";
  info["title"] = "Tollvane";
  info["version"] = open.version;
  Json params = Json::object();
  params["clientInfo"] = std::move(info);
  return params;
}

Json initialized_line() {
  Json line = Json::object();
  line["jsonrpc"] = "2.0";
  line["method"] = "initialized";
  line["params"] = Json::object();
  return line;
}

std::string_view thread_method(const CodexOpen& open) {
  // Without a thread to resume, the fork flag has no effect.
  if (open.resume.empty()) return "thread/start";
  return open.fork ? "thread/fork" : "thread/resume";
}

Json thread_params(const CodexOpen& open) {
  Json params = Json::object();
  if (!open.resume.empty()) params["threadId"] = open.resume;
  params["cwd"] = open.cwd;
  return params;
}

const std::string* error_message(const Json& reply) {
  const Json* error = member(reply, "error");
  return error ? string_member(*error, "message") : nullptr;
}

// Sends initialize, waits, confirms with the initialized notification, then asks for the thread
// and waits again. Only one request is open at a time, so the next reply is taken as the answer to
// the one just sent. Each wait has its own limit, and no reply within it fails the start.
Result<Handshake> handshake(std::uint32_t id, CodexStartup& startup, const CodexOpen& open,
                            const CodexLimits& limits) {
  Chats& chats = process_chats();
  if (auto sent = rpc_request(chats, id, "initialize", initialize_params(open)); !sent) return fail(sent.error());
  std::optional<Json> init = startup.next(limits.initialize);
  if (!init) return fail(std::string(kNoInitReply));
  if (member(*init, "error") != nullptr) {
    const std::string* reason = error_message(*init);
    return fail(fill(kInitRefused, reason ? std::string_view(*reason) : std::string_view()));
  }
  // Written as a plain line rather than through rpc_request: a notification has no id and gets no
  // reply to wait for.
  if (auto sent = chat_write_line(chats, id, initialized_line().dump()); !sent) return fail(sent.error());
  if (auto sent = rpc_request(chats, id, thread_method(open), thread_params(open)); !sent) return fail(sent.error());
  std::optional<Json> reply = startup.next(limits.thread);
  if (!reply) return fail(std::string(kNoThreadReply));
  // A missing result, thread or id ends as a null pointer, so an error reply and a malformed one
  // both reach the branch below. The server's own message is shown if it sent one.
  const Json* result = member(*reply, "result");
  const Json* thread = member(member(result, "thread"), "id");
  if (thread == nullptr || !thread->is_string()) {
    const std::string* reason = error_message(*reply);
    return fail(fill(kNoThread, reason ? std::string_view(*reason) : kUnknownReply));
  }
  Handshake done{thread->get<std::string>(), std::nullopt};
  if (const Json* policy = member(result, "approvalPolicy")) done.approvalPolicy = *policy;
  return done;
}

Result<ChatInfo> complete(std::uint32_t id, const CodexOpen& open, const Handshake& done) {
  auto chats = process_chats().lock();
  auto it = chats->find(id);
  // The lock was free during the handshake, which can take many seconds, so the chat may have been
  // removed since it was registered.
  if (it == chats->end()) return fail(std::string(kChatGone));
  ChatInfo& info = it->second.info;
  info.sid = done.threadId;
  info.approvalPolicy = done.approvalPolicy;
  if (!open.resume.empty() && open.fork) info.forkedFrom = open.resume;
  return info;
}

void register_session(app::App& app, const ChatInfo& info) {
  {
    auto list = app.core.sessions.lock();
    std::size_t at = find_or_create_session(*list, "codex", info.sid, info.cwd);
    Adventurer& session = list->items[at];
    session.chat = info.id;
    session.updated = platform::now_ms();
    // A session that was leaving is in use again through this chat; other states are left alone.
    if (session.status == SessionStatus::leaving) session.status = SessionStatus::idle;
  }
  // Sent after the session list is unlocked, so the broadcast can take that lock itself.
  broadcast_state(app.core, app.handle);
}

// Marks the chat as working on a sent message; answers the record as it was.
std::optional<ChatInfo> mark_sending(std::uint32_t chat_id) {
  auto chats = process_chats().lock();
  auto it = chats->find(chat_id);
  if (it == chats->end()) return std::nullopt;
  ChatInfo& info = it->second.info;
  ChatInfo before = info;
  // An idle chat becomes busy with one queued message. A chat already busy keeps its activity and
  // count, and only its error and lastEvent change.
  if (!info.busy) {
    info.busy = true;
    info.queued = 1;
    info.activity = "보내는 중";
  }
  info.error.reset();
  info.lastEvent = platform::now_ms();
  return before;
}

// A message that could not be written leaves the chat as it was, unless the reader moved it on.
void restore_sending(std::uint32_t chat_id, const ChatInfo& before) {
  auto chats = process_chats().lock();
  auto it = chats->find(chat_id);
  if (it == chats->end()) return;
  ChatInfo& info = it->second.info;
  // The sending text doubles as a marker: if it has been replaced, the record has newer state that
  // the saved copy must not overwrite.
  if (info.activity != "보내는 중") return;
  info.busy = before.busy;
  info.queued = before.queued;
  info.activity = before.activity;
  info.error = before.error;
  info.lastEvent = before.lastEvent;
}

}  // namespace

void set_codex_approval_desk(CodexApprovalDesk desk) {
  DeskSlot& slot = desk_slot();
  std::lock_guard lock(slot.mutex);
  slot.desk = std::move(desk);
}

// Only three words give consent: "allow" and "answer" accept once, "always" accepts for the
// session. A missing reply, a reply without a decision and any unknown word all decline, so
// nothing goes ahead without a clear yes.
std::string_view codex_decision(const std::optional<WaiterReply>& reply) {
  const std::string* word = reply ? string_member(*reply, "decision") : nullptr;
  if (word == nullptr) return "decline";
  if (*word == "allow" || *word == "answer") return "accept";
  if (*word == "always") return "acceptForSession";
  return "decline";
}

void take_codex_approval(app::App& app, std::uint32_t chat_id, const Json& rpc_id, std::string_view method,
                         const Json& params) {
  Json payload = approval_payload(chat_id, method, params);
  CodexApprovalDesk desk = current_desk();
  // The child is waiting for an answer to its request, so without a desk it gets a decline at once
  // instead of hanging.
  if (!desk.enter) {
    log_failure("codex approval", "no approval queue to take the request");
    send_decision(chat_id, rpc_id, "decline");
    return;
  }
  ApprovalTicket ticket = desk.enter(app, payload);
  bool kept = keep_ask(chat_id, ticket.reqId);
  // Attached before the close below, so that a request closed because its chat has ended still
  // reaches the callback.
  answer_when_decided(chat_id, rpc_id, std::move(ticket.receiver));
  if (!kept) {
    close_pending_requests(app.core, app.handle, {ticket.reqId});
    return;
  }
  broadcast_state(app.core, app.handle);
  if (desk.notify) desk.notify(app, ticket);
}

void abort_chat_start(std::uint32_t chat_id) { remove_chat(process_chats(), chat_id); }

Result<ChatInfo> codex_chat_open(app::App& app, const CodexOpen& open, CodexLimits limits) {
  auto started = start_child(open);
  if (!started) return fail(started.error());
  std::uint32_t id = started->id;
  auto startup = std::make_shared<CodexStartup>();
  std::shared_ptr<platform::Fd> output = started->output;
  // The reader must run before the handshake, which takes its replies from startup. It holds app
  // by reference, as the exit watch does, so app has to outlive the chat workers.
  Status reading = process_chat_workers().spawn(
      [&app, id, output, startup] { codex_rpc_loop(app, id, std::move(*output), startup); });
  if (!reading) {
    abort_chat_start(id);
    return fail(reading.error());
  }
  auto done = handshake(id, *startup, open, limits);
  if (!done) {
    startup->leave();
    abort_chat_start(id);
    return fail(done.error());
  }
  // The thread id is written to the record before this thread leaves the startup, so the sid is in
  // place when the opening phase ends.
  auto info = complete(id, open, *done);
  startup->leave();
  if (!info) return info;
  std::shared_ptr<platform::ChildProcess> child = started->child;
  std::string sid = info->sid;
  // Started only now because the watch reports the exit under the thread id. A child that ended in
  // the meantime is noticed at its first poll.
  Status watching = process_chat_workers().spawn([&app, id, child, sid] { codex_exit_watch(app, id, child, sid); });
  if (!watching) {
    abort_chat_start(id);
    return fail(watching.error());
  }
  emit_chat_list(process_chats(), app.handle);
  register_session(app, *info);
  return info;
}

Status codex_send_turn(const AppHandle& app, std::uint32_t chat_id, std::string_view thread_id,
                       const CodexInput& input, bool from_team) {
  Json items = Json::array();
  for (const std::string& path : input.imagePaths) {
    Json image = Json::object();
    image["type"] = "localImage";
    image["path"] = path;
    items.push_back(std::move(image));
  }
  // Images come first and the text last; an empty text adds no item, so a message of images alone
  // is sent as just those.
  if (!input.text.empty()) {
    Json text = Json::object();
    text["type"] = "text";
    text["text"] = input.text;
    text["text_elements"] = Json::array();
    items.push_back(std::move(text));
  }
  Json params = Json::object();
  params["threadId"] = thread_id;
  params["input"] = std::move(items);
  // A turn from the team gets the "untrusted" policy whatever the thread uses. Other turns name
  // the policy the thread was opened with, so the one from a team turn does not carry over to
  // them. If the server reported none, the field is left out.
  if (from_team) {
    params["approvalPolicy"] = "untrusted";
  } else if (auto info = chat_info(process_chats(), chat_id); info && info->approvalPolicy) {
    params["approvalPolicy"] = *info->approvalPolicy;
  }
  // The chat shows the turn before the request goes out: the app-server may begin it before
  // the write returns, and a later mark would then outlive the turn's end.
  std::optional<ChatInfo> before = mark_sending(chat_id);
  emit_chat_list(process_chats(), app);
  auto sent = rpc_request(process_chats(), chat_id, "turn/start", std::move(params));
  if (!sent) {
    // There is nothing to restore when the chat was already gone at marking time.
    if (before) restore_sending(chat_id, *before);
    emit_chat_list(process_chats(), app);
    return fail(sent.error());
  }
  return ok_status();
}

Status codex_interrupt(std::uint32_t chat_id) {
  std::string sid;
  std::optional<std::string> turn;
  bool was_interrupted = false;
  {
    // Marked before the request goes out: the turn's end may come back before the write returns.
    auto chats = process_chats().lock();
    auto it = chats->find(chat_id);
    if (it != chats->end() && it->second.info.turnId) {
      sid = it->second.info.sid;
      turn = it->second.info.turnId;
      // The old value is kept so that a failed request can put it back, for instance when an
      // earlier interrupt of the same turn had already set it.
      was_interrupted = std::exchange(it->second.info.interrupted, true);
    }
  }
  if (!turn) return fail(std::string(kNothingRunning));
  Json params = Json::object();
  params["threadId"] = sid;
  params["turnId"] = *turn;
  auto sent = rpc_request(process_chats(), chat_id, "turn/interrupt", std::move(params));
  if (sent) return ok_status();
  auto chats = process_chats().lock();
  auto it = chats->find(chat_id);
  // The flag is put back only while the same turn is current; after a turn change it no longer
  // belongs to this request.
  if (it != chats->end() && it->second.info.turnId == turn) it->second.info.interrupted = was_interrupted;
  return fail(sent.error());
}

void codex_exit_watch(app::App& app, std::uint32_t chat_id, std::shared_ptr<platform::ChildProcess> child,
                      std::string thread_id) {
  ChatWorkers& workers = process_chat_workers();
  while (!child->poll()) {
    // Stopping the app ends the watch without marking the chat or closing its approvals.
    if (workers.pause(kExitPoll)) return;
  }
  std::vector<std::uint64_t> asks;
  {
    auto chats = process_chats().lock();
    auto it = chats->find(chat_id);
    if (it != chats->end()) {
      mark_chat_exited(it->second);
      // The ids are taken out under the lock and closed after it is released, because closing a
      // request runs its answer callback on this thread. Emptying the list also means no later
      // pass can close them again.
      asks = std::exchange(it->second.askIds, {});
    }
  }
  close_pending_requests(app.core, app.handle, asks);
  emit_chat_changed(app.handle, chat_id, thread_id);
  emit_chat_list(process_chats(), app.handle);
}

}  // namespace tv::chat
