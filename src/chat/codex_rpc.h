#pragma once
// What a Codex app-server writes to a chat window, one JSON-RPC message per line: notifications
// move the chat's state, the answers to the start-up requests go to the waiting opener, the two
// approval requests join the approval queue and every other request is refused.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "appctx/app.h"
#include "platform/child.h"

namespace tv::chat {

inline constexpr std::string_view kCommandApproval = "item/commandExecution/requestApproval";
inline constexpr std::string_view kFileApproval = "item/fileChange/requestApproval";

// From the reader to the opener: the answers to the start-up requests, in arrival order. The
// reader closes it when the output ends; once the opener has left, what is put is dropped.
class CodexStartup {
 public:
  void put(nlohmann::ordered_json message);
  void close();
  void leave();
  // The next answer, or none when the limit passed or the reader has ended with nothing left.
  std::optional<nlohmann::ordered_json> next(std::chrono::milliseconds limit);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<nlohmann::ordered_json> queue_;
  bool closed_ = false;
  bool left_ = false;
};

// The text shown for an error object of the app-server.
std::string codex_error_text(const nlohmann::ordered_json& error);
// The string `path` of every object of a file change's `changes`, in order.
std::vector<std::string> change_paths(const nlohmann::ordered_json& changes);

// Handles one line of the app-server's output.
void take_codex_line(app::App& app, std::uint32_t chat_id, CodexStartup& startup, std::string_view line);

// Reads the child's output to its end (or until the app stops), then closes the start-up
// channel. Runs on a thread of the chat workers.
void codex_rpc_loop(app::App& app, std::uint32_t chat_id, platform::Fd output, std::shared_ptr<CodexStartup> startup);

}  // namespace tv::chat
