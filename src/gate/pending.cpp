/*
 * Turns hook payloads into entries on a session and gives the caller a channel on which to wait
 * for the reply. The functions that take a Core draw a request id, change the session under its
 * lock, then store the sending half of a one-shot channel in core.waiters under that id and hand
 * back the receiving half. The id is the link between the session's entry and its waiter. The
 * other public functions work on data the caller has already locked. Text for display is shortened
 * here, while the input itself is kept whole beside it.
 */
#include "gate/pending.h"

#include <algorithm>
#include <utility>

#include "core/decisions.h"
#include "core/ids.h"
#include "core/sessions.h"
#include "core/json_fields.h"
#include "platform/platform.h"
#include "platform/text_format.h"

namespace tv::gate {
namespace {

constexpr std::size_t kCardOptions = 6;
constexpr std::size_t kCardOptionLength = 40;
constexpr std::size_t kCardItems = 8;
constexpr std::size_t kItemOptions = 12;
constexpr std::size_t kQuestionLength = 500;
constexpr std::size_t kHeaderLength = 40;
constexpr std::size_t kLabelLength = 120;
constexpr std::size_t kDescriptionLength = 400;
constexpr std::size_t kHeadlineLength = 220;
constexpr std::size_t kHeadlineWithCountLength = 200;
constexpr std::uint32_t kAllowsForAlways = 3;

Json tool_input(const Json& payload) {
  // A missing input becomes JSON null. close_matching in quarn.cpp reads an absent input the same
  // way, so a request without one can still be matched by its later tool event.
  if (!payload.is_object()) return nullptr;
  auto it = payload.find("tool_input");
  return it == payload.end() ? Json(nullptr) : *it;
}

Adventurer& session_of(SessionList& list, std::string_view agent, const Json& payload) {
  // The returned reference points into list.items, so it must not be used after the caller gives
  // up the session-list lock.
  std::size_t index = find_or_create_session(list, agent, string_or_empty(payload, "session_id"),
                                             string_or_empty(payload, "cwd"));
  return list.items[index];
}

// ---- questions ----

// The value at the JSON pointer "/questions/0".
const Json* first_question(const Json& input) {
  if (!input.is_object()) return nullptr;
  auto questions = input.find("questions");
  if (questions == input.end()) return nullptr;
  if (questions->is_array()) return questions->empty() ? nullptr : &(*questions)[0];
  if (!questions->is_object()) return nullptr;
  // An object with the key "0" answers the same pointer as an array's first element. The headline
  // and card options can come from it, but question_items reads arrays only, so such a card has no
  // items.
  auto zero = questions->find("0");
  return zero == questions->end() ? nullptr : &*zero;
}

std::vector<std::string> card_options(const Json* first) {
  std::vector<std::string> labels;
  const Json* options = first ? array_member(*first, "options") : nullptr;
  if (!options) return labels;
  for (const auto& option : *options) {
    // The cap counts stored labels, not options read. An option without a string label is skipped,
    // so with one such option among the first six, the seventh still gets onto the card.
    if (labels.size() == kCardOptions) break;
    const std::string* label = string_member(option, "label");
    if (label) labels.push_back(squash_text(*label, kCardOptionLength));
  }
  return labels;
}

QuestionItem question_item(const Json& question) {
  QuestionItem item;
  item.question = first_chars(string_or_empty(question, "question"), kQuestionLength);
  item.header = first_chars(string_or_empty(question, "header"), kHeaderLength);
  if (const Json* options = array_member(question, "options")) {
    std::size_t shown = std::min(options->size(), kItemOptions);
    for (std::size_t i = 0; i < shown; ++i) {
      // Unlike card_options, this keeps an option that has no label, with empty text, so an
      // option's index in the item equals its index in the input.
      const Json& option = (*options)[i];
      item.options.push_back({first_chars(string_or_empty(option, "label"), kLabelLength),
                              first_chars(string_or_empty(option, "description"), kDescriptionLength)});
    }
  }
  item.multi = is_true(question, "multiSelect");
  return item;
}

std::vector<QuestionItem> question_items(const Json& input) {
  std::vector<QuestionItem> items;
  const Json* questions = array_member(input, "questions");
  if (!questions) return items;
  std::size_t shown = std::min(questions->size(), kCardItems);
  for (std::size_t i = 0; i < shown; ++i) items.push_back(question_item((*questions)[i]));
  return items;
}

std::string headline(const Json& input, std::string_view source) {
  const Json* questions = array_member(input, "questions");
  // Input without a question array counts as one question. With three questions the count is 3 and
  // the headline ends in "(외 2개)"; the source gets 200 instead of 220 characters there to leave
  // room for that suffix. An empty array takes the plain form.
  std::size_t count = questions ? questions->size() : 1;
  if (count > 1) return fill("{} (외 {}개)", squash_text(source, kHeadlineWithCountLength), count - 1);
  return squash_text(source, kHeadlineLength);
}

// ---- permission requests ----

bool keeps_suggestion(const Json& suggestion) {
  const std::string* type = string_member(suggestion, "type");
  return type && (*type == "addRules" || *type == "addDirectories");
}

// The suggestions an "always" answer can save, in their order.
Json kept_suggestions(const Json& payload) {
  Json kept = Json::array();
  if (const Json* offered = array_member(payload, "permission_suggestions")) {
    for (const auto& suggestion : *offered) {
      if (keeps_suggestion(suggestion)) kept.push_back(suggestion);
    }
  }
  return kept;
}

void add_suggestions(PendingAsk& ask, const Json& payload) {
  Json kept = kept_suggestions(payload);
  if (kept.empty()) return;
  ask.alwaysLabel = suggestion_label(kept);
  // The label and the suggestions are set together: when no label can be made, the suggestions
  // stay empty too. The label is built first because the move empties the local list.
  if (ask.alwaysLabel) ask.suggestions = std::move(kept);
}

bool suggests_always(const PendingAsk& ask) {
  // Needs the label, both prior counts and the risks to be filled in already. Three earlier allows
  // and no deny qualify if no risk is grave; ten allows and one deny do not.
  return ask.alwaysLabel && ask.priorDenies == 0 && ask.priorAllows >= kAllowsForAlways && !has_grave_risk(ask.risks);
}

// A new request means the agent no longer waits for the user in its own terminal.
void end_terminal_wait(Adventurer& session, Journal& journal) {
  // The journal entry is built from the wait's own fields, so it must come before they are
  // cleared.
  if (session.terminalWait && session.id != kConnectionTestSession) {
    journal_append(journal, decision_entry(session, nullptr, "unknown", "terminal", session.terminalSince).entry);
  }
  // A question that carries a request id has its own waiter and stays on the session; only a card
  // without an id goes with the wait.
  if (session.question && !session.question->reqId) session.question.reset();
  session.terminalWhy.clear();
  session.terminalWait = false;
}

// Closes a replaced sender only after the lock is released, so its waking call never runs
// under the lock.
void register_waiter(Core& core, std::uint64_t req_id, Waiter sender) {
  Waiter replaced;
  {
    auto waiters = core.waiters.lock();
    // try_emplace leaves its argument untouched when the key exists, so the sender is still whole
    // for the assignment below.
    auto [it, inserted] = waiters->try_emplace(req_id, std::move(sender));
    if (!inserted) {
      replaced = std::move(it->second);
      it->second = std::move(sender);
    }
  }
}

}  // namespace

RequestTexts take_permission_request(SessionList& list, Journal& journal, std::string_view agent,
                                     const Json& payload, std::uint64_t req_id) {
  Adventurer& session = session_of(list, agent, payload);
  std::string raw_tool = string_or_empty(payload, "tool_name");
  Json input = tool_input(payload);

  PendingAsk ask;
  ask.reqId = req_id;
  ask.tool = split_mcp_tool(raw_tool);
  ask.summary = tool_summary(raw_tool, input);
  add_suggestions(ask, payload);
  ask.risks = classify_risks(raw_tool, input, session.cwd);
  // The lookup uses the shown tool name and the summary, so both must be set before it.
  PriorDecisions prior = prior_decisions(journal.entries, ask.tool, ask.summary);
  ask.priorAllows = prior.allows;
  ask.priorDenies = prior.denies;
  ask.suggestAlways = suggests_always(ask);
  end_terminal_wait(session, journal);
  ask.detail = describe_request(raw_tool, input);
  ask.shareId = random_hex_id();
  // These moves come last because the risk check, the summary and the description all read the raw
  // name and input.
  ask.rawTool = std::move(raw_tool);
  ask.input = std::move(input);

  std::uint64_t now = platform::now_ms();
  ask.since = now;
  // Copied out before the ask is moved into the queue; the session's tool is then set from this
  // copy.
  RequestTexts texts{session.name, ask.tool, ask.summary};
  session.pending.push_back(std::move(ask));
  session.status = SessionStatus::awaiting;
  session.tool = texts.tool;
  session.updated = now;
  return texts;
}

std::string take_question(SessionList& list, std::string_view agent, const Json& payload,
                          std::optional<std::uint64_t> req_id) {
  Adventurer& session = session_of(list, agent, payload);
  QuestionCard card = question_card_from(tool_input(payload));
  card.reqId = req_id;
  std::uint64_t now = platform::now_ms();
  // A repeated wait keeps its first start time, so the journaled decision covers the whole wait.
  // The maximum keeps the stored time at 1 or above even if the clock reads 0.
  if (!session.terminalWait) session.terminalSince = std::max<std::uint64_t>(now, 1);
  session.terminalWait = true;
  session.question = std::move(card);
  session.status = SessionStatus::awaiting;
  session.updated = now;
  return session.name;
}

void take_terminal_wait(SessionList& list, std::string_view agent, const Json& payload) {
  Adventurer& session = session_of(list, agent, payload);
  std::uint64_t now = platform::now_ms();
  if (!session.terminalWait) session.terminalSince = std::max<std::uint64_t>(now, 1);
  session.terminalWait = true;
  session.terminalWhy.clear();
  session.status = SessionStatus::awaiting;
  std::string tool = string_or_empty(payload, "tool_name");
  // An event without a tool name leaves the previously shown tool in place.
  if (!tool.empty()) session.tool = split_mcp_tool(tool);
  session.updated = now;
}

QuestionCard question_card_from(const Json& input) {
  const Json* first = first_question(input);
  const std::string* question = first ? string_member(*first, "question") : nullptr;
  std::string source = question ? *question : std::string("질문이 있어요");

  QuestionCard card;
  card.options = card_options(first);
  if (input.is_object()) {
    card.items = question_items(input);
    card.text = headline(input, source);
  } else {
    card.text = squash_text(source, kHeadlineLength);
  }
  card.since = platform::now_ms();
  // The whole input is kept, including the questions and options that the caps left out of the
  // card.
  card.input = input;
  return card;
}

PermissionIntake enter_permission_request(Core& core, std::string_view agent, const Json& payload) {
  PermissionIntake out;
  out.reqId = take_request_id(core);
  auto channel = make_oneshot<WaiterReply>();
  {
    // The journal lock comes before the session-list lock. Code that needs both must use this
    // order, or two threads could each hold one and wait for the other.
    auto journal = core.journal.lock();
    auto list = core.sessions.lock();
    out.texts = take_permission_request(*list, *journal, agent, payload, out.reqId);
  }
  register_waiter(core, out.reqId, std::move(channel.sender));
  out.receiver = std::move(channel.receiver);
  return out;
}

QuestionIntake enter_question(Core& core, std::string_view agent, const Json& payload) {
  QuestionIntake out;
  out.reqId = take_request_id(core);
  auto channel = make_oneshot<WaiterReply>();
  out.name = take_question(*core.sessions.lock(), agent, payload, out.reqId);
  register_waiter(core, out.reqId, std::move(channel.sender));
  // Builds a second card just for its headline, so the session need not be read again after its
  // lock is gone.
  out.text = question_card_from(tool_input(payload)).text;
  out.receiver = std::move(channel.receiver);
  return out;
}

}  // namespace tv::gate
