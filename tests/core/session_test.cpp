#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <thread>

#include "core/core.h"
#include "core/decisions.h"
#include "core/ledger.h"
#include "core/sessions.h"
#include "core_fixture.h"

namespace tv {
namespace {

using test::FakeApp;
using test::TempDirTest;

TEST(SplitAtSign, Table) {
  struct Case {
    const char* text;
    const char* name;
    const char* account;
  };
  const Case cases[] = {
      {"claude", "claude", "기본"},
      {"statusline@work", "statusline", "work"},
      {"claude@", "claude@", "기본"},
      {"@acct", "", "acct"},
      {"a@b@c", "a", "b@c"},
      {"a@b@", "a", "b@"},
      {"", "", "기본"},
  };
  for (const auto& c : cases) {
    auto split = split_at_sign(c.text);
    EXPECT_EQ(split.name, c.name) << c.text;
    EXPECT_EQ(split.account, c.account) << c.text;
  }
}

TEST(DisplayNameFromPath, Table) {
  struct Case {
    const char* path;
    const char* name;
  };
  const Case cases[] = {
      {"/home/u/proj", "proj"},
      {"/home/u/proj/", "proj"},
      {"C:\\work\\proj", "proj"},
      {"C:\\work\\proj\\", "proj"},
      {"C:\\work/mixed\\/", "mixed"},
      {"C:\\", "C:"},
      {"proj", "proj"},
      {"", "모험가"},
      {"/", "모험가"},
      {"\\/\\//", "모험가"},
      {"/home/u/프로젝트", "프로젝트"},
  };
  for (const auto& c : cases) EXPECT_EQ(display_name_from_path(c.path), c.name) << c.path;
}

TEST(FindOrCreateSession, NewSessionsGetUniqueNames) {
  SessionList list;
  list.machine = "pc1";
  EXPECT_EQ(find_or_create_session(list, "claude", "a", "/x/proj"), 0u);
  EXPECT_EQ(find_or_create_session(list, "claude", "b", "D:\\y\\proj\\"), 1u);
  EXPECT_EQ(find_or_create_session(list, "codex", "c", "/z/proj"), 2u);
  EXPECT_EQ(find_or_create_session(list, "claude", "d", ""), 3u);
  EXPECT_EQ(find_or_create_session(list, "claude", "e", ""), 4u);
  std::vector<std::string> names;
  for (const auto& s : list.items) names.push_back(s.name);
  EXPECT_EQ(names, (std::vector<std::string>{"proj", "proj 2", "proj 3", "모험가", "모험가 2"}));

  const Adventurer& s = list.items[2];
  EXPECT_EQ(s.id, "c");
  EXPECT_EQ(s.agent, "codex");
  EXPECT_EQ(s.account, "기본");
  EXPECT_EQ(s.machine, "pc1");
  EXPECT_EQ(s.cwd, "/z/proj");
  EXPECT_EQ(s.status, SessionStatus::entering);
  EXPECT_GT(s.updated, 0u);
  EXPECT_EQ(s.created, s.updated);
  EXPECT_EQ(s.terminalSince, 0u);
  EXPECT_FALSE(s.pid.has_value());
  EXPECT_FALSE(s.seenLive);
}

TEST(FindOrCreateSession, SuffixSkipsTakenNames) {
  SessionList list;
  find_or_create_session(list, "claude", "a", "/x/proj 2");
  find_or_create_session(list, "claude", "b", "/x/proj");
  find_or_create_session(list, "claude", "c", "/y/proj");
  EXPECT_EQ(list.items[2].name, "proj 3");
}

TEST(FindOrCreateSession, ExistingSessionKeepsAgentAndFillsGaps) {
  SessionList list;
  find_or_create_session(list, "claude@work", "s1", "");
  list.items[0].updated = 5;
  find_or_create_session(list, "other", "s2", "/elsewhere");

  EXPECT_EQ(find_or_create_session(list, "codex@home", "s1", "/later"), 0u);
  const Adventurer& s = list.items[0];
  EXPECT_EQ(s.agent, "claude");
  EXPECT_EQ(s.account, "home");
  EXPECT_EQ(s.cwd, "/later");
  EXPECT_EQ(s.name, "모험가");
  EXPECT_EQ(s.updated, 5u);

  EXPECT_EQ(find_or_create_session(list, "claude", "s1", "/again"), 0u);
  EXPECT_EQ(list.items[0].account, "home");
  EXPECT_EQ(list.items[0].cwd, "/later");
  EXPECT_EQ(list.items.size(), 2u);
}

Adventurer fixed_session() {
  SessionList list;
  list.machine = "pc1";
  find_or_create_session(list, "claude", "s1", "/home/u/proj");
  Adventurer s = list.items[0];
  s.updated = 1700000000000;
  return s;
}

TEST(StateSnapshot, EmptyList) { EXPECT_EQ(state_snapshot_json({}), R"({"adventurers":[]})"); }

TEST(StateSnapshot, NewSessionGolden) {
  EXPECT_EQ(state_snapshot_json({fixed_session()}),
            R"({"adventurers":[{"id":"s1","agent":"claude","account":"기본","machine":"pc1","name":"proj",)"
            R"("cwd":"/home/u/proj","status":"entering","tool":null,"note":null,"updated":1700000000000,)"
            R"("pending":[],"terminalWait":false,"terminalWhy":"","costKrw":0.0,"contextPct":null,)"
            R"("model":null,"memMb":null,"companions":[],"entry":"","hostId":null,"canType":false,)"
            R"("question":null,"term":null,"chat":null,"goals":[],"unseen":false}]})");
}

TEST(StateSnapshot, NestedRecordsGolden) {
  Adventurer s = fixed_session();
  s.status = SessionStatus::awaiting;
  s.tool = "Bash";
  s.costKrw = 1234;
  s.contextPct = 42.5;
  s.model = "Opus";
  s.memMb = 512;
  s.term = 3;
  s.unseen = true;
  PendingAsk ask;
  ask.reqId = 7;
  ask.tool = "Bash";
  ask.summary = "ls";
  ask.since = 10;
  ask.risks = {"net"};
  ask.priorAllows = 2;
  ask.detail = {{"명령", "ls", true}};
  ask.shareId = "never-written";
  s.pending = {ask};
  s.companions = {{"c1", "explore", std::nullopt, true, 11}};
  QuestionCard card;
  card.text = "Q?";
  card.options = {"a"};
  card.items = {{"Q?", "H", {{"a", "first"}}, true}};
  card.since = 12;
  s.question = card;
  s.goals = {{"1", "do", "pending"}};
  EXPECT_EQ(state_snapshot_json({s}),
            R"({"adventurers":[{"id":"s1","agent":"claude","account":"기본","machine":"pc1","name":"proj",)"
            R"("cwd":"/home/u/proj","status":"awaiting","tool":"Bash","note":null,"updated":1700000000000,)"
            R"("pending":[{"reqId":7,"tool":"Bash","summary":"ls","since":10,"alwaysLabel":null,"risks":["net"],)"
            R"("priorAllows":2,"priorDenies":0,"suggestAlways":false,"detail":[{"label":"명령","text":"ls","code":true}]}],)"
            R"("terminalWait":false,"terminalWhy":"","costKrw":1234.0,"contextPct":42.5,"model":"Opus","memMb":512,)"
            R"("companions":[{"id":"c1","kind":"explore","tool":null,"done":true,"since":11}],"entry":"","hostId":null,)"
            R"("canType":false,"question":{"text":"Q?","options":["a"],"reqId":null,"items":[{"question":"Q?",)"
            R"("header":"H","options":[{"label":"a","description":"first"}],"multi":true}],"since":12},)"
            R"("term":3,"chat":null,"goals":[{"id":"1","text":"do","status":"pending"}],"unseen":true}]})");
}

TEST(StateSnapshot, NonFiniteNumbersAreNull) {
  Adventurer s = fixed_session();
  s.costKrw = std::numeric_limits<double>::infinity();
  s.contextPct = std::nan("");
  std::string json = state_snapshot_json({s});
  EXPECT_NE(json.find(R"("costKrw":null,"contextPct":null,)"), std::string::npos) << json;
}

TEST(StateSnapshot, InvalidUtf8IsReplaced) {
  Adventurer s = fixed_session();
  s.tool = std::string("a\xff", 2);
  std::string json = state_snapshot_json({s});
  EXPECT_NE(json.find("\"tool\":\"a\xEF\xBF\xBD\""), std::string::npos) << json;
}

TEST(StateSnapshot, UnknownStatusNumberReadsAsEntering) {
  EXPECT_STREQ(status_word(static_cast<SessionStatus>(9)), "entering");
  EXPECT_STREQ(status_word(SessionStatus::leaving), "leaving");
}

class CoreTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    Config cfg;
    cfg.machineName = "pc1";
    core_ = std::make_unique<Core>(dir_, cfg, load_journal(dir_, platform::now_ms()));
  }
  void TearDown() override {
    core_.reset();
    TempDirTest::TearDown();
  }

