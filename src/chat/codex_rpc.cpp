/*
 * Reads the JSON-RPC lines of a Codex app-server and updates the chat from them. codex_rpc_loop
 * feeds chunks to LineSplitter, and take_codex_line sorts each whole line by whether it has a
 * method and an id: notifications change the chat, requests are queued for approval or refused,
 * later replies report errors, and the remaining replies go through CodexStartup to the thread
 * waiting in next. Chat fields are changed only while process_chats() is locked; change events,
 * answers to the child and the closing of approvals follow once the lock is released.
 */
#include "chat/codex_rpc.h"

#include <utility>

#include "chat/codex_chat.h"
#include "chat/registry.h"
#include "core/ids.h"
#include "core/json_fields.h"
#include "core/decisions.h"
#include "platform/platform.h"

namespace tv::chat {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::size_t kReadChunk = 8192;
// Longer lines are skipped whole: no message of the app-server the chat reads comes near it,
// and the reader's memory stays bounded whatever the child writes.
constexpr std::size_t kLongestLine = std::size_t{32} << 20;
constexpr std::size_t kErrorChars = 300;
constexpr std::size_t kCommandChars = 40;
constexpr std::size_t kMostItemFiles = 64;

constexpr std::string_view kLoginNeeded = "Codex 로그인이 필요해요(로그인이 풀렸거나 처음이에요)";
constexpr std::string_view kStoppedOnError = "Codex 가 오류로 멈췄어요";
constexpr std::string_view kUnansweredRequest = "Tollvane 대화창에서는 아직 이 요청에 답할 수 없어요";
constexpr std::string_view kUnansweredNotice =
    "Codex 가 이 대화창이 아직 못 받는 것을 물어 넘겼어요({}) — 앱 안 터미널에서 이어 하면 직접 답할 수 있어요";

// Replaces the first "{}" only and does not scan the inserted value, so braces inside a method
// name stay as they are.
std::string fill_one(std::string_view pattern, std::string_view value) {
  std::string out(pattern);
  auto at = out.find("{}");
  if (at != std::string::npos) out.replace(at, 2, value);
  return out;
}

// Once a key is missing the remaining lookups pass null along, so callers test only the final
// pointer.
const Json* at_path(const Json& value, std::initializer_list<std::string_view> keys) {
  const Json* at = &value;
  for (std::string_view key : keys) at = member(at, key);
  return at;
}

// A null id counts as none, so a message with a method and "id": null is handled as a
// notification.
bool has_id(const Json& message) {
  const Json* id = member(message, "id");
  return id != nullptr && !id->is_null();
}

// Replies with ids above 2 answer the chat's later requests (turns, interrupts).
bool is_later_reply(const Json& id) {
  // Unsigned is tested first because is_number_integer is also true for unsigned values, and a
  // very large one would turn negative as int64. Id 3 is a later reply, 2 is not, and an id that
  // is no number never is.
  if (id.is_number_unsigned()) return id.get<std::uint64_t>() >= 3;
  if (id.is_number_integer()) return id.get<std::int64_t>() >= 3;
  return false;
}

// Gives the activity label for a started item, or none for a type that leaves the shown activity
// alone. A fileChange also has a lasting effect: its paths are stored in the chat under the item's
// id.
std::optional<std::string> item_activity(Chat& chat, const Json& item) {
  std::string type = string_or_empty(item, "type");
  if (type == "reasoning") return "생각하는 중";
  if (type == "webSearch") return "웹 검색";
  if (type == "agentMessage") return "답하는 중";
  if (type == "fileChange") {
    if (const std::string* id = string_member(item, "id")) {
      const Json* changes = member(item, "changes");
      chat.itemFiles[*id] = changes ? change_paths(*changes) : std::vector<std::string>{};
    }
    return "파일 수정";
  }
  if (type == "mcpToolCall") {
    const std::string* tool = string_member(item, "tool");
    return tool ? *tool : std::string("도구");
  }
  if (type == "commandExecution") {
    return "명령 · " + std::string(first_chars(string_or_empty(item, "command"), kCommandChars));
  }
  return std::nullopt;
}

void take_turn_end(Chat& chat, const Json& params) {
  ChatInfo& info = chat.info;
  // Messages still queued keep the chat busy between turns: with queued = 1 it stays busy here,
  // and the next turn/started takes the count to 0.
  info.busy = info.queued > 0;
  info.activity.reset();
  info.turnId.reset();
  const Json* status = at_path(params, {"turn", "status"});
  // The flag is cleared whatever the status is; left set, it would hide the failure of a following
  // turn that nobody interrupted.
  bool was_interrupted = std::exchange(info.interrupted, false);
  if (status != nullptr && status->is_string() && status->get_ref<const std::string&>() == "failed" &&
      !was_interrupted) {
    const Json* error = at_path(params, {"turn", "error"});
    info.error = error != nullptr ? codex_error_text(*error) : std::string(kStoppedOnError);
  }
  // Trimmed only at a turn's end, so the paths of a running turn are not lost: 64 entries stay, 65
  // are all dropped.
  if (chat.itemFiles.size() > kMostItemFiles) chat.itemFiles.clear();
}

// What is left to do after the chat lock is released; apply_notification fills it while the caller
// holds that lock.
struct NotificationOutcome {
  bool emit = false;
  std::string sid;
  std::vector<std::uint64_t> closing;  // approval requests the turn's end leaves unanswered
};

NotificationOutcome apply_notification(Chat& chat, std::string_view method, const Json& params) {
  ChatInfo& info = chat.info;
  NotificationOutcome out;
  out.sid = info.sid;
  // Set for every notification, including methods not handled below, which change nothing else and
  // emit nothing.
  info.lastEvent = platform::now_ms();
  if (method == "turn/started") {
    info.busy = true;
    // A turn may start without a counted message, so the count is kept from going below zero.
    if (info.queued > 0) --info.queued;
    const Json* id = at_path(params, {"turn", "id"});
    info.turnId = id != nullptr && id->is_string() ? std::optional(id->get<std::string>()) : std::nullopt;
    info.activity = "생각하는 중";
    info.error.reset();
    out.emit = true;
  } else if (method == "turn/completed") {
    take_turn_end(chat, params);
    // Taking the ids out while locked leaves askIds empty, so the same requests are not handed
    // over for closing twice.
    out.closing = std::exchange(chat.askIds, {});
    out.emit = true;
  } else if (method == "item/started") {
    const Json* item = member(params, "item");
    if (auto activity = item ? item_activity(chat, *item) : std::nullopt) {
      info.activity = std::move(*activity);
      out.emit = true;
    }
  } else if (method == "item/completed") {
    out.emit = true;
  } else if (method == "error") {
    // An error that will be retried is shown as activity only and leaves info.error alone; a final
    // one replaces the error text.
    if (is_true(params, "willRetry")) {
      info.activity = "다시 연결하는 중";
    } else if (const Json* error = member(params, "error")) {
      info.error = codex_error_text(*error);
    }
    out.emit = true;
  }
  return out;
}

void take_notification(app::App& app, std::uint32_t chat_id, std::string_view method, const Json& params) {
  NotificationOutcome out;
  {
    auto chats = process_chats().lock();
    auto it = chats->find(chat_id);
    if (it == chats->end()) return;
    out = apply_notification(it->second, method, params);
  }
  // Comes before the emit test so that a chat without a session id still has its open approvals
  // closed.
  if (!out.closing.empty()) close_pending_requests(app.core, app.handle, out.closing);
  if (!out.emit || out.sid.empty()) return;
  emit_chat_changed(app.handle, chat_id, out.sid);
  emit_chat_list(process_chats(), app.handle);
}

// A successful reply needs no action, since notifications report the turn's progress. An error
// means the request did not take effect, so the chat stops being busy and shows the reason.
void take_later_reply(app::App& app, std::uint32_t chat_id, const Json& message) {
  const Json* error = member(message, "error");
  if (error == nullptr) return;
  {
    auto chats = process_chats().lock();
    auto it = chats->find(chat_id);
    if (it == chats->end()) return;
    it->second.info.error = codex_error_text(*error);
    it->second.info.busy = false;
  }
  emit_chat_list(process_chats(), app.handle);
}

void refuse_request(app::App& app, std::uint32_t chat_id, const Json& id, const std::string& method) {
  Json reply = Json::object();
  reply["jsonrpc"] = "2.0";
  reply["id"] = id;
  Json error = Json::object();
  // The JSON-RPC code for "method not found".
  error["code"] = -32601;
  error["message"] = kUnansweredRequest;
  reply["error"] = std::move(error);
  // The app-server must not wait for us; a chat already gone cannot be told anything.
  (void)chat_write_line(process_chats(), chat_id, reply.dump());
  {
    auto chats = process_chats().lock();
    auto it = chats->find(chat_id);
    if (it != chats->end()) it->second.info.error = fill_one(kUnansweredNotice, valid_utf8(method));
  }
  emit_chat_list(process_chats(), app.handle);
}

void take_request(app::App& app, std::uint32_t chat_id, const Json& message, const std::string& method) {
  // Relies on take_codex_line having found an id: the const operator[] does not allow a missing
  // key.
  const Json& id = message["id"];
  const Json* params = member(message, "params");
  Json given = params ? *params : Json();
  if (method == kCommandApproval || method == kFileApproval) {
    take_codex_approval(app, chat_id, id, method, given);
    return;
  }
  refuse_request(app, chat_id, id, method);
}

// Splits what was read into lines; a line past the limit is dropped up to its end.
class LineSplitter {
 public:
  // State lasts between calls, so a line may span chunks: "ab" followed by "c\nd" delivers "abc"
  // and keeps "d". A last line without a line feed is never delivered.
  template <class Each>
  void feed(std::string_view bytes, Each&& each) {
    while (!bytes.empty()) {
      std::size_t nl = bytes.find('\n');
      std::string_view part = bytes.substr(0, nl);
      if (!skipping_) {
        // Tested before appending, so the buffer never holds more than the limit.
        if (line_.size() + part.size() > kLongestLine) {
          skipping_ = true;
          line_.clear();
          // clear() alone would keep the large capacity for the rest of the chat.
          line_.shrink_to_fit();
        } else {
          line_.append(part);
        }
      }
      if (nl == std::string_view::npos) return;
      if (!skipping_) {
        if (!line_.empty() && line_.back() == '\r') line_.pop_back();
        // The view points into line_, which is cleared right afterwards; the callback must copy
        // what it wants to keep.
        each(std::string_view(line_));
      }
      line_.clear();
      skipping_ = false;
      bytes.remove_prefix(nl + 1);
    }
  }

