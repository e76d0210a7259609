#pragma once
// The head of a Claude Code transcript line, read from its simdjson value.
#include <optional>

#include <simdjson.h>

#include "usage/line_seam.h"

namespace tv::usage {

ClaudeTokens read_claude_tokens(simdjson::dom::element usage);
// False for a line that is not a reply with usage; `reply` is filled anew.
bool read_claude_reply(simdjson::dom::element line, ClaudeReply& reply);
CodexEvent read_codex_event(simdjson::dom::element line);

}  // namespace tv::usage
