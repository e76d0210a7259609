// The transcript line scanner.
#include "views/scanner.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>

#include "core/ids.h"
#include "core/journal.h"
#include "views/line_marks.h"

namespace tv::views {
namespace {

using chat::Json;

// memmem is far quicker than a search that stops at every quotation mark of a JSON line.
bool has(std::string_view line, std::string_view needle) {
  return ::memmem(line.data(), line.size(), needle.data(), needle.size()) != nullptr;
}
// substr stops at the end of the text, so a text shorter than the prefix just compares unequal.
bool starts(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Texts copied into the cache lose their secrets first, then are cut. Masking goes word by word
// from the start, so a part that ends before a blank masks to the start of the whole text's
// masked form; once that part holds more than `limit` characters the rest cannot change the
// cut. Long tool results are so masked only about as far as they are kept.
std::string kept_text(std::string_view text, std::size_t limit) {
  // With a limit of 100 the first try ends at the first blank from byte 116 on. If its masked form
  // is still too short, the next try starts at byte 464 or just past that blank, whichever is
  // further. The growth by four keeps the number of repeated maskings small.
  for (std::size_t reach = limit + 16; reach < text.size();) {
    std::size_t blank = text.find(' ', reach);
    // With no blank left there is no point to split at without cutting a word, so the whole text
    // is masked below.
    if (blank == std::string_view::npos) break;
    std::string masked = redact_secrets(text.substr(0, blank));
    std::string_view kept = trim_white_space(masked);
    // Both sizes are in bytes: if the first `limit` characters are shorter than the masked part,
    // that part holds more than `limit` characters.
    if (first_chars(kept, limit).size() < kept.size()) return truncate_chars(masked, limit);
    reach = std::max(reach * 4, blank + 1);
  }
  return truncate_chars(redact_secrets(text), limit);
}

bool is_ascii(std::string_view text) {
  // char may be signed, and then bytes from 0x80 up would be negative and pass the test without
  // the cast.
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

void add_event(FileIdx& record, std::int64_t ts, std::string_view kind, std::string text) {
  record.events.push_back(Ev{.ts = ts, .k = std::string(kind), .text = std::move(text)});
}

// The time of the last "timestamp" member (starting at `at`), read without parsing the line.
std::optional<std::int64_t> line_time(std::string_view line, std::size_t at) {
  constexpr std::string_view key = "\"timestamp\":\"";
  if (at == std::string_view::npos) return std::nullopt;
  // `at` must be the offset of the key's opening quotation mark. The key is matched with no blank
  // around its colon.
  std::size_t start = at + key.size();
  std::size_t end = line.find('"', start);
  if (end == std::string_view::npos) return std::nullopt;
  std::string_view value = line.substr(start, end - start);
  // Plain ASCII is valid UTF-8 already, so the short test spares the usual time stamp the fuller
  // check.
  if (!is_ascii(value) && valid_utf8(value) != value) return std::nullopt;
  return chat::rfc3339_ms(value);
}

// Widens the session's first and last time and its activity spans. A `first` of 0 means not set
// yet. Only the newest span is compared, so the spans follow the order of the lines, which need
// not be the order of time.
void note_time(FileIdx& record, std::int64_t t) {
  if (record.first == 0 || t < record.first) record.first = t;
  if (t > record.last) record.last = t;
  // With a last span of 100 to 500, a time of 50 opens a new span 50 to 50 instead of stretching
  // the old one backwards.
  if (record.spans.empty() || t < record.spans.back().first) {
    record.spans.emplace_back(t, t);
    return;
  }
  Span& last = record.spans.back();
  if (t - last.second <= kSpanGapMs) {
    // A time inside the span must not shorten it: 300 in a span of 100 to 500 leaves the end at
    // 500.
    last.second = std::max(last.second, t);
  } else {
    record.spans.emplace_back(t, t);
  }
}

// Reads the three identity members while the line is checked, without building its tree:
// most lines read here are long replies whose texts would only be copied and thrown away.
class HeadReader {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  // Null passes as "not filled": the member stays unset and the line remains usable.
  bool null() { return scalar(false); }
  bool boolean(bool) { return scalar(true); }
  bool number_integer(number_integer_t) { return scalar(true); }
  bool number_unsigned(number_unsigned_t) { return scalar(true); }
  bool number_float(number_float_t, const string_t&) { return scalar(true); }
  bool binary(binary_t&) { return scalar(true); }
  bool string(string_t& text) {
    // Only a string directly under one of our three top-level keys has a slot; the text is moved,
    // not copied.
    if (depth_ == 1 && slot_ != nullptr) *slot_ = std::move(text);
    slot_ = nullptr;
    return true;
  }
  bool start_object(std::size_t) { return open(true); }
  bool start_array(std::size_t) { return open(false); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(string_t& key) {
    // Depth 1 is the inside of the outermost object, so a "cwd" nested deeper, such as in a tool's
    // input, is ignored.
    if (depth_ != 1) return true;
    // The counter's address also tells which of the three members was met, and so picks the slot
    // below.
    int* count = key == "cwd" ? &seen_[0] : key == "sessionId" ? &seen_[1] : key == "gitBranch" ? &seen_[2] : nullptr;
    if (count == nullptr) return true;
    if (++*count > 1) repeated_ = true;
    slot_ = count == &seen_[0] ? &head_.cwd : count == &seen_[1] ? &head_.sessionId : &head_.gitBranch;
    return true;
  }
  // Returning false makes sax_parse fail, and read_head then treats the line as having no
  // identity.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  HeadFields result() const {
    // One doubtful member discards all three, so no identity is put together from half a line.
    if (repeated_ || wrong_type_ || !object_) return HeadFields{};
    HeadFields fields = head_;
    fields.usable = true;
    return fields;
  }

 private:
  // A member of ours that holds anything but a text or null makes the line unusable.
  bool scalar(bool filled) {
    if (depth_ == 1 && slot_ != nullptr && filled) wrong_type_ = true;
    slot_ = nullptr;
    return true;
  }
  bool open(bool object) {
    // Only the outermost value sets this, so a line that is an array or a bare value is not
    // usable.
    if (depth_ == 0) object_ = object;
    // An object or array as the value of one of our members counts as a wrong type.
    if (depth_ == 1 && slot_ != nullptr) wrong_type_ = true;
    slot_ = nullptr;
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }

  HeadFields head_;
  // Where the next value goes, or null when it is not ours. It points into `head_`, so the reader
  // must not be copied during a parse. Each value clears it, which keeps a later one from landing
  // in the same field.
  std::optional<std::string>* slot_ = nullptr;
  int seen_[3] = {0, 0, 0};
  int depth_ = 0;
  bool object_ = false;
  bool repeated_ = false;
  bool wrong_type_ = false;
};

// The three identity members of a line; none when a member repeats or is not a text.
std::optional<HeadFields> read_head(std::string_view line, IndexLineReader* reader) {
  // A reader that returns nothing hands the line on to the SAX parse. A head it does return is
  // final, even one marked unusable.
  std::optional<HeadFields> head = reader != nullptr ? reader->head(line) : std::nullopt;
  if (!head) {
    HeadReader sax;
    head = Json::sax_parse(line, &sax) ? sax.result() : HeadFields{};
  }
  if (!head->usable) return std::nullopt;
  return head;
}

// True when the line cannot change the identity held. A member named "cwd", "gitBranch" or
// "sessionId" is written with its quotation marks unless its name holds a \u escape; without
// those, the line's only possible identity member is one "sessionId" written plainly with the
// value already held. Spares a full read of every line of a session whose lines carry no folder.
bool restates_identity(const FileIdx& record, std::string_view line, const LineMarks& marks) {
  if (marks.has(Mark::cwdKey) || marks.has(Mark::gitBranchKey) || holds_word(line, "\\u", 0, 1)) return false;
  if (!marks.has(Mark::sessionIdKey)) return true;
  // An id with a quotation mark or a backslash would be written escaped in the line, so the plain
  // comparison below could not be trusted to match it.
  if (marks.has(Mark::sessionIdTwice) || record.sid.empty() || record.sid.find_first_of("\"\\") != std::string::npos) return false;
  // marks.sessionId must be the offset of the key's opening quotation mark for `rest` to begin at
  // the colon.
  std::string_view rest = line.substr(marks.sessionId + std::string_view("\"sessionId\"").size());
  // For the id ab1 the rest must begin with :"ab1" and its closing quotation mark, so ab12 does
  // not pass. Each test guards the substr in the next, which would throw if it began past the end.
  return starts(rest, ":\"") && starts(rest.substr(2), record.sid) && starts(rest.substr(2 + record.sid.size()), "\"");
}

// Runs until both session id and folder are known. Until then a later line may replace what an
// earlier one gave, but an empty value never wipes a held one.
void take_identity(FileIdx& record, std::string_view line, const LineMarks& marks, IndexLineReader* reader) {
  if (!record.sid.empty() && !record.cwd.empty()) return;
  if (restates_identity(record, line, marks)) return;
  std::optional<HeadFields> head = read_head(line, reader);
  if (!head) return;
  if (head->sessionId && !head->sessionId->empty()) record.sid = *head->sessionId;
  if (head->cwd && !head->cwd->empty()) record.cwd = *head->cwd;
  if (head->gitBranch && !head->gitBranch->empty()) record.branch = *head->gitBranch;
}

// The pointer leads into `object` and is valid only as long as that lives; null means no object or
// no such member.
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

// Returns a shared null when a step is missing, so callers need only test the type. Otherwise the
// reference leads into `line`, which must outlive it.
const Json& content_of(const Json& line) {
  static const Json none;
  const Json* message = member(line, "message");
  const Json* content = message == nullptr ? nullptr : member(*message, "content");
  return content == nullptr ? none : *content;
}

// These lines need no time stamp. A later title replaces an earlier one of the same kind, and the
// two kinds are kept apart so that a reader can prefer one.
void title_line(FileIdx& record, std::string_view line) {
  Json doc = chat::parse_json_line(line);
  if (!doc.is_object()) return;
  if (auto title = string_member(doc, "customTitle")) record.title = kept_text(*title, kTitleLimit);
  if (auto title = string_member(doc, "aiTitle")) record.ai_title = kept_text(*title, kTitleLimit);
}

// tool_result_line leaves these texts out, because a call the user turned down is not an error of
// the session. The first two must begin the text; the others may stand anywhere in it.
bool is_refusal(std::string_view text) {
  std::string_view t = trim_white_space(text);
  return starts(t, "The user doesn't want to proceed") || starts(t, "User rejected") ||
         (has(t, "Permission to use") && has(t, "denied")) || has(t, "헴라(Hemlar) 앱에서 이 요청을 거절") ||
         has(t, "톨바네(Tollvane) 앱에서 이 요청을 거절");
}

// The search goes on from the place of the cut, so text that only joins up across it from further
// left is kept: cutting "ab" from "aabb" leaves "ab". `cut` must not be empty, or the loop would
// not end.
std::string without_all(std::string text, std::string_view cut) {
  for (std::size_t at = text.find(cut); at != std::string::npos; at = text.find(cut, at)) text.erase(at, cut.size());
  return text;
}

// The line as one JSON object, read by nlohmann.
std::optional<Json> object_line(std::string_view line) {
  Json doc = chat::parse_json_line(line);
  if (!doc.is_object()) return std::nullopt;
  return doc;
}

// Like read_prompt and read_reply, asks the given reader first and falls back to nlohmann when
// there is none or it returns nothing. No result means the line is not a JSON object.
std::optional<std::vector<ToolResultItem>> read_tool_results(std::string_view line, IndexLineReader* reader) {
  if (reader != nullptr) {
    if (auto items = reader->tool_results(line)) return items;
  }
  std::optional<Json> doc = object_line(line);
  if (!doc) return std::nullopt;
  return tool_result_items(*doc);
}

std::optional<PromptFields> read_prompt(std::string_view line, IndexLineReader* reader) {
  if (reader != nullptr) {
    if (auto fields = reader->prompt(line)) return fields;
  }
  std::optional<Json> doc = object_line(line);
  if (!doc) return std::nullopt;
  return PromptFields{.cwd = string_member(*doc, "cwd"), .gitBranch = string_member(*doc, "gitBranch"),
                      .text = message_text(*doc)};
}

// Looks at the first question of a call only. An empty result still gets its place in the list,
// and assistant_line fills in a general word for it.
std::optional<std::string> first_question(const Json& item) {
  const Json* input = member(item, "input");
  const Json* questions = input == nullptr ? nullptr : member(*input, "questions");
  if (questions == nullptr || !questions->is_array() || questions->empty()) return std::nullopt;
  return string_member((*questions)[0], "question");
}

std::optional<ReplyFields> read_reply(std::string_view line, ReplyWants wants, IndexLineReader* reader) {
  if (reader != nullptr) {
    if (auto fields = reader->reply(line, wants)) return fields;
  }
  std::optional<Json> doc = object_line(line);
  if (!doc) return std::nullopt;
  ReplyFields fields;
  if (wants.text) fields.text = message_text(*doc);
  const Json& content = content_of(*doc);
  if (!content.is_array()) return fields;
  for (const Json& item : content) {
    // Each matching call adds one entry, even if its question cannot be read.
    if (wants.questions && string_member(item, "name") == "AskUserQuestion") fields.questions.push_back(first_question(item));
    if (!wants.tools) continue;
    const Json* input = member(item, "input");
    if (input == nullptr || string_member(item, "type") != "tool_use") continue;
    // The input is copied because `doc` ends with this function.
    fields.tools.push_back(ToolCall{.name = string_member(item, "name").value_or(""), .input = *input});
  }
  return fields;
}

void tool_result_line(FileIdx& record, std::string_view line, const LineMarks& marks, std::int64_t t,
                      IndexLineReader* reader) {
  constexpr std::string_view answered = "has answered your question";
  bool answers = holds_word(line, answered, 7, 18);
  // Most of the cost is in parsing, so a line with neither an answer phrase nor an error mark is
  // left before that.
  if (!answers && !marks.has(Mark::isError)) return;
  std::optional<std::vector<ToolResultItem>> items = read_tool_results(line, reader);
  if (!items) return;
  for (const ToolResultItem& item : *items) {
    // The phrase was found somewhere in the line, so each item is tested again; another item of
    // the same line may be a plain error.
    if (answers && has(item.text, answered)) {
      add_event(record, t, "answer", kept_text(without_all(item.text, "User has answered your questions:"), kEventLimit));
    } else if (item.is_error && !is_refusal(item.text)) {
      add_event(record, t, "error", kept_text(item.text, kEventLimit));
    }
  }
}

void prompt_line(FileIdx& record, std::string_view line, const LineMarks& marks, std::int64_t t,
                 IndexLineReader* reader) {
  if (marks.has(Mark::isMeta) || marks.has(Mark::compactSummary)) return;
  std::optional<PromptFields> fields = read_prompt(line, reader);
  if (!fields) return;
  // Unlike take_identity, each prompt may replace branch and folder, so the record follows a
  // session that moves to another folder. This happens even when the prompt's text turns out
  // blank.
  if (fields->gitBranch && !fields->gitBranch->empty()) record.branch = *fields->gitBranch;
  if (fields->cwd && !fields->cwd->empty()) record.cwd = *fields->cwd;
  std::string_view p = trim_white_space(fields->text);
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

void assistant_line(FileIdx& record, std::string_view line, const LineMarks& marks, std::int64_t t,
                    IndexLineReader* reader) {
  // Asks only for the parts whose marks are in the line, so a plain reply returns below without
  // being parsed.
  ReplyWants wants{.text = marks.has(Mark::apiError),
                   .questions = marks.has(Mark::askUserQuestion),
                   .tools = marks.has(Mark::todoWrite) || marks.has(Mark::taskCreate) ||
                            marks.has(Mark::taskUpdate) || marks.has(Mark::updatePlan)};
  if (!wants.text && !wants.questions && !wants.tools) return;
  std::optional<ReplyFields> fields = read_reply(line, wants, reader);
  if (!fields) return;
  if (wants.text) add_event(record, t, "error", kept_text("API: " + fields->text, kEventLimit));
  for (const std::optional<std::string>& question : fields->questions) {
    add_event(record, t, "question", kept_text(question.value_or("질문"), kEventLimit));
  }
  // The calls are applied in the order of the message, since a later one may change goals that an
  // earlier one made.
  for (const ToolCall& tool : fields->tools) apply_todo_tool(record, tool.name, tool.input, t);
}

// The text between the first `open` (up to a second one) and the following `close`, trimmed.
std::string tag_text(std::string_view text, std::string_view open, std::string_view close) {
  std::size_t at = text.find(open);
  if (at == std::string_view::npos) return {};
  std::string_view rest = text.substr(at + open.size());
  // When `open` does not occur again, find gives npos and the whole rest is kept. The same holds
  // for a missing `close`, so an unclosed tag yields the text up to the end.
  rest = rest.substr(0, rest.find(open));
  rest = rest.substr(0, rest.find(close));
  return std::string(trim_white_space(rest));
}

// A goal list from plan or to-do items; `fallback` names a second text member, if any.
std::vector<Goal> goals_from_items(const Json& items, const char* fallback) {
  std::vector<Goal> goals;
  std::size_t position = 0;
  for (const Json& item : items) {
    // Counted before the checks, so an id is the item's place in the input: with a blank second
    // item, the first and third get the ids 1 and 3.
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
  // Must come before the signed test, which is also true for unsigned numbers. Values above the
  // largest int64 are refused here instead of wrapping to negative ones.
  if (value.is_number_unsigned()) {
    auto n = value.get<std::uint64_t>();
    return n > static_cast<std::uint64_t>(INT64_MAX) ? std::nullopt : std::optional<std::int64_t>(static_cast<std::int64_t>(n));
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

// Counts places in the list from 1. With two goals, 2 gives the last one, while 0 and 3 give null.
// The pointer holds only until the list changes.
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

// The order counts: new items replace the list before the other members refer to it, and `start`
// comes last, so a goal named in both `done` and `start` ends in progress.
void apply_plan(FileIdx& record, const Json& input) {
  if (const Json* items = member(input, "items"); items != nullptr && items->is_array()) {
    record.goals = goals_from_items(*items, nullptr);
  }
  if (const Json* advance = member(input, "advance"); advance != nullptr && *advance == true) {
    // Completing comes before starting: completed, in_progress, pending becomes completed,
    // completed, in_progress. In the reverse order, a list with nothing in progress would have its
    // newly started goal completed at once.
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
  // Matches on the ending, which is 11 characters long, so the tool's name may carry a prefix.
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
    // The counter is not lowered when a goal is deleted, so TaskCreate does not hand out the same
    // id twice.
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
      // Goal ids are texts, so the number 3 is written as "3" to compare with them.
      id = task->dump();
    } else {
      return false;
    }
    std::optional<std::string> status = string_member(input, "status");
    // A missing status compares unequal to the text, so only an explicit "deleted" removes the
    // goal.
    if (status == "deleted") {
      std::erase_if(record.goals, [&](const Goal& goal) { return goal.id == id; });
      return true;
    }
    for (Goal& goal : record.goals) {
      if (goal.id != id) continue;
      // An update without a status keeps the old one, and a blank subject keeps the old text.
      if (status && !status->empty()) goal.status = todo_status(*status);
      if (auto subject = filled_member(input, "subject")) goal.text = kept_text(*subject, kGoalLimit);
      break;
    }
    return true;
  }
  if (name == "TodoWrite") {
    const Json* todos = member(input, "todos");
    if (todos == nullptr || !todos->is_array()) return false;
    // The call carries the whole list, so the old goals are replaced and not merged.
    record.goals = goals_from_items(*todos, "activeForm");
    return true;
  }
  return false;
}

}  // namespace

// Maps each input to one of three states; an unknown or empty one counts as pending.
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
  // A flag and not a test for empty text, so that an empty first part is still followed by its
  // line feed. The parts "a" and "b" give "a\nb".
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
  // The name "/x" with the arguments "y" gives "/x y"; without arguments no blank is added.
  return truncate_chars(args.empty() ? name : name + " " + args, kCommandLimit);
}

// Gives one entry for each tool_result element, with an empty text when its content is neither a
// string nor an array, so a failure without text still counts.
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
  // `goals_at` takes the time of the line that held the call, not the time of the scan.
  if (apply_tool(record, name, input)) record.goals_at = t;
}

void scan_transcript_lines(FileIdx& record, std::string_view line, IndexLineReader* reader) {
  scan_transcript_lines(record, line, line_marks(line), reader);
}

// Sorts one line by its marks and updates the record. Both the type and the role mark are needed,
// and a line that has both pairs counts as the assistant's. Lines must come in file order, since
// later ones replace titles, goals and branch.
void scan_transcript_lines(FileIdx& record, std::string_view line, const LineMarks& marks, IndexLineReader* reader) {
  bool assistant = marks.has(Mark::typeAssistant) && marks.has(Mark::roleAssistant);
  bool user = !assistant && marks.has(Mark::typeUser) && marks.has(Mark::roleUser);
  if (!assistant && !user) {
    if (marks.has(Mark::customTitle) || marks.has(Mark::aiTitle)) title_line(record, line);
    return;
  }
  // Has to come before note_time, so that side chains add neither times nor events to the session.
  if (marks.has(Mark::sidechain)) return;
  std::optional<std::int64_t> t = line_time(line, marks.timestamp);
  // Without a readable time the line is left out whole, as its events and spans could not be
  // placed.
  if (!t) return;
  // Done for each remaining line, so a reply that yields no event still counts as activity.
  note_time(record, *t);
  take_identity(record, line, marks, reader);
  if (assistant) {
    assistant_line(record, line, marks, *t, reader);
  } else if (marks.has(Mark::toolResult)) {
    tool_result_line(record, line, marks, *t, reader);
  } else {
    prompt_line(record, line, marks, *t, reader);
  }
}

void scan_transcript_lines(FileIdx& record, std::string_view line) { scan_transcript_lines(record, line, nullptr); }

}  // namespace tv::views
