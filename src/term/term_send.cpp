// Sending into agent terminals by session id: whole messages, the interrupt key and the
// sleep. A "shell" terminal is never a target: what arrives here may come from other PCs.
#include <chrono>
#include <thread>

#include "term/pty.h"

namespace tv::term {
namespace {

// A terminal program in bracketed paste mode takes what stands between these two marks as one
// paste, so line breaks inside it do not submit the message early.
constexpr std::string_view kPasteStart = "\x1b[200~";
constexpr std::string_view kPasteEnd = "\x1b[201~";

// The live agent terminal whose sid is the session id; the highest id wins.
std::optional<std::uint32_t> agent_term(Terms& terms, std::string_view session_id) {
  std::optional<std::uint32_t> found;
  auto map = terms.lock();
  for (const auto& [id, term] : *map) {
    if (!term.exited && term.kind != "shell" && term.sid && *term.sid == session_id) found = id;
  }
  return found;
}

}  // namespace

// Drops control bytes other than newline and tab, then the trailing newlines: "a\r\nb\n" becomes
// "a\nb". Since ESC goes too, the text cannot carry a paste end mark of its own. The unsigned cast
// keeps UTF-8 bytes from 0x80 up, which a signed char would make negative.
std::string sendable_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '\n' || byte == '\t' || byte >= 0x20) out.push_back(text[i]);
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

Pause pause_120ms() {
  return [] { std::this_thread::sleep_for(std::chrono::milliseconds(120)); };
}

// Types the body, waits, then sends Enter as a write of its own. If that last write fails, the
// body has already been written.
Status term_send_text(Terms& terms, std::string_view session_id, std::string_view text, const Pause& pause) {
  auto id = agent_term(terms, session_id);
  if (!id) return fail("앱 안 터미널에서 연 세션에만 보낼 수 있어요");
  std::string body = sendable_text(text);
  if (body.empty()) return fail("보낼 말이 비어 있어요");
  if (body.find('\n') != std::string::npos) body = std::string(kPasteStart) + body + std::string(kPasteEnd);
  if (Status typed = term_write_bytes(terms, *id, body); !typed) return typed;
  pause();
  return term_write_bytes(terms, *id, "\r");
}

Status term_interrupt(Terms& terms, std::string_view session_id) {
  auto id = agent_term(terms, session_id);
  if (!id) return fail("앱 안 터미널에서 연 세션만 멈출 수 있어요");
  return term_write_bytes(terms, *id, "\x1b");
}

Status term_sleep(Terms& terms, const AppHandle& handle, std::string_view session_id, const Pause& pause) {
  auto id = agent_term(terms, session_id);
  if (!id) return fail("앱 안 터미널에서 연 세션만 잠재울 수 있어요");
  {
    auto map = terms.lock();
    auto it = map->find(*id);
    // An unsent draft would be joined with the "/exit" typed below. The lock ends with this block,
    // so it is not held through the pause.
    if (it != map->end() && it->second.typedPending) {
      return fail("입력 칸에 쓰다 만 글이 있어요 — 보내거나 지운 뒤에 잠재워 주세요");
    }
  }
  if (Status typed = term_write_bytes(terms, *id, "/exit"); !typed) return typed;
  pause();
  if (Status entered = term_write_bytes(terms, *id, "\r"); !entered) return entered;
  {
    auto map = terms.lock();
    // Marked only after both writes succeeded. The id is looked up again because the terminal may
    // have left the map while the lock was free.
    if (auto it = map->find(*id); it != map->end()) it->second.slept = true;
  }
  emit_term_list(terms, handle);
  return ok_status();
}

}  // namespace tv::term
