/*
 * Keeps the chat windows in one locked map and serves lookups, line writes, removal and events on
 * it. Lookups copy what they need and let go of the lock, so the slow work (writing to a child,
 * killing and reaping it, emitting events) runs without it. rpc_request draws a request id under
 * the lock and then sends through chat_write_line, which takes the same lock again and, after
 * releasing it, the chat's own write lock. Code that already holds the map works on its entries
 * directly.
 */
#include "chat/registry.h"

#include <cstring>

#include "core/adventurer.h"
#include "core/events.h"
#include "core/ids.h"
#include "platform/platform.h"
#include "platform/text_format.h"

namespace tv::chat {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::size_t kLongestDirId = 80;
constexpr std::string_view kNoChat = "대화창을 찾지 못했어요";
constexpr std::string_view kInputGone = "이미 끝난 대화창이에요 — 다시 이어 열어 주세요";

bool live(const Chat& chat) { return !chat.info.exited; }

std::atomic<std::uint32_t> g_chat_ids{0};
std::atomic<bool> g_quitting{false};

bool ends_with(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

}  // namespace

Chats& process_chats() {
  static Chats chats;
  return chats;
}

// fetch_add gives the value before the addition, so the + 1 turns the initial 0 into id 1; two
// threads calling at once get different ids.
std::uint32_t take_chat_id() { return g_chat_ids.fetch_add(1) + 1; }

bool chats_quitting() { return g_quitting.load(); }
void set_chats_quitting() { g_quitting.store(true); }

Status chat_write_line(Chats& chats, std::uint32_t id, std::string_view line) {
  std::shared_ptr<platform::Fd> input;
  std::shared_ptr<std::mutex> write_lock;
  {
    auto map = chats.lock();
    auto it = map->find(id);
    if (it == map->end()) return fail(std::string(kNoChat));
    Chat& chat = it->second;
    if (!chat.input || !chat.input->open()) return fail(std::string(kInputGone));
    // Made while the registry lock is held, so two first writers cannot each make a mutex of their
    // own.
    if (!chat.writeLock) chat.writeLock = std::make_shared<std::mutex>();
    // The copy keeps the descriptor usable once the registry lock is free: a reset in
    // mark_chat_exited drops only the map's share, and this write still has its own.
    input = chat.input;
    write_lock = chat.writeLock;
  }
  std::string bytes(line);
  bytes.push_back('\n');
  std::lock_guard writing(*write_lock);
  Status written = platform::write_all(input->get(), bytes);
  if (!written) return fail(fill("보내지 못했어요: {}", written.error()));
  return ok_status();
}

Result<std::uint64_t> rpc_request(Chats& chats, std::uint32_t id, std::string_view method, Json params) {
  std::uint64_t request_id = 0;
  {
    auto map = chats.lock();
    auto it = map->find(id);
    if (it == map->end()) return Error{std::string(kNoChat)};
    // Counted up before the write is tried, so a failed write leaves a gap in the ids instead of
    // an id used twice.
    request_id = ++it->second.nextRequestId;
  }
  Json request = Json::object();
  request["jsonrpc"] = "2.0";
  request["id"] = request_id;
  request["method"] = method;
  request["params"] = std::move(params);
  // The chat may have been removed since the id was drawn; the write then fails with kNoChat and
  // no id is answered.
  Status written = chat_write_line(chats, id, compact_json(request));
  if (!written) return Error{written.error()};
  return request_id;
}

std::optional<std::string> image_mime(std::string_view name) {
  const std::string lower = ascii_lower(name);
  if (ends_with(lower, ".png")) return "image/png";
  if (ends_with(lower, ".jpg") || ends_with(lower, ".jpeg")) return "image/jpeg";
  if (ends_with(lower, ".gif")) return "image/gif";
  if (ends_with(lower, ".webp")) return "image/webp";
  return std::nullopt;
}

std::filesystem::path chat_attachment_dir(const std::filesystem::path& base, std::string_view session_id) {
  std::string kept;
  for (char c : session_id) {
    // The limit counts kept characters, not those read. Dots and slashes are dropped, so the id
    // cannot lead out of base: "../a-1" gives "chat-a-1".
    if (kept.size() == kLongestDirId) break;
    const bool ascii_alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (ascii_alnum || c == '-') kept.push_back(c);
  }
  return base / ("chat-" + kept);
}

void remove_chat(Chats& chats, std::uint32_t id) {
  Chat removed;
  {
    auto list = chats.lock();
    auto it = list->find(id);
    if (it == list->end()) return;
    // Taken out under the lock, ended after it: waiting for the child must not hold up the users
    // of other chats.
    removed = std::move(it->second);
    list->erase(it);
  }
  removed.input.reset();
  if (removed.child) {
    removed.child->kill();
    removed.child->wait();
  }
}

// Takes no lock itself, so the caller holds the registry lock when the chat is in the map.
void mark_chat_exited(Chat& chat) {
  chat.info.exited = static_cast<std::int64_t>(platform::now_ms());
  chat.info.busy = false;
  chat.info.activity.reset();
  chat.input.reset();
}

std::optional<std::uint32_t> chat_for_session(Chats& chats, std::string_view session_id) {
  auto map = chats.lock();
  std::optional<std::uint32_t> found;
  for (const auto& [id, chat] : *map) {
    // The map runs in ascending id order and later matches overwrite earlier ones: with live chats
    // 3 and 7 on one session the answer is 7.
    if (live(chat) && chat.info.sid == session_id) found = id;
  }
  return found;
}

std::optional<ChatInfo> chat_info(Chats& chats, std::uint32_t id) {
  auto map = chats.lock();
  auto it = map->find(id);
  if (it == map->end()) return std::nullopt;
  return it->second.info;
}

std::vector<ChatInfo> chat_infos(Chats& chats) {
  auto map = chats.lock();
  std::vector<ChatInfo> infos;
  infos.reserve(map->size());
  for (const auto& entry : *map) infos.push_back(entry.second.info);
  return infos;
}

// Leaves out turnId, approvalPolicy and interrupted, which stay in memory.
Json chat_info_json(const ChatInfo& info) {
  Json out = Json::object();
  out["id"] = info.id;
  out["agent"] = info.agent;
  out["sid"] = info.sid;
  out["cwd"] = info.cwd;
  out["account"] = info.account;
  out["pid"] = optional_json(info.pid);
  out["started"] = info.started;
  out["exited"] = optional_json(info.exited);
  out["busy"] = info.busy;
  out["queued"] = info.queued;
  out["activity"] = optional_json(info.activity);
  out["error"] = optional_json(info.error);
  out["lastEvent"] = info.lastEvent;
  out["forkedFrom"] = optional_json(info.forkedFrom);
  return out;
}

void emit_chat_list(Chats& chats, const AppHandle& app) {
  if (!app.emit) return;
  Json list = Json::array();
  for (const ChatInfo& info : chat_infos(chats)) list.push_back(chat_info_json(info));
  emit_event(app, kChatListEvent, compact_json(list));
}

void emit_chat_changed(const AppHandle& app, std::uint32_t id, std::string_view session_id) {
  if (!app.emit) return;
  Json payload = Json::object();
  payload["id"] = id;
  payload["sid"] = session_id;
  emit_event(app, kChatChangedEvent, compact_json(payload));
}

}  // namespace tv::chat