 private:
  std::string line_;
  bool skipping_ = false;
};

}  // namespace

void CodexStartup::put(Json message) {
  {
    std::lock_guard lock(mutex_);
    if (left_ || closed_) return;
    queue_.push_back(std::move(message));
  }
  changed_.notify_all();
}

// Answers already queued stay readable: next hands them out first and only then reports the end.
void CodexStartup::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  changed_.notify_all();
}

// Wakes nobody, so it is meant for the thread that calls next, once it has stopped waiting.
// Clearing the queue frees answers that will not be read.
void CodexStartup::leave() {
  std::lock_guard lock(mutex_);
  left_ = true;
  queue_.clear();
}

std::optional<Json> CodexStartup::next(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // The condition also covers an answer that arrived before the wait began, and wake-ups without
  // cause.
  changed_.wait_for(lock, limit, [&] { return !queue_.empty() || closed_; });
  if (queue_.empty()) return std::nullopt;
  Json message = std::move(queue_.front());
  queue_.pop_front();
  return message;
}

// A status of 401, or "401" or "Unauthorized" within the message, gives the login hint. Otherwise
// the message is shown, cut to 300 characters, or a general text when it is empty.
std::string codex_error_text(const Json& error) {
  const Json* status = at_path(error, {"codexErrorInfo", "responseStreamDisconnected", "httpStatusCode"});
  std::string message = string_or_empty(error, "message");
  bool unauthorized = status != nullptr && status->is_number_integer() && status->get<std::int64_t>() == 401;
  if (unauthorized || message.find("401") != std::string::npos || message.find("Unauthorized") != std::string::npos) {
    return std::string(kLoginNeeded);
  }
  if (!message.empty()) return valid_utf8(first_chars(message, kErrorChars));
  return std::string(kStoppedOnError);
}

