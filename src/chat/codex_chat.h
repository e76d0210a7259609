#pragma once
// Codex chat windows: the app-server child and its handshake, the messages sent to it, and its
// approval requests, which wait in the same approval queue as every hook request.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "appctx/app.h"
#include "chat/registry.h"
#include "core/core.h"
#include "platform/result.h"

namespace tv::chat {

// ---- the approval queue, as the gate offers it to the chat ----

// A permission request entered into the queue for a Codex approval.
struct ApprovalTicket {
  std::uint64_t reqId = 0;
  std::string name;     // the session's name
  std::string tool;     // the tool as shown
  std::string summary;  // the one-line summary
  OneShotReceiver<WaiterReply> receiver;
};

struct CodexApprovalDesk {
  // Enters a PermissionRequest payload of the agent "codex" with a new request id and
  // registers its waiter.
  std::function<ApprovalTicket(app::App&, const nlohmann::ordered_json& payload)> enter;
  // Raises the desktop notification of a chat's request.
  std::function<void(app::App&, const ApprovalTicket&)> notify;
};

// Set by the app at start-up; without it every approval is declined at once.
void set_codex_approval_desk(CodexApprovalDesk desk);

// The JSON-RPC decision for what the waiter received: "accept", "decline" or
// "acceptForSession"; none received (the request was closed) declines.
std::string_view codex_decision(const std::optional<WaiterReply>& reply);

// Enters one approval request of the app-server; the answer goes back once, as a decision or a
// decline, with the request's own id.
void take_codex_approval(app::App& app, std::uint32_t chat_id, const nlohmann::ordered_json& rpc_id,
                         std::string_view method, const nlohmann::ordered_json& params);

// ---- starting a chat ----

struct CodexOpen {
  std::string cwd;     // an existing folder (checked by the caller)
  std::string resume;  // a checked thread id, or empty for a new thread
  bool fork = false;   // continue the resumed thread as a new copy
  std::string version;  // the app's version, told to the app-server
};

struct CodexLimits {
  std::chrono::milliseconds initialize{20000};
  std::chrono::milliseconds thread{30000};
};

// Starts `codex app-server`, opens its thread, registers the chat and its session and starts
// its reader and exit watch. A child that started but cannot be used is ended and reaped
// before the error comes back.
Result<ChatInfo> codex_chat_open(app::App& app, const CodexOpen& open, CodexLimits limits = {});

// Removes a chat whose start failed and ends its child; a no-op when it is gone.
void abort_chat_start(std::uint32_t chat_id);

// ---- talking to a running chat ----

struct CodexInput {
  std::vector<std::string> imagePaths;  // local image files, in order
  std::string text;                     // the composed message text; empty: none
};

// turn/start {threadId, input, approvalPolicy}: the chat's own policy, "untrusted" for a message
// from another PC. Marks the chat as working.
Status codex_send_turn(const AppHandle& app, std::uint32_t chat_id, std::string_view thread_id,
                       const CodexInput& input, bool from_team);

// turn/interrupt {threadId, turnId} of the running turn; refused when there is none.
Status codex_interrupt(std::uint32_t chat_id);

// Watches the child until it ends, then marks the chat ended and closes its open approvals.
void codex_exit_watch(app::App& app, std::uint32_t chat_id, std::shared_ptr<platform::ChildProcess> child,
                      std::string thread_id);

}  // namespace tv::chat
