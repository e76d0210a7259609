/*
 * Answers a page of a session's transcript, handing the reader the size the caller knows already,
 * if it gave one.
 */
#include "app/cmd_transcript.h"

#include "appctx/app.h"
#include "chat/transcript.h"

namespace tv::app {

Result<std::optional<std::uint64_t>> known_size_arg(const CommandCall& call) {
  auto value = opt_arg_value(call, "knownSize");
  if (!value) return Error{value.error()};
  // The outer layer tells a failed read and the inner one an absent argument, so both are tested
  // before the double dereference.
  if (!*value) return std::optional<std::uint64_t>{};
  const json& v = **value;
  if (v.is_number_unsigned()) return std::optional<std::uint64_t>(v.get<std::uint64_t>());
  // JSON built in code can hold a non-negative number as signed. The sign test keeps -1 from
  // becoming 18446744073709551615.
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) {
    return std::optional<std::uint64_t>(static_cast<std::uint64_t>(v.get<std::int64_t>()));
  }
  return wrong_arg(call, "knownSize", v, "u64");
}

Answer cmd_get_transcript(App& app, const CommandCall& call) {
  auto sid = arg_string(call, "sessionId");
  if (!sid) return answer_error(sid.error());
  auto known = known_size_arg(call);
  if (!known) return answer_error(known.error());
  auto page = chat::read_transcript(app.core, *sid, *known);
  if (!page) return answer_error(page.error());
  return answer_json(chat::transcript_page_json(*page));
}

}  // namespace tv::app
