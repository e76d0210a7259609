#pragma once
// The registry of chat windows: one entry per chat, behind one lock, and the lookups and events
// that the hook endpoint, the chat commands and the chat threads share.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/app_handle.h"
#include "chat/agent_env.h"  // what every chat child starts with
#include "chat/chat_workers.h"
#include "core/locked.h"
#include "platform/child.h"
#include "platform/result.h"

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
  bool interrupted = false;
};

// One chat window: its public record, the Codex bookkeeping and the child's handles.
struct Chat {
  ChatInfo info;
  // Codex: ids of this chat's approval requests still waiting in the approval queue.
  std::vector<std::uint64_t> askIds;
  // Codex: for a file-change item id, the paths that the item changes.
  std::map<std::string, std::vector<std::string>> itemFiles;
  // Codex: the last JSON-RPC request id used; the first request takes 1.
  std::uint64_t nextRequestId = 0;
  // The child's standard input; reset (closing it) when the chat is closed or the child ends.
  // Only the registry holds it, and only under the registry lock.
  std::shared_ptr<platform::Fd> input;
  // Held for each write to `input`, so that lines never interleave while the registry lock is
  // free for the readers; made on the first write.
  std::shared_ptr<std::mutex> writeLock;
  // The child, shared with the exit watch and the delayed kill of a closed chat.
  std::shared_ptr<platform::ChildProcess> child;
};

using Chats = Locked<std::map<std::uint32_t, Chat>>;

// The application's one registry.
Chats& process_chats();

// The next chat id of this run: 1 first, never reused.
std::uint32_t take_chat_id();

// Set once when the app quits; never cleared.
bool chats_quitting();
void set_chats_quitting();

// The live chat window of a session (the highest chat id when there are several); exited
// windows never count.
// Takes a chat out of the registry and ends its child (killed and reaped): for a chat whose
// start failed half-way, so that no agent is left behind.
void remove_chat(Chats& chats, std::uint32_t id);
// The chat's child has ended: exited now, not busy, no activity, its input closed.
void mark_chat_exited(Chat& chat);

std::optional<std::uint32_t> chat_for_session(Chats& chats, std::string_view session_id);
std::optional<ChatInfo> chat_info(Chats& chats, std::uint32_t id);
// Ascending by chat id.
std::vector<ChatInfo> chat_infos(Chats& chats);

nlohmann::ordered_json chat_info_json(const ChatInfo& info);

// Writes the text and one line feed to the chat's standard input, under the chat's own write
// lock: lines of different threads never interleave, and a child that stops reading holds up
// only the writers of its own chat.
Status chat_write_line(Chats& chats, std::uint32_t id, std::string_view line);
// Writes one JSON-RPC 2.0 request {jsonrpc, id, method, params} with the chat's next request id
// and answers that id.
Result<std::uint64_t> rpc_request(Chats& chats, std::uint32_t id, std::string_view method,
                                  nlohmann::ordered_json params);

// "image/png", "image/jpeg", "image/gif" or "image/webp" by the name's extension, any case.
std::optional<std::string> image_mime(std::string_view name);
// base / "chat-" + the session id's ASCII letters, digits and '-' (at most 80 of them).
std::filesystem::path chat_attachment_dir(const std::filesystem::path& base, std::string_view session_id);

// chat://list with every record; takes the registry lock itself, so call it without holding it.
void emit_chat_list(Chats& chats, const AppHandle& app);
// chat://changed {"id","sid"}: that session's conversation or state moved.
void emit_chat_changed(const AppHandle& app, std::uint32_t id, std::string_view session_id);

}  // namespace tv::chat
