#pragma once
// The registry of chat windows: one entry per chat, behind one lock, and the lookups and events
// that the hook endpoint, the chat commands and the chat threads share.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/app_handle.h"
#include "core/locked.h"

namespace tv::chat {

// The public record of one chat window; the serialised fields come first, in JSON key order.
struct ChatInfo {
  std::uint32_t id = 0;
  std::string agent;  // "claude" or "codex"
  std::string sid;    // the Claude Code session id or the Codex thread id
  std::string cwd;
  std::string account;
  std::optional<std::uint32_t> pid;
  std::uint64_t started = 0;          // Unix ms
  std::optional<std::int64_t> exited;  // Unix ms; none while the child runs
  bool busy = false;
  std::uint32_t queued = 0;
  std::optional<std::string> activity;
  std::optional<std::string> error;
  std::uint64_t lastEvent = 0;  // Unix ms
  std::optional<std::string> forkedFrom;
  // Kept in memory only.
  std::optional<std::string> turnId;
  std::optional<nlohmann::ordered_json> approvalPolicy;
  std::uint64_t rpcSeq = 0;
  bool interrupted = false;
};

// One chat window. The child's input pipe and process handle join the record with the chat
// children.
struct Chat {
  ChatInfo info;
};

using Chats = Locked<std::map<std::uint32_t, Chat>>;

// The application's one registry.
Chats& process_chats();

// The live chat window of a session (the highest chat id when there are several); exited
// windows never count.
std::optional<std::uint32_t> chat_for_session(Chats& chats, std::string_view session_id);
std::optional<ChatInfo> chat_info(Chats& chats, std::uint32_t id);
// Ascending by chat id.
std::vector<ChatInfo> chat_infos(Chats& chats);

nlohmann::ordered_json chat_info_json(const ChatInfo& info);

// chat://list with every record; takes the registry lock itself, so call it without holding it.
void emit_chat_list(Chats& chats, const AppHandle& app);
// chat://changed {"id","sid"}: that session's conversation or state moved.
void emit_chat_changed(const AppHandle& app, std::uint32_t id, std::string_view session_id);

}  // namespace tv::chat
