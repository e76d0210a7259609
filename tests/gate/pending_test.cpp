/*
 * Checks how a permission request or a question from a hook enters the shared state of a Core. The
 * payload becomes a pending ask or a question card on its session, found or created by id, and a
 * waiter is stored under the request's id; an answer sent to that waiter comes out of the receiver
 * that the caller got back. Sessions, waiters and journal each have their own lock, and tests that
 * hold one let it go before they call into the Core again. Request ids start at 1 in a new Core,
 * which is why the tests can name them. Question cards are also built alone, without a Core, to
 * check their texts and limits.
 */
#include "gate/pending.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/core_fixture.h"
#include "core/sessions.h"
#include "platform/platform.h"

namespace tv::gate {
namespace {

Json parse(const char* text) { return Json::parse(text); }

// The last folder of cwd becomes the name of a new session, so the default gives "proj".
Json bash_request(const char* sid, const char* command, const char* cwd = "/w/proj") {
  return {{"hook_event_name", "PermissionRequest"},
          {"session_id", sid},
          {"cwd", cwd},
          {"tool_name", "Bash"},
          {"tool_input", {{"command", command}}}};
}

// Adds a rule that may be allowed for good, which gives the ask its always label. It works on a
// copy, so the caller's payload stays as it was.
Json with_rule_suggestion(Json payload) {
  payload["permission_suggestions"] = parse(
      R"([{"type":"addRules","destination":"localSettings","rules":[{"toolName":"Bash","ruleContent":"make:*"}]}])");
  return payload;
}

// A past journal entry. Its session id differs from those in the tests, so prior decisions are
// counted across sessions.
Entry decision(const char* tool, const char* key, const char* result, const char* kind = "decision") {
  Entry e;
  e.ts = 1;
  e.sid = "old";
  e.kind = kind;
  e.tool = tool;
  e.key = key;
  e.result = result;
  return e;
}

// The length check is needed beside the search, which finds nothing wrong in an empty string.
bool is_hex_id(const std::string& id) {
  return id.size() == 32 && id.find_first_not_of("0123456789abcdef") == std::string::npos;
}

class PendingIntakeTest : public test::TempDirTest {
 protected:
  // The directory has to exist before the journal is loaded from it and the Core is built on it.
  void SetUp() override {
    TempDirTest::SetUp();
    Config cfg;
    cfg.machineName = "pc1";
    core_ = std::make_unique<Core>(dir_, cfg, load_journal(dir_, platform::now_ms()));
  }
  // The Core goes first, while the directory it works in still exists.
  void TearDown() override {
    core_.reset();
    TempDirTest::TearDown();
  }

  // Copies made under the lock, which is released when the statement ends. A test can hold the
  // result while it calls into the Core again, but has to ask anew to see later changes.
  std::vector<Adventurer> sessions() { return core_->sessions.lock()->items; }
  std::vector<Entry> journal_entries() { return core_->journal.lock()->entries; }
  // Fills the entries in memory only; nothing is written to the journal file.
  void add_journal(std::vector<Entry> entries) {
    auto journal = core_->journal.lock();
    for (auto& e : entries) journal->entries.push_back(std::move(e));
  }
  bool has_waiter(std::uint64_t id) { return core_->waiters.lock()->count(id) == 1; }
  // False if no waiter has this id or if the send fails. The waiter stays in the map either way.
  bool send_to_waiter(std::uint64_t id, Json value) {
    auto waiters = core_->waiters.lock();
    auto it = waiters->find(id);
    return it != waiters->end() && it->second.send(std::move(value));
  }

  // A session waiting in its terminal since `ago_ms`, with a card whose request id is `req_id`.
  void wait_in_terminal(const char* sid, std::uint64_t ago_ms, std::optional<std::uint64_t> req_id) {
    auto list = core_->sessions.lock();
    Adventurer& s = list->items[find_or_create_session(*list, "claude", sid, "/w/proj")];
    s.tool = "Read";
    s.terminalWait = true;
    // Dated back instead of slept, so the wait is known to be at least `ago_ms` long.
    s.terminalSince = platform::now_ms() - ago_ms;
    s.terminalWhy = "timeout";
    QuestionCard card;
    card.text = "old question";
    // With an id the hook call of the question is still open; without one it has ended, and the
    // next request may clear the card.
    card.reqId = req_id;
    s.question = card;
  }

