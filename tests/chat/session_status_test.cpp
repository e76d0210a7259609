/*
 * Checks the functions that keep a session list in step with live Claude records, Codex logs and
 * passing time. Each test sets up sessions by hand or lets a first observation create them, passes
 * in records, logs or a later time, and reads the list back. Three things carry over between the
 * steps of one test: the list itself, the decisions written when a wait or request ends, and the
 * log sizes of ended Codex sessions. Limits are tested to the millisecond by moving the time
 * handed to each call.
 */
#include "chat/session_status.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/sessions.h"

namespace tv::test {
namespace {

using chat::Decisions;
using chat::LiveSession;
using chat::RecentRollout;

// In milliseconds, so kNow - 5'000 is five seconds earlier.
constexpr std::uint64_t kNow = 1'700'000'000'000ULL;

// A live record of session s1. It starts a minute before kNow, so a test about a fresh start has
// to set its own startedAt.
LiveSession record(std::string status, std::uint64_t status_time, std::string waiting_for = "") {
  LiveSession r;
  r.sessionId = "s1";
  r.cwd = "/work/app";
  r.status = std::move(status);
  r.waitingFor = std::move(waiting_for);
  r.account = "기본";
  r.entrypoint = "cli";
  r.statusTime = status_time;
  r.startedAt = kNow - 60'000;
  r.pid = 321;
  return r;
}

// A request held by the app. since is what a later record's status time is measured against when
// the request may have been abandoned.
PendingAsk ask(std::uint64_t id, std::uint64_t since) {
  PendingAsk p;
  p.reqId = id;
  p.tool = "Bash";
  p.summary = "ls";
  p.since = since;
  return p;
}

// The session list with an injected clock: every step gets `now` from the test.
class SessionStatusTest : public ::testing::Test {
 protected:
  // Puts a session straight into the state a test starts from, without any observation. The
  // reference points into list_.items, so finish with it before adding the next session.
  Adventurer& add(std::string id, std::string agent, SessionStatus status, std::uint64_t updated) {
    std::size_t at = find_or_create_session(list_, agent, id, "/work/app");
    Adventurer& s = list_.items[at];
    s.status = status;
    s.updated = updated;
    return s;
  }
  // Looks the session up again on each call, so it stays right after steps that add or remove
  // sessions. A missing id records a failure and returns one shared blank session, which lets the
  // remaining expectations run.
  Adventurer& session(const std::string& id = "s1") {
    for (Adventurer& s : list_.items) {
      if (s.id == id) return s;
    }
    ADD_FAILURE() << "no session " << id;
    static Adventurer none;
    return none;
  }
  // For sessions that are expected to be gone, where session() would record a failure.
  bool has(const std::string& id) {
    return std::any_of(list_.items.begin(), list_.items.end(), [&](const Adventurer& s) { return s.id == id; });
  }
  // The result tells whether anything shown has changed. Requests and terminal waits that end are
  // reported through decisions_ instead.
  bool derive(const LiveSession& r, std::uint64_t now = kNow) {
    return chat::derive_session_status(list_, r, now, decisions_);
  }

