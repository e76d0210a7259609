#include "chat/registry.h"

#include "core/adventurer.h"
#include "core/events.h"

namespace tv::chat {
namespace {

using Json = nlohmann::ordered_json;

bool live(const Chat& chat) { return !chat.info.exited; }

}  // namespace

Chats& process_chats() {
  static Chats chats;
  return chats;
}

std::optional<std::uint32_t> chat_for_session(Chats& chats, std::string_view session_id) {
  auto map = chats.lock();
  std::optional<std::uint32_t> found;
  for (const auto& [id, chat] : *map) {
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
