/*
 * Takes the few fields that usage counting needs out of parsed JSON lines, one path per log kind.
 * read_claude_reply walks the keys itself, so that a repeated or wrongly typed field rejects the
 * line, and leaves token counts to read_claude_tokens, which is lenient and reads odd values as 0.
 * read_codex_event looks fields up by name and leaves out what does not fit. ClaudeReply's texts
 * are views into the parser's buffer, while CodexEvent owns its strings.
 */
#include "usage/lines/claude_reply.h"

#include <string>

#include "chat/lines/json_line.h"

namespace tv::usage {
using chat::json_count;
using chat::json_number;
using chat::json_text;
using simdjson::dom::element;
using simdjson::dom::object;

namespace {

// A text field: absent when null; false when it holds another type or was given before.
bool take_text(element value, std::optional<std::string_view>& slot, bool& seen) {
  // Keys are walked one by one, so a repeat shows up here; a null still marks the key as seen, and
  // a second value after it is refused.
  if (seen) return false;
  seen = true;
  if (value.is_null()) return true;
  slot = json_text(value);
  return slot.has_value();
}

struct MsgHead {
  std::optional<std::string_view> id, model;
  std::optional<element> usage;
};

std::optional<MsgHead> read_msg_head(element value) {
  object obj;
  if (value.get_object().get(obj) != simdjson::SUCCESS) return std::nullopt;
  MsgHead head;
  // One flag per key read below, in the order of the branches; other keys are passed over and may
  // repeat.
  bool seen[3] = {};
  for (auto field : obj) {
    std::string_view k = field.key;
    if (k == "id") {
      if (!take_text(field.value, head.id, seen[0])) return std::nullopt;
    } else if (k == "model") {
      if (!take_text(field.value, head.model, seen[1])) return std::nullopt;
    } else if (k == "usage") {
      if (seen[2]) return std::nullopt;
      seen[2] = true;
      // A null usage stays unset, which read_claude_reply later treats like a missing one and
      // rejects the line.
      if (!field.value.is_null()) head.usage = field.value;
    }
  }
  return head;
}

std::optional<element> member(object obj, std::string_view key) {
  element value;
  if (obj.at_key(key).get(value) != simdjson::SUCCESS) return std::nullopt;
  return value;
}

std::optional<object> as_object(std::optional<element> value) {
  object obj;
  if (!value || value->get_object().get(obj) != simdjson::SUCCESS) return std::nullopt;
  return obj;
}

std::optional<std::string_view> text_member(object obj, std::string_view key) {
  auto value = member(obj, key);
  return value ? json_text(*value) : std::nullopt;
}

std::uint64_t count_at(object obj, std::string_view key) {
  auto value = member(obj, key);
  return value ? json_count(*value).value_or(0) : 0;
}

// An absent or non-text member is an empty optional, which never equals `want`.
bool text_is(object obj, std::string_view key, std::string_view want) { return text_member(obj, key) == want; }

void read_parts(object usage, std::vector<ClaudePart>& parts) {
  auto iterations = member(usage, "iterations");
  simdjson::dom::array list;
  if (!iterations || iterations->get_array().get(list) != simdjson::SUCCESS) return;
  for (element item : list) {
    ClaudePart part;
    // An item that is not an object still adds a part, with an empty model and zero counts, so the
    // list gets as many entries as the array has.
    if (auto obj = as_object(item)) part.model = text_member(*obj, "model").value_or("");
    part.tokens = read_claude_tokens(item);
    parts.push_back(part);
  }
}

std::optional<RawWindow> read_window(std::optional<element> value) {
  auto obj = as_object(value);
  if (!obj) return std::nullopt;
  auto used = member(*obj, "used_percent");
  auto pct = used ? json_number(*used) : std::nullopt;
  // The percentage is the one required field: without it the window is dropped, whatever else is
  // there.
  if (!pct) return std::nullopt;
  RawWindow w;
  w.usedPct = *pct;
  w.minutes = count_at(*obj, "window_minutes");
  if (auto reset = member(*obj, "resets_at")) {
    // The reset is kept in the form it came in, text or number, and not converted here; with
    // neither kind both fields stay empty.
    if (auto text = json_text(*reset)) {
      w.resetText = std::string(*text);
    } else {
      w.resetNumber = json_number(*reset);
    }
  }
  return w;
}

}  // namespace

ClaudeTokens read_claude_tokens(element usage) {
  ClaudeTokens t;
  object obj;
  if (usage.get_object().get(obj) != simdjson::SUCCESS) return t;
  t.input = count_at(obj, "input_tokens");
  t.cache_read = count_at(obj, "cache_read_input_tokens");
  t.output = count_at(obj, "output_tokens");
  t.fast = text_is(obj, "speed", "fast");
  t.us = text_is(obj, "inference_geo", "us");
  if (auto creation = as_object(member(obj, "cache_creation"))) {
    t.cache_write_5m = count_at(*creation, "ephemeral_5m_input_tokens");
    t.cache_write_1h = count_at(*creation, "ephemeral_1h_input_tokens");
  }
  // The flat count is used when the split gives nothing: 0 and 0 with a flat 1200 makes
  // cache_write_5m 1200. With a split of 300 and 0 the flat number is ignored, so the same tokens
  // are not added twice.
  if (t.cache_write_5m == 0 && t.cache_write_1h == 0) t.cache_write_5m = count_at(obj, "cache_creation_input_tokens");
  return t;
}

bool read_claude_reply(element line, ClaudeReply& reply) {
  // Cleared before the first check, so a rejected line leaves no parts from the line before; the
  // other fields can be a mix of old and new after a false return.
  reply.parts.clear();
  object obj;
  if (line.get_object().get(obj) != simdjson::SUCCESS) return false;
  reply.requestId = reply.uuid = reply.sessionId = reply.timestamp = reply.cwd = std::nullopt;
  std::optional<std::string_view> type;
  std::optional<MsgHead> message;
  bool seen[7] = {};
  for (auto field : obj) {
    std::string_view k = field.key;
    bool ok = true;
    if (k == "type") {
      ok = take_text(field.value, type, seen[0]);
    } else if (k == "requestId") {
      ok = take_text(field.value, reply.requestId, seen[1]);
    } else if (k == "uuid") {
      ok = take_text(field.value, reply.uuid, seen[2]);
    } else if (k == "sessionId") {
      ok = take_text(field.value, reply.sessionId, seen[3]);
    } else if (k == "timestamp") {
      ok = take_text(field.value, reply.timestamp, seen[4]);
    } else if (k == "cwd") {
      ok = take_text(field.value, reply.cwd, seen[5]);
    } else if (k == "message") {
      ok = !seen[6];
      seen[6] = true;
      if (ok && !field.value.is_null()) {
        message = read_msg_head(field.value);
        ok = message.has_value();
      }
    }
    if (!ok) return false;
  }
  if (!message || !message->usage) return false;
  // These wait until the whole line is read, since JSON keys may come in any order and a later one
  // can still reject the line.
  reply.type = type.value_or("");
  reply.model = message->model.value_or("");
  reply.messageId = message->id;
  reply.tokens = read_claude_tokens(*message->usage);
  if (auto usage = as_object(message->usage)) read_parts(*usage, reply.parts);
  return true;
}

CodexEvent read_codex_event(element line) {
  CodexEvent event;
  auto top = as_object(line);
  if (!top) return event;
  auto type = text_member(*top, "type");
  if (!type) return event;
  auto payload = as_object(member(*top, "payload"));
  // Both helpers cope with an absent payload: text gives none, and given gives an empty string,
  // which also stands for an empty value.
  auto text = [&](std::string_view key) { return payload ? text_member(*payload, key) : std::nullopt; };
  auto given = [&](std::string_view key) {
    auto value = text(key);
    return value && !value->empty() ? std::string(*value) : std::string();
  };
  if (*type == "session_meta") {
    event.kind = CodexEvent::Kind::session_meta;
    event.sessionId = given("id");
    if (event.sessionId.empty()) event.sessionId = std::string(text("session_id").value_or(""));
    event.cwd = given("cwd");
  } else if (*type == "turn_context") {
    event.kind = CodexEvent::Kind::turn_context;
    event.model = given("model");
    event.cwd = given("cwd");
  } else if (*type == "event_msg" && text("type") == "token_count") {
    event.kind = CodexEvent::Kind::token_count;
    if (auto stamp = text_member(*top, "timestamp")) event.timestamp = std::string(*stamp);
    // payload is present here: text("type") could not have matched without it.
    auto info = member(*payload, "info");
    if (info && !info->is_null()) {
      element total;
      if (info->at_pointer("/total_token_usage/total_tokens").get(total) == simdjson::SUCCESS) {
        event.total = json_count(total);
      }
      if (auto info_obj = as_object(info)) {
        if (auto last = member(*info_obj, "last_token_usage")) {
          // Set for any value under the key, null included; the counts stay 0 unless that value is
          // an object.
          event.hasLast = true;
          element value = *last;
          object last_obj;
          if (value.get_object().get(last_obj) == simdjson::SUCCESS) {
            event.last.input = count_at(last_obj, "input_tokens");
            event.last.cached_input = count_at(last_obj, "cached_input_tokens");
            event.last.output = count_at(last_obj, "output_tokens");
          }
        }
      }
    }
    auto limits = member(*payload, "rate_limits");
    if (limits && !limits->is_null()) {
      if (auto obj = as_object(limits)) {
        event.primary = read_window(member(*obj, "primary"));
        event.secondary = read_window(member(*obj, "secondary"));
      }
    }
  }
  return event;
}

}  // namespace tv::usage
