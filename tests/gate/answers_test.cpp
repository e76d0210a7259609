/*
 * Checks how a decision on a permission request, or an answer to a question, reaches the call that
 * waits for it. Most tests put a card on a session and a waiter under the same id, call
 * decide_request or answer_pending_question, then look at the reply in the receiver, the state
 * left on the session and the journal. Card and waiter are separate, so a test can leave one out
 * or drop the receiver to reach a refusal. The last tests send the same work through the command
 * dispatcher as JSON arguments.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "app/dispatch.h"
#include "appctx/app.h"
#include "gate/answers.h"
#include "gate/gate_fixture.h"

namespace tv {
namespace {

using test::GateTest;
using test::Json;
using test::still_waiting;

// Compared as whole text, so new wording in the gate must be copied here. A request whose receiver
// has gone is refused with a different text, spelled out in its own test.
constexpr const char* kRequestGone = "이미 끝난 요청이에요(터미널에서 처리됐거나 시간이 지났어요)";
constexpr const char* kQuestionGone = "이미 끝난 질문이에요(터미널에서 답했거나 시간이 지났어요)";

// Only an `always` decision is expected to carry this list back to the call; `allow` and `deny`
// drop it even when the card has it.
Json rule_suggestions() {
  return Json::parse(
      R"([{"type":"addRules","rules":[{"toolName":"Bash","ruleContent":"npm test"}],"destination":"localSettings"}])");
}

// The empty `answers` member is there on purpose: the answer test checks that it is overwritten
// and not added a second time or moved.
Json question_input() {
  return Json::parse(R"({"questions":[{"question":"어느 쪽으로 할까요?","options":[{"label":"A"}]}],"answers":{}})");
}

// The decision the waiting call took, or none when it was closed without one.
std::optional<WaiterDecision> received(OneShotReceiver<WaiterReply>& receiver) {
  // A zero wait only polls, since the tests look after the deciding call has returned. Any end but
  // `sent` gives none, so a test that must tell a waiting receiver from a closed one uses
  // still_waiting or reads the end itself.
  auto got = receiver.wait_for(std::chrono::milliseconds(0));
  if (got.end != OneShotEnd::sent) return std::nullopt;
  return read_waiter_reply(*got.value);
}

TEST(DecisionKindWords, ExactWordsReadAndAnythingElseIsAnUnknownVariant) {
  // Word and kind must round-trip, because the reply carries the decision as its word and the
  // waiting side reads it back.
  for (DecisionKind kind : {DecisionKind::allow, DecisionKind::deny, DecisionKind::always, DecisionKind::answer}) {
    auto read = read_decision_kind(decision_word(kind));
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(*read, kind);
  }
  // Near misses: matching neither folds case nor trims. The error quotes the input untouched, so
  // `allow ` keeps its trailing space in the message.
  for (const char* text : {"Allow", "ALLOW", "allow ", "", "yes"}) {
    auto read = read_decision_kind(text);
    ASSERT_FALSE(read.ok()) << text;
    EXPECT_EQ(read.error(), std::string("`") + text + "` 은(는) 없는 결정이에요 — `allow`, `deny`, `always`, `answer` 중 하나여야 해요");
  }
}

TEST(WaiterReplies, CarryTheDecisionAndItsDataOnlyWhenPresent) {
  // Without data the member is left out altogether, not written as null.
  EXPECT_EQ(waiter_reply({DecisionKind::deny, std::nullopt}).dump(), R"({"decision":"deny"})");
  WaiterReply always = waiter_reply({DecisionKind::always, rule_suggestions()});
  auto back = read_waiter_reply(always);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->kind, DecisionKind::always);
  EXPECT_EQ(back->data, rule_suggestions());
  // A bare string, a missing decision, an unknown word and a number in place of the word: each
  // reads as none instead of throwing.
  for (const char* foreign : {R"("allow")", R"({})", R"({"decision":"maybe"})", R"({"decision":1})"}) {
    EXPECT_FALSE(read_waiter_reply(Json::parse(foreign))) << foreign;
  }
}

TEST_F(GateTest, EachDecisionWakesTheCallWithItsDataAndIsJournaledWithItsVia) {
  struct Case {
    DecisionKind kind;
    bool suggestions;
    const char* via;
    bool data_expected;
  };
  // Data is expected only where `always` meets a card with suggestions. The last row shows that
  // `always` without suggestions still succeeds and just sends no data.
  const Case cases[] = {
      {DecisionKind::allow, true, "app", false},
      {DecisionKind::deny, true, "phone", false},
      {DecisionKind::always, true, "team", true},
      {DecisionKind::always, false, "app", false},
  };
  std::uint64_t id = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(id);
    // The rounds share session s1 under ids 1 to 4, so each must leave nothing pending or the next
    // round's checks on the session would fail.
    add_request("s1", id, Json{{"command", "npm test"}},
                c.suggestions ? std::optional<Json>(rule_suggestions()) : std::nullopt);
    auto receiver = add_waiter(id);
    std::size_t emitted_at_send = 0;
    // Takes the emit count at the moment the reply arrives. If the reply were sent before the
    // screens were told, the count would equal emitted_before; if the callback never ran, it would
    // stay 0. Both fail the check below.
    receiver.on_ready([&] { emitted_at_send = fake_.emit_count(); });
    std::size_t emitted_before = fake_.emit_count();

    ASSERT_TRUE(decide_request(app_, *core_, id, c.kind, c.via).ok());

    EXPECT_GT(emitted_at_send, emitted_before) << "every screen hears of it before the agent does";
    auto decision = received(receiver);
    ASSERT_TRUE(decision);
    EXPECT_EQ(decision->kind, c.kind);
    EXPECT_EQ(decision->data.has_value(), c.data_expected);
    if (c.data_expected) {
      EXPECT_EQ(*decision->data, rule_suggestions());
    }
    Entry last = journal_entries().back();
    EXPECT_EQ(last.kind, "decision");
    EXPECT_EQ(last.result, std::string(decision_word(c.kind)));
    EXPECT_EQ(last.via, c.via);
    EXPECT_EQ(last.tool, "Bash");
    EXPECT_EQ(last.key, "npm test");
    Adventurer s = session("s1");
    EXPECT_TRUE(s.pending.empty());
    EXPECT_EQ(s.status, SessionStatus::questing);
    ++id;
  }
  // One entry for each of the four decisions: none is missing and none is written twice.
  EXPECT_EQ(journal_entries().size(), 4u);
}

TEST_F(GateTest, AnsweringTheFirstOfTwoKeepsAwaitingAndTheLastEndsIt) {
  add_request("s1", 1, Json{{"command", "a"}});
  add_request("s1", 2, Json{{"command", "b"}});
  // Both receivers are held in named variables to the end of the test. A receiver dropped early
  // would turn its decision into the refusal for a call that has gone.
  auto first = add_waiter(1);
  auto second = add_waiter(2);
  ASSERT_TRUE(decide_request(app_, *core_, 1, DecisionKind::allow, "app").ok());
  // Request 2 is still pending, so the session may not go back to questing yet.
  EXPECT_EQ(session("s1").status, SessionStatus::awaiting);
  ASSERT_TRUE(decide_request(app_, *core_, 2, DecisionKind::deny, "app").ok());
  EXPECT_EQ(session("s1").status, SessionStatus::questing);
}

TEST_F(GateTest, SecondDecisionOnTheSameIdIsAlreadyFinished) {
  add_request("s1", 1, Json{{"command", "ls"}});
  auto receiver = add_waiter(1);
  ASSERT_TRUE(decide_request(app_, *core_, 1, DecisionKind::allow, "app").ok());
  // The first decision used up the waiter. The second is refused although its kind and via differ,
  // and the journal keeps its single entry.
  Status again = decide_request(app_, *core_, 1, DecisionKind::deny, "phone");
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), kRequestGone);
  EXPECT_EQ(journal_entries().size(), 1u);
}

TEST_F(GateTest, RacingDecisionsLetExactlyOneWin) {
  add_request("s1", 1, Json{{"command", "ls"}});
  auto receiver = add_waiter(1);
  // Both threads block on this shared future until go is set, so that their calls can overlap.
  // Started without it, one thread could finish before the other began and the race would not be
  // tried.
  std::promise<void> go;
  std::shared_future<void> start = go.get_future().share();
  std::atomic<int> wins{0};
  auto answer = [&](const char* via) {
    start.wait();
    if (decide_request(app_, *core_, 1, DecisionKind::allow, via).ok()) ++wins;
  };
  std::thread window(answer, "app");
  std::thread phone(answer, "phone");
  go.set_value();
  window.join();
  phone.join();
  EXPECT_EQ(wins.load(), 1);
  // The loser must leave no trace: one win, one journal entry, and a reply that did reach the
  // receiver.
  ASSERT_EQ(journal_entries().size(), 1u);
  EXPECT_TRUE(received(receiver));
}

TEST_F(GateTest, DecisionWithoutWaiterIsRefusedAndJournalsNothing) {
  // The card alone is not enough. With no waiter under the id there is no call to wake, so nothing
  // may be booked as decided.
  add_request("s1", 1, Json{{"command", "ls"}});
  Status done = decide_request(app_, *core_, 1, DecisionKind::allow, "app");
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error(), kRequestGone);
  EXPECT_TRUE(journal_entries().empty());
}

TEST_F(GateTest, DecideAnswerIsRefusedAndLeavesTheRequestPending) {
  add_request("s1", 1, Json{{"command", "ls"}});
  auto receiver = add_waiter(1);
  // `answer` is a valid decision word, yet it must be refused before the card or the waiter is
  // touched; otherwise the call would be lost with no usable reply.
  Status done = decide_request(app_, *core_, 1, DecisionKind::answer, "app");
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error(), "질문은 answer_question 으로 답해요");
  EXPECT_EQ(session("s1").pending.size(), 1u);
  EXPECT_TRUE(has_waiter(1));
  EXPECT_TRUE(still_waiting(receiver));
}

TEST_F(GateTest, DecisionForAQuestionsIdLeavesTheQuestionAndItsCall) {
  // Requests and questions share one set of waiters keyed by id. A waiter does exist under 5, so
  // the refusal has to come from the kind of card, and before that waiter is taken.
  add_question("s1", 5, question_input());
  auto receiver = add_waiter(5);
  Status done = decide_request(app_, *core_, 5, DecisionKind::allow, "phone");
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error(), kRequestGone);
  Adventurer s = session("s1");
  ASSERT_TRUE(s.question);
  EXPECT_EQ(s.question->reqId, 5u);
  EXPECT_TRUE(has_waiter(5));
  EXPECT_TRUE(still_waiting(receiver));
}

TEST_F(GateTest, AnswerForARequestsIdLeavesTheRequestAndItsCall) {
  add_request("s1", 1, Json{{"command", "ls"}});
  auto receiver = add_waiter(1);
  // The mirror case: an answer sent to a permission request's id. Taking the waiter first and
  // checking afterwards would strand the request.
  Status done = answer_pending_question(app_, *core_, 1, Json{{"Q", "A"}}, "app");
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error(), kQuestionGone);
  EXPECT_EQ(session("s1").pending.size(), 1u);
  EXPECT_TRUE(has_waiter(1));
  EXPECT_TRUE(still_waiting(receiver));
}

TEST_F(GateTest, DecisionWhoseCallHasGoneIsBookedClosedInTheTerminal) {
  // The receiver made next dies at the end of its own block, so the decision finds a call that can
  // no longer hear it. Unlike the case with no waiter at all, this removes the card and writes to
  // the journal.
  add_request("s1", 1, Json{{"command", "ls"}});
  { auto gone = add_waiter(1); }
  Status done = decide_request(app_, *core_, 1, DecisionKind::allow, "app");
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error(), "이미 끝난 요청이에요(터미널에서 처리됨)");
  EXPECT_TRUE(session("s1").pending.empty());
  auto entries = journal_entries();
  ASSERT_EQ(entries.size(), 1u);
  // The journal says `closed` by `terminal`, not `allow` by `app`, because the decision never
  // reached the call.
  EXPECT_EQ(entries[0].result, "closed");
  EXPECT_EQ(entries[0].via, "terminal");
  EXPECT_EQ(entries[0].key, "ls");
}

TEST_F(GateTest, ConnectionTestDecisionWakesItsCallButIsNeverJournaled) {
  // The session id alone sets this request apart: the call gets its reply as usual, but the
  // journal stays empty.
  add_request(std::string(kConnectionTestSession), 1, Json{{"command", "echo 톨바네 연결 시험"}});
  auto receiver = add_waiter(1);
  ASSERT_TRUE(decide_request(app_, *core_, 1, DecisionKind::deny, "app").ok());
  EXPECT_TRUE(received(receiver));
  EXPECT_TRUE(journal_entries().empty());
}

TEST_F(GateTest, AnswerSendsTheInputWithItsAnswersAndJournalsTheQuestion) {
  add_question("s1", 5, question_input());
  auto receiver = add_waiter(5);
  // Answers are keyed by the full question text, which is also what the journal entry takes as its
  // key.
  Json answers{{"어느 쪽으로 할까요?", "A"}};
  ASSERT_TRUE(answer_pending_question(app_, *core_, 5, answers, "phone").ok());

  auto decision = received(receiver);
  ASSERT_TRUE(decision);
  EXPECT_EQ(decision->kind, DecisionKind::answer);
  ASSERT_TRUE(decision->data);
  // The old "answers" member is replaced where it stood.
  Json expected = question_input();
  expected["answers"] = answers;
  // Comparing the dumps makes the order of members count as well as their values.
  EXPECT_EQ(decision->data->dump(), expected.dump());

  Adventurer s = session("s1");
  // Answering clears both marks of a waiting question, the card and terminalWait, and then the
  // session returns to questing.
  EXPECT_FALSE(s.question);
  EXPECT_FALSE(s.terminalWait);
  EXPECT_EQ(s.status, SessionStatus::questing);
  Entry last = journal_entries().back();
  EXPECT_EQ(last.tool, "AskUserQuestion");
  EXPECT_EQ(last.key, "어느 쪽으로 할까요?");
  EXPECT_EQ(last.result, "answer");
  EXPECT_EQ(last.via, "phone");
}

TEST_F(GateTest, AnswerWhileARequestIsPendingKeepsAwaiting) {
  add_request("s1", 1, Json{{"command", "ls"}});
  // This input has no `answers` member, so the reply must gain one. The request with id 1 is
  // untouched and keeps the session awaiting.
  add_question("s1", 2, Json{{"questions", Json::array()}});
  auto receiver = add_waiter(2);
  ASSERT_TRUE(answer_pending_question(app_, *core_, 2, Json{{"Q", "A"}}, "app").ok());
  EXPECT_EQ(session("s1").status, SessionStatus::awaiting);
  auto decision = received(receiver);
  ASSERT_TRUE(decision);
  EXPECT_EQ((*decision->data)["answers"], (Json{{"Q", "A"}}));
}

TEST_F(GateTest, AnswerToAnInputThatIsNoObjectSendsItUnchanged) {
  // A plain string has no place for an `answers` member. The call is still woken as answered, with
  // the string as it was.
  add_question("s1", 5, Json("free text"));
  auto receiver = add_waiter(5);
  ASSERT_TRUE(answer_pending_question(app_, *core_, 5, Json{{"Q", "A"}}, "app").ok());
  auto decision = received(receiver);
  ASSERT_TRUE(decision);
  EXPECT_EQ(decision->data, Json("free text"));
}

TEST_F(GateTest, EmptyAnswersAreRefusedAndTheQuestionStays) {
  add_question("s1", 5, question_input());
  auto receiver = add_waiter(5);
  // Refused before the waiter is taken, so the user can still choose an answer for the same card.
  Status done = answer_pending_question(app_, *core_, 5, Json::object(), "app");
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error(), "답을 골라 주세요");
  EXPECT_TRUE(session("s1").question);
  EXPECT_TRUE(still_waiting(receiver));
}

TEST_F(GateTest, SecondAnswerAndAnswerWithoutWaiterAreAlreadyFinished) {
  add_question("s1", 5, question_input());
  auto receiver = add_waiter(5);
  ASSERT_TRUE(answer_pending_question(app_, *core_, 5, Json{{"Q", "A"}}, "app").ok());
  Status again = answer_pending_question(app_, *core_, 5, Json{{"Q", "B"}}, "phone");
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), kQuestionGone);

  // A card whose call is being released stays on its session for the terminal.
  add_question("s2", 6, question_input());
  Status unheard = answer_pending_question(app_, *core_, 6, Json{{"Q", "A"}}, "app");
  ASSERT_FALSE(unheard.ok());
  EXPECT_EQ(unheard.error(), kQuestionGone);
  EXPECT_TRUE(session("s2").question);
  // The single entry belongs to the first answer on s1; neither refusal wrote one.
  EXPECT_EQ(journal_entries().size(), 1u);
}

TEST_F(GateTest, AnswerWhoseCallHasGoneIsNotJournaled) {
  add_question("s1", 5, question_input());
  { auto gone = add_waiter(5); }
  // A question differs here from a request whose call has gone: it gets its own refusal text and
  // no `closed` entry is journaled.
  Status done = answer_pending_question(app_, *core_, 5, Json{{"Q", "A"}}, "app");
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error(), "이미 끝난 질문이에요(터미널에서 답함)");
  EXPECT_TRUE(journal_entries().empty());
}

TEST_F(GateTest, PruneReleasesOnlyWaitersWhoseRequestIsGone) {
  add_request("s1", 1, Json{{"command", "ls"}});
  add_question("s2", 2, question_input());
  auto pending = add_waiter(1);
  auto asking = add_waiter(2);
  // No card has id 3, so this is the waiter to release. Its receiver must end as closed, which
  // tells the call that no decision will come.
  auto orphan = add_waiter(3);
  prune_waiters(*core_);
  EXPECT_TRUE(still_waiting(pending));
  EXPECT_TRUE(still_waiting(asking));
  EXPECT_EQ(orphan.wait_for(std::chrono::milliseconds(0)).end, OneShotEnd::closed);
  EXPECT_FALSE(has_waiter(3));
}

TEST_F(GateTest, CheckNotWaitingRefusesEveryKindOfWait) {
  const std::string refusal = "지금 이 세션에 권한 창·질문이 떠 있어요 — 먼저 결재하거나 답한 뒤에 보내 주세요";
  // A session nobody has heard of counts as not waiting.
  EXPECT_TRUE(check_not_waiting(*core_, "nobody").ok());
  {
    // The lock is held in this block only, so it is released before the calls below work on the
    // same sessions.
    auto list = core_->sessions.lock();
    session_in(*list, "calm").status = SessionStatus::questing;
    session_in(*list, "terminal").terminalWait = true;
    session_in(*list, "awaiting").status = SessionStatus::awaiting;
  }
  add_request("pending", 1, Json{{"command", "ls"}});
  add_question("question", 2, question_input());
  EXPECT_TRUE(check_not_waiting(*core_, "calm").ok());
  // Each of these sessions has a different reason to wait: the terminalWait flag, the awaiting
  // status, a pending request, an open question. All four get the same refusal.
  for (const char* sid : {"terminal", "awaiting", "pending", "question"}) {
    Status checked = check_not_waiting(*core_, sid);
    ASSERT_FALSE(checked.ok()) << sid;
    EXPECT_EQ(checked.error(), refusal);
  }
}

// Builds a real runtime and application state over the fixture's core, so that commands run
// through app::dispatch_command as well as through the gate.
class ApprovalCommandsTest : public GateTest {
 protected:
  void SetUp() override {
    GateTest::SetUp();
    runtime_ = std::make_unique<app::Runtime>(1, 1);
    app_state_ = std::make_unique<app::App>(app::App{*core_, app_, *runtime_});
  }
  // Reverse order of SetUp: the App was built from the runtime and the core, so it goes first and
  // the base fixture last.
  void TearDown() override {
    app_state_.reset();
    runtime_.reset();
    GateTest::TearDown();
  }

  // Turns the callback style of a command into a plain return value. The callback refers to the
  // local promise, which stays alive because get() blocks until the answer is set. A command must
  // answer exactly once, since a promise takes only one value.
  app::Answer call(std::string name, Json args) {
    std::promise<app::Answer> answered;
    auto result = answered.get_future();
    app::CommandCall c{std::move(name), std::move(args), false,
                       [&](app::Answer a) { answered.set_value(std::move(a)); }};
    EXPECT_TRUE(app::dispatch_command(*app_state_, std::move(c)));
    return result.get();
  }

  std::unique_ptr<app::Runtime> runtime_;
  std::unique_ptr<app::App> app_state_;
};

TEST_F(ApprovalCommandsTest, DecideReadsItsArgumentsAndAnswersNullOrTheRefusal) {
  add_request("s1", 1, Json{{"command", "ls"}});
  auto receiver = add_waiter(1);

  app::Answer unknown = call("decide", Json{{"reqId", 1}, {"decision", "maybe"}});
  EXPECT_FALSE(unknown.ok);
  // The gate's own message for an unknown word, wrapped with the names of the command and the
  // argument.
  EXPECT_EQ(unknown.text,
            "`decide` 명령의 `decision` 값이 잘못됐어요: `maybe` 은(는) 없는 결정이에요 — `allow`, `deny`, "
            "`always`, `answer` 중 하나여야 해요");
  app::Answer no_id = call("decide", Json{{"decision", "allow"}});
  EXPECT_FALSE(no_id.ok);
  EXPECT_EQ(no_id.text, "`decide` 명령에 꼭 있어야 할 `reqId` 값이 없어요");
  // Neither bad call may use up the waiter, or the valid decision below would be refused.
  EXPECT_TRUE(still_waiting(receiver));

  app::Answer allowed = call("decide", Json{{"reqId", 1}, {"decision", "allow"}});
  EXPECT_TRUE(allowed.ok);
  // Success has no value to return, so the text is JSON null. The via `app` comes from the
  // command, not from its arguments.
  EXPECT_EQ(allowed.text, "null");
  EXPECT_EQ(journal_entries().back().via, "app");
  app::Answer again = call("decide", Json{{"reqId", 1}, {"decision", "allow"}});
  EXPECT_FALSE(again.ok);
  EXPECT_EQ(again.text, kRequestGone);
}

TEST_F(ApprovalCommandsTest, AnswerQuestionReadsAnObjectAndAnswersNullOrTheRefusal) {
  add_question("s1", 5, question_input());
  auto receiver = add_waiter(5);
  app::Answer not_object = call("answer_question", Json{{"reqId", 5}, {"answers", "A"}});
  EXPECT_FALSE(not_object.ok);
  // Only the beginning is compared; the rest of the message may describe the received value in
  // more detail.
  EXPECT_EQ(not_object.text.rfind("`answer_question` 명령의 `answers` 값이 잘못됐어요: 받은 값은 문자열", 0), 0u)
      << not_object.text;
  // An empty object passes the argument reading and is refused by the gate, so this text has no
  // command name in front.
  app::Answer empty = call("answer_question", Json{{"reqId", 5}, {"answers", Json::object()}});
  EXPECT_FALSE(empty.ok);
  EXPECT_EQ(empty.text, "답을 골라 주세요");
  app::Answer answered = call("answer_question", Json{{"reqId", 5}, {"answers", {{"Q", "A"}}}});
  EXPECT_TRUE(answered.ok);
  EXPECT_EQ(answered.text, "null");
  EXPECT_EQ(journal_entries().back().via, "app");
}

}  // namespace
}  // namespace tv
