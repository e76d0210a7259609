/*
 * Takes a call by name, finds its command and sees that the handler's answer goes to the call's
 * responder. A text call is parsed first, then looked up, then run either directly, on the
 * blocking pool, or through a lane that holds it until earlier calls for the same target have
 * answered. The lanes are shared state kept with the application, so calls from different threads
 * meet in the same queues. The argument readers at the end are for handlers: they go through one
 * checked lookup that yields a value, nothing, or an error text to answer with.
 */
#include "app/dispatch.h"

#include <algorithm>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>

#include "appctx/app.h"
#include "core/log.h"
#include "platform/text_format.h"

namespace tv::app {
namespace {

// Names outside these lengths are refused before the table is looked at, so a command with a
// shorter or longer name needs the bounds moved, or it cannot be found.
constexpr std::size_t kMinName = 6;
constexpr std::size_t kMaxName = 18;

// The names the readers use for what they take, in the words the window shows.
struct ExpectedText {
  std::string_view name;
  std::string_view text;
};

constexpr ExpectedText kExpectedTexts[] = {
    {"u64", "0 이상의 정수"},
    {"u32", "0 이상 4294967295 이하의 정수"},
    {"u16", "0 이상 65535 이하의 정수"},
    {"i64", "정수"},
    {"f64", "유한한 숫자"},
    {"a string", "문자열"},
    {"a boolean", "true 나 false"},
    {"a map", "객체"},
    {"a sequence", "목록"},
    {"any value", "값"},
};

// A name without an entry comes back unchanged, so a new reader type needs an entry here or its
// internal name shows up in the Korean error text.
std::string expected_text(std::string_view expected) {
  for (const ExpectedText& entry : kExpectedTexts) {
    if (entry.name == expected) return std::string(entry.text);
  }
  return std::string(expected);
}

// The member, or nothing when it is missing.
Result<const json*> member(const CommandCall& call, std::string_view key) {
  // This has to come first: a call with a raw body still holds the default empty object in args,
  // so its arguments would otherwise look merely missing.
  if (call.raw_body) {
    return invalid_args(call, key, "인자가 JSON 이 아니에요");
  }
  // Arguments that are an array or a scalar count as having no members: optional readers then give
  // nothing and required ones report the value as missing.
  if (!call.args.is_object()) return static_cast<const json*>(nullptr);
  auto it = call.args.find(key);
  if (it == call.args.end()) return static_cast<const json*>(nullptr);
  // The pointer refers into call.args and is good only while the call lives; typed() copies the
  // value out before returning.
  return &*it;
}

enum class Need { optional, required };

// An optional argument may be missing or null; a required one must be present and typed.
template <class T, class Check>
Result<std::optional<T>> typed(const CommandCall& call, std::string_view key, Need need, std::string_view expected,
                               Check check) {
  auto m = member(call, key);
  if (!m) return Error{m.error()};
  const json* v = *m;
  if (v == nullptr && need == Need::required) {
    return fail(fill("`{}` 명령에 꼭 있어야 할 `{}` 값이 없어요", call.name, key));
  }
  // A null for a required argument goes on to the check. A string reader then reports a wrong
  // value rather than a missing one, while arg_value accepts the null.
  if (v == nullptr || (v->is_null() && need == Need::optional)) return std::optional<T>{};
  // The check must precede get<T>(), which throws on a mismatched type; the caller would then get
  // the general handler failure instead of a text naming the key.
  if (!check(*v)) return wrong_arg(call, key, *v, expected);
  return std::optional<T>(v->template get<T>());
}

// Only for results read with Need::required: there a success holds a value, which the double
// dereference relies on. An optional read may succeed empty.
template <class T>
Result<T> present(Result<std::optional<T>> got) {
  if (!got) return Error{got.error()};
  return std::move(**got);
}

bool any_value(const json&) { return true; }

// A non-negative number can also be stored as a signed integer, for example when built from an int
// in code, so both forms pass. -1 and 1.0 do not.
bool is_unsigned(const json& v) {
  return v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0);
}

}  // namespace

Error invalid_args(const CommandCall& call, std::string_view key, const std::string& why) {
  return fail(fill("`{}` 명령의 `{}` 값이 잘못됐어요: {}", call.name, key, why));
}

std::string arg_kind_text(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return v.get<bool>() ? "true" : "false";
    // Invalid UTF-8 is replaced, because a default dump would throw while the error text is being
    // built.
    case json::value_t::string: return "문자열 " + v.dump(-1, ' ', false, json::error_handler_t::replace);
    case json::value_t::number_integer: return fill("정수 {}", v.get<std::int64_t>());
    case json::value_t::number_unsigned: return fill("정수 {}", v.get<std::uint64_t>());
    case json::value_t::number_float: return "숫자 " + v.dump();
    // Containers are named without their contents, which keeps the error text short however large
    // the argument is.
    case json::value_t::object: return "객체";
    case json::value_t::array: return "목록";
    default: return "값";
  }
}

