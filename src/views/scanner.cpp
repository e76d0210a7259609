// The transcript line scanner.
#include "views/scanner.h"

#include <cstdint>
#include <cstring>
#include <optional>

#include "core/ids.h"
#include "core/journal.h"

namespace tv::views {
namespace {

using chat::Json;

// memmem is far quicker than a search that stops at every quotation mark of a JSON line.
bool has(std::string_view line, std::string_view needle) {
  return ::memmem(line.data(), line.size(), needle.data(), needle.size()) != nullptr;
}
bool starts(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Texts copied into the cache lose their secrets first, then are cut.
std::string kept_text(std::string_view text, std::size_t limit) { return truncate_chars(redact_secrets(text), limit); }

void add_event(FileIdx& record, std::int64_t ts, std::string_view kind, std::string text) {
  record.events.push_back(Ev{.ts = ts, .k = std::string(kind), .text = std::move(text)});
}

// The time of the last "timestamp" member, read without parsing the line.
std::optional<std::int64_t> line_time(std::string_view line) {
  constexpr std::string_view key = "\"timestamp\":\"";
  std::size_t at = line.rfind(key);
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t start = at + key.size();
  std::size_t end = line.find('"', start);
  if (end == std::string_view::npos) return std::nullopt;
  std::string_view value = line.substr(start, end - start);
  if (valid_utf8(value) != value) return std::nullopt;
  return chat::rfc3339_ms(value);
}

void note_time(FileIdx& record, std::int64_t t) {
  if (record.first == 0 || t < record.first) record.first = t;
  if (t > record.last) record.last = t;
  if (record.spans.empty() || t < record.spans.back().first) {
    record.spans.emplace_back(t, t);
    return;
  }
  Span& last = record.spans.back();
  if (t - last.second <= kSpanGapMs) {
    last.second = std::max(last.second, t);
  } else {
    record.spans.emplace_back(t, t);
  }
}

struct Head {
  std::optional<std::string> cwd, sessionId, gitBranch;
};

// Reads the three identity members while the line is checked, without building its tree:
// most lines read here are long replies whose texts would only be copied and thrown away.
class HeadReader {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  bool null() { return scalar(false); }
  bool boolean(bool) { return scalar(true); }
  bool number_integer(number_integer_t) { return scalar(true); }
  bool number_unsigned(number_unsigned_t) { return scalar(true); }
  bool number_float(number_float_t, const string_t&) { return scalar(true); }
  bool binary(binary_t&) { return scalar(true); }
  bool string(string_t& text) {
    if (depth_ == 1 && slot_ != nullptr) *slot_ = std::move(text);
    slot_ = nullptr;
    return true;
  }
  bool start_object(std::size_t) { return open(true); }
  bool start_array(std::size_t) { return open(false); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(string_t& key) {
    if (depth_ != 1) return true;
    int* count = key == "cwd" ? &seen_[0] : key == "sessionId" ? &seen_[1] : key == "gitBranch" ? &seen_[2] : nullptr;
    if (count == nullptr) return true;
    if (++*count > 1) repeated_ = true;
    slot_ = count == &seen_[0] ? &head_.cwd : count == &seen_[1] ? &head_.sessionId : &head_.gitBranch;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  std::optional<Head> result() const {
    if (repeated_ || wrong_type_ || !object_) return std::nullopt;
    return head_;
  }

 private:
  // A member of ours that holds anything but a text or null makes the line unusable.
  bool scalar(bool filled) {
    if (depth_ == 1 && slot_ != nullptr && filled) wrong_type_ = true;
    slot_ = nullptr;
    return true;
  }
  bool open(bool object) {
    if (depth_ == 0) object_ = object;
    if (depth_ == 1 && slot_ != nullptr) wrong_type_ = true;
    slot_ = nullptr;
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }

  Head head_;
  std::optional<std::string>* slot_ = nullptr;
  int seen_[3] = {0, 0, 0};
  int depth_ = 0;
  bool object_ = false;
  bool repeated_ = false;
  bool wrong_type_ = false;
};

// The three identity members of a line; none when a member repeats or is not a text.
std::optional<Head> read_head(std::string_view line) {
  HeadReader reader;
  if (!Json::sax_parse(line, &reader)) return std::nullopt;
  return reader.result();
}

// True when the line cannot change the identity held: with no "cwd", "gitBranch" or \u escape
// in its bytes its only possible identity member is the session id, which is absent or, written
// once and plainly, the one already held. Spares a full read of every line of a session whose
// lines carry no folder.
bool restates_identity(const FileIdx& record, std::string_view line) {
  if (has(line, "cwd") || has(line, "gitBranch") || has(line, "\\u")) return false;
  constexpr std::string_view key = "sessionId";
  const char* at = static_cast<const char*>(::memmem(line.data(), line.size(), key.data(), key.size()));
  if (at == nullptr) return true;
  std::string_view rest = line.substr(static_cast<std::size_t>(at - line.data()) + key.size());
  if (record.sid.empty() || has(rest, key) || record.sid.find_first_of("\"\\") != std::string::npos) return false;
  return starts(rest, "\":\"") && starts(rest.substr(3), record.sid) && starts(rest.substr(3 + record.sid.size()), "\"");
}

void take_identity(FileIdx& record, std::string_view line) {
  if (!record.sid.empty() && !record.cwd.empty()) return;
  if (restates_identity(record, line)) return;
  std::optional<Head> head = read_head(line);
  if (!head) return;
  if (head->sessionId && !head->sessionId->empty()) record.sid = *head->sessionId;
  if (head->cwd && !head->cwd->empty()) record.cwd = *head->cwd;
  if (head->gitBranch && !head->gitBranch->empty()) record.branch = *head->gitBranch;
}

const Json* member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

std::optional<std::string> string_member(const Json& object, const char* key) {
  const Json* value = member(object, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// A string member that holds more than white space.
std::optional<std::string> filled_member(const Json& object, const char* key) {
  std::optional<std::string> text = string_member(object, key);
  if (!text || trim_white_space(*text).empty()) return std::nullopt;
  return text;
}

const Json& content_of(const Json& line) {
  static const Json none;
  const Json* message = member(line, "message");
  const Json* content = message == nullptr ? nullptr : member(*message, "content");
  return content == nullptr ? none : *content;
}

void title_line(FileIdx& record, std::string_view line) {
  Json doc = chat::parse_json_line(line);
  if (!doc.is_object()) return;
  if (auto title = string_member(doc, "customTitle")) record.title = kept_text(*title, kTitleLimit);
  if (auto title = string_member(doc, "aiTitle")) record.ai_title = kept_text(*title, kTitleLimit);
}

bool is_refusal(std::string_view text) {
  std::string_view t = trim_white_space(text);
  return starts(t, "The user doesn't want to proceed") || starts(t, "User rejected") ||
         (has(t, "Permission to use") && has(t, "denied")) || has(t, "헴라(Hemlar) 앱에서 이 요청을 거절") ||
         has(t, "톨바네(Tollvane) 앱에서 이 요청을 거절");
}

std::string without_all(std::string text, std::string_view cut) {
  for (std::size_t at = text.find(cut); at != std::string::npos; at = text.find(cut, at)) text.erase(at, cut.size());
  return text;
}

void tool_result_line(FileIdx& record, std::string_view line, std::int64_t t) {
  constexpr std::string_view answered = "has answered your question";
  bool answers = has(line, answered);
  if (!answers && !has(line, "\"is_error\":true")) return;
  Json doc = chat::parse_json_line(line);
  if (!doc.is_object()) return;
  for (const ToolResultItem& item : tool_result_items(doc)) {
    if (answers && has(item.text, answered)) {
      add_event(record, t, "answer", kept_text(without_all(item.text, "User has answered your questions:"), kEventLimit));
    } else if (item.is_error && !is_refusal(item.text)) {
      add_event(record, t, "error", kept_text(item.text, kEventLimit));
    }
  }
}

void prompt_line(FileIdx& record, std::string_view line, std::int64_t t) {
  if (has(line, "\"isMeta\":true") || has(line, "\"isCompactSummary\":true")) return;
  Json doc = chat::parse_json_line(line);
  if (!doc.is_object()) return;
  if (auto branch = string_member(doc, "gitBranch"); branch && !branch->empty()) record.branch = *branch;
  if (auto cwd = string_member(doc, "cwd"); cwd && !cwd->empty()) record.cwd = *cwd;
  std::string text = message_text(doc);
  std::string_view p = trim_white_space(text);
  if (p.empty()) return;
  if (starts(p, "[Request interrupted")) {
    add_event(record, t, "stop", "중단");
  } else if (has(p, "<command-name>")) {
    add_event(record, t, "prompt", redact_secrets(command_prompt_text(p)));
  } else if (!starts(p, "<local-command") && !starts(p, "<system-reminder") && !starts(p, "Caveat:") &&
             !starts(p, "<command-") && !starts(p, "<task-notification") && !starts(p, "<bash-")) {
    add_event(record, t, "prompt", kept_text(p, kPromptLimit));
  }
}

void assistant_line(FileIdx& record, std::string_view line, std::int64_t t) {
  bool api = has(line, "\"isApiErrorMessage\":true");
  // Plain replies name no tool: one search for the common part spares three more.
  bool named = has(line, "\"name\":\"");
  bool ask = named && has(line, "\"name\":\"AskUserQuestion\"");
  bool todo = (named && (has(line, "\"name\":\"TodoWrite\"") || has(line, "\"name\":\"TaskCreate\"") ||
                         has(line, "\"name\":\"TaskUpdate\""))) ||
              has(line, "update_plan\"");
  if (!api && !ask && !todo) return;
  Json doc = chat::parse_json_line(line);
  if (!doc.is_object()) return;
  if (api) add_event(record, t, "error", kept_text("API: " + message_text(doc), kEventLimit));
  const Json& content = content_of(doc);
  if (!content.is_array()) return;
  if (ask) {
    for (const Json& item : content) {
      if (string_member(item, "name") != "AskUserQuestion") continue;
      const Json* question = nullptr;
      if (const Json* input = member(item, "input")) {
        const Json* questions = member(*input, "questions");
        if (questions != nullptr && questions->is_array() && !questions->empty()) question = member((*questions)[0], "question");
      }
      std::string text = question != nullptr && question->is_string() ? question->get<std::string>() : "질문";
      add_event(record, t, "question", kept_text(text, kEventLimit));
    }
  }
  if (todo) {
    for (const Json& item : content) {
      const Json* input = member(item, "input");
      if (string_member(item, "type") != "tool_use" || input == nullptr) continue;
      apply_todo_tool(record, string_member(item, "name").value_or(""), *input, t);
    }
  }
}

// The text between the first `open` (up to a second one) and the following `close`, trimmed.
std::string tag_text(std::string_view text, std::string_view open, std::string_view close) {
  std::size_t at = text.find(open);
  if (at == std::string_view::npos) return {};
  std::string_view rest = text.substr(at + open.size());
  rest = rest.substr(0, rest.find(open));
  rest = rest.substr(0, rest.find(close));
  return std::string(trim_white_space(rest));
}

// A goal list from plan or to-do items; `fallback` names a second text member, if any.
std::vector<Goal> goals_from_items(const Json& items, const char* fallback) {
  std::vector<Goal> goals;
  std::size_t position = 0;
  for (const Json& item : items) {
    ++position;
    std::optional<std::string> text = filled_member(item, "content");
    if (!text && fallback != nullptr) text = filled_member(item, fallback);
    if (!text) continue;
    goals.push_back(Goal{.id = std::to_string(position), .text = kept_text(*text, kGoalLimit),
                         .status = todo_status(string_member(item, "status").value_or(""))});
  }
  return goals;
}

// A JSON value written as an integer literal; none otherwise (3.0 is not one).
std::optional<std::int64_t> as_integer(const Json& value) {
  if (value.is_number_unsigned()) {
    auto n = value.get<std::uint64_t>();
    return n > static_cast<std::uint64_t>(INT64_MAX) ? std::nullopt : std::optional<std::int64_t>(static_cast<std::int64_t>(n));
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

Goal* goal_at(std::vector<Goal>& goals, const Json& value) {
  std::optional<std::int64_t> n = as_integer(value);
  if (!n || *n < 1 || static_cast<std::uint64_t>(*n) > goals.size()) return nullptr;
  return &goals[static_cast<std::size_t>(*n - 1)];
}

void set_first_status(std::vector<Goal>& goals, std::string_view from, std::string_view to) {
  for (Goal& goal : goals) {
    if (goal.status == from) {
      goal.status = to;
      return;
    }
  }
}

void apply_plan(FileIdx& record, const Json& input) {
  if (const Json* items = member(input, "items"); items != nullptr && items->is_array()) {
    record.goals = goals_from_items(*items, nullptr);
  }
  if (const Json* advance = member(input, "advance"); advance != nullptr && *advance == true) {
    set_first_status(record.goals, "in_progress", "completed");
    set_first_status(record.goals, "pending", "in_progress");
  }
  if (const Json* done = member(input, "done"); done != nullptr && done->is_array()) {
    for (const Json& n : *done) {
      if (Goal* goal = goal_at(record.goals, n)) goal->status = "completed";
    }
  }
  if (const Json* start = member(input, "start")) {
    if (Goal* goal = goal_at(record.goals, *start)) goal->status = "in_progress";
  }
}

// Applies the call; false when it changed nothing and so leaves "goals_at" alone.
bool apply_tool(FileIdx& record, std::string_view name, const Json& input) {
  bool plan = name.size() >= 11 && name.substr(name.size() - 11) == "update_plan";
  if (plan) {
    if (input.is_object()) apply_plan(record, input);
    return true;
  }
  if (!input.is_object()) return false;
  if (name == "TaskCreate") {
    std::optional<std::string> text = filled_member(input, "subject");
    if (!text) text = filled_member(input, "description");
    if (!text) text = filled_member(input, "activeForm");
    if (!text) return false;
    ++record.goal_seq;
    record.goals.push_back(Goal{.id = std::to_string(record.goal_seq), .text = kept_text(*text, kGoalLimit), .status = "pending"});
    return true;
  }
  if (name == "TaskUpdate") {
    const Json* task = member(input, "taskId");
    std::string id;
    if (task != nullptr && task->is_string()) {
      id = task->get<std::string>();
    } else if (task != nullptr && task->is_number()) {
      id = task->dump();
    } else {
      return false;
    }
    std::optional<std::string> status = string_member(input, "status");
    if (status == "deleted") {
      std::erase_if(record.goals, [&](const Goal& goal) { return goal.id == id; });
      return true;
    }
    for (Goal& goal : record.goals) {
      if (goal.id != id) continue;
      if (status && !status->empty()) goal.status = todo_status(*status);
      if (auto subject = filled_member(input, "subject")) goal.text = kept_text(*subject, kGoalLimit);
      break;
    }
    return true;
  }
  if (name == "TodoWrite") {
    const Json* todos = member(input, "todos");
    if (todos == nullptr || !todos->is_array()) return false;
    record.goals = goals_from_items(*todos, "activeForm");
    return true;
  }
  return false;
}

}  // namespace

std::string todo_status(std::string_view status) {
  if (status == "done" || status == "completed") return "completed";
  if (status == "in_progress") return "in_progress";
  return "pending";
}

std::string message_text(const Json& line) {
  const Json& content = content_of(line);
  if (content.is_string()) return content.get<std::string>();
  std::string text;
  if (!content.is_array()) return text;
  bool first = true;
  for (const Json& item : content) {
    if (string_member(item, "type") != "text") continue;
    std::optional<std::string> part = string_member(item, "text");
    if (!part) continue;
    if (!first) text += '\n';
    text += *part;
    first = false;
  }
  return text;
}

std::string command_prompt_text(std::string_view prompt) {
  std::string name = tag_text(prompt, "<command-name>", "</command-name>");
  std::string args = tag_text(prompt, "<command-args>", "</command-args>");
  return truncate_chars(args.empty() ? name : name + " " + args, kCommandLimit);
}

std::vector<ToolResultItem> tool_result_items(const Json& line) {
  std::vector<ToolResultItem> items;
  const Json& content = content_of(line);
  if (!content.is_array()) return items;
  for (const Json& item : content) {
    if (string_member(item, "type") != "tool_result") continue;
    ToolResultItem result;
    const Json* error = member(item, "is_error");
    result.is_error = error != nullptr && error->is_boolean() && error->get<bool>();
    const Json* value = member(item, "content");
    if (value != nullptr && value->is_string()) {
      result.text = value->get<std::string>();
    } else if (value != nullptr && value->is_array()) {
      bool first = true;
      for (const Json& part : *value) {
        std::optional<std::string> text = string_member(part, "text");
        if (!text) continue;
        if (!first) result.text += '\n';
        result.text += *text;
        first = false;
      }
    }
    items.push_back(std::move(result));
  }
  return items;
}

void apply_todo_tool(FileIdx& record, std::string_view name, const Json& input, std::int64_t t) {
  if (apply_tool(record, name, input)) record.goals_at = t;
}

void scan_transcript_lines(FileIdx& record, std::string_view line) {
  bool assistant = has(line, "\"type\":\"assistant\"") && has(line, "\"role\":\"assistant\"");
  bool user = !assistant && has(line, "\"type\":\"user\"") && has(line, "\"role\":\"user\"");
  if (!assistant && !user) {
    if (has(line, "\"customTitle\"") || has(line, "\"aiTitle\"")) title_line(record, line);
    return;
  }
  if (has(line, "\"isSidechain\":true")) return;
  std::optional<std::int64_t> t = line_time(line);
  if (!t) return;
  note_time(record, *t);
  take_identity(record, line);
  if (assistant) {
    assistant_line(record, line, *t);
  } else if (has(line, "\"tool_result\"")) {
    tool_result_line(record, line, *t);
  } else {
    prompt_line(record, line, *t);
  }
}

}  // namespace tv::views
