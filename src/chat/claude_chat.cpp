/*
 * Moves the registry record of a Claude Code chat from worker-thread loops. The stdout loop parses
 * each line, applies it under the registry lock and emits events once that lock is released. The
 * stderr loop only fills a shared tail, from which the exit watch takes an error when the child
 * ends with a non-zero code. The loops hold a chat id and look the record up again each time, so a
 * chat removed meanwhile is not touched.
 */
#include "chat/claude_chat.h"

#include <algorithm>
#include <chrono>

#include "chat/chat_lines.h"
#include "chat/chat_workers.h"
#include "core/ids.h"
#include "core/json_fields.h"
#include "platform/platform.h"
#include "platform/text_format.h"

namespace tv::chat {
namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

constexpr std::size_t kTailBytes = 2000;
constexpr std::size_t kLongestError = 300;
constexpr std::size_t kStderrPiece = 4096;
constexpr auto kExitPoll = 400ms;

bool is_utf8_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The last tool_use block wins, so a text block followed by a Bash call gives "Bash". If that last
// call has no name, the search stops and the second pass picks between answering and thinking.
std::string activity_of(const Json& message) {
  const Json* content = member(member(message, "message"), "content");
  if (content == nullptr || !content->is_array()) return std::string(kThinking);
  for (auto it = content->rbegin(); it != content->rend(); ++it) {
    if (string_or_empty(*it, "type") == "tool_use") {
      if (const std::string* name = string_member(*it, "name")) return *name;
      break;
    }
  }
  for (const Json& block : *content) {
    if (string_or_empty(block, "type") == "text") return std::string(kAnswering);
  }
  return std::string(kThinking);
}

void apply_result(ChatInfo& info, const Json& message, const std::string& subtype) {
  // Messages still queued keep the chat busy, since another turn follows this one.
  info.busy = info.queued > 0;
  info.activity.reset();
  bool failed = false;
  if (is_true(message, "is_error")) {
    failed = !info.interrupted;
  } else if (!subtype.empty() && subtype != "success") {
    failed = !info.interrupted;
  }
  // The flag is used up by this result, however it ended, so it cannot hide the failure of a later
  // turn.
  info.interrupted = false;
  if (!failed) return;
  const std::string* result = string_member(message, "result");
  std::string why = result && !result->empty() ? *result : subtype;
  // Only a subtype standing in for the missing text is reworded: "error_max_turns" is shown as
  // "error max turns".
  if (!(result && !result->empty())) std::replace(why.begin(), why.end(), '_', ' ');
  info.error = std::string(first_chars(why, kLongestError));
}

std::string last_non_blank_line(std::string_view text) {
  text = trim_white_space(text);
  while (!text.empty()) {
    std::size_t feed = text.rfind('\n');
    std::string_view line = feed == std::string_view::npos ? text : text.substr(feed + 1);
    if (!trim_white_space(line).empty()) {
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      return std::string(line);
    }
    if (feed == std::string_view::npos) break;
    text = text.substr(0, feed);
  }
  return std::string();
}

// Under the registry lock: the chat's record moves with one output line.
bool take_line(std::uint32_t chat_id, std::string_view line) {
  Json message = Json::parse(line, nullptr, false);
  if (message.is_discarded()) return false;
  auto chats = process_chats().lock();
  auto it = chats->find(chat_id);
  if (it == chats->end()) return false;
  it->second.info.lastEvent = platform::now_ms();
  return apply_claude_message(it->second.info, message);
}

}  // namespace

bool apply_claude_message(ChatInfo& info, const Json& message) {
  const std::string type = string_or_empty(message, "type");
  const std::string subtype = string_or_empty(message, "subtype");
  if (type == "user") return true;
  if (type == "assistant") {
    info.activity = activity_of(message);
    return true;
  }
  if (type == "system") {
    if (subtype != "init") return false;
    info.busy = true;
    info.interrupted = false;
    // An init line begins one queued message, so the count drops by one; the guard keeps it from
    // passing below zero.
    if (info.queued > 0) --info.queued;
    info.activity = std::string(kThinking);
    info.error.reset();
    return true;
  }
  if (type == "result") {
    apply_result(info, message, subtype);
    return true;
  }
  return false;
}

void append_stderr_tail(std::string& tail, std::string_view piece) {
  tail += valid_utf8(piece);
  if (tail.size() <= kTailBytes) return;
  // With 2005 bytes the cut starts at 5; if bytes 5 and 6 continue a character, it moves to 7 and
  // 1998 bytes stay.
  std::size_t cut = tail.size() - kTailBytes;
  while (cut < tail.size() && is_utf8_continuation(tail[cut])) ++cut;
  tail.erase(0, cut);
}

std::string claude_exit_error(std::string_view tail, int code) {
  std::string line = last_non_blank_line(tail);
  if (line.empty()) return fill("Claude Code 가 멈췄어요(코드 {})", code);
  return std::string(first_chars(line, kLongestError));
}

std::vector<Chat> prune_exited_chats(std::map<std::uint32_t, Chat>& chats, std::size_t keep) {
  std::vector<std::pair<std::int64_t, std::uint32_t>> ended;
  for (const auto& [id, chat] : chats) {
    if (chat.info.exited) ended.emplace_back(*chat.info.exited, id);
  }
  std::vector<Chat> removed;
  if (ended.size() <= keep) return removed;
  std::sort(ended.begin(), ended.end());
  // Sorted by end time, the oldest come first: with 10 ended and 8 to keep, indexes 0 and 1 are
  // removed.
  for (std::size_t i = 0; i + keep < ended.size(); ++i) {
    auto it = chats.find(ended[i].second);
    removed.push_back(std::move(it->second));
    chats.erase(it);
  }
  return removed;
}

void claude_stdout_loop(AppHandle app, std::string sid, std::uint32_t chat_id, platform::Fd output) {
  read_lines(output.get(), process_chat_workers().stop_fd(), [&](std::string_view line) {
    // A line that changes nothing shown still moves lastEvent, but sends no event.
    if (!take_line(chat_id, line)) return;
    emit_chat_changed(app, chat_id, sid);
    emit_chat_list(process_chats(), app);
  });
}

void claude_stderr_loop(platform::Fd error, std::shared_ptr<StderrTail> tail) {
  std::string piece;
  const int stop = process_chat_workers().stop_fd();
  // Ends at the end of the stream, on a read failure or when the workers stop.
  while (platform::read_or_stop(error.get(), stop, piece, kStderrPiece) == platform::ReadEnd::data) {
    append_stderr_tail(*tail->lock(), piece);
  }
}

void claude_exit_watch(AppHandle app, std::string sid, std::uint32_t chat_id,
                       std::shared_ptr<platform::ChildProcess> child, std::shared_ptr<StderrTail> tail) {
  std::optional<int> code;
  while (!(code = child->poll())) {
    // When the app is stopping, the watch leaves without marking the chat as exited.
    if (process_chat_workers().pause(kExitPoll)) return;
  }
  std::vector<Chat> removed;
  {
    auto chats = process_chats().lock();
    auto it = chats->find(chat_id);
    if (it != chats->end()) {
      mark_chat_exited(it->second);
      ChatInfo& info = it->second.info;
      // An error already taken from the output stays, as it says more than the last stderr line;
      // exit code 0 adds none.
      if (*code != 0 && !info.error) info.error = claude_exit_error(*tail->lock(), *code);
    }
    removed = prune_exited_chats(*chats, kExitedChatsKept);
  }
  removed.clear();
  emit_chat_changed(app, chat_id, sid);
  emit_chat_list(process_chats(), app);
}

}  // namespace tv::chat
