#pragma once
// Interrupting and closing chat windows, and ending every chat child when the app quits.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>

#include "appctx/app.h"
#include "platform/child.h"
#include "platform/result.h"

namespace tv::chat {

// A closed chat's child that is still running this long after its input closed is asked to end,
// and killed when it is still there after the second span.
inline constexpr std::chrono::milliseconds kCloseGrace{3000};
inline constexpr std::chrono::milliseconds kTerminateGrace{2000};

// The control request of an interrupt, with the time in its request id.
std::string claude_interrupt_line(std::uint64_t now_ms);

Status chat_interrupt(std::string_view session_id);
Status chat_close(const AppHandle& app, std::string_view session_id);
// Ends the child of a closed chat when it outlives the grace: asked first, then killed; reaped.
void chat_kill_after_grace(std::shared_ptr<platform::ChildProcess> child);

struct ChatCounts {
  std::uint64_t open = 0;  // chats whose child runs
  std::uint64_t busy = 0;  // of those, the ones at work
};
ChatCounts chat_counts();

// Quitting: sets the quitting flag, closes every chat's input and asks every child to end.
void chats_begin_shutdown();
// The app stops: every child still running is killed and reaped, then every chat thread joined.
void stop_chats();

}  // namespace tv::chat
