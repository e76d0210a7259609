#include "gate/conntest.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>

#include "appctx/app.h"
#include "core/accounts.h"
#include "core/core.h"
#include "core/ids.h"
#include "core/json_fields.h"
#include "core/sign.h"
#include "gate/hooks.h"
#include "gate/settings_files.h"
#include "platform/loopback.h"
#include "platform/process.h"
#include "platform/text_format.h"

namespace tv::gate {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNoClaudeFolder = "Claude 설정 폴더를 찾지 못했어요";
constexpr std::string_view kTestFolderName = "연결 시험";
constexpr std::string_view kUnsigned = "unsigned";
constexpr std::string_view kNoDecision = "none";
constexpr std::string_view kTestNotStarted = "연결 시험 명령을 실행하지 못했어요({})";
// The server holds the test for up to 86,340 s; the exchange may take a little longer.
constexpr std::chrono::milliseconds kWholeExchange{86'345'000};
// A forwarder prints one small reply; more is not a reply.
constexpr std::size_t kOutputCap = std::size_t{1} << 20;

// The first account: its folder holds the hook under test, its id names the route.
Result<ClaudeAccount> primary_claude_account(Core& core) {
  auto accounts = claude_accounts(core);
  if (accounts.empty()) return fail(std::string(kNoClaudeFolder));
  return accounts.front();
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::optional<std::string> entry_url(const json& entry) {
  if (const json* url = member(&entry, "url"); url && url->is_string()) return url->get<std::string>();
  const json* command = member(&entry, "command");
  if (command == nullptr || !command->is_string()) return std::nullopt;
  std::string word = option_word(command->get_ref<const std::string&>(), "hook-url");
  if (word.empty()) return std::nullopt;
  return word;
}

// Own entries of the PermissionRequest groups, in file order.
std::vector<const json*> own_permission_entries(const json& settings) {
  std::vector<const json*> entries;
  const json* groups = member(member(&settings, "hooks"), "PermissionRequest");
  if (groups == nullptr || !groups->is_array()) return entries;
  for (const json& group : *groups) {
    const json* hooks = member(&group, "hooks");
    if (hooks == nullptr || !hooks->is_array()) continue;
    for (const json& entry : *hooks) {
      if (is_own_hook_entry(entry)) entries.push_back(&entry);
    }
  }
  return entries;
}

std::string behaviour_of(std::string_view body) {
  json reply = json::parse(body, nullptr, false);
  const json* behaviour = member(member(member(&reply, "hookSpecificOutput"), "decision"), "behavior");
  if (behaviour == nullptr || !behaviour->is_string()) return std::string(kNoDecision);
  return behaviour->get<std::string>();
}

// One POST to the loopback server under one time limit for connecting, sending and reading.
Result<platform::LoopbackReply> post_test(const std::string& url, const std::string& payload,
                                          const std::string& nonce = {}) {
  return platform::loopback_call({url, payload, kWholeExchange.count(), true, nonce});
}

// The failures that tell a wrong token and an unreachable server apart from a bad signature.
std::optional<Error> broken_road(const Result<platform::LoopbackReply>& reply) {
  if (!reply) return fail(fill(kTestUnreachable, reply.error()));
  if (reply->status == 403) return fail(std::string(kTestMismatch));
  return std::nullopt;
}

// A plain HTTP hook: the agent reads whatever comes back.
Result<std::string> http_road(const std::string& url, const std::string& payload) {
  if (!platform::is_loopback_hook_url(url)) return fail(std::string(kTestNotConnected));
  auto reply = post_test(url, payload);
  if (auto broken = broken_road(reply)) return *broken;
  if (reply->status >= 400) return fail(fill(kTestUnreachable, fill("HTTP {}", reply->status)));
  return behaviour_of(reply->body);
}

// A command hook runs as the agent runs it: the installed command through the shell, the
// payload on its standard input. What it prints is what the agent would read.
Result<std::string> command_road(const std::string& command, const std::string& payload) {
  platform::CaptureRequest run;
  run.program = "/bin/sh";
  run.args = {"-c", command};
  run.input = payload;
  run.time_limit = kWholeExchange;
  run.output_cap = kOutputCap;
  platform::CaptureResult ran = platform::spawn_captured(run);
  if (ran.end == platform::CaptureEnd::not_started || ran.end == platform::CaptureEnd::wait_failed) {
    return fail(fill(kTestNotStarted, ran.os_error));
  }
  if (ran.out.find_first_not_of(" \t\r\n\f\v") == std::string::npos) return std::string(kUnsigned);
  return behaviour_of(ran.out);
}

// One test at a time: the test request has one session, which the first test to end removes.
class TestSlot {
 public:
  TestSlot() : held_(!running().exchange(true)) {}
  ~TestSlot() {
    if (held_) running().store(false);
  }
  TestSlot(const TestSlot&) = delete;
  TestSlot& operator=(const TestSlot&) = delete;
  bool held() const { return held_; }

 private:
  static std::atomic<bool>& running() {
    static std::atomic<bool> flag{false};
    return flag;
  }
  bool held_;
};

void drop_test_session(app::App& app) {
  {
    auto list = app.core.sessions.lock();
    std::erase_if(list->items, [](const Adventurer& s) { return s.id == kConnectionTestSession; });
  }
  broadcast_state(app.core, app.handle);
}

}  // namespace

std::string option_word(std::string_view command, std::string_view option) {
  std::string marker = fill("--{} ", option);
  std::size_t at = command.find(marker);
  if (at == std::string_view::npos) return {};
  std::string_view rest = command.substr(at + marker.size());
  auto start = std::find_if_not(rest.begin(), rest.end(), is_space);
  auto end = std::find_if(start, rest.end(), is_space);
  return std::string(start, end);
}

Result<TestHook> find_test_hook(const json& settings) {
  auto entries = own_permission_entries(settings);
  TestHook hook;
  for (const json* entry : entries) {
    if (const json* command = member(entry, "command"); command != nullptr && command->is_string()) {
      hook.command = command->get<std::string>();
      break;
    }
  }
  for (const json* entry : entries) {
    if (auto url = entry_url(*entry)) {
      hook.url = std::move(*url);
      break;
    }
  }
  if (!hook.command && hook.url.empty()) return fail(std::string(kTestNotConnected));
  return hook;
}

json connection_test_payload(const fs::path& data_dir) {
  json payload = json::object();
  payload["hook_event_name"] = "PermissionRequest";
  payload["session_id"] = kConnectionTestSession;
  payload["cwd"] = (data_dir / kTestFolderName).string();
  payload["tool_name"] = "Bash";
  payload["tool_input"] = {{"command", "echo 톨바네 연결 시험"},
                           {"description", "연결 시험이에요 — 어느 쪽을 눌러도 아무것도 실행하지 않아요"}};
  payload["permission_suggestions"] = json::array();
  payload["hemlar_test"] = true;
  return payload;
}

Result<std::string> run_connection_test(app::App& app) {
  auto account = primary_claude_account(app.core);
  if (!account) return fail(account.error());
  auto settings = read_settings_json(settings_file(account->dir));
  if (!settings) return fail(std::string(kTestNotConnected));
  auto hook = find_test_hook(*settings);
  if (!hook) return fail(hook.error());
  TestSlot slot;
  if (!slot.held()) return fail(std::string(kTestBusy));
  std::string payload = connection_test_payload(app.core.dataDir).dump();
  Result<std::string> result = std::string();
  if (hook->command) {
    result = command_road(*hook->command, payload);
  } else {
    result = http_road(hook->url, payload);
  }
  drop_test_session(app);
  return result;
}

}  // namespace tv::gate
