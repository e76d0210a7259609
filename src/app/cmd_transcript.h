#pragma once
// get_transcript: the last messages of any session's conversation, Claude Code's or Codex's.
#include <cstdint>
#include <optional>

#include "app/dispatch.h"

namespace tv::app {

// "knownSize": missing or null is none; anything but an unsigned integer is refused.
Result<std::optional<std::uint64_t>> known_size_arg(const CommandCall& call);

Answer cmd_get_transcript(App& app, const CommandCall& call);

}  // namespace tv::app
