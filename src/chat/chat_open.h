#pragma once
// Opening a chat window: the agent child in its own chat mode, recorded as a chat and linked to
// its session. Claude Code here; Codex through its app-server (chat/codex_chat.h).
#include <string>
#include <vector>

#include "appctx/app.h"
#include "chat/registry.h"
#include "platform/result.h"

namespace tv::chat {

struct ChatOpenArgs {
  std::string cwd;
  std::string account;  // empty: the default account
  std::string resume;   // empty: a new session
  bool fork = false;
  std::string agent;    // "codex" selects Codex; anything else Claude Code
  std::string version;  // the app's version, told to Codex
};

// A resume id: 1 to 80 of "-" and ASCII letters and digits, beginning with a letter or digit,
// so that it can never read as an option of the agent.
bool valid_resume_id(std::string_view id);
// A random UUID of version 4 from the secure random source, in lower case.
std::string random_uuid_v4();

// The Claude Code command line after the program, in order.
std::vector<std::string> claude_chat_args(const std::string& sid, const std::string& resume, bool fork,
                                          const std::string& attachments);

Result<ChatInfo> chat_open(app::App& app, const ChatOpenArgs& args);

}  // namespace tv::chat
