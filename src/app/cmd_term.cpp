/*
 * Checks the arguments of the terminal and session commands and passes them to the term functions,
 * which work on the terminals state taken from the app. The term commands name a terminal by a
 * 32-bit id, the session commands by a session id text. A handler stops at its first bad argument,
 * so the terminal is not touched by a half-valid call. Sending text to a session and putting it to
 * sleep also need check_not_waiting to succeed first.
 */
#include "app/cmd_term.h"

#include <cstdint>
#include <limits>

#include "appctx/app.h"
#include "gate/answers.h"
#include "platform/text_format.h"
#include "term/pty.h"

namespace tv::app {
namespace {

// One write or message; more is refused before anything reaches the terminal.
constexpr std::size_t kMaxWrite = std::size_t{1} << 20;
constexpr const char* kTooLong = "한 번에 보낼 수 있는 글은 1MiB 까지예요";

// Reads a 64-bit number and narrows it only after the range check, because a bare cast would wrap:
// 65616 columns would become 80 as a u16. `type_name` serves only the error, so it has to be kept
// in step with T by hand.
template <class T>
Result<T> arg_unsigned(const CommandCall& call, std::string_view key, std::string_view type_name) {
  auto value = arg_u64(call, key);
  if (!value) return Error{value.error()};
  if (*value > std::numeric_limits<T>::max()) {
    return wrong_arg(call, key, json(*value), type_name);
  }
  return static_cast<T>(*value);
}

Result<std::uint32_t> arg_id(const CommandCall& call) { return arg_unsigned<std::uint32_t>(call, "id", "u32"); }

// A success carries no value, so it is answered with null; a failure passes its own text on.
Answer status_answer(const Status& status) { return status ? answer_null() : answer_error(status.error()); }

}  // namespace

Answer cmd_term_open(App& app, const CommandCall& call) {
  auto cwd = arg_string(call, "cwd");
  if (!cwd) return answer_error(cwd.error());
  auto kind = arg_string(call, "kind");
  if (!kind) return answer_error(kind.error());
  auto resume = opt_arg_string(call, "resume");
  if (!resume) return answer_error(resume.error());
  auto cols = arg_unsigned<std::uint16_t>(call, "cols", "u16");
  if (!cols) return answer_error(cols.error());
  auto rows = arg_unsigned<std::uint16_t>(call, "rows", "u16");
  if (!rows) return answer_error(rows.error());
  auto account = opt_arg_string(call, "account");
  if (!account) return answer_error(account.error());
  auto opened = term::term_open(app, term::TermOpenArgs{*cwd, *kind, *resume, *cols, *rows, *account});
  return opened ? answer_json(*opened) : answer_error(opened.error());
}

Answer cmd_term_list(App& app, const CommandCall&) { return answer_json(term::term_infos(term::terms_state(app))); }

Answer cmd_term_snapshot(App& app, const CommandCall& call) {
  auto id = arg_id(call);
  if (!id) return answer_error(id.error());
  // An id without a snapshot is answered with null and not with an error, unlike the resize and
  // kill commands, so the caller has to handle null.
  auto snapshot = term::term_snapshot(term::terms_state(app), *id);
  return snapshot ? answer_json(*snapshot) : answer_null();
}

Answer cmd_term_resize(App& app, const CommandCall& call) {
  auto id = arg_id(call);
  if (!id) return answer_error(id.error());
  auto cols = arg_unsigned<std::uint16_t>(call, "cols", "u16");
  if (!cols) return answer_error(cols.error());
  auto rows = arg_unsigned<std::uint16_t>(call, "rows", "u16");
  if (!rows) return answer_error(rows.error());
  return status_answer(term::term_resize(term::terms_state(app), *id, *cols, *rows));
}

Answer cmd_term_kill(App& app, const CommandCall& call) {
  auto id = arg_id(call);
  if (!id) return answer_error(id.error());
  return status_answer(term::term_kill(term::terms_state(app), *id));
}

Answer cmd_term_close(App& app, const CommandCall& call) {
  auto id = arg_id(call);
  if (!id) return answer_error(id.error());
  // The close gives no result to report, so a readable id is answered with null.
  term::term_close(term::terms_state(app), app.handle, *id);
  return answer_null();
}

Answer cmd_term_write(App& app, const CommandCall& call) {
  auto id = arg_id(call);
  if (!id) return answer_error(id.error());
  auto data = arg_string(call, "data");
  if (!data) return answer_error(data.error());
  // The size counts bytes, not characters: 1048576 bytes pass and 1048577 are refused. A Korean
  // syllable takes three bytes in UTF-8.
  if (data->size() > kMaxWrite) return answer_error(kTooLong);
  return status_answer(term::term_write_bytes(term::terms_state(app), *id, *data));
}

Answer cmd_session_send(App& app, const CommandCall& call) {
  auto sid = arg_string(call, "sessionId");
  if (!sid) return answer_error(sid.error());
  auto text = arg_string(call, "text");
  if (!text) return answer_error(text.error());
  if (text->size() > kMaxWrite) return answer_error(kTooLong);
  // Must come before the text is sent: once it is typed, a refusal would be too late.
  if (Status free = check_not_waiting(app.core, *sid); !free) return answer_error(free.error());
  return status_answer(term::term_send_text(term::terms_state(app), *sid, *text));
}

Answer cmd_session_interrupt(App& app, const CommandCall& call) {
  auto sid = arg_string(call, "sessionId");
  if (!sid) return answer_error(sid.error());
  // An interrupt goes straight through, without the waiting check that sending and sleeping make.
  return status_answer(term::term_interrupt(term::terms_state(app), *sid));
}

Answer cmd_session_sleep(App& app, const CommandCall& call) {
  auto sid = arg_string(call, "sessionId");
  if (!sid) return answer_error(sid.error());
  if (Status free = check_not_waiting(app.core, *sid); !free) return answer_error(free.error());
  return status_answer(term::term_sleep(term::terms_state(app), app.handle, *sid));
}

void stop_terminals(App& app) { term::terms_state(app).stop(); }

}  // namespace tv::app
