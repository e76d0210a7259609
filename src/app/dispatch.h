#pragma once
// The command dispatcher: every named command of the web UI reaches its handler here.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/result.h"

namespace tv::app {

using json = nlohmann::ordered_json;

struct App;  // the application handle: shared state, shell, runtime

// Exactly one answer per call: a JSON text, or an error text shown to the user.
struct Answer {
  bool ok = true;
  std::string text;
};
Answer answer_json(const json& value);
Answer answer_null();
Answer answer_error(std::string text);

using Responder = std::function<void(Answer)>;

struct CommandCall {
  std::string name;
  json args = json::object();
  bool raw_body = false;  // the bridge sent bytes; no command accepts them
  Responder respond;
};

enum class CommandKind { sync, async };
using Handler = Answer (*)(App&, const CommandCall&);

struct Command {
  std::string_view name;
  CommandKind kind;
  Handler handler;
};

// The command table, fixed at build time; sorted by name length, then name.
std::span<const Command> command_table();
const Command* find_command(std::string_view name);

// Runs a synchronous handler at once, hands an asynchronous one to the blocking pool; either
// way a handler that throws answers `handler_failed_text`. The calls whose order matters
// (keystrokes into a terminal, sends and interrupts of one session or chat) wait until the
// earlier calls for the same target have answered; a synchronous one that waits answers later.
// False only for an unknown name; the caller then answers with `not_found_text`.
bool dispatch_command(App& app, CommandCall&& call);
void dispatch_to(App& app, const Command& command, CommandCall&& call);
std::string not_found_text(std::string_view name);
// The answer of a call whose handler threw; what it threw goes to the app's log.
std::string handler_failed_text(std::string_view name);
// A call as the page's bridge sends it: the name and the JSON text of its argument record
// (text that is not JSON counts as a bytes payload). Unknown names are answered here.
void dispatch_text_call(App& app, std::string name, std::string_view args_json, Responder respond);

// Reading arguments: a missing or wrong value gives a Korean text that names the command and
// the key; `why` says what is wrong.
Error invalid_args(const CommandCall& call, std::string_view key, const std::string& why);
// A value of the wrong type or range: what came and what the reader takes (by the reader's
// name for it: "u64", "u32", "u16", "i64", "f64", "a string", "a boolean", "a map", "a sequence").
Error wrong_arg(const CommandCall& call, std::string_view key, const json& v, std::string_view expected);
// The value as the error texts show it: its kind and, for scalars, the value.
std::string arg_kind_text(const json& v);
Result<json> arg_value(const CommandCall& call, std::string_view key);
Result<std::optional<json>> opt_arg_value(const CommandCall& call, std::string_view key);
Result<std::string> arg_string(const CommandCall& call, std::string_view key);
Result<std::optional<std::string>> opt_arg_string(const CommandCall& call, std::string_view key);
Result<bool> arg_bool(const CommandCall& call, std::string_view key);
Result<std::optional<bool>> opt_arg_bool(const CommandCall& call, std::string_view key);
Result<std::uint64_t> arg_u64(const CommandCall& call, std::string_view key);
Result<json> arg_object(const CommandCall& call, std::string_view key);

}  // namespace tv::app