Error wrong_arg(const CommandCall& call, std::string_view key, const json& v, std::string_view expected) {
  return invalid_args(call, key, fill("받은 값은 {}, 받을 수 있는 값은 {}", arg_kind_text(v), expected_text(expected)));
}

Answer answer_json(const json& value) { return {true, value.dump(-1, ' ', false, json::error_handler_t::replace)}; }
Answer answer_null() { return {true, "null"}; }
Answer answer_error(std::string text) { return {false, std::move(text)}; }

std::string not_found_text(std::string_view name) { return fill("Command {} not found", name); }

std::string handler_failed_text(std::string_view name) { return fill("명령을 처리하지 못했어요({})", name); }

// The binary search compares lengths only and lands on the first name of the wanted length; the
// loop then compares the names of that length. This depends on the table being sorted by length,
// and a misplaced entry can be missed.
const Command* find_command(std::string_view name) {
  if (name.size() < kMinName || name.size() > kMaxName) return nullptr;
  auto table = command_table();
  auto first = std::lower_bound(table.begin(), table.end(), name.size(),
                                [](const Command& c, std::size_t n) { return c.name.size() < n; });
  for (auto it = first; it != table.end() && it->name.size() == name.size(); ++it) {
    if (it->name == name) return &*it;
  }
  return nullptr;
}

// A handler that throws still answers its call once, and the process keeps serving.
Answer run_handler(App& app, Handler handler, const CommandCall& call) {
  try {
    return handler(app, call);
  } catch (const std::exception& e) {
    log_failure("command " + call.name, e.what());
  } catch (...) {
    log_failure("command " + call.name, "unknown exception");
  }
  return answer_error(handler_failed_text(call.name));
}

namespace {

// Commands whose calls must reach their target in the order the page made them (keystrokes,
// messages, the interrupt after a message): a call runs only once every earlier call of the
// same lane and target has answered. Calls of other targets and other commands stay parallel.
struct OrderedCommand {
  std::string_view name;
  // Commands with the same lane word and target value share one queue, so session_interrupt waits
  // behind session_send for the same sessionId. A chat_send with that id is in another lane.
  std::string_view lane;
  std::string_view target;  // the argument that names the terminal or the session
};

constexpr OrderedCommand kOrdered[] = {
    {"term_write", "term", "id"},
    {"session_send", "session", "sessionId"},
    {"session_interrupt", "session", "sessionId"},
    {"session_sleep", "session", "sessionId"},
    {"chat_send", "chat", "sessionId"},
    {"chat_interrupt", "chat", "sessionId"},
    {"chat_close", "chat", "sessionId"},
};

using Job = std::function<void()>;

// The lanes that have a call running, each with the calls that wait behind it.
class Lanes {
 public:
  // True when the lane was free and the caller runs the job now; else it waits its turn.
  bool enter(const std::string& lane, Job& job) {
    std::lock_guard lock(mutex_);
    // An entry in the map means the lane is busy, even when its queue is empty, since the running
    // job is not stored. The job is moved from only when it has to wait; on true the caller still
    // owns it.
    auto [it, fresh] = busy_.try_emplace(lane);
    if (!fresh) it->second.push_back(std::move(job));
    return fresh;
  }