  // A session "s1" awaiting the given pending requests.
  void add_awaiting(const std::vector<std::uint64_t>& ids) {
    auto list = core_->sessions.lock();
    auto i = find_or_create_session(*list, "claude", "s1", "/w/proj");
    Adventurer& s = list->items[i];
    s.status = SessionStatus::awaiting;
    for (auto id : ids) {
      PendingAsk ask;
      ask.reqId = id;
      ask.tool = "Bash";
      ask.summary = "rm -rf build";
      ask.since = platform::now_ms();
      s.pending.push_back(ask);
    }
  }

  OneShotReceiver<WaiterReply> add_waiter(std::uint64_t id) {
    auto channel = make_oneshot<WaiterReply>();
    core_->waiters.lock()->emplace(id, std::move(channel.sender));
    return std::move(channel.receiver);
  }

  std::vector<Entry> journal_entries() { return core_->journal.lock()->entries; }

  std::unique_ptr<Core> core_;
  FakeApp fake_;
};

TEST_F(CoreTest, MachineNameComesFromSettings) { EXPECT_EQ(core_->sessions.lock()->machine, "pc1"); }

TEST_F(CoreTest, GetStateOnEmptyList) { EXPECT_EQ(get_state(*core_), R"({"adventurers":[]})"); }

TEST_F(CoreTest, RequestIdsStartAtOne) {
  EXPECT_EQ(take_request_id(*core_), 1u);
  EXPECT_EQ(take_request_id(*core_), 2u);
}