  std::unique_ptr<Core> core_;
};

TEST_F(PendingIntakeTest, PermissionRequestCreatesAwaitingSessionAndWaiter) {
  std::uint64_t before = platform::now_ms();
  // The part after "@" becomes the account. The three spaces in the command tell the texts apart:
  // the summary squeezes them to one, while the detail and the stored input keep them.
  auto intake = enter_permission_request(*core_, "claude@work", bash_request("s1", "npm   test"));

  EXPECT_EQ(intake.reqId, 1u);
  EXPECT_EQ(intake.texts.name, "proj");
  EXPECT_EQ(intake.texts.tool, "Bash");
  EXPECT_EQ(intake.texts.summary, "npm test");

  auto list = sessions();
  ASSERT_EQ(list.size(), 1u);
  const Adventurer& s = list[0];
  EXPECT_EQ(s.id, "s1");
  EXPECT_EQ(s.agent, "claude");
  EXPECT_EQ(s.account, "work");
  EXPECT_EQ(s.cwd, "/w/proj");
  EXPECT_EQ(s.status, SessionStatus::awaiting);
  EXPECT_EQ(s.tool, "Bash");
  EXPECT_GE(s.updated, before);
  ASSERT_EQ(s.pending.size(), 1u);
  const PendingAsk& ask = s.pending[0];
  EXPECT_EQ(ask.reqId, 1u);
  EXPECT_EQ(ask.tool, "Bash");
  EXPECT_EQ(ask.summary, "npm test");
  EXPECT_GE(ask.since, before);
  EXPECT_FALSE(ask.alwaysLabel);
  EXPECT_FALSE(ask.suggestions);
  EXPECT_TRUE(ask.risks.empty());
  EXPECT_EQ(ask.priorAllows, 0u);
  EXPECT_EQ(ask.priorDenies, 0u);
  EXPECT_FALSE(ask.suggestAlways);
  ASSERT_EQ(ask.detail.size(), 1u);
  EXPECT_EQ(ask.detail[0].label, "명령");
  EXPECT_EQ(ask.detail[0].text, "npm   test");
  EXPECT_TRUE(ask.detail[0].code);
  EXPECT_TRUE(is_hex_id(ask.shareId)) << ask.shareId;
  EXPECT_EQ(ask.rawTool, "Bash");
  EXPECT_EQ(ask.input, parse(R"({"command":"npm   test"})"));
  // A request is not journaled by arriving; here there was no terminal wait to close either.
  EXPECT_TRUE(journal_entries().empty());

  EXPECT_TRUE(has_waiter(1));
  EXPECT_TRUE(send_to_waiter(1, "allow"));
  // The value was sent before, so a wait of zero is enough and the test cannot hang.
  auto got = intake.receiver.wait_for(std::chrono::milliseconds(0));
  EXPECT_EQ(got.end, OneShotEnd::sent);
  EXPECT_EQ(got.value, Json("allow"));
}

TEST_F(PendingIntakeTest, SameSessionCollectsRequestsWithOwnIds) {
  auto first = enter_permission_request(*core_, "claude", bash_request("s1", "make"));
  // The same command again makes a second ask with its own share id instead of merging with the
  // first, and the other cwd does not move the existing session.
  auto second = enter_permission_request(*core_, "claude", bash_request("s1", "make", "/elsewhere"));
  // Questions draw from the same counter as permission requests, so this one gets 3 and the two
  // kinds cannot collide in the waiter map.
  auto question = enter_question(*core_, "claude", parse(R"({"session_id":"s2","tool_input":null})"));
  EXPECT_EQ(first.reqId, 1u);
  EXPECT_EQ(second.reqId, 2u);
  EXPECT_EQ(question.reqId, 3u);

  auto list = sessions();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].cwd, "/w/proj");
  ASSERT_EQ(list[0].pending.size(), 2u);
  EXPECT_EQ(list[0].pending[0].reqId, 1u);
  EXPECT_EQ(list[0].pending[1].reqId, 2u);
  EXPECT_EQ(list[0].pending[0].summary, list[0].pending[1].summary);
  EXPECT_NE(list[0].pending[0].shareId, list[0].pending[1].shareId);
  EXPECT_TRUE(has_waiter(1) && has_waiter(2) && has_waiter(3));
}

