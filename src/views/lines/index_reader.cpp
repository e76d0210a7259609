// The transcript index's line reader: simdjson's DOM of one kept line, read as nlohmann reads
// it. A member named twice counts with its last value, as nlohmann keeps it; the to-do tools'
// inputs are handed over as nlohmann values of the same number kinds nlohmann gives.
#include <simdjson.h>

#include "chat/lines/json_line.h"
#include "views/index_lines.h"

namespace tv::views {
namespace {

using chat::Json;
using simdjson::dom::array;
using simdjson::dom::element;
using simdjson::dom::object;

std::optional<object> as_object(element value) {
  object o;
  if (value.get_object().get(o) != simdjson::SUCCESS) return std::nullopt;
  return o;
}

std::optional<array> as_array(element value) {
  array a;
  if (value.get_array().get(a) != simdjson::SUCCESS) return std::nullopt;
  return a;
}

// The member's last value, as a parse into a tree keeps it.
std::optional<element> member(element value, std::string_view key) {
  // A value that is no object has no members, so callers can chain lookups without checking each
  // level first.
  auto o = as_object(value);
  if (!o) return std::nullopt;
  std::optional<element> found;
  for (auto field : *o) {
    // There is no early exit: a later field of the same name replaces the earlier one, so
    // {"a":1,"a":2} gives 2. A member holding null is still found, unlike an absent one.
    if (field.key == key) found = field.value;
  }
  return found;
}

// Copies the text, so the result does not depend on the parsed document. An absent member and one
// that json_text gives no text for both read as none.
std::optional<std::string> string_member(element value, std::string_view key) {
  auto found = member(value, key);
  auto text = found ? chat::json_text(*found) : std::nullopt;
  return text ? std::optional<std::string>(*text) : std::nullopt;
}

std::optional<element> content_of(element line) {
  auto message = member(line, "message");
  return message ? member(*message, "content") : std::nullopt;
}

// The text items of an array (those whose "text" is a string, and whose "type" is "text" when
// `typed`), joined by "\n".
std::string joined_texts(array items, bool typed) {
  std::string text;
  bool first = true;
  for (element item : items) {
    // An item without a string "type" gives none, which never equals "text", so it is skipped too.
    if (typed && string_member(item, "type") != "text") continue;
    auto part = string_member(item, "text");
    if (!part) continue;
    // A flag rather than a test for empty text, because an empty first part still counts: the
    // texts "" and "a" join to "\na".
    if (!first) text += '\n';
    text += *part;
    first = false;
  }
  return text;
}

// String content is taken whole and array content through its "text" items only. Missing content
// or any other kind gives an empty text, which callers cannot tell from an empty message.
std::string message_text(element line) {
  auto content = content_of(line);
  if (!content) return {};
  if (auto text = chat::json_text(*content)) return std::string(*text);
  auto items = as_array(*content);
  return items ? joined_texts(*items, true) : std::string();
}

// Non-negative integers are unsigned and negative ones signed, as nlohmann reads literals.
Json to_json(element value) {
  // Each case label has already settled the type, which is what allows value_unsafe without an
  // error check.
  switch (value.type()) {
    case simdjson::dom::element_type::ARRAY: {
      Json out = Json::array();
      array items = value.get_array().value_unsafe();
      for (element item : items) out.push_back(to_json(item));
      return out;
    }
    case simdjson::dom::element_type::OBJECT: {
      Json out = Json::object();
      object fields = value.get_object().value_unsafe();
      // Assigning through the key lets a repeated name end with its last value, the same rule
      // member() follows.
      for (auto field : fields) out[std::string(field.key)] = to_json(field.value);
      return out;
    }
    case simdjson::dom::element_type::INT64: {
      std::int64_t n = value.get_int64().value_unsafe();
      // simdjson reports every integer that fits 64 signed bits as INT64, so 5 arrives here and
      // must become unsigned, while -5 stays signed. Only integers above the signed range arrive
      // as UINT64.
      return n < 0 ? Json(n) : Json(static_cast<std::uint64_t>(n));
    }
    case simdjson::dom::element_type::UINT64:
      return Json(value.get_uint64().value_unsafe());
    case simdjson::dom::element_type::DOUBLE:
      return Json(value.get_double().value_unsafe());
    case simdjson::dom::element_type::STRING:
      return Json(std::string(value.get_string().value_unsafe()));
    case simdjson::dom::element_type::BOOL:
      return Json(value.get_bool().value_unsafe());
    case simdjson::dom::element_type::NULL_VALUE:
      return Json(nullptr);
  }
  return Json(nullptr);
}

ToolResultItem tool_result_item(element item) {
  ToolResultItem result;
  auto error = member(item, "is_error");
  bool flag = false;
  // Only the JSON boolean true sets the flag; the string "true", the number 1 and null leave it
  // false.
  result.is_error = error && error->get_bool().get(flag) == simdjson::SUCCESS && flag;
  auto content = member(item, "content");
  if (!content) return result;
  if (auto text = chat::json_text(*content)) {
    result.text = std::string(*text);
  } else if (auto parts = as_array(*content)) {
    // Untyped: any item with a string "text" contributes here, whatever its "type", unlike in
    // message_text.
    result.text = joined_texts(*parts, false);
  }
  return result;
}

std::optional<std::string> first_question(element item) {
  auto input = member(item, "input");
  auto questions = input ? member(*input, "questions") : std::nullopt;
  auto list = questions ? as_array(*questions) : std::nullopt;
  if (!list) return std::nullopt;
  // Returns on the first pass, so only element 0 is looked at, even when it has no string
  // "question". An empty array falls through to none.
  for (element first : *list) return string_member(first, "question");
  return std::nullopt;
}

// The methods share parser_, and their results own their strings and Json values instead of
// pointing into the parsed document. None means the line was not read and the caller must fall
// back; an empty result means it was read and held nothing wanted. Exceptions also become none, so
// a failure here leads to the same fallback.
class SimdIndexLines final : public IndexLineReader {
 public:
  std::optional<HeadFields> head(std::string_view text) override {
    try {
      auto value = parser_.parse(text);
      if (!value) return std::nullopt;
      auto line = as_object(*value);
      // Valid JSON that is no object, such as [1], is a definite answer with usable false, not a
      // request to fall back.
      if (!line) return HeadFields{};
      HeadFields fields;
      int seen[3] = {0, 0, 0};
      for (auto field : *line) {
        int which = field.key == "cwd" ? 0 : field.key == "sessionId" ? 1 : field.key == "gitBranch" ? 2 : -1;
        if (which < 0) continue;
        // Counted before the null check, so a null followed by a string is still a repeat. Here a
        // repeated name makes the line unusable, where member() would take the last value.
        if (++seen[which] > 1) return HeadFields{};
        if (field.value.is_null()) continue;
        auto member_text = chat::json_text(field.value);
        // A fresh HeadFields drops whatever was collected from earlier fields.
        if (!member_text) return HeadFields{};
        (which == 0 ? fields.cwd : which == 1 ? fields.sessionId : fields.gitBranch) = std::string(*member_text);
      }
      // Reached only after every field has passed. A line with none of the three members is usable
      // too, with all of them none.
      fields.usable = true;
      return fields;
    } catch (...) {
      return std::nullopt;
    }
  }