TEST_F(CoreTest, BroadcastEmitsSnapshotWakesPhoneAndRefreshesTray) {
  auto phone = make_wake_channel();
  set_phone_wake_sender(phone.sender);
  add_awaiting({});
  AppHandle app = fake_.handle();
  broadcast_state(*core_, app);
  set_phone_wake_sender(std::nullopt);

  ASSERT_EQ(fake_.emit_count(), 1u);
  EXPECT_EQ(fake_.emitted[0].event, "quarn://state");
  EXPECT_EQ(fake_.emitted[0].payload, get_state(*core_));
  EXPECT_EQ(phone.receiver.wait_for(std::chrono::milliseconds(0)), WakeWait::woken);
  EXPECT_TRUE(fake_.wait_tray(1));
}

TEST_F(CoreTest, StalledTrayKeepsOnlyTheNewestRefresh) {
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false;
  bool released = false;
  std::vector<std::uint64_t> shown;
  AppHandle app = fake_.handle();
  app.refresh_tray = [&](std::vector<Adventurer>, std::uint64_t number) {
    std::unique_lock lock(mutex);
    shown.push_back(number);
    entered = true;
    changed.notify_all();
    changed.wait(lock, [&] { return released; });
  };
  // Ends the worker before the state above goes away, also when an assertion returns early.
  struct Finally {
    std::function<void()> run;
    ~Finally() { run(); }
  } finally{[&] {
    {
      std::lock_guard lock(mutex);
      released = true;
    }
    changed.notify_all();
    core_.reset();
  }};
  broadcast_state(*core_, app);
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return entered; }));
  }
  for (int i = 0; i < 19; ++i) broadcast_state(*core_, app);
  {
    std::lock_guard lock(mutex);
    released = true;
  }
  changed.notify_all();
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return shown.size() == 2; }));
    EXPECT_EQ(shown[1], shown[0] + 19);
  }
  EXPECT_EQ(fake_.emit_count(), 20u);
}