TEST_F(PendingIntakeTest, McpToolIsShownAsServerAndTool) {
  Json payload = {{"session_id", "s1"},
                  {"tool_name", "mcp__github__create_issue"},
                  {"tool_input", {{"title", "Bug"}, {"body", "x"}}}};
  // Server and tool are split at the double underscores, so the single one in the tool's name
  // survives. The raw name is kept beside the display name.
  auto intake = enter_permission_request(*core_, "claude", payload);
  EXPECT_EQ(intake.texts.tool, "github·create_issue");
  EXPECT_EQ(intake.texts.summary, R"({"title":"Bug","body":"x"})");
  auto s = sessions()[0];
  // The payload has no cwd to take a name from, so the session gets the general one.
  EXPECT_EQ(s.name, "모험가");
  EXPECT_EQ(s.tool, "github·create_issue");
  const PendingAsk& ask = s.pending[0];
  EXPECT_EQ(ask.rawTool, "mcp__github__create_issue");
  EXPECT_EQ(ask.risks, std::vector<std::string>{"외부 도구(MCP)"});
  ASSERT_EQ(ask.detail.size(), 1u);
  EXPECT_EQ(ask.detail[0].label, "요청 내용");
}

TEST_F(PendingIntakeTest, KeepsOnlyRuleAndDirectorySuggestions) {
  struct Case {
    const char* suggestions;
    std::optional<std::string> label;
    const char* kept;  // null: none stored
  };
  // Only entries of the two known types survive, in their order. In the second case two of four
  // do: the mode change and the bare string are dropped, and the label joins the rest with a
  // slash. An object in place of the array counts as no suggestions.
  const Case cases[] = {
      {R"([{"type":"setMode","mode":"acceptEdits","destination":"session"}])", std::nullopt, nullptr},
      {R"([{"type":"setMode","mode":"x"},{"type":"addDirectories","destination":"session","directories":["/d"]},
           "addRules",{"type":"addRules","destination":"userSettings","rules":[{"toolName":"Bash"}]}])",
       "폴더 허용 /d · 이번 세션 / Bash · 모든 프로젝트",
       R"([{"type":"addDirectories","destination":"session","directories":["/d"]},
           {"type":"addRules","destination":"userSettings","rules":[{"toolName":"Bash"}]}])"},
      {R"({"type":"addRules","rules":[]})", std::nullopt, nullptr},
      {R"([])", std::nullopt, nullptr},
  };
  // Each round adds an ask to the same session, so n is the index of the newest one.
  std::uint64_t n = 0;
  for (const auto& c : cases) {
    Json payload = bash_request("s1", "make");
    payload["permission_suggestions"] = parse(c.suggestions);
    enter_permission_request(*core_, "claude", payload);
    // A copy, because sessions() returns a temporary: a reference to the element inside it would
    // dangle after this line.
    const PendingAsk ask = sessions()[0].pending[n++];
    EXPECT_EQ(ask.alwaysLabel, c.label) << c.suggestions;
    if (c.kept) {
      EXPECT_EQ(ask.suggestions, parse(c.kept)) << c.suggestions;
    } else {
      EXPECT_FALSE(ask.suggestions) << c.suggestions;
    }
  }
}