  std::optional<PromptFields> prompt(std::string_view text) override {
    try {
      auto line = object_line(text);
      if (!line) return std::nullopt;
      // More lenient than head(): a "cwd" or "gitBranch" of another kind just reads as none and
      // the rest of the line still counts.
      return PromptFields{.cwd = string_member(*line, "cwd"), .gitBranch = string_member(*line, "gitBranch"),
                          .text = message_text(*line)};
    } catch (...) {
      return std::nullopt;
    }
  }

  std::optional<std::vector<ToolResultItem>> tool_results(std::string_view text) override {
    try {
      auto line = object_line(text);
      if (!line) return std::nullopt;
      std::vector<ToolResultItem> items;
      auto content = content_of(*line);
      auto list = content ? as_array(*content) : std::nullopt;
      // The line was read but its content is no array, so the answer is an empty list rather than
      // none.
      if (!list) return items;
      for (element item : *list) {
        if (string_member(item, "type") == "tool_result") items.push_back(tool_result_item(item));
      }
      return items;
    } catch (...) {
      return std::nullopt;
    }
  }

  std::optional<ReplyFields> reply(std::string_view text, ReplyWants wants) override {
    try {
      auto line = object_line(text);
      if (!line) return std::nullopt;
      ReplyFields fields;
      // The text is taken before the array check because a reply's content may be a plain string,
      // which has no items to walk.
      if (wants.text) fields.text = message_text(*line);
      auto content = content_of(*line);
      auto list = content ? as_array(*content) : std::nullopt;
      if (!list) return fields;
      for (element item : *list) {
        if (wants.questions && string_member(item, "name") == "AskUserQuestion") {
          // Pushes an entry even when no question text is found, so the list keeps one entry per
          // matching item. The item's "type" is not checked.
          fields.questions.push_back(first_question(item));
        }
        if (!wants.tools) continue;
        auto input = member(item, "input");
        // No name is checked here: any "tool_use" item with an "input" is converted, and telling
        // the tools apart is left to the caller. One item can land in both lists.
        if (!input || string_member(item, "type") != "tool_use") continue;
        fields.tools.push_back(ToolCall{.name = string_member(item, "name").value_or(""), .input = to_json(*input)});
      }
      return fields;
    } catch (...) {
      return std::nullopt;
    }
  }

 private:
  // The line as one JSON object; none for anything else, which nlohmann then decides.
  std::optional<element> object_line(std::string_view text) {
    auto value = parser_.parse(text);
    if (!value || !as_object(*value)) return std::nullopt;
    return value;
  }

  // Elements refer to the document they were parsed into, so each method finishes with them before
  // it returns.
  chat::JsonLineParser parser_;
};

}  // namespace
}  // namespace tv::views

extern "C" {
__attribute__((visibility("default"))) int tollvane_index_lines_api_version() { return tv::views::kIndexLinesApiVersion; }
// The signature must stay the same as CreateFn in index_lines.cpp, which casts to it unchecked.
// The caller owns the reader and deletes it through the virtual destructor. A failed construction
// gives null instead of letting an exception leave the C entry point.
__attribute__((visibility("default"))) tv::views::IndexLineReader* tollvane_index_lines_create() {
  try {
    return new tv::views::SimdIndexLines();
  } catch (...) {
    return nullptr;
  }
}
}