TEST_F(CoreTest, ConcurrentChangesLeaveThePageAndTheTrayOnTheFinalList) {
  AppHandle app = fake_.handle();
  std::vector<std::thread> callers;
  for (int t = 0; t < 16; ++t) {
    callers.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i) {
        {
          auto list = core_->sessions.lock();
          find_or_create_session(*list, "claude", "s" + std::to_string(t) + "-" + std::to_string(i), "/w/p");
        }
        broadcast_state(*core_, app);
      }
    });
  }
  for (auto& caller : callers) caller.join();

  std::lock_guard lock(fake_.mutex);
  ASSERT_FALSE(fake_.emitted.empty());
  EXPECT_EQ(fake_.emitted.back().payload, get_state(*core_));
  EXPECT_TRUE(std::is_sorted(fake_.trayNumbers.begin(), fake_.trayNumbers.end()));
}

TEST_F(CoreTest, ABurstOfChangesIsSentOnceAtItsStartAndOnceWithTheLatestList) {
  std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> timers;
  AppHandle app = fake_.handle();
  app.later = [&](std::chrono::milliseconds delay, std::function<void()> work) {
    timers.emplace_back(delay, std::move(work));
  };
  auto change = [&](const std::string& sid) {
    {
      auto list = core_->sessions.lock();
      find_or_create_session(*list, "claude", sid, "/w/p");
    }
    broadcast_state(*core_, app);
  };
  auto end_window = [&] {
    auto work = std::move(timers.front().second);
    timers.erase(timers.begin());
    work();
  };

  change("first");
  ASSERT_EQ(fake_.emit_count(), 1u) << "a change after a quiet time shows at once";
  ASSERT_EQ(timers.size(), 1u);
  EXPECT_EQ(timers[0].first, kStateInterval);
  for (int i = 0; i < 50; ++i) change("s" + std::to_string(i));
  EXPECT_EQ(fake_.emit_count(), 1u);
  EXPECT_EQ(timers.size(), 1u);

  end_window();
  ASSERT_EQ(fake_.emit_count(), 2u);
  EXPECT_EQ(fake_.emitted.back().payload, get_state(*core_));
  EXPECT_TRUE(fake_.wait_tray(1));
  ASSERT_EQ(timers.size(), 1u) << "what is sent at the end of a window opens the next one";

  end_window();
  EXPECT_EQ(fake_.emit_count(), 2u) << "a window without changes sends nothing";
  EXPECT_TRUE(timers.empty());

  change("later");
  EXPECT_EQ(fake_.emit_count(), 3u);
  EXPECT_EQ(fake_.emitted.back().payload, get_state(*core_));
}

TEST_F(CoreTest, ClosePendingWithEmptyListDoesNothing) {
  add_awaiting({1});
  auto receiver = add_waiter(1);
  close_pending_requests(*core_, fake_.handle(), {});
  EXPECT_EQ(fake_.emit_count(), 0u);
  EXPECT_TRUE(journal_entries().empty());
  EXPECT_EQ(receiver.wait_for(std::chrono::milliseconds(0)).end, OneShotEnd::timeout);
}

TEST_F(CoreTest, ClosePendingJournalsClosesAndBroadcasts) {
  add_awaiting({1, 2});
  auto first = add_waiter(1);
  auto stranger = add_waiter(9);
  close_pending_requests(*core_, fake_.handle(), {1, 9});

  EXPECT_EQ(first.wait_for(std::chrono::milliseconds(0)).end, OneShotEnd::closed);
  EXPECT_EQ(stranger.wait_for(std::chrono::milliseconds(0)).end, OneShotEnd::closed);
  EXPECT_TRUE(core_->waiters.lock()->empty());
  {
    auto list = core_->sessions.lock();
    ASSERT_EQ(list->items[0].pending.size(), 1u);
    EXPECT_EQ(list->items[0].pending[0].reqId, 2u);
    EXPECT_EQ(list->items[0].status, SessionStatus::awaiting);
  }
  auto entries = journal_entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].kind, "decision");
  EXPECT_EQ(entries[0].result, "closed");
  EXPECT_EQ(entries[0].via, "terminal");
  EXPECT_EQ(entries[0].tool, "Bash");
  EXPECT_EQ(entries[0].key, "rm -rf build");
  EXPECT_EQ(entries[0].sid, "s1");
  EXPECT_EQ(entries[0].name, "proj");
  EXPECT_EQ(fake_.emit_count(), 1u);
  EXPECT_NE(TempDirTest::read(dir_ / "journal.jsonl").find(R"("result":"closed","via":"terminal")"), std::string::npos);

  close_pending_requests(*core_, fake_.handle(), {2});
  EXPECT_EQ(core_->sessions.lock()->items[0].status, SessionStatus::questing);
  EXPECT_EQ(journal_entries().size(), 2u);
}

