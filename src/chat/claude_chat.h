#pragma once
// The three threads of a Claude Code chat child: its stream-JSON output moves the chat's live
// state, its error stream keeps a short tail, and its end is noticed and recorded.
#include <cstdint>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "chat/registry.h"
#include "core/app_handle.h"
#include "core/locked.h"
#include "platform/child.h"

namespace tv::chat {

inline constexpr std::string_view kThinking = "생각하는 중";
inline constexpr std::string_view kAnswering = "답하는 중";
inline constexpr std::string_view kSending = "보내는 중";
// Exited chats kept in the registry after a Claude Code chat ends.
inline constexpr std::size_t kExitedChatsKept = 8;

// The last 2000 bytes of a child's error stream.
using StderrTail = Locked<std::string>;

// Applies one stream-JSON message to the chat's record; true when the chat counts as changed.
// `lastEvent` is the caller's.
bool apply_claude_message(ChatInfo& info, const nlohmann::ordered_json& message);
// Appends a piece of the error stream and keeps its last 2000 bytes, cut at a character.
void append_stderr_tail(std::string& tail, std::string_view piece);
// The error shown for a child that ended with a non-zero code: the last non-blank line of the
// tail (300 characters at most), else "Claude Code 가 멈췄어요(코드 {})".
std::string claude_exit_error(std::string_view tail, int code);
// Removes the oldest exited chats (by their end, then by id) until at most `keep` are left;
// the caller holds the registry lock. Answers the removed entries, for release after unlocking.
std::vector<Chat> prune_exited_chats(std::map<std::uint32_t, Chat>& chats, std::size_t keep);

void claude_stdout_loop(AppHandle app, std::string sid, std::uint32_t chat_id, platform::Fd output);
void claude_stderr_loop(platform::Fd error, std::shared_ptr<StderrTail> tail);
void claude_exit_watch(AppHandle app, std::string sid, std::uint32_t chat_id,
                       std::shared_ptr<platform::ChildProcess> child, std::shared_ptr<StderrTail> tail);

}  // namespace tv::chat
