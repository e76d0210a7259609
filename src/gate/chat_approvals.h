#pragma once
// The approval queue as Codex chat windows reach it: their approval requests are entered and
// announced exactly as hook requests are.
namespace tv::gate {

// Hands the queue to the chat windows; called once at start-up.
void install_codex_chat_desk();

}  // namespace tv::gate