TEST_F(PendingIntakeTest, PriorDecisionsDecideTheAlwaysRecommendation) {
  struct Case {
    const char* name;
    std::vector<Entry> history;
    bool label;
    const char* command;
    std::uint32_t allows;
    std::uint32_t denies;
    bool suggest;
  };
  auto allow = [](const char* key) { return decision("Bash", key, "allow"); };
  const char* write = "make > log.txt";
  // The recommendation needs a label, three allows and no deny; "always" counts as an allow.
  // Writing a file does not prevent it, but network access does. In the last case each entry
  // differs in one point, be it tool, key, kind or result, and none of them counts.
  const Case cases[] = {
      {"three allows, a label, a write", {allow(write), allow(write), allow(write)}, true, write, 3, 0, true},
      {"always counts as allow", {allow(write), allow(write), decision("Bash", write, "always")}, true, write, 3, 0, true},
      {"network is grave",
       {allow("curl x > f"), allow("curl x > f"), allow("curl x > f")}, true, "curl x > f", 3, 0, false},
      {"one deny", {allow(write), allow(write), allow(write), allow(write), decision("Bash", write, "deny")}, true, write, 4, 1,
       false},
      {"two allows", {allow(write), allow(write)}, true, write, 2, 0, false},
      {"no label", {allow(write), allow(write), allow(write)}, false, write, 3, 0, false},
      {"other tool, other key, turns, timeouts",
       {decision("Read", write, "allow"), allow("make"), decision("Bash", write, "allow", "turn"),
        decision("Bash", write, "timeout")},
       true, write, 0, 0, false},
  };
  for (const auto& c : cases) {
    // The lock lasts for this statement only, so add_journal can take it again.
    core_->journal.lock()->entries.clear();
    add_journal(c.history);
    Json payload = bash_request(c.name, c.command);
    if (c.label) payload = with_rule_suggestion(payload);
    enter_permission_request(*core_, "claude", payload);
    // The case's name is the session id, so each round creates a session and the newest one is
    // last. The copy is kept in `list` because the reference below points into it.
    auto list = sessions();
    const PendingAsk& ask = list.back().pending.back();
    EXPECT_EQ(ask.priorAllows, c.allows) << c.name;
    EXPECT_EQ(ask.priorDenies, c.denies) << c.name;
    EXPECT_EQ(ask.suggestAlways, c.suggest) << c.name;
  }
}

// The journal holds the redacted command as its key, so a new command has to be redacted before it
// is compared: "mysql -p hunter2" is looked up as "mysql -p ***". The ask itself keeps the full
// summary.
TEST_F(PendingIntakeTest, PriorDecisionsMatchTheRedactedSummary) {
  add_journal({decision("Bash", "mysql -p ***", "allow"), decision("Bash", "mysql -p ***", "allow"),
               decision("Bash", "mysql -p ***", "deny")});
  enter_permission_request(*core_, "claude", bash_request("s1", "mysql -p hunter2"));
  const PendingAsk ask = sessions()[0].pending[0];
  EXPECT_EQ(ask.summary, "mysql -p hunter2");
  EXPECT_EQ(ask.priorAllows, 2u);
  EXPECT_EQ(ask.priorDenies, 1u);
}

TEST_F(PendingIntakeTest, RequestEndsTerminalWaitWithUnknownDecision) {
  wait_in_terminal("s1", 5000, std::nullopt);
  auto intake = enter_permission_request(*core_, "claude", bash_request("s1", "make"));

  // The new request shows that the wait in the terminal is over, but not what was decided there,
  // hence one entry with the result "unknown".
  auto entries = journal_entries();
  ASSERT_EQ(entries.size(), 1u);
  const Entry& e = entries[0];
  EXPECT_EQ(e.sid, "s1");
  EXPECT_EQ(e.name, "proj");
  EXPECT_EQ(e.kind, "decision");
  EXPECT_EQ(e.tool, "Read");  // the tool in use before this request
  EXPECT_FALSE(e.key);
  EXPECT_EQ(e.result, "unknown");
  EXPECT_EQ(e.via, "terminal");
  ASSERT_TRUE(e.waitMs);
  // At least the 5,000 ms it was dated back. The upper bound leaves room for a slow machine and
  // still catches a point in time stored as a duration.
  EXPECT_GE(*e.waitMs, 5000u);
  EXPECT_LT(*e.waitMs, 60000u);
  // The entry has to be in the file as well, not just in memory.
  EXPECT_NE(read(dir_ / "journal.jsonl").find(R"("result":"unknown","via":"terminal")"), std::string::npos);

  const Adventurer s = sessions()[0];
  EXPECT_FALSE(s.terminalWait);
  EXPECT_EQ(s.terminalWhy, "");
  EXPECT_FALSE(s.question);  // its hook call had ended; the request replaces it
  EXPECT_EQ(s.tool, "Bash");
  EXPECT_EQ(s.status, SessionStatus::awaiting);
}

