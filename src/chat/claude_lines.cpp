/*
 * Turns one transcript line into zero or more messages. claude_line_msgs drops lines that are not
 * from the user or the assistant, and sidechain or meta ones, then makes one message from string
 * content or passes each block of an array to block_msg. Messages from one line share its role and
 * timestamp, and long texts are clipped by a limit for their kind. Whole texts go through
 * transcript_msgs with the Claude format.
 */
#include "chat/claude_lines.h"

#include <array>

#include "core/ids.h"
#include "core/json_fields.h"
#include "core/tool_text.h"

namespace tv::chat {
namespace {

constexpr std::string_view kImage = "[이미지]";

bool blank(std::string_view text) { return trim_white_space(text).empty(); }

Msg message(const std::string& role, std::string kind, std::string text, std::uint64_t ts) {
  return Msg{role, std::move(kind), std::move(text), std::nullopt, ts, false};
}

// The text of a tool result's content: a string, or the texts and images of an array.
std::string result_text(const Json* content) {
  if (!content) return {};
  if (content->is_string()) return content->get<std::string>();
  if (!content->is_array()) return {};
  std::string out;
  // A flag rather than a test for empty output, so an empty first text still counts: "" and "b"
  // give a line feed and then "b". Skipped items add no separator.
  bool first = true;
  for (const Json& item : *content) {
    const std::string* type = string_member(item, "type");
    if (!type) continue;
    std::string piece;
    if (*type == "text") {
      const std::string* text = string_member(item, "text");
      if (!text) continue;
      piece = *text;
    } else if (*type == "image") {
      piece = kImage;
    } else {
      continue;
    }
    if (!first) out += '\n';
    out += piece;
    first = false;
  }
  return out;
}

void block_msg(const Json& block, const std::string& role, std::uint64_t ts, std::vector<Msg>& out) {
  const std::string* type = string_member(block, "type");
  if (!type) return;
  if (*type == "text") {
    const std::string* text = string_member(block, "text");
    // Injected text is dropped only from the user's role; an assistant answer that happens to
    // begin with such a prefix stays visible.
    if (!text || blank(*text) || (role == "user" && is_injected_claude_text(*text))) return;
    out.push_back(message(role, "text", clip_with_count(*text, kClaudeTextLimit), ts));
  } else if (*type == "image") {
    out.push_back(message(role, "text", std::string(kImage), ts));
  } else if (*type == "thinking") {
    const std::string* thinking = string_member(block, "thinking");
    if (!thinking || blank(*thinking)) return;
    out.push_back(message(role, "thinking", clip_with_count(*thinking, kClaudeThinkingLimit), ts));
  } else if (*type == "tool_use") {
    const std::string* name = string_member(block, "name");
    // A call without a name is still shown, as "?", and a missing input is summarised as JSON
    // null.
    std::string tool = name ? *name : "?";
    const Json* input = member(block, "input");
    Msg msg = message(role, "tool", tool_summary(tool, input ? *input : Json()), ts);
    msg.tool = std::move(tool);
    out.push_back(std::move(msg));
  } else if (*type == "tool_result") {
    // Unlike a blank text block, an empty result is kept, so a failed call without output still
    // shows through its error flag.
    Msg msg = message(role, "result", clip_with_count(result_text(member(block, "content")), kClaudeResultLimit), ts);
    msg.error = is_true(block, "is_error");
    out.push_back(std::move(msg));
  }
}

}  // namespace

bool is_injected_claude_text(std::string_view text) {
  static constexpr std::array<std::string_view, 5> kPrefixes = {"<command-", "<local-command", "<system-reminder",
                                                                 "Caveat:", "<task-notification"};
  // Leading white space does not hide a prefix, so "  Caveat: x" counts as injected, while the
  // same word further into a text does not.
  std::string_view rest = trim_white_space(text);
  for (std::string_view prefix : kPrefixes) {
    if (rest.starts_with(prefix)) return true;
  }
  return false;
}

void claude_line_msgs(std::string_view line, std::vector<Msg>& out) {
  Json value = parse_json_line(line);
  if (!value.is_object()) return;
  const std::string* type = string_member(value, "type");
  if (!type || (*type != "user" && *type != "assistant")) return;
  if (is_true(value, "isSidechain") || is_true(value, "isMeta")) return;
  const std::string role = *type;
  std::uint64_t ts = json_timestamp_ms(value);
  const Json* content = member(member(value, "message"), "content");
  if (!content) return;
  if (content->is_string()) {
    const std::string& text = content->get_ref<const std::string&>();
    if (blank(text) || is_injected_claude_text(text)) return;
    out.push_back(message(role, "text", clip_with_count(text, kClaudeTextLimit), ts));
  } else if (content->is_array()) {
    for (const Json& block : *content) block_msg(block, role, ts, out);
  }
}

std::vector<Msg> claude_lines(std::string_view text) { return transcript_msgs(text, TranscriptFormat::claude); }

}  // namespace tv::chat