  SessionList list_;
  // Maps a Codex session id to the size its log had when the session counted as ended.
  // update_codex_sessions both reads and changes it, so it must live across calls.
  chat::EndedCodex ended_;
  // Not emptied between steps, so a size check counts all decisions of the test so far.
  Decisions decisions_;
};

// startedAt decides how a new session begins. Five seconds old gives entering although the record
// says busy, while twenty seconds old gives the idle of the record itself.
TEST_F(SessionStatusTest, FirstSightingByStartTime) {
  LiveSession fresh = record("busy", kNow - 1'000);
  fresh.startedAt = kNow - 5'000;
  EXPECT_TRUE(derive(fresh));
  EXPECT_EQ(session().status, SessionStatus::entering);
  // Entering is timed from the sighting, not from the record's status time, because upkeep later
  // measures the length of the entering state from here.
  EXPECT_EQ(session().updated, kNow);
  EXPECT_EQ(session().agent, "claude");
  EXPECT_TRUE(session().seenLive);

  LiveSession old = record("idle", kNow - 100);
  old.sessionId = "s2";
  old.startedAt = kNow - 20'000;
  EXPECT_TRUE(derive(old));
  EXPECT_EQ(session("s2").status, SessionStatus::idle);
  // Idle at first sight is not a turn that just finished, so there is nothing to mark as unseen.
  EXPECT_FALSE(session("s2").unseen);
  EXPECT_EQ(session("s2").updated, kNow - 100);
}

// Going from questing to idle counts as a finished turn, which gives returned with unseen set
// rather than plain idle.
TEST_F(SessionStatusTest, FinishedTurnIsReturnedAndUnseenUntilWorkResumes) {
  add("s1", "claude", SessionStatus::questing, kNow - 5'000);
  EXPECT_TRUE(derive(record("idle", kNow - 1'000)));
  EXPECT_EQ(session().status, SessionStatus::returned);
  EXPECT_TRUE(session().unseen);
  // Upkeep must leave the mark alone as long as the session is still returned.
  chat::session_upkeep(list_, kNow);
  EXPECT_TRUE(session().unseen);
  derive(record("busy", kNow - 500));
  EXPECT_EQ(session().status, SessionStatus::questing);
  // The session is questing again by now, and this upkeep call reports a change and leaves unseen
  // cleared.
  EXPECT_TRUE(chat::session_upkeep(list_, kNow));
  EXPECT_FALSE(session().unseen);
}

TEST_F(SessionStatusTest, AskingInTheTerminal) {
  struct Case {
    std::string waitingFor;
    std::string whyBefore;
    std::string whyAfter;
  };
  // The record's text picks the reason: permission prompt gives permission, input needed gives
  // question. A reason that is already set wins, so timeout survives the same permission prompt.
  const std::vector<Case> cases = {
      {"permission prompt", "", "permission"},
      {"input needed", "", "question"},
      {"permission prompt", "timeout", "timeout"},
  };
  for (const Case& c : cases) {
    // Each case needs a questing session with its own reason. Without the clearing, the second
    // case would find s1 already awaiting with the first case's reason.
    list_.items.clear();
    Adventurer& s = add("s1", "claude", SessionStatus::questing, kNow - 5'000);
    s.terminalWhy = c.whyBefore;
    EXPECT_TRUE(derive(record("waiting", kNow - 2'000, c.waitingFor))) << c.waitingFor;
    EXPECT_TRUE(session().terminalWait);
    EXPECT_EQ(session().terminalWhy, c.whyAfter) << c.waitingFor;
    EXPECT_EQ(session().status, SessionStatus::awaiting);
    // The wait is dated from the record's status time, not from the moment it was noticed.
    EXPECT_EQ(session().terminalSince, kNow - 2'000);
  }
  // Starting a wait writes no decision, only ending one does.
  EXPECT_TRUE(decisions_.empty());

  // Goes on with the last case's session, which is still waiting. The busy record shows that the
  // wait is over but not how it was answered, hence the result unknown, and no reqId because the
  // app held no request.
  derive(record("busy", kNow - 1'000));
  ASSERT_EQ(decisions_.size(), 1u);
  EXPECT_EQ(decisions_[0].entry.result, "unknown");
  EXPECT_EQ(decisions_[0].entry.via, "terminal");
  EXPECT_FALSE(decisions_[0].reqId);
  EXPECT_FALSE(session().terminalWait);
  EXPECT_EQ(session().terminalWhy, "");
  EXPECT_EQ(session().status, SessionStatus::questing);
}

// The session waits in the terminal and in the app at once. A waiting record then closes the
// terminal side, with a decision that has no reqId, and clears the question card, while the app's
// own request keeps the session awaiting.
TEST_F(SessionStatusTest, AskWhileTheAppHoldsTheRequestEndsTheTerminalWait) {
  Adventurer& s = add("s1", "claude", SessionStatus::awaiting, kNow - 5'000);
  s.terminalWait = true;
  s.terminalWhy = "permission";
  // Three seconds older than the record's status time. A busy record that late would drop the
  // request, a waiting one must not.
  s.pending.push_back(ask(7, kNow - 4'000));
  s.question = QuestionCard{};
  derive(record("waiting", kNow - 1'000, "permission prompt"));
  ASSERT_EQ(decisions_.size(), 1u);
  EXPECT_FALSE(decisions_[0].reqId);
  EXPECT_FALSE(session().terminalWait);
  EXPECT_FALSE(session().question);
  EXPECT_EQ(session().pending.size(), 1u);
  EXPECT_EQ(session().status, SessionStatus::awaiting);
}

// A busy status more than 1.5 seconds after a request began means the request was dealt with
// elsewhere. The request starts at 10'000, so a status from 11'000 keeps it and one from 11'501
// ends it.
TEST_F(SessionStatusTest, AbandonedRequestsAfterOneAndAHalfSeconds) {
  // Last updated at 9'000, before both status times, so both records count as newer and are not
  // skipped.
  Adventurer& s = add("s1", "claude", SessionStatus::awaiting, 9'000);
  s.pending.push_back(ask(1, 10'000));
  // The clock is 20'000 in both calls, ten seconds after the request. It is the record's status
  // time that counts, otherwise this call would already drop the request.
  derive(record("busy", 11'000), 20'000);
  EXPECT_EQ(session().pending.size(), 1u);
  EXPECT_EQ(session().status, SessionStatus::awaiting);
  EXPECT_TRUE(decisions_.empty());

  derive(record("busy", 11'501), 20'000);
  EXPECT_TRUE(session().pending.empty());
  EXPECT_EQ(session().status, SessionStatus::questing);
  ASSERT_EQ(decisions_.size(), 1u);
  EXPECT_EQ(decisions_[0].reqId, 1u);
  EXPECT_EQ(decisions_[0].entry.result, "unknown");
  EXPECT_EQ(decisions_[0].entry.via, "terminal");
}

// Idle allows no 1.5 second grace: a turn that is over cannot still be asking.
TEST_F(SessionStatusTest, IdleDropsEveryPendingRequest) {
  Adventurer& s = add("s1", "claude", SessionStatus::awaiting, kNow - 5'000);
  // These two began 1 ms before the idle status and at the same moment. Both go, with one decision
  // for each.
  s.pending.push_back(ask(1, kNow - 1'001));
  s.pending.push_back(ask(2, kNow - 1'000));
  derive(record("idle", kNow - 1'000));
  EXPECT_TRUE(session().pending.empty());
  EXPECT_EQ(decisions_.size(), 2u);
  EXPECT_EQ(session().status, SessionStatus::returned);
  EXPECT_TRUE(session().unseen);
}

// A record is newer only if its status time is later than the session's updated. Here both are
// kNow - 1'000, so the idle status neither ends the turn nor drops the request, while name, entry,
// host and pid are still taken over.
TEST_F(SessionStatusTest, AnObservationThatIsNotNewerMovesOnlyTheFacts) {
  Adventurer& s = add("s1", "claude", SessionStatus::questing, kNow - 1'000);
  s.pending.push_back(ask(1, kNow - 9'000));
  LiveSession r = record("idle", kNow - 1'000);
  r.name = "renamed";
  r.hostSessionId = "local_h";
  r.pid = 999;
  EXPECT_TRUE(derive(r));
  EXPECT_EQ(session().status, SessionStatus::questing);
  EXPECT_EQ(session().pending.size(), 1u);
  EXPECT_EQ(session().name, "renamed");
  EXPECT_EQ(session().entry, "cli");
  EXPECT_TRUE(session().canType);
  EXPECT_EQ(session().hostId, "local_h");
  EXPECT_EQ(session().pid, 999u);
  // Guards against needless updates: name, host and pid already match, so the result has to be
  // false.
  EXPECT_FALSE(derive(r)) << "the same record again changes nothing shown";
}

// One missed look is forgiven. The first call only raises missCount and reports no change, the
// second makes the session leaving.
TEST_F(SessionStatusTest, MissingFileRetiresOnTheSecondTickAndLeavesSixSecondsLater) {
  derive(record("busy", kNow - 500));
  session().pending.push_back(ask(3, kNow - 400));
  // The empty list stands for a look that found no live record at all.
  EXPECT_FALSE(chat::retire_missing_sessions(list_, {}, kNow, decisions_));
  EXPECT_EQ(session().missCount, 1);
  EXPECT_NE(session().status, SessionStatus::leaving);
  EXPECT_TRUE(chat::retire_missing_sessions(list_, {}, kNow + 1'000, decisions_));
  EXPECT_EQ(session().status, SessionStatus::leaving);
  EXPECT_EQ(session().updated, kNow + 1'000);
  // A request that is still open when its session goes is closed rather than left hanging.
  // Emptying pending matters too, since upkeep keeps a leaving session for as long as it has a
  // request.
  ASSERT_EQ(decisions_.size(), 1u);
  EXPECT_EQ(decisions_[0].reqId, 3u);
  EXPECT_EQ(decisions_[0].entry.result, "closed");
  EXPECT_TRUE(session().pending.empty());

  // The six seconds run from the retirement at kNow + 1'000, so the session is still there at kNow
  // + 7'000 and gone one millisecond later.
  chat::session_upkeep(list_, kNow + 7'000);
  EXPECT_TRUE(has("s1"));
  EXPECT_TRUE(chat::session_upkeep(list_, kNow + 7'001));
  EXPECT_FALSE(has("s1"));

  EXPECT_TRUE(derive(record("busy", kNow + 8'000), kNow + 8'000));
  EXPECT_TRUE(has("s1")) << "a later record makes it anew";
}

// A newer busy record would move any other session on, but leaving is final. Only removal followed
// by a later record brings the id back.
TEST_F(SessionStatusTest, LeavingIsNeverRevivedAndStaysWhileARequestIsPending) {
  add("s1", "claude", SessionStatus::leaving, kNow - 10'000);
  derive(record("busy", kNow - 1'000));
  EXPECT_EQ(session().status, SessionStatus::leaving);
  session().pending.push_back(ask(9, kNow - 500));
  // A minute later the six seconds are long over, so only the pending request can be holding the
  // session.
  chat::session_upkeep(list_, kNow + 60'000);
  EXPECT_TRUE(has("s1")) << "kept until its request ends";
  session().pending.clear();
  chat::session_upkeep(list_, kNow + 60'000);
  EXPECT_FALSE(has("s1"));
}

// A session that never had a live record cannot be missing one, so its age decides: 20'000 ms
// without an update is allowed, 20'001 is not. A session with a pending request stays, and Codex
// sessions are left to update_codex_sessions.
TEST_F(SessionStatusTest, HookOnlySessionsRetireAfterTwentySeconds) {
  add("hook", "claude", SessionStatus::questing, kNow - 20'000);
  Adventurer& waiting = add("asks", "claude", SessionStatus::awaiting, kNow - 60'000);
  waiting.pending.push_back(ask(1, kNow - 60'000));
  add("codex", "codex", SessionStatus::questing, kNow - 60'000);
  EXPECT_FALSE(chat::retire_missing_sessions(list_, {}, kNow, decisions_));
  EXPECT_EQ(session("hook").status, SessionStatus::questing);
  EXPECT_TRUE(chat::retire_missing_sessions(list_, {}, kNow + 1, decisions_));
  EXPECT_EQ(session("hook").status, SessionStatus::leaving);
  EXPECT_EQ(session("asks").status, SessionStatus::awaiting);
  EXPECT_EQ(session("codex").status, SessionStatus::questing);
}

TEST_F(SessionStatusTest, UpkeepAgesSessionsAndCompanions) {
  // Entering lasts 3.5 seconds: 3'500 ms keeps it, 3'501 turns it idle.
  add("new", "claude", SessionStatus::entering, kNow - 3'500);
  add("older", "claude", SessionStatus::entering, kNow - 3'501);
  // Six hours are 21'600'000 ms. An idle session one millisecond past that is removed at once,
  // without a leaving state.
  add("ghost", "claude", SessionStatus::idle, kNow - 21'600'001);
  add("young-ghost", "claude", SessionStatus::idle, kNow - 21'600'000);
  // As old as the ghost but once seen live, which exempts it from the six-hour limit.
  add("seen", "claude", SessionStatus::idle, kNow - 21'600'001).seenLive = true;
  Adventurer& busy = add("busy", "claude", SessionStatus::questing, kNow);
  // Finished companions stay for eight seconds. An unfinished one has a limit of 60 seconds, which
  // does not apply while the session is questing, so running-old stays here.
  busy.companions = {{"done-old", "Task", std::nullopt, true, kNow - 8'001},
                     {"done-new", "Task", std::nullopt, true, kNow - 8'000},
                     {"running-old", "Task", std::nullopt, false, kNow - 60'001}};
  Adventurer& resting = add("resting", "claude", SessionStatus::returned, kNow);
  // The same running-old under a session that is no longer working. At 60'001 ms it goes, at
  // 60'000 it stays.
  resting.companions = {{"running-old", "Task", std::nullopt, false, kNow - 60'001},
                        {"running-new", "Task", std::nullopt, false, kNow - 60'000}};
  EXPECT_TRUE(chat::session_upkeep(list_, kNow));
  EXPECT_EQ(session("new").status, SessionStatus::entering);
  EXPECT_EQ(session("older").status, SessionStatus::idle);
  EXPECT_FALSE(has("ghost"));
  EXPECT_TRUE(has("young-ghost"));
  EXPECT_TRUE(has("seen"));
  // Keeps list order, so the comparison also catches companions that were reordered.
  auto ids = [](const Adventurer& s) {
    std::vector<std::string> out;
    for (const Companion& c : s.companions) out.push_back(c.id);
    return out;
  };
  EXPECT_EQ(ids(session("busy")), (std::vector<std::string>{"done-new", "running-old"}));
  EXPECT_EQ(ids(session("resting")), (std::vector<std::string>{"running-new"}));
}

// Waiting is written into the chat records in the same words that derive_session_status reads from
// a live record. A pending request gives permission prompt, a question card gives input needed.
TEST_F(SessionStatusTest, ChatRecordsShowWhatTheirSessionWaitsFor) {
  add("p", "claude", SessionStatus::awaiting, kNow).pending.push_back(ask(1, kNow));
  add("q", "claude", SessionStatus::awaiting, kNow).question = QuestionCard{};
  add("n", "claude", SessionStatus::questing, kNow);
  // All four start as busy, so a record that must stay untouched can be told from one that was
  // rewritten.
  std::vector<LiveSession> chats(4, record("busy", kNow));
  chats[0].sessionId = "p";
  chats[1].sessionId = "q";
  chats[2].sessionId = "n";
  chats[3].sessionId = "unknown";
  chat::mark_waiting_chats(list_, chats);
  EXPECT_EQ(chats[0].status + "/" + chats[0].waitingFor, "waiting/permission prompt");
  EXPECT_EQ(chats[1].status + "/" + chats[1].waitingFor, "waiting/input needed");
  EXPECT_EQ(chats[2].status + "/" + chats[2].waitingFor, "busy/");
  EXPECT_EQ(chats[3].status, "busy");
}

// Two rollouts of one id with the default size mean a log that has not grown, whatever their write
// times say.
RecentRollout rollout(std::string id, std::uint64_t modified, std::uint64_t size = 100) {
  return {std::move(id), "/w/codex", modified, size};
}

TEST_F(SessionStatusTest, CodexSessionsFollowTheirLogs) {
  add("known", "codex", SessionStatus::idle, kNow - 60'000);
  // Written 10 seconds ago, so Codex is at work, and updated takes the log's time rather than now.
  // The same log seen 15 seconds later is 25 seconds old and makes the session idle.
  EXPECT_TRUE(chat::update_codex_sessions(list_, {rollout("known", kNow - 10'000)}, kNow, ended_));
  EXPECT_EQ(session("known").status, SessionStatus::questing);
  EXPECT_EQ(session("known").updated, kNow - 10'000);
  EXPECT_TRUE(chat::update_codex_sessions(list_, {rollout("known", kNow - 10'000)}, kNow + 15'000, ended_));
  EXPECT_EQ(session("known").status, SessionStatus::idle);

  add("entering", "codex", SessionStatus::entering, kNow - 60'000);
  // A quiet log does not cut entering short. Ending that state is left to upkeep.
  chat::update_codex_sessions(list_, {rollout("entering", kNow - 25'000)}, kNow, ended_);
  EXPECT_EQ(session("entering").status, SessionStatus::entering);
}

// A session made from a log is dated from now, although the log was written 25 seconds before.
TEST_F(SessionStatusTest, CodexSessionMadeByALogIsLookedAtAgainAfterThirtySeconds) {
  EXPECT_TRUE(chat::update_codex_sessions(list_, {rollout("new", kNow - 25'000)}, kNow, ended_));
  EXPECT_EQ(session("new").agent, "codex");
  EXPECT_EQ(session("new").status, SessionStatus::entering);
  EXPECT_EQ(session("new").updated, kNow);
  chat::session_upkeep(list_, kNow + 3'501);
  EXPECT_EQ(session("new").status, SessionStatus::idle);
  // This write is older than the session, which was made at kNow, so it is no sign of new work.
  chat::update_codex_sessions(list_, {rollout("new", kNow - 5'000)}, kNow + 10'000, ended_);
  EXPECT_EQ(session("new").status, SessionStatus::idle) << "not looked at within 30 s";
  // Still within the 30 seconds, but written 20 seconds after the session was made.
  chat::update_codex_sessions(list_, {rollout("new", kNow + 20'000)}, kNow + 21'000, ended_);
  EXPECT_EQ(session("new").status, SessionStatus::questing) << "a write after its creation counts";
}

// Codex sends SessionEnd a while after /quit; its log stays among the recent ones for half an
// hour. The session stays gone until the log grows.
TEST_F(SessionStatusTest, EndedCodexSessionComesBackOnlyWhenItsLogGrows) {
  add("done", "codex", SessionStatus::leaving, kNow);
  // Seeing the log of a leaving session is what stores its size, here 100, as the mark to compare
  // later logs with.
  chat::update_codex_sessions(list_, {rollout("done", kNow - 59'000)}, kNow, ended_);
  EXPECT_EQ(ended_, (chat::EndedCodex{{"done", 100}}));
  chat::session_upkeep(list_, kNow + 6'001);
  ASSERT_FALSE(has("done"));
  // At 7 seconds, a minute and ten minutes the log still has 100 bytes, so it must not raise the
  // session again.
  for (std::uint64_t later : {7'000, 60'000, 600'000}) {
    EXPECT_FALSE(chat::update_codex_sessions(list_, {rollout("done", kNow - 59'000)}, kNow + later, ended_));
    EXPECT_FALSE(has("done")) << later;
  }
  // 180 bytes against the stored 100 is growth: the session returns and its entry is dropped.
  EXPECT_TRUE(chat::update_codex_sessions(list_, {rollout("done", kNow + 601'000, 180)}, kNow + 601'000, ended_));
  ASSERT_TRUE(has("done"));
  EXPECT_NE(session("done").status, SessionStatus::leaving);
  EXPECT_TRUE(ended_.empty());

  // Once its log is no longer a recent one, nothing of it is kept.
  ended_["old"] = 5;
  // The rollouts passed here do not contain old, so its entry goes. This keeps the map from
  // outgrowing the recent logs.
  chat::update_codex_sessions(list_, {rollout("done", kNow + 601'000, 180)}, kNow + 602'000, ended_);
  EXPECT_FALSE(ended_.count("old"));
}

// At start-up the logs of the last half hour are all recent: one not written lately raises its
// session only while some Codex runs; one being written raises it anyway.
TEST_F(SessionStatusTest, QuietLogsRaiseNothingWhileNoCodexRuns) {
  // Counts how often the check is made, to show that one call does not repeat it for each log.
  unsigned asked = 0;
  bool runs = false;
  auto codex_runs = [&] {
    ++asked;
    return runs;
  };
  // The limit is 20 seconds: 20'000 ms counts as quiet, 19'999 as being written.
  std::vector<RecentRollout> logs = {rollout("quiet", kNow - 20'000), rollout("quiet2", kNow - 600'000),
                                     rollout("busy", kNow - 19'999)};
  chat::update_codex_sessions(list_, logs, kNow, ended_, codex_runs);
  EXPECT_FALSE(has("quiet"));
  EXPECT_FALSE(has("quiet2"));
  EXPECT_TRUE(has("busy"));
  EXPECT_EQ(asked, 1u);
  // Logs that were refused are remembered as ended at their present size, exactly like sessions
  // that left.
  EXPECT_EQ(ended_, (chat::EndedCodex{{"quiet", 100}, {"quiet2", 100}}));

  runs = true;
  chat::update_codex_sessions(list_, logs, kNow + 5'000, ended_, codex_runs);
  EXPECT_FALSE(has("quiet")) << "ended stays ended while its log does not grow";
  // Only the size changes, not the write time, which shows that growth is judged by size.
  logs[0].size = 120;
  chat::update_codex_sessions(list_, logs, kNow + 10'000, ended_, codex_runs);
  EXPECT_TRUE(has("quiet"));

  // Imitates a fresh start with Codex already running. Nothing is marked as ended, so even a log
  // written ten minutes ago raises its session.
  ended_.clear();
  list_.items.clear();
  chat::update_codex_sessions(list_, logs, kNow, ended_, codex_runs);
  EXPECT_TRUE(has("quiet2")) << "with a Codex running its session may be open";
}

// Half an hour is 1'800'000 ms. One millisecond more makes a session leaving, unless it belongs to
// a chat or has a pending request.
TEST_F(SessionStatusTest, CodexSessionsLeaveAfterHalfAnHourWithoutLog) {
  add("quiet", "codex", SessionStatus::idle, kNow - 1'800'001);
  add("recent", "codex", SessionStatus::idle, kNow - 1'800'000);
  add("in-chat", "codex", SessionStatus::idle, kNow - 1'800'001).chat = 4;
  add("asks", "codex", SessionStatus::awaiting, kNow - 1'800'001).pending.push_back(ask(1, kNow));
  EXPECT_TRUE(chat::update_codex_sessions(list_, {}, kNow, ended_));
  EXPECT_EQ(session("quiet").status, SessionStatus::leaving);
  // Dated from now, so that upkeep's six seconds begin here and not half an hour ago.
  EXPECT_EQ(session("quiet").updated, kNow);
  EXPECT_EQ(session("recent").status, SessionStatus::idle);
  EXPECT_EQ(session("in-chat").status, SessionStatus::idle);
  EXPECT_EQ(session("asks").status, SessionStatus::awaiting);
}

}  // namespace
}  // namespace tv::test