TEST_F(PendingIntakeTest, QuestionStillWaitingStaysBesideTheRequest) {
  // Id 7 stands for a question whose caller still waits for its answer. The request ends the
  // terminal wait and journals it, but dropping the card would leave that caller with nothing to
  // answer.
  wait_in_terminal("s1", 1000, 7);
  enter_permission_request(*core_, "claude", bash_request("s1", "make"));
  const Adventurer s = sessions()[0];
  ASSERT_TRUE(s.question);
  EXPECT_EQ(s.question->reqId, 7u);
  EXPECT_FALSE(s.terminalWait);
  EXPECT_EQ(journal_entries().size(), 1u);
  EXPECT_EQ(s.pending.size(), 1u);
}

TEST_F(PendingIntakeTest, NoTerminalWaitNoJournalAndConnectionTestNeverJournaled) {
  enter_permission_request(*core_, "claude", bash_request("s1", "make"));
  // This session's wait is ended and its card cleared like any other, but no entry may appear in
  // the journal. The request for "s1" comes first, so this session is at index 1.
  wait_in_terminal("hemlar-connection-test", 1000, std::nullopt);
  enter_permission_request(*core_, "claude", bash_request("hemlar-connection-test", "echo 톨바네 연결 시험"));
  EXPECT_TRUE(journal_entries().empty());
  EXPECT_FALSE(sessions()[1].terminalWait);
  EXPECT_FALSE(sessions()[1].question);
}

TEST_F(PendingIntakeTest, MalformedPayloadsLandOnTheUnnamedSessionOnly) {
  enter_permission_request(*core_, "claude", bash_request("s1", "make"));
  // A snapshot of the healthy session, compared later to show that no bad payload touched it.
  const std::string before = state_snapshot_json({sessions()[0]});

  // Three payloads that are no objects, one whose fields all have the wrong type, and one with a
  // proper tool name but a command that is an array. None has a usable session id, so all five
  // land on one session with an empty id.
  const Json payloads[] = {
      Json::array(),
      Json("PermissionRequest"),
      Json(),
      parse(R"({"session_id":5,"cwd":false,"tool_name":["Bash"],"tool_input":null,
                "permission_suggestions":{"type":"addRules"}})"),
      parse(R"({"tool_name":"Bash","tool_input":{"command":["rm","-rf"]},"permission_suggestions":[1,null]})"),
  };
  for (const auto& payload : payloads) {
    EXPECT_NO_THROW(enter_permission_request(*core_, "claude", payload)) << payload.dump();
  }

  auto list = sessions();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(state_snapshot_json({list[0]}), before);
  const Adventurer& unnamed = list[1];
  EXPECT_EQ(unnamed.id, "");
  EXPECT_EQ(unnamed.name, "모험가");
  ASSERT_EQ(unnamed.pending.size(), 5u);
  // The first four give neither tool nor input and look the same. The fifth keeps its input and
  // shows it as JSON, and as its command is no string, no risk is read from it.
  for (std::size_t i = 0; i < 4; ++i) {
    const PendingAsk& ask = unnamed.pending[i];
    EXPECT_EQ(ask.tool, "");
    EXPECT_EQ(ask.summary, "null");
    EXPECT_TRUE(ask.input.is_null());
    EXPECT_FALSE(ask.suggestions);
    EXPECT_TRUE(ask.detail.empty());
    EXPECT_TRUE(ask.risks.empty());
  }
  EXPECT_EQ(unnamed.pending[4].summary, R"({"command":["rm","-rf"]})");
  EXPECT_TRUE(unnamed.pending[4].risks.empty());
  EXPECT_EQ(unnamed.status, SessionStatus::awaiting);
}

