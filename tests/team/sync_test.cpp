// The team sync round between two PCs on the local relay: trust and pins, the publish rule,
// the waits, the size limits, leaves, the relay's clock, and the limits on what is received.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/ids.h"
#include "platform/platform.h"
#include "remote/seal.h"
#include "team/snapshot.h"
#include "team/sync.h"
#include "team/team_state.h"
#include "team/two_pcs.h"

namespace tv::team {
namespace {

using test::RelayAnswer;
using test::RelayEntry;
using test::TeamPc;
using test::TwoPcsTest;

// Stored as err in sentStates when a message is given up for its size, so it has to match the sync
// code's text exactly.
constexpr const char* kTooLarge = "너무 커서 보내지 못했어요 — 이미지를 빼고 보내 주세요";

std::string other_seed() {
  std::array<unsigned char, 32> seed{};
  platform::secure_random(seed.data(), seed.size());
  return base64_std(seed);
}

// blob_chars sets how much the message adds to the snapshot; the size tests depend on that length,
// not on the content.
RemoteMsg queued_msg(const std::string& to, const std::string& rid, std::uint64_t at, std::size_t blob_chars = 24) {
  return RemoteMsg{to, rid, "abcd1234", at, "AAAAAAAAAAAAAAAA", std::string(blob_chars, 'A')};
}

class SyncTest : public TwoPcsTest {
 protected:
  // A fresh pair in a fresh room, already seeing each other.
  void fresh_pair() {
    // Replaces the pair inside one running test, so pins and grants from one case do not reach the
    // next; gtest's own TearDown at the end closes the last pair.
    TearDown();
    SetUp();
    rounds();
  }
};

TEST_F(SyncTest, TwoPcsSeeEachOtherOkAndPinEveryKeyOnFirstSight) {
  rounds();
  b().round();
  MemberView seen_b = a().view_of(b().member());
  EXPECT_EQ(seen_b.trust, "ok");
  EXPECT_TRUE(seen_b.online);
  EXPECT_FALSE(seen_b.me);
  ASSERT_TRUE(seen_b.snapshot);
  EXPECT_EQ(seen_b.snapshot->name, "비");
  EXPECT_EQ(seen_b.snapshot->pk, b().pk());
  EXPECT_TRUE(a().view_of(a().member()).me);
  EXPECT_EQ(b().view_of(a().member()).trust, "ok");
  // The own view comes first.
  EXPECT_EQ(a().state().members.front().member, a().member());
  // Read from the data folder, not from memory, so the pins are known to be saved. Each PC pins
  // its own key as well.
  for (TeamPc* pc : {&a(), &b()}) {
    Config saved = load_config(pc->dir());
    ASSERT_TRUE(saved.team);
    EXPECT_EQ(saved.team->pins[a().member()], a().pk());
    EXPECT_EQ(saved.team->pins[b().member()], b().pk());
  }
  EXPECT_FALSE(a().state().error);
  EXPECT_EQ(a().state().lastOk, a().now.load());
}

TEST_F(SyncTest, EveryWayOfTamperingWithAnEntryShowsAndGrantsNothing) {
  struct Case {
    const char* name;
    std::function<std::string(SyncTest&)> tamper;  // the member id whose view is judged
    const char* trust;
    // An entry that cannot be opened gets no verdict: trust stays empty and this is set instead.
    bool unreadable;
  };
  const std::vector<Case> cases = {
      {"another key", [](SyncTest& t) {
         // The new signature verifies, so only the pin tells that the key is not B's.
         auto snap = read_snapshot(t.open_entry(t.b().member()));
         t.put_text(t.b().member(), sign_snapshot(*snap, other_seed()), platform::now_ms());
         return t.b().member();
       }, "changed", false},
      {"flipped signature", [](SyncTest& t) {
         std::string text = t.open_entry(t.b().member());
         std::size_t sig = text.find("\"sig\":\"") + 7;
         // The entry itself still opens; the signature inside no longer matches its text.
         text[sig] = text[sig] == 'A' ? 'B' : 'A';
         t.put_text(t.b().member(), text, platform::now_ms());
         return t.b().member();
       }, "forged", false},
      {"copied to another member id", [](SyncTest& t) {
         // The signature still holds, but the text names B while the entry stands under another
         // id.
         EXPECT_TRUE(t.relay().copy_entry(t.room(), t.b().member(), "0123456789abcdef01234567"));
         return std::string("0123456789abcdef01234567");
       }, "forged", false},
      {"older entry put back", [](SyncTest& t) {
         auto old = t.relay().entry(t.room(), t.b().member());
         // Past the minute for unchanged snapshots, so B really publishes again and A sees a newer
         // time before the old entry returns. That entry is correctly signed; only its age gives
         // it away.
         t.b().now += 61'000;
         t.b().round();
         t.a().round();
         EXPECT_EQ(t.a().view_of(t.b().member()).trust, "ok");
         t.relay().put_entry(t.room(), *old);
         return t.b().member();
       }, "stale", false},
      {"no signing key", [](SyncTest& t) {
         t.b().edit_team([](TeamCfg& team) { team.signSeed = ""; });
         t.b().now += 61'000;
         t.b().round();
         return t.b().member();
       }, "unsigned", false},
      {"broken blob", [](SyncTest& t) {
         EXPECT_TRUE(t.relay().flip_blob_byte(t.room(), t.b().member()));
         return t.b().member();
       }, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_pair();
    // B grants A everything, so a view that kept any grant would show it.
    b().edit_team([&](TeamCfg& team) {
      team.approvers = {a().pk()};
      team.talkers = {a().pk()};
    });
    b().round();
    a().round();
    // Proves the grant was in effect, so the false values below mean it was withdrawn.
    ASSERT_TRUE(a().view_of(b().member()).canApprove);
    std::string judged = c.tamper(*this);
    a().round();
    MemberView view = a().view_of(judged);
    EXPECT_EQ(view.trust, c.trust);
    EXPECT_EQ(view.unreadable, c.unreadable);
    EXPECT_FALSE(view.canApprove);
    EXPECT_FALSE(view.canTalk);
    // Judged again from the same listing, the verdict stays.
    a().round();
    EXPECT_EQ(a().view_of(judged).trust, c.trust);
  }
}

TEST_F(SyncTest, AnUnchangedSnapshotIsPutOncePerMinuteAndAChangeAtOnce) {
  a().round();
  EXPECT_EQ(relay().count("PUT"), 1);
  a().round();
  a().now += 30'000;
  a().round();
  EXPECT_EQ(relay().count("PUT"), 1) << "nothing changed within the minute";
  // 30 s and 31 s make 61 s since the first put, just past the minute.
  a().now += 31'000;
  a().round();
  EXPECT_EQ(relay().count("PUT"), 2) << "a minute passed";
  // The clock stands still here: changed content goes out without waiting for the minute.
  a().core().teamQueues.decisions.lock()->push_back({b().member(), std::string(32, 'f'), "allow", a().now});
  a().round();
  EXPECT_EQ(relay().count("PUT"), 3) << "a published list changed";
}

TEST_F(SyncTest, TheWaitFollowsWhatThisPcSharesAndIsAskedFor) {
  struct Case {
    const char* name;
    std::function<void(TeamPc&)> set;
    std::uint64_t wait;
  };
  // The wait shrinks with what others may be waiting for: 10 with nothing shared, 5 once someone
  // may talk, 2 once someone may approve, a session is watched or a message is queued.
  const std::vector<Case> cases = {
      {"nothing granted", [](TeamPc&) {}, 10},
      {"no team", [](TeamPc& pc) { pc.core().config.lock()->team.reset(); }, 10},
      {"talkers granted", [](TeamPc& pc) { pc.edit_team([](TeamCfg& t) { t.talkers = {"k"}; }); }, 5},
      {"approvers granted", [](TeamPc& pc) { pc.edit_team([](TeamCfg& t) { t.approvers = {"k"}; }); }, 2},
      {"watching a session", [](TeamPc& pc) { pc.core().teamQueues.watches.lock()->push_back({"m", "abcd1234"}); }, 2},
      {"a message queued", [](TeamPc& pc) {
         pc.core().teamQueues.messages.lock()->push_back(queued_msg("m", "r1", pc.now));
       }, 2},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TeamPc pc(dir_ / ("w" + std::to_string(n++)), "pc");
    pc.join(relay().base(), code_, "씨");
    EXPECT_EQ(pc.memory().wait, 10u) << "before the first round";
    c.set(pc);
    pc.round();
    EXPECT_EQ(pc.memory().wait, c.wait);
  }
}

TEST_F(SyncTest, ARoomThatRefusesTheSizeFailsQueuedMessagesAndHoldsFeedsBack) {
  // Runs under the normal limit first, to give lastOk a good time that the failing round must
  // keep.
  a().round();
  relay().set_put_limit(200);
  a().core().teamQueues.messages.lock()->push_back(queued_msg(b().member(), "r1", a().now));
  a().now += 61'000;
  a().wakes();
  a().round();
  TeamState state = a().state();
  ASSERT_TRUE(state.error);
  EXPECT_NE(state.error->find("413"), std::string::npos) << *state.error;
  EXPECT_TRUE(a().core().teamQueues.messages.lock()->empty());
  auto sent = *a().core().sentStates.lock();
  ASSERT_EQ(sent.count("r1"), 1u);
  EXPECT_FALSE(sent["r1"].ok);
  EXPECT_EQ(sent["r1"].err, kTooLarge);
  // Feeds pause for a minute after the refusal, while the queued message is given up instead of
  // being tried again.
  EXPECT_EQ(a().memory().feedsAfter, a().now + 60'000);
  EXPECT_EQ(a().wakes(), 1) << "the next round comes at once";
  // The cleared digest no longer stands for the last published content, so the next round does not
  // take its snapshot as already sent.
  EXPECT_EQ(a().memory().lastDigest, (std::array<unsigned char, 16>{}));
  EXPECT_EQ(state.lastOk, a().now - 61'000) << "a failed round keeps the last good time";
}

TEST_F(SyncTest, ASnapshotTooLongForTheRelayGoesOutWithoutItsMessages) {
  // No lower put limit is set: the 950000-character blob alone makes the snapshot too long. The
  // message fails, and the same round still publishes the rest without an error.
  a().core().teamQueues.messages.lock()->push_back(queued_msg(b().member(), "big", a().now, 950'000));
  a().round();
  EXPECT_FALSE(a().state().error);
  EXPECT_EQ(a().core().sentStates.lock()->at("big").err, kTooLarge);
  auto published = read_snapshot(open_entry(a().member()));
  ASSERT_TRUE(published.ok());
  EXPECT_TRUE(published->msgs.empty());
}

TEST_F(SyncTest, AQueuedLeaveIsDeletedAlsoWithoutATeam) {
  a().round();
  ASSERT_TRUE(relay().entry(room(), a().member()));
  // This PC never joins a team; the queued leave itself carries the relay, the room, its token and
  // the member id, which is enough to delete the entry.
  TeamPc lone(dir_ / "lone", "pc-c");
  auto token = remote::room_token(remote::ByteView(a().room().secret.data(), 32));
  ASSERT_TRUE(token.ok());
  lone.core().teamQueues.leaves.lock()->push_back({relay().base(), room(), *token, a().member()});
  lone.round();
  EXPECT_EQ(relay().count("DELETE"), 1);
  EXPECT_FALSE(relay().entry(room(), a().member()));
  EXPECT_TRUE(lone.core().teamQueues.leaves.lock()->empty());
  EXPECT_FALSE(lone.state().enabled);
}

TEST_F(SyncTest, OnlineIsJudgedOnTheRelaysClockAndAgesWhileTheRoomCannotBeRead) {
  relay().set_skew_ms(-20 * 60'000);  // the relay's clock is twenty minutes behind
  rounds();
  EXPECT_TRUE(a().view_of(b().member()).online) << "the measured offset corrects the relay's times";
  std::uint64_t last_ok = a().state().lastOk;
  // B's entry ages by A's clock: 151 s later it no longer counts as online, though the listing
  // fails and brings no new times.
  a().now += 151'000;
  relay().inject("GET", RelayAnswer{500, "{}"}, 1);
  a().round();
  TeamState state = a().state();
  EXPECT_FALSE(a().view_of(b().member()).online);
  ASSERT_TRUE(state.error);
  EXPECT_EQ(state.lastOk, last_ok);
}

TEST_F(SyncTest, TheStateIsStoredAndSentOnlyWhenItChanged) {
  rounds();
  // The count so far is only the baseline; it has to stay the same when just the clock moves on,
  // and grow by one for the new name.
  std::size_t sent = a().events(kTeamEvent).size();
  EXPECT_GE(sent, 1u);
  a().round();
  a().now += 30'000;
  a().round();
  EXPECT_EQ(a().events(kTeamEvent).size(), sent);
  b().edit_team([](TeamCfg& team) { team.displayName = "비2"; });
  b().round();
  a().round();
  EXPECT_EQ(a().events(kTeamEvent).size(), sent + 1);
  EXPECT_EQ(a().view_of(b().member()).snapshot->name, "비2");
}

// Each list filled here starts above its limit. The items of one list are equal, so checking the
// first after the cut covers the rest.
TEST(TrimMemberSnapshot, CutsEveryListAndTextToItsLimitByCharacters) {
  Snapshot s;
  s.name = std::string(45, 'n');
  s.machine = "";
  // This character takes 3 UTF-8 bytes: 45 of them are 135 bytes, and the cut to 40 characters
  // leaves 120. A cut at byte 40 would split the fourteenth.
  for (int i = 0; i < 45; ++i) s.machine += "가";
  SessionSnap session;
  session.label = std::string(100, 'l');
  session.tool = std::string(50, 't');
  s.sessions.assign(70, session);
  // Two-digit names keep text order and number order the same: acct10 to acct23 go in, and the
  // first twelve end at acct21.
  for (int i = 0; i < 14; ++i) s.stamina["acct" + std::to_string(10 + i)] = {};
  RemoteAsk ask;
  ask.summary = std::string(310, 's');
  ask.risks.assign(8, std::string(50, 'r'));
  s.asks.assign(13, ask);
  s.decisions.resize(41);
  s.approvers.assign(65, "k");
  s.msgs.resize(13);
  RemoteAck ack;
  ack.err = std::string(250, 'e');
  s.acks.assign(61, ack);
  s.watch.resize(4);
  s.feeds.resize(13);

  trim_member_snapshot(s);
  EXPECT_EQ(s.name.size(), 40u);
  EXPECT_EQ(s.machine, std::string(first_chars(s.machine, 40))) << "whole characters";
  EXPECT_EQ(s.machine.size(), 40u * 3);
  ASSERT_EQ(s.sessions.size(), 60u);
  EXPECT_EQ(s.sessions[0].label.size(), 80u);
  EXPECT_EQ(s.sessions[0].tool->size(), 40u);
  ASSERT_EQ(s.stamina.size(), 12u);
  EXPECT_EQ(s.stamina.rbegin()->first, "acct21") << "the first twelve in account order";
  ASSERT_EQ(s.asks.size(), 12u);
  EXPECT_EQ(s.asks[0].summary.size(), 300u);
  ASSERT_EQ(s.asks[0].risks.size(), 6u);
  EXPECT_EQ(s.asks[0].risks[0].size(), 40u);
  EXPECT_EQ(s.decisions.size(), 40u);
  EXPECT_EQ(s.approvers.size(), 64u);
  EXPECT_EQ(s.msgs.size(), 12u);
  ASSERT_EQ(s.acks.size(), 60u);
  EXPECT_EQ(s.acks[0].err->size(), 200u);
  EXPECT_EQ(s.watch.size(), 3u);
  EXPECT_EQ(s.feeds.size(), 12u);
}

TEST_F(SyncTest, TheMessageAndFeedStepsRunInTheRoundAndTheirChangesArePublishedAtOnce) {
  std::vector<std::string> calls;
  a().steps.load_seen = [&](const std::filesystem::path&) {
    calls.push_back("load");
    // Two remembered ids: one with a time far in the past, which pruning drops, and one seen now,
    // which stays.
    return SeenMap{{"old|1", 1}, {"kept|2", a().now.load()}};
  };
  a().steps.save_seen = [&](const std::filesystem::path&, const SeenMap& seen) {
    calls.push_back("save " + std::to_string(seen.size()));
  };
  a().steps.build_feeds = [&](RoundView& round) {
    calls.push_back("feeds " + std::to_string(round.members.size()));
    return std::vector<RemoteFeed>{{b().member(), "abcd1234", round.now, "AAAAAAAAAAAAAAAA", "AAAA"}};
  };
  a().steps.incoming_messages = [&](RoundView& round) {
    calls.push_back("messages " + std::to_string(round.members.size()));
    // Together with the kept id this makes 2 at the save. Returning true reports a change, which
    // asks for another round.
    round.seen["new|3"] = round.now;
    return true;
  };
  a().steps.message_acks = [&](RoundView&) {
    calls.push_back("acks");
    return false;
  };
  a().steps.take_feeds = [&](RoundView&) {
    calls.push_back("intake");
    return false;
  };
  rounds();
  // These six calls are A's first round. Feeds are built before the listing is read, so no members
  // are known yet; messages are handled after it and see one.
  std::vector<std::string> first(calls.begin(), calls.begin() + 6);
  EXPECT_EQ(first, (std::vector<std::string>{"load", "feeds 0", "messages 1", "save 2", "acks", "intake"}))
      << "the stale seen entry is pruned, the new one saved";
  auto published = read_snapshot(open_entry(a().member()));
  ASSERT_TRUE(published.ok());
  ASSERT_EQ(published->feeds.size(), 1u);
  EXPECT_GE(a().wakes(), 1);
  // Received snapshots are kept without their messages and feeds.
  auto view = b().view_of(a().member());
  ASSERT_TRUE(view.snapshot);
  EXPECT_TRUE(view.snapshot->feeds.empty());
}

}  // namespace
}  // namespace tv::team
