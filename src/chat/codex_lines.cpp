/*
 * Turns Codex log lines into chat messages. codex_line_msgs parses one line, keeps only
 * response_item objects and passes their payload to payload_msg, which chooses the message by the
 * payload's type; the line's timestamp is filled in afterwards. Call arguments and call outputs
 * are texts that may themselves hold JSON, so each is parsed a second time and shown as it stands
 * when that fails. No state is kept between lines.
 */
#include "chat/codex_lines.h"

#include <array>

#include "core/ids.h"
#include "core/json_fields.h"

namespace tv::chat {
namespace {

// The replace handler puts a replacement character where a string holds invalid UTF-8; the default
// handler would throw. An indent of -1 gives a single line.
std::string dump(const Json& value, int indent = -1) {
  return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

std::string trimmed(std::string_view text) { return std::string(trim_white_space(text)); }

// The string `text` of every object element of an array, joined with line feeds.
std::string item_texts(const Json* items) {
  std::vector<std::string> texts;
  if (items && items->is_array()) {
    for (const Json& item : *items) {
      if (const std::string* text = string_member(item, "text")) texts.push_back(*text);
    }
  }
  return join(texts, "\n");
}

std::string string_at(const Json& payload, std::string_view key, std::string_view fallback = {}) {
  const std::string* text = string_member(payload, key);
  return text ? *text : std::string(fallback);
}

std::string shown_function(const std::string& name) {
  return name == "container.exec" || name == "exec_command" || name == "shell" ? "Bash" : name;
}

Msg assistant_tool(std::string tool, std::string text) {
  return Msg{"assistant", "tool", std::move(text), std::move(tool), 0, false};
}

// No value means the line shows nothing: an unknown type, a message of another role, or blank
// text. Tool calls differ: they give a message even when their text is empty, so the call itself
// stays visible.
std::optional<Msg> payload_msg(const Json& payload) {
  const std::string* type = string_member(payload, "type");
  if (!type) return std::nullopt;
  if (*type == "message") {
    std::string role = string_at(payload, "role");
    if (role != "user" && role != "assistant") return std::nullopt;
    std::string text = trimmed(item_texts(member(payload, "content")));
    // Only user messages are tested for inserted instructions; an assistant's answer that begins
    // with "# AGENTS.md" is kept.
    if (text.empty() || (role == "user" && is_injected_codex_text(text))) return std::nullopt;
    return Msg{role, "text", clip_with_count(text, kCodexTextLimit), std::nullopt, 0, false};
  }
  if (*type == "reasoning") {
    std::string text = trimmed(item_texts(member(payload, "summary")));
    if (text.empty()) return std::nullopt;
    return Msg{"assistant", "thinking", clip_with_count(text, kCodexToolLimit), std::nullopt, 0, false};
  }
  if (*type == "function_call") {
    std::string name = string_at(payload, "name", "tool");
    // The summary needs the raw name, because codex_call_summary compares it with "update_plan";
    // shown_function is applied only to the label.
    std::string summary = codex_call_summary(name, string_at(payload, "arguments"));
    return assistant_tool(shown_function(name), clip_with_count(summary, kCodexToolLimit));
  }
  if (*type == "custom_tool_call") {
    std::string name = string_at(payload, "name", "tool");
    return assistant_tool(name == "apply_patch" ? "Edit" : name, clip_with_count(string_at(payload, "input"), kCodexToolLimit));
  }
  if (*type == "local_shell_call") {
    // The lookups chain through null, so a payload without an action ends up with an empty text
    // instead of a failed access.
    const Json* command = member(member(payload, "action"), "command");
    std::string text = command ? join(json_strings(*command), " ") : std::string();
    return assistant_tool("Bash", clip_with_count(text, kCodexToolLimit));
  }
  if (*type == "web_search_call") {
    const Json* query = member(member(payload, "action"), "query");
    return assistant_tool("WebSearch", query && query->is_string() ? query->get<std::string>() : std::string());
  }
  if (*type == "function_call_output" || *type == "custom_tool_call_output") {
    const Json* output = member(payload, "output");
    // A missing output is passed on as JSON null, which gives an empty text and therefore no
    // message below.
    CodexOutput result = codex_output_result(output ? *output : Json());
    std::string text = trimmed(result.text);
    if (text.empty()) return std::nullopt;
    return Msg{"user", "result", clip_with_count(text, kCodexToolLimit), std::nullopt, 0, result.failed};
  }
  return std::nullopt;
}

}  // namespace

bool is_injected_codex_text(std::string_view text) {
  static constexpr std::array<std::string_view, 7> kPrefixes = {
      "<environment_context>", "<user_instructions>", "# AGENTS.md",         "<permissions",
      "<INSTRUCTIONS>",        "<turn_aborted>",      "<user_shell_command>"};
  // Leading white space is dropped first, so a prefix that follows a line feed still matches. The
  // comparison is case-sensitive.
  std::string_view rest = trim_white_space(text);
  for (std::string_view prefix : kPrefixes) {
    if (rest.starts_with(prefix)) return true;
  }
  return false;
}

std::vector<std::string> json_strings(const Json& value) {
  std::vector<std::string> out;
  if (!value.is_array()) return out;
  for (const Json& item : value) {
    if (item.is_string()) out.push_back(item.get<std::string>());
  }
  return out;
}

std::vector<std::string> plan_lines(const Json& plan) {
  std::vector<std::string> lines;
  if (!plan.is_array()) return lines;
  for (const Json& item : plan) {
    const std::string* step = string_member(item, "step");
    if (!step) continue;
    // Any other status, or none, gets the dot.
    bool done = string_at(item, "status") == "completed";
    lines.push_back(std::string(done ? "✓" : "·") + " " + *step);
  }
  return lines;
}

// Looks for "command", then "cmd", then the plan, and otherwise shows all arguments as indented
// JSON. For example, ["bash","-lc","ls -la"] shows "ls -la", while ["git","status"] shows "git
// status".
std::string codex_call_summary(std::string_view name, std::string_view arguments) {
  // With exceptions turned off a parse failure gives a discarded value, and the arguments are then
  // shown unparsed.
  Json value = Json::parse(arguments, nullptr, false);
  if (value.is_discarded()) return std::string(arguments);
  const Json* command = member(value, "command");
  if (!command) command = member(value, "cmd");
  if (command) {
    if (command->is_string()) return command->get<std::string>();
    if (command->is_array()) {
      std::vector<std::string> parts = json_strings(*command);
      // In a three-part shell call the script is the last part; the shell and its flag tell the
      // reader nothing.
      if (parts.size() == 3 && (parts[1] == "-c" || parts[1] == "-lc")) return parts[2];
      return join(parts, " ");
    }
    return dump(*command);
  }
  if (name == "update_plan") {
    if (const Json* plan = array_member(value, "plan")) return join(plan_lines(*plan), "\n");
  }
  return dump(value, 2);
}

CodexOutput codex_output_result(const Json& output) {
  std::string raw;
  if (output.is_string()) {
    raw = output.get<std::string>();
  } else if (output.is_object()) {
    // The presence of "content" decides, not its type: a "content" that is no string gives an
    // empty text, without a look at "output".
    raw = output.contains("content") ? string_at(output, "content") : string_at(output, "output");
  }
  // The text may wrap the real output: {"output":"x","metadata":{"exit_code":2}} gives the text
  // "x" and failed = true. Anything without a string "output" falls through to the plain-text
  // test.
  Json parsed = Json::parse(raw, nullptr, false);
  if (parsed.is_object()) {
    if (const std::string* text = string_member(parsed, "output")) {
      const Json* code = member(member(parsed, "metadata"), "exit_code");
      // A missing or non-integer exit code does not count as a failure.
      bool failed = code && code->is_number_integer() && code->get<std::int64_t>() != 0;
      return CodexOutput{*text, failed};
    }
  }
  constexpr std::string_view kExitCode = "Exit code: ";
  // Only the first character after the prefix is looked at: "Exit code: 0" passes, "Exit code:
  // 127" fails, and so does a prefix with nothing after it. The size test comes first so that the
  // index stays within the text.
  bool failed = raw.starts_with(kExitCode) && (raw.size() == kExitCode.size() || raw[kExitCode.size()] != '0');
  return CodexOutput{std::move(raw), failed};
}

void codex_line_msgs(std::string_view line, std::vector<Msg>& out) {
  Json value = parse_json_line(line);
  if (!value.is_object() || string_at(value, "type") != "response_item") return;
  const Json* payload = member(value, "payload");
  if (!payload || !payload->is_object()) return;
  std::optional<Msg> msg = payload_msg(*payload);
  if (!msg) return;
  // payload_msg sees only the payload, while the timestamp belongs to the enclosing line, so it is
  // set here.
  msg->ts = json_timestamp_ms(value);
  out.push_back(std::move(*msg));
}

std::vector<Msg> codex_lines(std::string_view text) { return transcript_msgs(text, TranscriptFormat::codex); }

}  // namespace tv::chat