  // The next waiting job; none frees the lane.
  std::optional<Job> next(const std::string& lane) {
    std::lock_guard lock(mutex_);
    auto it = busy_.find(lane);
    if (it == busy_.end()) return std::nullopt;
    // Finding the queue empty and freeing the lane happen under one lock. A call arriving at that
    // moment either is queued before the check or finds the lane free, so no job is left waiting
    // without a runner.
    if (it->second.empty()) {
      busy_.erase(it);
      return std::nullopt;
    }
    Job job = std::move(it->second.front());
    it->second.pop_front();
    return job;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::deque<Job>> busy_;
};

// Pool jobs keep this reference, so the object must stay in place until the last of them has
// finished.
Lanes& lanes_state(App& app) {
  return app.states->get<Lanes>([] { return std::make_unique<Lanes>(); });
}

// Without a usable target the call runs unordered and its handler answers the argument error.
std::optional<std::string> lane_of(const Command& command, const CommandCall& call) {
  for (const OrderedCommand& ordered : kOrdered) {
    if (ordered.name != command.name) continue;
    if (call.raw_body || !call.args.is_object()) return std::nullopt;
    auto it = call.args.find(ordered.target);
    if (it == call.args.end() || !(it->is_string() || it->is_number_integer())) return std::nullopt;
    // dump() keeps the quotes of a string, so the id 7 gives the lane term:7 and the id "7" gives
    // term:"7", which do not wait for each other.
    return std::string(ordered.lane) + ":" + it->dump();
  }
  return std::nullopt;
}

// Runs the job and then each call that queued behind it, on this thread.
void run_lane(Lanes& lanes, const std::string& lane, Job job) {
  // Each job sends its answer before it returns, so the next one is fetched only after that. The
  // lane stays busy until next() finds nothing and erases it.
  for (std::optional<Job> next = std::move(job); next; next = lanes.next(lane)) (*next)();
}

void dispatch_in_lane(App& app, const Command& command, const std::string& lane, Job job) {
  Lanes& lanes = lanes_state(app);
  // The job now belongs to the queue and runs on whichever thread works through the lane, even if
  // its command is synchronous.
  if (!lanes.enter(lane, job)) return;
  if (command.kind == CommandKind::async) {
    spawn_blocking(app, [&lanes, lane, job = std::move(job)] { run_lane(lanes, lane, job); });
    return;
  }
  job();
  // Only the first job runs on the calling thread; waiting ones move to the pool so that a long
  // queue does not hold the caller. The lane stays marked busy during the handover, so later calls
  // still line up behind.
  if (auto next = lanes.next(lane)) {
    spawn_blocking(app, [&lanes, lane, job = std::move(*next)] { run_lane(lanes, lane, job); });
  }
}

}  // namespace

void dispatch_to(App& app, const Command& command, CommandCall&& call) {
  // The lane is worked out while the arguments are still in place, because the call is moved into
  // the job or the pool task below.
  std::optional<std::string> lane = lane_of(command, call);
  if (lane) {
    Job job = [&app, handler = command.handler, c = std::move(call)] { c.respond(run_handler(app, handler, c)); };
    dispatch_in_lane(app, command, *lane, std::move(job));
    return;
  }
  if (command.kind == CommandKind::sync) {
    call.respond(run_handler(app, command.handler, call));
    return;
  }
  spawn_blocking(app, [&app, handler = command.handler, c = std::move(call)]() {
    c.respond(run_handler(app, handler, c));
  });
}

bool dispatch_command(App& app, CommandCall&& call) {
  const Command* command = find_command(call.name);
  if (command == nullptr) return false;
  dispatch_to(app, *command, std::move(call));
  return true;
}

void dispatch_text_call(App& app, std::string name, std::string_view args_json, Responder respond) {
  CommandCall call;
  call.name = std::move(name);
  call.respond = std::move(respond);
  json args = json::parse(args_json, nullptr, false);
  // Text that does not parse, including empty text, marks a raw body. The JSON text null leaves
  // args as the empty object, so a command without arguments can be called with it.
  if (args.is_discarded()) {
    call.raw_body = true;
  } else if (!args.is_null()) {
    call.args = std::move(args);
  }
  // The responder and the name are copied before the call is given away, so the not-found answer
  // does not depend on what is left in it.
  Responder fallback = call.respond;
  std::string called = call.name;
  if (!dispatch_command(app, std::move(call))) fallback(answer_error(not_found_text(called)));
}

Result<std::optional<json>> opt_arg_value(const CommandCall& call, std::string_view key) {
  return typed<json>(call, key, Need::optional, "any value", any_value);
}

// An explicit null is a valid value here, whereas opt_arg_value treats it like a missing key.
Result<json> arg_value(const CommandCall& call, std::string_view key) {
  return present(typed<json>(call, key, Need::required, "any value", any_value));
}

Result<std::optional<std::string>> opt_arg_string(const CommandCall& call, std::string_view key) {
  return typed<std::string>(call, key, Need::optional, "a string", [](const json& v) { return v.is_string(); });
}

Result<std::string> arg_string(const CommandCall& call, std::string_view key) {
  return present(typed<std::string>(call, key, Need::required, "a string", [](const json& v) { return v.is_string(); }));
}

Result<std::optional<bool>> opt_arg_bool(const CommandCall& call, std::string_view key) {
  return typed<bool>(call, key, Need::optional, "a boolean", [](const json& v) { return v.is_boolean(); });
}

Result<bool> arg_bool(const CommandCall& call, std::string_view key) {
  return present(typed<bool>(call, key, Need::required, "a boolean", [](const json& v) { return v.is_boolean(); }));
}

// Negative numbers are refused by the check before the conversion, which would otherwise wrap -1
// to 2^64 - 1.
Result<std::uint64_t> arg_u64(const CommandCall& call, std::string_view key) {
  return present(typed<std::uint64_t>(call, key, Need::required, "u64", is_unsigned));
}

Result<json> arg_object(const CommandCall& call, std::string_view key) {
  return present(typed<json>(call, key, Need::required, "a map", [](const json& v) { return v.is_object(); }));
}

}  // namespace tv::app