TEST_F(PendingIntakeTest, ReplacedSenderIsClosed) {
  auto stale = make_oneshot<WaiterReply>();
  // Occupies id 1, which the next request will get. The new sender has to replace this one: a
  // plain emplace would keep the old entry, and the new receiver could not be answered.
  core_->waiters.lock()->emplace(1, std::move(stale.sender));
  auto intake = enter_permission_request(*core_, "claude", bash_request("s1", "make"));
  // The old receiver learns at once that its sender is gone, while the new one merely times out,
  // since it is open and has no value yet.
  EXPECT_EQ(stale.receiver.wait_for(std::chrono::milliseconds(0)).end, OneShotEnd::closed);
  EXPECT_EQ(intake.receiver.wait_for(std::chrono::milliseconds(0)).end, OneShotEnd::timeout);
  EXPECT_TRUE(send_to_waiter(1, "deny"));
  EXPECT_EQ(intake.receiver.wait_for(std::chrono::milliseconds(0)).value, Json("deny"));
}

// ---- questions ----

std::string repeat(std::string_view unit, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += unit;
  return out;
}

Json questions_input(std::size_t n) {
  Json list = Json::array();
  // Numbered from 1, so the headline is about Q1 whatever n is.
  for (std::size_t i = 1; i <= n; ++i) list.push_back({{"question", "Q" + std::to_string(i)}, {"header", "H"}});
  return {{"questions", list}};
}

TEST(IntakeQuestionCard, HeadlineAndCounts) {
  struct Case {
    const char* name;
    Json input;
    std::string text;
    std::size_t items;
  };
  // The headline is the first question plus the number of the others. That number comes from the
  // input, not from the stored items: ten questions give "외 9개" although only 8 items are kept. An
  // empty question stays empty, whereas a missing one or one that is no string gives the general
  // text. An object with the key "0" still yields a headline, but no items.
  const Case cases[] = {
      {"three questions", questions_input(3), "Q1 (외 2개)", 3},
      {"one question", questions_input(1), "Q1", 1},
      {"ten questions", questions_input(10), "Q1 (외 9개)", 8},
      {"no questions", Json::object(), "질문이 있어요", 0},
      {"empty question", parse(R"({"questions":[{"question":""}]})"), "", 1},
      {"empty question of two", parse(R"({"questions":[{"question":""},{}]})"), " (외 1개)", 2},
      {"question no string", parse(R"({"questions":[{"question":5}]})"), "질문이 있어요", 1},
      {"questions empty", parse(R"({"questions":[]})"), "질문이 있어요", 0},
      {"questions as object", parse(R"({"questions":{"0":{"question":"Zero"}}})"), "Zero", 0},
      {"input no object", parse(R"([{"question":"x"}])"), "질문이 있어요", 0},
      {"input null", Json(), "질문이 있어요", 0},
      {"multi-line question", parse(R"({"questions":[{"question":"어느 쪽?\n  A 또는 B"}]})"), "어느 쪽? A 또는 B", 1},
  };
  for (const auto& c : cases) {
    QuestionCard card = question_card_from(c.input);
    EXPECT_EQ(card.text, c.text) << c.name;
    EXPECT_EQ(card.items.size(), c.items) << c.name;
    EXPECT_FALSE(card.reqId) << c.name;
    EXPECT_GT(card.since, 0u) << c.name;
    // The input is stored whole, even where it is malformed or has more questions than there are
    // items.
    EXPECT_EQ(card.input, c.input) << c.name;
  }
}

