/*
 * Interrupts one chat, closes one chat, or ends every child when the app quits. Each call finds
 * its chats through process_chats() and holds that lock only while it reads or changes records,
 * never while it signals or waits for a child. Closing goes in steps: the input is closed, then
 * the child is asked to end, then it is killed. At quit, chats_begin_shutdown makes the first two
 * steps for all children and stop_chats the last, followed by the join of the worker threads.
 */
#include "chat/chat_control.h"

#include <utility>
#include <vector>

#include "chat/chat_workers.h"
#include "chat/codex_chat.h"
#include "chat/registry.h"
#include "core/log.h"
#include "platform/platform.h"

namespace tv::chat {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kNotAChat = "대화창에서 연 세션이 아니에요";
constexpr std::string_view kNotOpen = "열려 있는 대화창이 아니에요";
constexpr std::string_view kNoChat = "대화창을 찾지 못했어요";

// Copies the child pointers out under the lock, so callers can signal and wait without holding it.
// The records stay in the list, which lets stop_chats find children that chats_begin_shutdown has
// already asked to end.
std::vector<std::shared_ptr<platform::ChildProcess>> all_children() {
  std::vector<std::shared_ptr<platform::ChildProcess>> children;
  auto chats = process_chats().lock();
  for (auto& [id, chat] : *chats) {
    chat.input.reset();
    if (chat.child) children.push_back(chat.child);
  }
  return children;
}

}  // namespace

std::string claude_interrupt_line(std::uint64_t now_ms) {
  Json request = Json::object();
  request["subtype"] = "interrupt";
  Json line = Json::object();
  line["type"] = "control_request";
  line["request_id"] = "tv-int-" + std::to_string(now_ms);
  line["request"] = std::move(request);
  return compact_json(line);
}

Status chat_interrupt(std::string_view session_id) {
  auto id = chat_for_session(process_chats(), session_id);
  if (!id) return fail(std::string(kNotAChat));
  auto info = chat_info(process_chats(), *id);
  if (info && info->agent == "codex") return codex_interrupt(*id);
  // Marked before the request goes out: a child that answers at once ends its turn before the
  // write returns, and that end must read as interrupted, not failed.
  bool was_interrupted = false;
  {
    auto chats = process_chats().lock();
    auto it = chats->find(*id);
    if (it != chats->end()) {
      // The old flag is kept for the undo below. The new one is the busy flag, so interrupting an
      // idle chat leaves no mark that its next turn would inherit.
      was_interrupted = std::exchange(it->second.info.interrupted, it->second.info.busy);
    }
  }
  Status written = chat_write_line(process_chats(), *id, claude_interrupt_line(platform::now_ms()));
  if (written) return ok_status();
  auto chats = process_chats().lock();
  // Looked up again because the lock was released during the write, and the chat may have been
  // removed since.
  auto it = chats->find(*id);
  if (it != chats->end()) it->second.info.interrupted = was_interrupted;
  return written;
}

Status chat_close(const AppHandle& app, std::string_view session_id) {
  auto id = chat_for_session(process_chats(), session_id);
  if (!id) return fail(std::string(kNotOpen));
  std::shared_ptr<platform::ChildProcess> child;
  {
    auto chats = process_chats().lock();
    auto it = chats->find(*id);
    if (it == chats->end()) return fail(std::string(kNoChat));
    it->second.input.reset();
    child = it->second.child;
  }
  if (child) {
    // The task owns its own reference, so the child object lives on even if the record goes first.
    // Waiting on a worker lets the close return at once instead of after up to 3 + 2 seconds.
    Status armed = process_chat_workers().spawn([child] { chat_kill_after_grace(child); });
    // Without the grace thread the child is not left running: it is ended at once.
    if (!armed) {
      log_failure("chat close", armed.error());
      child->kill();
    }
  }
  emit_chat_list(process_chats(), app);
  return ok_status();
}

void chat_kill_after_grace(std::shared_ptr<platform::ChildProcess> child) {
  ChatWorkers& workers = process_chat_workers();
  workers.pause(kCloseGrace);
  // A true poll means the child has ended, so no signal is sent to it; the same holds after the
  // second pause.
  if (child->poll()) return;
  child->terminate();
  workers.pause(kTerminateGrace);
  if (child->poll()) return;
  child->kill();
  child->wait();
}

ChatCounts chat_counts() {
  ChatCounts counts;
  for (const ChatInfo& info : chat_infos(process_chats())) {
    if (info.exited) continue;
    ++counts.open;
    if (info.busy) ++counts.busy;
  }
  return counts;
}

void chats_begin_shutdown() {
  set_chats_quitting();
  for (const auto& child : all_children()) child->terminate();
}

void stop_chats() {
  for (const auto& child : all_children()) {
    child->kill();
    child->wait();
  }
  process_chat_workers().stop_and_join();
}

}  // namespace tv::chat
