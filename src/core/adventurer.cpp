/*
 * Turns session records into JSON in two ways: small builders return nlohmann values for use
 * inside other messages, while the write_ functions stream text through a JsonWriter.
 * write_adventurer is the one place that fixes the members of a session and their order.
 * state_snapshot_json calls it for each session in a list, and adventurer_json parses its text
 * back into a value. Nothing is shared between calls, but the order of the writer calls is the
 * order of the output, and each key call must be followed by exactly one value.
 */
#include "core/adventurer.h"

#include "core/json_writer.h"

namespace tv {
namespace {

using Json = nlohmann::ordered_json;

}  // namespace

const char* status_word(SessionStatus status) {
  // There is no default label, so a compiler with switch warnings on can point out an enumerator
  // that was added without a word.
  switch (status) {
    case SessionStatus::entering: return "entering";
    case SessionStatus::idle: return "idle";
    case SessionStatus::questing: return "questing";
    case SessionStatus::awaiting: return "awaiting";
    case SessionStatus::returned: return "returned";
    case SessionStatus::injured: return "injured";
    case SessionStatus::leaving: return "leaving";
  }
  return "entering";
}

Json detail_items_json(const std::vector<DetailItem>& items) {
  // Starting from an explicit array makes an empty list come out as [], where a default-made value
  // would be null.
  Json out = Json::array();
  for (const auto& d : items) {
    Json item = Json::object();
    item["label"] = d.label;
    item["text"] = d.text;
    item["code"] = d.code;
    out.push_back(std::move(item));
  }
  return out;
}

// The keys and their order match write_question_items, which streams the same records; a member
// added to one has to be added to the other to keep both forms alike.
Json question_items_json(const std::vector<QuestionItem>& items) {
  Json out = Json::array();
  for (const auto& q : items) {
    Json options = Json::array();
    for (const auto& o : q.options) {
      Json option = Json::object();
      option["label"] = o.label;
      option["description"] = o.description;
      options.push_back(std::move(option));
    }
    Json item = Json::object();
    item["question"] = q.question;
    item["header"] = q.header;
    item["options"] = std::move(options);
    item["multi"] = q.multi;
    out.push_back(std::move(item));
  }
  return out;
}

Json goals_json(const std::vector<Goal>& goals) {
  Json out = Json::array();
  for (const auto& g : goals) {
    Json item = Json::object();
    item["id"] = g.id;
    item["text"] = g.text;
    item["status"] = g.status;
    out.push_back(std::move(item));
  }
  return out;
}

namespace {

// Writes only the value, so inside an object the caller has to write the key first, as
// write_pending does for "risks".
void write_strings(JsonWriter& w, const std::vector<std::string>& texts) {
  w.begin_array();
  for (const auto& text : texts) w.string(text);
  w.end_array();
}

void write_detail_items(JsonWriter& w, const std::vector<DetailItem>& items) {
  w.begin_array();
  for (const auto& d : items) {
    w.begin_object();
    w.field("label", d.label);
    w.field("text", d.text);
    w.field("code", d.code);
    w.end_object();
  }
  w.end_array();
}

// Members are picked by hand: a new PendingAsk member stays out of the snapshot until it gets a
// line here.
void write_pending(JsonWriter& w, const std::vector<PendingAsk>& asks) {
  w.begin_array();
  for (const auto& ask : asks) {
    w.begin_object();
    w.field("reqId", ask.reqId);
    w.field("tool", ask.tool);
    w.field("summary", ask.summary);
    w.field("since", ask.since);
    w.field("alwaysLabel", ask.alwaysLabel);
    w.key("risks");
    write_strings(w, ask.risks);
    w.field("priorAllows", ask.priorAllows);
    w.field("priorDenies", ask.priorDenies);
    w.field("suggestAlways", ask.suggestAlways);
    w.key("detail");
    write_detail_items(w, ask.detail);
    w.end_object();
  }
  w.end_array();
}

void write_companions(JsonWriter& w, const std::vector<Companion>& companions) {
  w.begin_array();
  for (const auto& c : companions) {
    w.begin_object();
    w.field("id", c.id);
    w.field("kind", c.kind);
    w.field("tool", c.tool);
    w.field("done", c.done);
    w.field("since", c.since);
    w.end_object();
  }
  w.end_array();
}

void write_question_items(JsonWriter& w, const std::vector<QuestionItem>& items) {
  w.begin_array();
  for (const auto& q : items) {
    w.begin_object();
    w.field("question", q.question);
    w.field("header", q.header);
    w.key("options");
    w.begin_array();
    for (const auto& o : q.options) {
      w.begin_object();
      w.field("label", o.label);
      w.field("description", o.description);
      w.end_object();
    }
    w.end_array();
    w.field("multi", q.multi);
    w.end_object();
  }
  w.end_array();
}

void write_question(JsonWriter& w, const std::optional<QuestionCard>& card) {
  // The caller has already written the key, so an absent card must still produce a value;
  // returning without the null would leave "question" with nothing after it.
  if (!card) return w.null();
  w.begin_object();
  w.field("text", card->text);
  w.key("options");
  write_strings(w, card->options);
  w.field("reqId", card->reqId);
  w.key("items");
  write_question_items(w, card->items);
  w.field("since", card->since);
  w.end_object();
}

void write_goals(JsonWriter& w, const std::vector<Goal>& goals) {
  w.begin_array();
  for (const auto& g : goals) {
    w.begin_object();
    w.field("id", g.id);
    w.field("text", g.text);
    w.field("status", g.status);
    w.end_object();
  }
  w.end_array();
}

void write_adventurer(JsonWriter& w, const Adventurer& s) {
  w.begin_object();
  w.field("id", s.id);
  w.field("agent", s.agent);
  w.field("account", s.account);
  w.field("machine", s.machine);
  w.field("name", s.name);
  w.field("cwd", s.cwd);
  // Sent as a word, so readers of the JSON do not depend on the numeric values of the enumeration.
  w.field("status", status_word(s.status));
  w.field("tool", s.tool);
  w.field("note", s.note);
  w.field("updated", s.updated);
  w.key("pending");
  write_pending(w, s.pending);
  w.field("terminalWait", s.terminalWait);
  w.field("terminalWhy", s.terminalWhy);
  w.field("costKrw", s.costKrw);
  w.field("contextPct", s.contextPct);
  w.field("model", s.model);
  w.field("memMb", s.memMb);
  w.key("companions");
  write_companions(w, s.companions);
  w.field("entry", s.entry);
  w.field("hostId", s.hostId);
  w.field("canType", s.canType);
  w.key("question");
  write_question(w, s.question);
  w.field("term", s.term);
  w.field("chat", s.chat);
  w.key("goals");
  write_goals(w, s.goals);
  w.field("unseen", s.unseen);
  w.end_object();
}

// About what one session takes, so that a snapshot seldom grows its buffer.
constexpr std::size_t kSessionBytes = 512;

}  // namespace

Json adventurer_json(const Adventurer& s) {
  std::string text;
  JsonWriter w(text);
  write_adventurer(w, s);
  // Going through the text keeps this value in step with the snapshot at the cost of a parse. The
  // ordered type retains the written key order, and parse throws on malformed text, so every begin
  // call above needs its matching end.
  return Json::parse(text);
}

std::string compact_json(const Json& value) {
  // The -1 means no line breaks or indentation, and false leaves non-ASCII characters unescaped.
  // The default error handler would throw on invalid UTF-8 instead of replacing it.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string state_snapshot_json(const std::vector<Adventurer>& sessions) {
  std::string text;
  // An estimate, not a limit: 10 sessions reserve 32 + 10 * 512 = 5152 bytes, and longer text
  // still grows the string. The 32 covers the wrapper, since an empty list gives
  // {"adventurers":[]}, which is 18 bytes.
  text.reserve(32 + sessions.size() * kSessionBytes);
  JsonWriter w(text);
  w.begin_object();
  w.key("adventurers");
  w.begin_array();
  for (const auto& s : sessions) write_adventurer(w, s);
  w.end_array();
  w.end_object();
  return text;
}

}  // namespace tv