TEST(IntakeQuestionCard, LongHeadlinesAreSquashed) {
  // The limits count characters, not bytes, as "가" takes three bytes in UTF-8. A single question
  // is cut after 220 in the headline, with a mark, while its item keeps all 300.
  Json one = {{"questions", Json::array({{{"question", repeat("가", 300)}}})}};
  EXPECT_EQ(question_card_from(one).text, repeat("가", 220) + "…");
  EXPECT_EQ(question_card_from(one).items[0].question, repeat("가", 300));
  // With more than one question the headline is cut after 200 and the count follows the mark. The
  // item has a limit of its own, 500, and gets no mark.
  Json two = {{"questions", Json::array({{{"question", repeat("가", 600)}}, {}})}};
  EXPECT_EQ(question_card_from(two).text, repeat("가", 200) + "… (외 1개)");
  EXPECT_EQ(question_card_from(two).items[0].question, repeat("가", 500));
}

TEST(IntakeQuestionCard, OptionsAndItemLimits) {
  // Fifteen options in all: one too long, three without a usable label, then "opt 4" to "opt 14".
  Json options = Json::array();
  options.push_back({{"label", repeat("라", 200)}, {"description", repeat("d", 450)}});
  options.push_back({{"description", "no label"}});
  options.push_back({{"label", 3}});
  options.push_back("bare");
  for (int i = 4; i < 15; ++i) options.push_back({{"label", "opt " + std::to_string(i)}});
  Json input = {{"questions", Json::array({{{"question", "Pick"},
                                             {"header", repeat("h", 50)},
                                             {"options", options},
                                             {"multiSelect", true}},
                                            {{"question", "Second"}, {"multiSelect", "true"}, {"options", "x"}},
                                            "junk"})}};
  QuestionCard card = question_card_from(input);

  EXPECT_EQ(card.text, "Pick (외 2개)");
  // The card's short list skips options without a label and stops at six, so "opt 8" is its last.
  // Labels are cut after 40 characters, with a mark.
  std::vector<std::string> expected_options = {repeat("라", 40) + "…", "opt 4", "opt 5", "opt 6", "opt 7", "opt 8"};
  EXPECT_EQ(card.options, expected_options);

  ASSERT_EQ(card.items.size(), 3u);
  const QuestionItem& first = card.items[0];
  EXPECT_EQ(first.question, "Pick");
  EXPECT_EQ(first.header, repeat("h", 40));
  EXPECT_TRUE(first.multi);
  // The item keeps the first twelve options in their places, those without a label as empty ones,
  // so an index here is also the index in the input and 11 is "opt 11". Its longer limits cut
  // without a mark.
  ASSERT_EQ(first.options.size(), 12u);
  EXPECT_EQ(first.options[0].label, repeat("라", 120));
  EXPECT_EQ(first.options[0].description, repeat("d", 400));
  EXPECT_EQ(first.options[1].label, "");
  EXPECT_EQ(first.options[1].description, "no label");
  EXPECT_EQ(first.options[2].label, "");
  EXPECT_EQ(first.options[3].label, "");
  EXPECT_EQ(first.options[11].label, "opt 11");

  // Only a real boolean switches multiple choice on, so the string "true" does not. The bare
  // string after it still takes a place as an empty item, which keeps the items in step with the
  // input.
  EXPECT_EQ(card.items[1].question, "Second");
  EXPECT_FALSE(card.items[1].multi);
  EXPECT_TRUE(card.items[1].options.empty());
  EXPECT_EQ(card.items[2].question, "");
  EXPECT_EQ(card.items[2].header, "");
}

TEST(IntakeQuestionCard, InvalidUtf8IsReplaced) {
  // A byte that UTF-8 never uses and a lead byte without its second half. Each becomes one
  // replacement character; left as they are, they would make the JSON library throw when the text
  // is dumped.
  Json input = {{"questions", Json::array({{{"question", "a\xFF"}, {"options", Json::array({{{"label", "\xC3"}}})}}})}};
  QuestionCard card = question_card_from(input);
  EXPECT_EQ(card.text, "a\uFFFD");
  EXPECT_EQ(card.options, std::vector<std::string>{"\uFFFD"});
  EXPECT_EQ(card.items[0].options[0].label, "\uFFFD");
}

