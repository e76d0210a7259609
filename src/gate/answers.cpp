/*
 * Settles permission requests and questions that a blocked call is waiting on. An answer first
 * checks that a session still shows the id, then takes the waiter from its map, takes the item off
 * its session, broadcasts the new state and lastly sends the reply, whose outcome decides what is
 * journaled. Taking the waiter is the step that picks the winner, since a second caller finds
 * none. Waiters left behind by items that vanished are closed by `prune_waiters`.
 */
#include "gate/answers.h"

#include <algorithm>
#include <array>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/decisions.h"
#include "core/ids.h"
#include "platform/platform.h"
#include "platform/text_format.h"

namespace tv {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kQuestionNeedsAnswer = "질문은 answer_question 으로 답해요";
constexpr std::string_view kRequestGone = "이미 끝난 요청이에요(터미널에서 처리됐거나 시간이 지났어요)";
constexpr std::string_view kRequestCallEnded = "이미 끝난 요청이에요(터미널에서 처리됨)";
constexpr std::string_view kNoAnswers = "답을 골라 주세요";
constexpr std::string_view kQuestionGone = "이미 끝난 질문이에요(터미널에서 답했거나 시간이 지났어요)";
constexpr std::string_view kQuestionCallEnded = "이미 끝난 질문이에요(터미널에서 답함)";
constexpr std::string_view kSessionWaits =
    "지금 이 세션에 권한 창·질문이 떠 있어요 — 먼저 결재하거나 답한 뒤에 보내 주세요";
constexpr std::string_view kQuestionTool = "AskUserQuestion";

// `read_decision_kind` searches this list, so a kind missing here would have a word in
// `decision_word` yet be refused when read back.
constexpr std::array kKinds{DecisionKind::allow, DecisionKind::deny, DecisionKind::always, DecisionKind::answer};

bool has_pending(const SessionList& list, std::uint64_t req_id) {
  return std::any_of(list.items.begin(), list.items.end(), [&](const Adventurer& s) {
    return std::any_of(s.pending.begin(), s.pending.end(), [&](const PendingAsk& p) { return p.reqId == req_id; });
  });
}

// The question's `reqId` is optional; an empty one compares unequal to any number, so a question
// without an id matches no request.
bool asks(const Adventurer& s, std::uint64_t req_id) { return s.question && s.question->reqId == req_id; }

bool has_question(const SessionList& list, std::uint64_t req_id) {
  return std::any_of(list.items.begin(), list.items.end(), [&](const Adventurer& s) { return asks(s, req_id); });
}

std::optional<Json> suggestions_of(const SessionList& list, std::uint64_t req_id) {
  for (const Adventurer& s : list.items) {
    for (const PendingAsk& p : s.pending) {
      if (p.reqId == req_id) return p.suggestions;
    }
  }
  return std::nullopt;
}

// An empty `entry` means the item had already left its session when the lock was taken.
struct TakenRequest {
  std::optional<Entry> entry;
  std::optional<Json> suggestions;
};

TakenRequest take_request(Core& core, std::uint64_t req_id, std::string_view result, std::string_view via) {
  auto list = core.sessions.lock();
  TakenRequest taken;
  // Read before `take_pending`, which takes the item off the session; one lock covers both steps,
  // so they see the same item.
  taken.suggestions = suggestions_of(*list, req_id);
  taken.entry = take_pending(*list, req_id, result, via);
  return taken;
}

struct TakenQuestion {
  Json input;
  JournalDecision decision;
};

// Takes the card out of its session as answered; none when no session still asks it.
std::optional<TakenQuestion> take_question_card(Core& core, std::uint64_t req_id, std::string_view via) {
  auto list = core.sessions.lock();
  auto it = std::find_if(list->items.begin(), list->items.end(), [&](const Adventurer& s) { return asks(s, req_id); });
  if (it == list->items.end()) return std::nullopt;
  Adventurer& s = *it;
  // The card is moved out before the reset destroys it; its input, text and start time are still
  // needed for the reply and the journal entry.
  QuestionCard card = std::move(*s.question);
  s.question.reset();
  s.terminalWait = false;
  // Other pending requests keep the session awaiting; with none left an awaiting session goes back
  // to questing, and any other status is left as it is.
  if (s.status == SessionStatus::awaiting && s.pending.empty()) s.status = SessionStatus::questing;
  s.updated = platform::now_ms();
  TakenQuestion taken{std::move(card.input), decision_entry(s, nullptr, "answer", std::string(via), card.since)};
  taken.decision.entry.tool = std::string(kQuestionTool);
  taken.decision.entry.key = std::move(card.text);
  return taken;
}

// Input {"q":1} with answers {"a":"b"} becomes {"q":1,"answers":{"a":"b"}}; an earlier "answers"
// member is overwritten, and input that is no object goes back without the answers.
Json answered_input(Json input, const Json& answers) {
  if (input.is_object()) input["answers"] = answers;
  return input;
}

std::vector<std::uint64_t> live_request_ids(Core& core) {
  auto list = core.sessions.lock();
  std::vector<std::uint64_t> ids;
  for (const Adventurer& s : list->items) {
    for (const PendingAsk& p : s.pending) ids.push_back(p.reqId);
    if (s.question && s.question->reqId) ids.push_back(*s.question->reqId);
  }
  return ids;
}

// Any one sign is enough: a session with no pending item still counts when `terminalWait` is set
// or its status is awaiting.
bool shows_a_wait(const Adventurer& s) {
  return !s.pending.empty() || s.question || s.terminalWait || s.status == SessionStatus::awaiting;
}

}  // namespace