TEST_F(CoreTest, CloseUnknownIdsStillBroadcasts) {
  close_pending_requests(*core_, fake_.handle(), {42});
  EXPECT_EQ(fake_.emit_count(), 1u);
  EXPECT_TRUE(journal_entries().empty());
}

TEST_F(CoreTest, MarkSeenClearsOnceAndBroadcasts) {
  {
    auto list = core_->sessions.lock();
    find_or_create_session(*list, "claude", "s1", "/a");
    list->items[0].unseen = true;
  }
  AppHandle app = fake_.handle();
  mark_seen(*core_, app, "nobody");
  EXPECT_EQ(fake_.emit_count(), 0u);
  mark_seen(*core_, app, "s1");
  EXPECT_FALSE(core_->sessions.lock()->items[0].unseen);
  EXPECT_EQ(fake_.emit_count(), 1u);
  mark_seen(*core_, app, "s1");
  EXPECT_EQ(fake_.emit_count(), 1u);
}

TEST_F(CoreTest, WakeUsageWatcherUsesTheSlot) {
  wake_usage_watcher(*core_);  // an empty slot is fine
  auto channel = make_wake_channel();
  *core_->usageWake.lock() = channel.sender;
  wake_usage_watcher(*core_);
  EXPECT_EQ(channel.receiver.wait_for(std::chrono::milliseconds(0)), WakeWait::woken);
  EXPECT_EQ(channel.receiver.wait_for(std::chrono::milliseconds(0)), WakeWait::timeout);
}

TEST_F(CoreTest, RecordDecisionsDropsTheConnectionTest) {
  auto receiver = add_waiter(5);
  Entry test;
  test.sid = "hemlar-connection-test";
  test.kind = "decision";
  Entry real;
  real.sid = "s1";
  real.kind = "decision";
  record_decisions(*core_, {{5, test}, {std::nullopt, real}});
  EXPECT_EQ(receiver.wait_for(std::chrono::milliseconds(0)).end, OneShotEnd::closed);
  auto entries = journal_entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].sid, "s1");
}

TEST_F(CoreTest, JournalTurnAppendsTurnEntry) {
  journal_turn(*core_, "s1", "proj", "/w/proj");
  auto entries = journal_entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].kind, "turn");
  EXPECT_EQ(entries[0].name, "proj");
  EXPECT_FALSE(entries[0].tool.has_value());
  EXPECT_FALSE(entries[0].waitMs.has_value());
}

TEST(DecisionEntry, WithoutPendingUsesSessionToolOrQuestionMark) {
  Adventurer s;
  s.id = "s1";
  auto d = decision_entry(s, nullptr, "unknown", "terminal", platform::now_ms() + 60'000);
  EXPECT_FALSE(d.reqId.has_value());
  EXPECT_EQ(d.entry.tool, "?");
  EXPECT_FALSE(d.entry.key.has_value());
  EXPECT_EQ(d.entry.waitMs, 0u);
  s.tool = "Edit";
  EXPECT_EQ(decision_entry(s, nullptr, "unknown", "terminal", 0).entry.tool, "Edit");
}

TEST(DecisionEntry, WithPendingTakesItsIdToolAndSummary) {
  Adventurer s;
  s.tool = "Other";
  PendingAsk ask;
  ask.reqId = 3;
  ask.tool = "Bash";
  ask.summary = "ls";
  std::uint64_t start = platform::now_ms() - 1000;
  auto d = decision_entry(s, &ask, "allow", "app", start);
  EXPECT_EQ(d.reqId, 3u);
  EXPECT_EQ(d.entry.tool, "Bash");
  EXPECT_EQ(d.entry.key, "ls");
  EXPECT_EQ(d.entry.kind, "decision");
  EXPECT_GE(*d.entry.waitMs, 1000u);
}

TEST(TakePending, OnlyTheLastRequestEndsAwaiting) {
  SessionList list;
  find_or_create_session(list, "claude", "a", "/a");
  find_or_create_session(list, "claude", "b", "/b");
  list.items[1].status = SessionStatus::awaiting;
  list.items[1].updated = 1;
  for (std::uint64_t id : {4, 5}) {
    PendingAsk ask;
    ask.reqId = id;
    list.items[1].pending.push_back(ask);
  }
  EXPECT_FALSE(take_pending(list, 9, "closed", "terminal").has_value());
  auto e = take_pending(list, 4, "deny", "phone");
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->sid, "b");
  EXPECT_EQ(e->result, "deny");
  EXPECT_EQ(e->via, "phone");
  EXPECT_EQ(list.items[1].status, SessionStatus::awaiting);
  EXPECT_GT(list.items[1].updated, 1u);
  ASSERT_TRUE(take_pending(list, 5, "allow", "app").has_value());
  EXPECT_EQ(list.items[1].status, SessionStatus::questing);
}