TEST_F(PendingIntakeTest, QuestionMarksTerminalWaitAndReplacesTheCard) {
  Json first = {{"session_id", "s1"}, {"cwd", "/w/proj"}, {"tool_name", "AskUserQuestion"},
                {"tool_input", questions_input(1)}};
  std::string name;
  {
    // take_question works on a list its caller has locked and takes the request id as an argument,
    // whereas enter_question draws the id and stores the waiter itself.
    auto list = core_->sessions.lock();
    name = take_question(*list, "claude", first, 4);
  }
  EXPECT_EQ(name, "proj");
  Adventurer s = sessions()[0];
  EXPECT_EQ(s.status, SessionStatus::awaiting);
  EXPECT_TRUE(s.terminalWait);
  ASSERT_TRUE(s.question);
  EXPECT_EQ(s.question->reqId, 4u);
  EXPECT_EQ(s.question->text, "Q1");
  std::uint64_t since = s.terminalSince;
  EXPECT_GT(since, 0u);

  {
    auto list = core_->sessions.lock();
    // Ten milliseconds back, so that a restart of the wait would show even if both questions came
    // within the same millisecond.
    list->items[0].terminalSince = since - 10;  // as if the first question came earlier
  }
  Json second = first;
  second["tool_input"] = questions_input(2);
  {
    auto list = core_->sessions.lock();
    // Replaces the whole card, id included. The wait goes on from the first question, and since it
    // has not ended, nothing is journaled.
    take_question(*list, "claude", second, std::nullopt);
  }
  s = sessions()[0];
  ASSERT_TRUE(s.question);
  EXPECT_FALSE(s.question->reqId);
  EXPECT_EQ(s.question->text, "Q1 (외 1개)");
  EXPECT_EQ(s.terminalSince, since - 10);
  EXPECT_TRUE(s.pending.empty());
  EXPECT_TRUE(journal_entries().empty());
}

TEST_F(PendingIntakeTest, EnterQuestionRegistersItsWaiter) {
  Json payload = {{"session_id", "s1"}, {"tool_name", "AskUserQuestion"}, {"tool_input", questions_input(3)}};
  auto intake = enter_question(*core_, "claude", payload);
  EXPECT_EQ(intake.reqId, 1u);
  EXPECT_EQ(intake.name, "모험가");
  EXPECT_EQ(intake.text, "Q1 (외 2개)");
  Adventurer s = sessions()[0];
  ASSERT_TRUE(s.question);
  EXPECT_EQ(s.question->reqId, 1u);
  EXPECT_EQ(s.question->items.size(), 3u);
  EXPECT_EQ(s.question->input, questions_input(3));
  // The waiter carries any JSON value: here an object with the answers by question, while the
  // permission tests send a bare string.
  EXPECT_TRUE(send_to_waiter(1, {{"answers", {{"Q1", "A"}}}}));
  EXPECT_EQ(intake.receiver.wait_for(std::chrono::milliseconds(0)).end, OneShotEnd::sent);
}

TEST_F(PendingIntakeTest, QuestionPayloadNoObjectStillShowsACard) {
  // Nothing can be read from an array, so the session has an empty id and the stored input is
  // null. The card is still made, and the session still takes its agent from the argument.
  auto intake = enter_question(*core_, "codex", Json::array({1, 2}));
  EXPECT_EQ(intake.text, "질문이 있어요");
  Adventurer s = sessions()[0];
  EXPECT_EQ(s.id, "");
  EXPECT_EQ(s.agent, "codex");
  ASSERT_TRUE(s.question);
  EXPECT_TRUE(s.question->input.is_null());
  EXPECT_TRUE(s.question->items.empty());
}

}  // namespace
}  // namespace tv::gate