std::string_view decision_word(DecisionKind kind) {
  switch (kind) {
    case DecisionKind::allow: return "allow";
    case DecisionKind::deny: return "deny";
    case DecisionKind::always: return "always";
    case DecisionKind::answer: return "answer";
  }
  return "allow";
}

Result<DecisionKind> read_decision_kind(std::string_view text) {
  for (DecisionKind kind : kKinds) {
    if (decision_word(kind) == text) return kind;
  }
  return fail(fill("`{}` 은(는) 없는 결정이에요 — `allow`, `deny`, `always`, `answer` 중 하나여야 해요", valid_utf8(text)));
}

WaiterReply waiter_reply(const WaiterDecision& decision) {
  WaiterReply reply = WaiterReply::object();
  reply["decision"] = decision_word(decision.kind);
  if (decision.data) reply["data"] = *decision.data;
  return reply;
}

// The shape is checked step by step so that a malformed reply gives none rather than an exception:
// "Allow" or a numeric decision is refused, while "data" is passed on whatever its kind.
std::optional<WaiterDecision> read_waiter_reply(const WaiterReply& reply) {
  if (!reply.is_object()) return std::nullopt;
  auto word = reply.find("decision");
  if (word == reply.end() || !word->is_string()) return std::nullopt;
  auto kind = read_decision_kind(word->get_ref<const std::string&>());
  if (!kind) return std::nullopt;
  WaiterDecision decision{*kind, std::nullopt};
  if (auto data = reply.find("data"); data != reply.end()) decision.data = *data;
  return decision;
}

Status decide_request(const AppHandle& app, Core& core, std::uint64_t req_id, DecisionKind kind,
                      std::string_view via) {
  if (kind == DecisionKind::answer) return fail(std::string(kQuestionNeedsAnswer));
  std::string result(decision_word(kind));
  // Looked up first so that a stray decision for a question's id leaves its waiter alone.
  if (!has_pending(*core.sessions.lock(), req_id)) return fail(std::string(kRequestGone));
  // The lock of the check above ends with its condition, so the session list is free here. From
  // this point the caller owns the waiter and has to send to it or close it.
  std::optional<Waiter> waiter = take_waiter(core, req_id);
  if (!waiter) return fail(std::string(kRequestGone));
  TakenRequest taken = take_request(core, req_id, result, via);
  broadcast_state(core, app);
  // The item can leave its session between the check and this point. Closing the waiter then
  // releases its call without a decision.
  if (!taken.entry) {
    waiter->close();
    return fail(std::string(kRequestGone));
  }
  // Allow and deny carry no data even when the request had suggestions.
  WaiterDecision decision{kind, kind == DecisionKind::always ? taken.suggestions : std::nullopt};
  if (!waiter->send(waiter_reply(decision))) {
    // The item is already off its session, so the closing guard of the call finds nothing to
    // journal: the request is booked here as ended in the terminal.
    taken.entry->result = "closed";
    taken.entry->via = "terminal";
    record_decisions(core, {{std::nullopt, std::move(*taken.entry)}});
    return fail(std::string(kRequestCallEnded));
  }
  record_decisions(core, {{std::nullopt, std::move(*taken.entry)}});
  return ok_status();
}

Status answer_pending_question(const AppHandle& app, Core& core, std::uint64_t req_id,
                               const nlohmann::ordered_json& answers, std::string_view via) {
  // Refused before the waiter is touched, so the question stays open for a proper answer.
  if (!answers.is_object() || answers.empty()) return fail(std::string(kNoAnswers));
  // Looked up first so that a stray answer for a permission request's id leaves its waiter
  // alone; the card stays while no waiter can take the answer.
  if (!has_question(*core.sessions.lock(), req_id)) return fail(std::string(kQuestionGone));
  std::optional<Waiter> waiter = take_waiter(core, req_id);
  if (!waiter) return fail(std::string(kQuestionGone));
  std::optional<TakenQuestion> taken = take_question_card(core, req_id, via);
  broadcast_state(core, app);
  if (!taken) {
    waiter->close();
    return fail(std::string(kQuestionGone));
  }
  WaiterDecision decision{DecisionKind::answer, answered_input(std::move(taken->input), answers)};
  if (!waiter->send(waiter_reply(decision))) return fail(std::string(kQuestionCallEnded));
  record_decisions(core, {std::move(taken->decision)});
  return ok_status();
}

// Only waiters that already existed before the live ids were read are candidates: every intake
// puts its pending item on the session before it registers the waiter, so a waiter registered
// meanwhile is never taken for a settled one.
void prune_waiters(Core& core) {
  std::set<std::uint64_t> before;
  {
    auto waiters = core.waiters.lock();
    for (const auto& entry : *waiters) before.insert(entry.first);
  }
  // With no waiter there is nothing to release, so the session list is not locked.
  if (before.empty()) return;
  std::vector<std::uint64_t> ids = live_request_ids(core);
  std::set<std::uint64_t> live(ids.begin(), ids.end());
  std::vector<Waiter> released;
  {
    auto waiters = core.waiters.lock();
    for (std::uint64_t id : before) {
      if (live.count(id)) continue;
      auto it = waiters->find(id);
      // An answer may have taken this waiter since the ids were copied; it belongs to that caller
      // now.
      if (it == waiters->end()) continue;
      released.push_back(std::move(it->second));
      waiters->erase(it);
    }
  }
  for (auto& waiter : released) waiter.close();
}

// An id that no session has passes as not waiting.
Status check_not_waiting(Core& core, std::string_view session_id) {
  auto list = core.sessions.lock();
  auto it = std::find_if(list->items.begin(), list->items.end(),
                         [&](const Adventurer& s) { return s.id == session_id; });
  if (it != list->items.end() && shows_a_wait(*it)) return fail(std::string(kSessionWaits));
  return ok_status();
}

}  // namespace tv
