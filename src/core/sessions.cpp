/*
 * Looks up, creates and updates entries of the session list, matching them by session id with a
 * linear scan. find_or_create_session adds an entry when the id is new, whereas
 * take_statusline_session only updates one that is already there. Sessions are handed out as an
 * index because appending to the list can move its elements.
 */
#include "core/sessions.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "core/json_fields.h"
#include "platform/platform.h"

namespace tv {
namespace {

bool name_taken(const SessionList& list, const std::string& name) {
  return std::any_of(list.items.begin(), list.items.end(), [&](const Adventurer& s) { return s.name == name; });
}

// Counting starts at 2 on each call: with "api" and "api 2" taken the result is "api 3", and a
// number that has become free is used again.
std::string unique_name(const SessionList& list, const std::string& base) {
  std::string candidate = base;
  for (unsigned n = 2; name_taken(list, candidate); ++n) candidate = base + " " + std::to_string(n);
  return candidate;
}

std::optional<std::string> statusline_model(const nlohmann::ordered_json& input) {
  const nlohmann::ordered_json* model = member(input, "model");
  const std::string* name = model != nullptr ? string_member(*model, "display_name") : nullptr;
  if (name == nullptr || name->empty()) return std::nullopt;
  return *name;
}

std::optional<double> statusline_context(const nlohmann::ordered_json& input) {
  const nlohmann::ordered_json* used = member(member(input, "context_window"), "used_percentage");
  if (used == nullptr || !used->is_number()) return std::nullopt;
  return used->get<double>();
}

// Compares what is displayed: 41.6 and 42.4 both round to 42 and count as equal, while 42.4 and
// 42.5 differ. Two absent values are equal.
bool shown_share_differs(std::optional<double> before, std::optional<double> after) {
  if (before.has_value() != after.has_value()) return true;
  return before && std::round(*before) != std::round(*after);
}

}  // namespace

// "a@b@c" gives the name "a" and the account "b@c". In "codex@" the sign stays part of the name,
// and "@x" gives an empty name.
NameAccount split_at_sign(std::string_view text) {
  std::size_t at = text.find('@');
  if (at == std::string_view::npos || at + 1 == text.size()) {
    return {std::string(text), std::string(kDefaultAccount)};
  }
  return {std::string(text.substr(0, at)), std::string(text.substr(at + 1))};
}

std::string display_name_from_path(std::string_view path) {
  // Trailing separators are cut first, or "/home/u/api/" would give an empty last part instead of
  // "api".
  std::size_t end = path.find_last_not_of("\\/");
  if (end == std::string_view::npos) return std::string(kUnnamedSession);
  std::string_view trimmed = path.substr(0, end + 1);
  std::size_t sep = trimmed.find_last_of("\\/");
  std::string_view last = sep == std::string_view::npos ? trimmed : trimmed.substr(sep + 1);
  return std::string(last);
}

std::size_t find_or_create_session(SessionList& list, std::string_view agent, std::string_view sid,
                                   std::string_view cwd) {
  NameAccount split = split_at_sign(agent);
  for (std::size_t i = 0; i < list.items.size(); ++i) {
    Adventurer& s = list.items[i];
    if (s.id != sid) continue;
    // The folder is filled in once and then kept. The name is not derived again, so a session
    // first seen without a folder keeps its placeholder name.
    if (!cwd.empty() && s.cwd.empty()) s.cwd = std::string(cwd);
    // An agent text without an account yields the default one, which must not overwrite an account
    // learned earlier.
    if (split.account != kDefaultAccount) s.account = std::move(split.account);
    return i;
  }
  Adventurer s;
  s.id = std::string(sid);
  s.agent = std::move(split.name);
  s.account = std::move(split.account);
  s.machine = list.machine;
  s.name = unique_name(list, display_name_from_path(cwd));
  s.cwd = std::string(cwd);
  s.updated = platform::now_ms();
  s.created = s.updated;
  list.items.push_back(std::move(s));
  return list.items.size() - 1;
}

bool take_statusline_session(SessionList& list, const nlohmann::ordered_json& input) {
  const std::string* sid = string_member(input, "session_id");
  if (sid == nullptr) return false;
  auto it = std::find_if(list.items.begin(), list.items.end(), [&](const Adventurer& s) { return s.id == *sid; });
  if (it == list.items.end()) return false;
  std::optional<double> share = statusline_context(input);
  std::optional<std::string> model = statusline_model(input);
  // Has to run before the assignments below, which overwrite the values it compares with.
  bool changed = shown_share_differs(it->contextPct, share) || it->model != model;
  // A missing share clears the stored one, unlike a missing model.
  it->contextPct = share;
  if (model) it->model = std::move(model);
  return changed;
}

}  // namespace tv
