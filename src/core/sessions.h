#pragma once
// The session list's operations; the caller holds its lock.
#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/core.h"

namespace tv {

struct NameAccount {
  std::string name;
  std::string account;
};

// Splits at the first "@" unless it is the last character; no account gives "기본".
NameAccount split_at_sign(std::string_view text);
// The last part of a path with "/" or "\" separators; "모험가" when there is none.
std::string display_name_from_path(std::string_view path);
// Index of the session with that id, made (with a unique name) when there is none.
std::size_t find_or_create_session(SessionList& list, std::string_view agent, std::string_view sid,
                                   std::string_view cwd);
// Copies the model and the context share of Claude Code's status-line input into the session
// that its `session_id` names; no session is made. A missing or empty model keeps the stored
// one. True when the shown values changed: the share in whole percent, or the model (one
// reported on one side only counts as a change).
bool take_statusline_session(SessionList& list, const nlohmann::ordered_json& input);

}  // namespace tv