Entry decision(std::uint64_t ts, const char* tool, const char* key, const char* result, const char* via,
               std::optional<std::uint64_t> wait) {
  Entry e;
  e.ts = ts;
  e.kind = "decision";
  e.tool = tool;
  if (key) e.key = key;
  e.result = result;
  if (via) e.via = via;
  e.waitMs = wait;
  return e;
}

TEST(PriorDecisions, CountsExactToolAndRedactedKey) {
  std::vector<Entry> entries = {
      decision(1, "Bash", "mysql -p ***", "allow", "app", 1),
      decision(2, "Bash", "mysql -p ***", "always", "app", 1),
      decision(3, "Bash", "mysql -p ***", "deny", "app", 1),
      decision(4, "Bash", "mysql -p ***", "timeout", "terminal", 1),
      decision(5, "bash", "mysql -p ***", "allow", "app", 1),
      decision(6, "Bash", nullptr, "allow", "app", 1),
  };
  Entry turn;
  turn.kind = "turn";
  turn.tool = "Bash";
  turn.key = "mysql -p ***";
  turn.result = "allow";
  entries.push_back(turn);
  auto prior = prior_decisions(entries, "Bash", "mysql -p hunter2");
  EXPECT_EQ(prior.allows, 2u);
  EXPECT_EQ(prior.denies, 1u);
}

TEST(LedgerStats, CountsFromSinceAndRecentFromAll) {
  std::vector<Entry> entries = {
      decision(5, "Bash", "old", "allow", "app", 999),
      decision(10, "Bash", "a", "allow", "app", 10),
      decision(11, "Bash", "b", "always", "team", 40),
      decision(12, "Bash", "c", "deny", "phone", 20),
      decision(13, "Bash", "d", "timeout", "terminal", 30),
      decision(14, "Bash", "e", "answer", nullptr, std::nullopt),
  };
  Entry turn;
  turn.ts = 15;
  turn.kind = "turn";
  entries.push_back(turn);
  auto stats = ledger_stats(entries, 10);
  EXPECT_EQ(stats.since, 10u);
  EXPECT_EQ(stats.decisions, 5u);
  EXPECT_EQ(stats.allowed, 1u);
  EXPECT_EQ(stats.always, 1u);
  EXPECT_EQ(stats.denied, 1u);
  EXPECT_EQ(stats.inApp, 2u);
  EXPECT_EQ(stats.inTerminal, 1u);
  EXPECT_EQ(stats.unknown, 2u);
  EXPECT_EQ(stats.waitTotalMs, 100u);
  EXPECT_EQ(stats.waitMedianMs, 30u);
  EXPECT_EQ(stats.waitMaxMs, 40u);
  EXPECT_EQ(stats.turns, 1u);
  ASSERT_EQ(stats.recent.size(), 6u);
  EXPECT_EQ(stats.recent.front().key, "e");
  EXPECT_EQ(stats.recent.back().key, "old");
}

TEST(LedgerStats, EmptyJournal) {
  auto stats = ledger_stats({}, 0);
  EXPECT_EQ(stats.decisions, 0u);
  EXPECT_EQ(stats.waitMedianMs, 0u);
  EXPECT_EQ(stats.waitMaxMs, 0u);
  EXPECT_TRUE(stats.recent.empty());
}

}  // namespace
}  // namespace tv