std::vector<std::string> change_paths(const Json& changes) {
  std::vector<std::string> paths;
  if (!changes.is_array()) return paths;
  for (const Json& change : changes) {
    if (const std::string* path = string_member(change, "path")) paths.push_back(*path);
  }
  return paths;
}

// A method without an id is a notification, a method with an id is a request, and an id alone is a
// reply. Lines that are not JSON objects, and objects with neither, are ignored.
void take_codex_line(app::App& app, std::uint32_t chat_id, CodexStartup& startup, std::string_view line) {
  Json message = Json::parse(line, nullptr, false);
  if (message.is_discarded() || !message.is_object()) return;
  const std::string* method = string_member(message, "method");
  bool with_id = has_id(message);
  if (method != nullptr && !with_id) {
    const Json* params = member(message, "params");
    take_notification(app, chat_id, *method, params ? *params : Json());
  } else if (method != nullptr) {
    take_request(app, chat_id, message, *method);
  } else if (with_id) {
    if (is_later_reply(message["id"])) take_later_reply(app, chat_id, message);
    else startup.put(std::move(message));
  }
}

// The shared pointer keeps the channel alive for this thread even after the opener has dropped its
// own reference.
void codex_rpc_loop(app::App& app, std::uint32_t chat_id, platform::Fd output, std::shared_ptr<CodexStartup> startup) {
  LineSplitter lines;
  std::string buf;
  int stop_fd = process_chat_workers().stop_fd();
  while (platform::read_or_stop(output.get(), stop_fd, buf, kReadChunk) == platform::ReadEnd::data) {
    // Invalid bytes are replaced rather than ending the chat: one bad byte must not leave the
    // app-server writing into a closed pipe.
    lines.feed(buf, [&](std::string_view line) { take_codex_line(app, chat_id, *startup, valid_utf8(line)); });
  }
  output.reset();
  // Wakes an opener still waiting for an answer, so that a child that ended early is noticed
  // before the time limit.
  startup->close();
}

}  // namespace tv::chat
