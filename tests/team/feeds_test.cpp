// Watches and feeds: the feed content and its strict reader, the choice of messages, building
// feeds on the watched PC, taking them in on the watching PC, and the two commands.
#include "team/feeds.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/events.h"
#include "team/messages.h"
#include "team/talk_fixture.h"

namespace tv::team {
namespace {

using Json = nlohmann::ordered_json;

// The role is fixed to assistant, with no tool and no error, so tests vary just the text, time and
// kind.
chat::Msg msg(std::string text, std::uint64_t ts, std::string kind = "text") {
  return chat::Msg{"assistant", std::move(kind), std::move(text), std::nullopt, ts, false};
}

// The exact text is compared, so the key order and the written-out null for a missing tool are
// part of the format. Reading it back must give equal messages, which covers both a message with a
// tool and one without.
TEST(TeamFeedContent, WriterAndReaderAgree) {
  DmFeed feed{{msg("안녕", 5), chat::Msg{"assistant", "tool", "ls", std::string("Bash"), 6, true}}, "questing",
              std::string("Bash")};
  std::string text = dm_feed_json(feed);
  EXPECT_EQ(text,
            R"({"msgs":[{"role":"assistant","kind":"text","text":"안녕","tool":null,"ts":5,"error":false},)"
            R"({"role":"assistant","kind":"tool","text":"ls","tool":"Bash","ts":6,"error":true}],)"
            R"("status":"questing","tool":"Bash"})");
  auto read = read_dm_feed(text);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read->msgs, feed.msgs);
  EXPECT_EQ(read->status, "questing");
  EXPECT_EQ(read->tool, "Bash");
}

// The reader accepts unknown keys, a missing or null top-level tool, and arrays in place of
// objects, with the fields in order. It refuses repeated keys, a missing msgs, status or ts, a
// negative or fractional ts, and text after the value. A message written as an array needs its
// tool slot: ["user","text","a",1,false] fails because 1 stands where the tool belongs.
TEST(TeamFeedContent, ReaderIsStrict) {
  const std::string m = R"({"role":"user","kind":"text","text":"a","ts":1,"error":false})";
  struct Case {
    std::string text;
    bool ok;
  };
  std::vector<Case> cases{
      {R"({"msgs":[)" + m + R"(],"status":"idle"})", true},
      {R"({"zzz":[1,{"a":2}],"status":"idle","msgs":[],"tool":null})", true},
      {R"([[["user","text","a",null,1,false]],"idle","Read"])", true},
      {R"([[],"idle"])", true},
      {R"({"msgs":[],"status":"idle","status":"busy"})", false},
      {R"({"msgs":[{"role":"user","role":"x","kind":"text","text":"a","ts":1,"error":false}],"status":"idle"})", false},
      {R"({"msgs":[{"role":"user","kind":"text","text":"a","ts":-1,"error":false}],"status":"idle"})", false},
      {R"({"msgs":[{"role":"user","kind":"text","text":"a","ts":1.5,"error":false}],"status":"idle"})", false},
      {R"({"msgs":[{"role":"user","kind":"text","text":"a","error":false}],"status":"idle"})", false},
      {R"({"msgs":[["user","text","a",1,false]],"status":"idle"})", false},
      {R"({"msgs":[],"status":"idle"} 1)", false},
      {R"({"msgs":[]})", false},
      {R"({"status":"idle"})", false},
      {R"({"msgs":[],"status":"idle","tool":5})", false},
  };
  for (const Case& c : cases) EXPECT_EQ(read_dm_feed(c.text).ok(), c.ok) << c.text;
}

// Covers the cut of a single long message, the budget over all messages, the limit on their
// number, and the order of the result, which is oldest first even though the newest are favoured.
TEST(TeamFeedChoice, BudgetCutsAndOrder) {
  std::vector<chat::Msg> four;
  for (int i = 0; i < 4; ++i) four.push_back(msg(std::string(1600, static_cast<char>('a' + i)), 10 + i));
  four.insert(four.begin(), msg("older", 1));
  // The three newest texts are cut to 1500 characters plus the ellipsis, 3 x 1501 = 4503 in all.
  // The next older one gets the 1497 that bring the sum to 6000, with its ellipsis on top. Nothing
  // is left for "older", so it is dropped.
  std::vector<chat::Msg> chosen = choose_feed_msgs(four);
  ASSERT_EQ(chosen.size(), 4u);
  EXPECT_EQ(chosen[0].text, std::string(1497, 'a') + "…");
  for (int i = 1; i < 4; ++i) EXPECT_EQ(chosen[static_cast<std::size_t>(i)].text, std::string(1500, static_cast<char>('a' + i)) + "…");
  EXPECT_EQ(chosen[0].ts, 10u);

  std::vector<chat::Msg> twenty;
  for (int i = 0; i < 20; ++i) {
    twenty.push_back(msg("m" + std::to_string(i), static_cast<std::uint64_t>(i)));
    if (i % 3 == 0) twenty.push_back(msg("생각", static_cast<std::uint64_t>(i), "thinking"));
  }
  // The fourteen newest messages that are not thinking are m6 to m19. Seven thinking messages lie
  // among the twenty, and they must be filtered out before counting, or they would use up places
  // and the list would start later than m6.
  chosen = choose_feed_msgs(twenty);
  ASSERT_EQ(chosen.size(), 14u);
  EXPECT_EQ(chosen.front().text, "m6");
  EXPECT_EQ(chosen.back().text, "m19");
  for (const chat::Msg& m : chosen) EXPECT_NE(m.kind, "thinking");
}

// ---- the watched side: A publishes feeds for B ----

class FeedBuildTest : public test::TalkTest {
 protected:
  // One session that qualifies for a feed: idle, with chat set and a transcript to read. Tests
  // copy it and spoil one property at a time.
  void SetUp() override {
    TalkTest::SetUp();
    Adventurer s;
    s.id = "sess-1";
    s.status = SessionStatus::idle;
    s.chat = 1;
    sessions_.push_back(s);
    pages_["sess-1"] = {msg("hello", 1)};
  }

  // A watch entry names the watched member, here A, and carries the short session key instead of
  // the full id. build_feeds therefore has to match it against the keys of its own sessions.
  MemberView watcher(const test::TalkPeer& peer, std::vector<std::string> sids) {
    MemberView v = view_of(peer, now_);
    for (const std::string& sid : sids) v.snapshot->watch.push_back(RemoteWatch{a_.member, short_session_key(sid)});
    return v;
  }

  // Runs one round with a fake transcript reader. The page size is the number of messages, and a
  // page is unchanged when the caller already knows that size, in which case no messages are
  // handed over.
  std::vector<RemoteFeed> build(const std::vector<MemberView>& before) {
    TranscriptReader read = [this](const std::string& sid, std::optional<std::uint64_t> known) -> Result<chat::TranscriptPage> {
      ++reads_;
      auto it = pages_.find(sid);
      if (it == pages_.end()) return fail("이 세션의 기록 파일을 찾지 못했어요");
      chat::TranscriptPage page;
      page.size = it->second.size();
      // An empty optional never equals a number, so a first read without a known size gets the
      // full messages.
      page.unchanged = known == page.size;
      if (!page.unchanged) page.messages = it->second;
      return page;
    };
    return build_feeds(before, sessions_, team_, a_.member, now_, memory_, read);
  }

  // B opens a feed A built for it.
  DmFeed open_as_b(const RemoteFeed& feed) {
    // B's seed with A's public key gives the same pair key that A sealed with. A feed meant for
    // another watcher would not open here.
    auto key = remote::derive_dm_key(b_.seed, a_.pk);
    EXPECT_TRUE(key.has_value());
    auto plain = remote::relay_open(*key, feed.iv, feed.blob);
    EXPECT_TRUE(plain.ok());
    auto read = read_dm_feed(plain.ok() ? *plain : "");
    EXPECT_TRUE(read.ok());
    // ASSERT macros need a void function, so failures are recorded with EXPECT and an empty feed
    // is returned to let the test go on.
    return read.ok() ? *read : DmFeed{};
  }

  std::vector<Adventurer> sessions_;
  std::map<std::string, std::vector<chat::Msg>> pages_;
  std::uint64_t now_ = 1'800'000'000'000;
  // Shared by the build() calls of one test. Earlier feeds are not passed back in, so this is what
  // lets a later round recognise unchanged content.
  FeedMemory memory_;
  int reads_ = 0;
};

// The time in a feed is that of its last change, not of the round. The watching side skips a time
// it has already taken in, so a new time on unchanged content would make it open the same feed
// again.
TEST_F(FeedBuildTest, AnUnchangedFeedIsTheSameRecordAndAChangeIsNew) {
  MemberView b = watcher(b_, {"sess-1"});
  std::vector<RemoteFeed> first = build({b});
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].to, b_.member);
  EXPECT_EQ(first[0].session, short_session_key("sess-1"));
  EXPECT_EQ(first[0].at, now_);
  DmFeed opened = open_as_b(first[0]);
  EXPECT_EQ(opened.msgs, pages_["sess-1"]);
  EXPECT_EQ(opened.status, "idle");
  EXPECT_EQ(opened.tool, std::nullopt);

  now_ += 2000;
  // Two seconds later the whole record is still equal, the earlier time and sealed blob included.
  EXPECT_EQ(build({b}), first);
  sessions_[0].tool = "Bash";  // the tool alone changes
  std::vector<RemoteFeed> changed = build({b});
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0].at, now_);
  EXPECT_NE(changed[0].blob, first[0].blob);
  EXPECT_EQ(open_as_b(changed[0]).tool, "Bash");
}

// Each case breaks a condition for getting a feed: the watcher is offline, its key is not among
// the talkers, its trust is not "ok", or the session is leaving, has no chat or does not exist.
TEST_F(FeedBuildTest, OnlyGrantedOnlineWatchersOfReachableSessionsGetFeeds) {
  Adventurer leaving = sessions_[0];
  leaving.id = "sess-leaving";
  leaving.status = SessionStatus::leaving;
  Adventurer hook_only = sessions_[0];
  hook_only.id = "sess-hook";
  hook_only.chat.reset();
  sessions_.push_back(leaving);
  sessions_.push_back(hook_only);
  struct Case {
    std::string name;
    MemberView view;
  };
  MemberView offline = watcher(b_, {"sess-1"});
  offline.online = false;
  // This peer is online and watches a valid session; what it lacks is an entry in team_.talkers.
  MemberView stranger = watcher(test::talk_peer('c'), {"sess-1"});
  MemberView changed = watcher(b_, {"sess-1"});
  changed.trust = "changed";
  std::vector<Case> cases{
      {"offline", offline},
      {"not a talker", stranger},
      {"changed key", changed},
      {"leaving, hook-only and unknown sessions", watcher(b_, {"sess-leaving", "sess-hook", "sess-none"})},
  };
  for (const Case& c : cases) EXPECT_TRUE(build({c.view}).empty()) << c.name;
}

// The sessions s0 to s6 have no entry in pages_, so the reader fails for them. A feed is still
// built, with the status and an empty message list.
TEST_F(FeedBuildTest, SixPairsAtMostAndAnUnreadableTranscriptGivesNoMessages) {
  test::TalkPeer c = test::talk_peer('c');
  test::TalkPeer d = test::talk_peer('d');
  // All three keys must be granted here, or C and D would be left out as strangers and the limit
  // of six would not be reached.
  team_.talkers = {b_.pk, c.pk, d.pk};
  std::vector<std::string> sids;
  for (int i = 0; i < 7; ++i) {
    Adventurer s = sessions_[0];
    s.id = "s" + std::to_string(i);
    sessions_.push_back(s);
    sids.push_back(s.id);
  }
  // The pairs number 3 + 3 + 1 = 7. No watcher asks for more than three, so it is the total limit
  // that applies, and D loses its pair because the views are served in order.
  std::vector<MemberView> before{watcher(b_, {sids[0], sids[1], sids[2]}), watcher(c, {sids[3], sids[4], sids[5]}),
                                 watcher(d, {sids[6]})};
  std::vector<RemoteFeed> feeds = build(before);
  ASSERT_EQ(feeds.size(), 6u);
  for (const RemoteFeed& f : feeds) EXPECT_NE(f.to, d.member);
  EXPECT_TRUE(open_as_b(feeds[0]).msgs.empty());
  EXPECT_EQ(open_as_b(feeds[0]).status, "idle");
}

TEST_F(FeedBuildTest, AnUnchangedTranscriptIsNotReadAgainInFull) {
  MemberView b = watcher(b_, {"sess-1"});
  build({b});
  // One message replaces one message, so the fake size stays 1 and the page comes back without
  // messages. The feed must then reuse the text it remembered, "hello", and not take the empty
  // page for an empty transcript.
  pages_["sess-1"] = {msg("other", 2)};  // same size: the reader says unchanged
  std::vector<RemoteFeed> again = build({b});
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(open_as_b(again[0]).msgs[0].text, "hello");
}

// ---- the watching side: A takes in B's feeds ----

class FeedIntakeTest : public test::TalkTest {
 protected:
  // Seals with B as sender and A as receiver, the direction opposite to the build tests. The time
  // lies outside the sealed content, so it can be compared without opening the blob.
  RemoteFeed feed_from_b(const std::string& session, std::uint64_t at, const DmFeed& content) {
    auto sealed = seal_for(b_, a_, dm_feed_json(content));
    return RemoteFeed{a_.member, session, at, sealed.iv, sealed.blob};
  }
  void take(const std::vector<MemberView>& members) { take_feeds(*core_, app_.handle(), members, team_, a_.member); }
  Json feed(const std::string& member, const std::string& session) { return team_feed(*core_, member, session); }

  DmFeed content_{{msg("hello", 1)}, "questing", std::string("Read")};
};

TEST_F(FeedIntakeTest, StoresNewFeedsOfWatchedSessionsAndTells) {
  // The watch has to exist before the feeds are taken in; the feed for "0000bbbb" arrives in the
  // same snapshot and is passed over for want of one.
  team_watch(*core_, b_.member, "0000aaaa", true);
  MemberView b = view_of(b_, 1000);
  b.snapshot->feeds = {feed_from_b("0000aaaa", 500, content_), feed_from_b("0000bbbb", 500, content_)};
  take({b});
  auto told = events(kRemoteFeedEvent);
  ASSERT_EQ(told.size(), 1u);
  // The event tells just which feed changed. The content is fetched separately through team_feed.
  EXPECT_EQ(told[0].payload, R"({"member":")" + b_.member + R"(","session":"0000aaaa"})");
  Json kept = feed(b_.member, "0000aaaa");
  EXPECT_EQ(kept["msgs"][0]["text"], "hello");
  EXPECT_EQ(kept["status"], "questing");
  EXPECT_EQ(kept["tool"], "Read");
  EXPECT_EQ(kept["at"], 500);
  EXPECT_EQ(feed(b_.member, "0000bbbb")["at"], 0);  // not watched: not opened

  // The same `at` is not opened again, even when its blob no longer opens.
  b.snapshot->feeds[0].blob = "AAAA";
  take({b});
  EXPECT_EQ(events(kRemoteFeedEvent).size(), 1u);
  // A new feed that cannot be opened leaves the earlier one, silently.
  b.snapshot->feeds[0].at = 600;
  take({b});
  EXPECT_EQ(events(kRemoteFeedEvent).size(), 1u);
  EXPECT_EQ(feed(b_.member, "0000aaaa")["at"], 500);
  // After the watch ends the last feed is still there, and no new one is taken in.
  team_watch(*core_, b_.member, "0000aaaa", false);
  // The time 700 is newer and the blob opens, so the ended watch is the one reason left for not
  // taking this feed.
  b.snapshot->feeds = {feed_from_b("0000aaaa", 700, content_)};
  take({b});
  EXPECT_EQ(feed(b_.member, "0000aaaa")["at"], 500);
}

// Control and text-direction characters are stripped from the message text, the status and the
// tool name, while newline and tab survive in the text.
TEST_F(FeedIntakeTest, WhatIsShownIsCleanedAndUntrustedFeedsAreIgnored) {
  team_watch(*core_, b_.member, "0000aaaa", true);
  // Removing the escape byte leaves its printable rest, so "[2J" stays as plain text. A hex escape
  // in C++ runs on while hex digits follow, so the character after \x1b or \x07 must not be one.
  DmFeed hostile{{msg("a\u202Eb\x1b[2Jc\nd\te", 1)}, "idle\u2066", std::string("Ba\x07sh")};
  MemberView forged = view_of(b_, 1000);
  forged.trust = "forged";
  // This feed is properly sealed and its session is watched, so the forged verdict alone keeps it
  // out.
  forged.snapshot->feeds = {feed_from_b("0000aaaa", 500, content_)};
  take({forged});
  EXPECT_TRUE(events(kRemoteFeedEvent).empty());
  MemberView b = view_of(b_, 1000);
  b.snapshot->feeds = {feed_from_b("0000aaaa", 600, hostile)};
  take({b});
  Json kept = feed(b_.member, "0000aaaa");
  EXPECT_EQ(kept["msgs"][0]["text"], "ab[2Jc\nd\te");
  EXPECT_EQ(kept["status"], "idle");
  EXPECT_EQ(kept["tool"], "Bash");
}

// The store is filled with 24 feeds under other session keys, in its "member|session" key form.
// The next one to arrive clears it completely, itself included, yet its event is still raised.
TEST_F(FeedIntakeTest, ATwentyFifthFeedEmptiesTheStoreButEveryEventIsRaised) {
  MemberView b = view_of(b_, 1000);
  for (int i = 0; i < 24; ++i) {
    std::string key = "0000aa" + std::to_string(10 + i);
    (*core_->receivedFeeds.lock())[b_.member + "|" + key] = ReceivedFeed{};
  }
  team_watch(*core_, b_.member, "0000bbbb", true);
  b.snapshot->feeds = {feed_from_b("0000bbbb", 500, content_)};
  take({b});
  EXPECT_TRUE(core_->receivedFeeds.lock()->empty());
  EXPECT_EQ(events(kRemoteFeedEvent).size(), 1u);
}

// ---- the commands ----

TEST_F(FeedIntakeTest, WatchKeepsTheNewestThreeAndAlwaysWakesTheRound) {
  // This channel replaces the fixture's, so its receiver counts just the wakes sent from here on.
  WakeChannel wake = make_wake_channel();
  *core_->teamWake.lock() = wake.sender;
  // Lists the watches in queue order, oldest first, as "member/session".
  auto watched = [&] {
    std::vector<std::string> out;
    for (const RemoteWatch& w : *core_->teamQueues.watches.lock()) out.push_back(w.to + "/" + w.session);
    return out;
  };
  team_watch(*core_, "m1", "s1", true);
  team_watch(*core_, "m1", "s2", true);
  team_watch(*core_, "m1", "s1", true);  // again: now the newest
  EXPECT_EQ(watched(), (std::vector<std::string>{"m1/s2", "m1/s1"}));
  // Member and session together identify a watch, so m2/s1 does not replace m1/s1. The fourth
  // distinct pair then pushes out the oldest, m1/s2.
  team_watch(*core_, "m2", "s1", true);
  team_watch(*core_, "m2", "s2", true);
  EXPECT_EQ(watched(), (std::vector<std::string>{"m1/s1", "m2/s1", "m2/s2"}));
  // Ending a watch that does not exist changes nothing in the list but still wakes, which makes
  // six wakes for the six calls.
  team_watch(*core_, "nobody", "s9", false);
  EXPECT_EQ(watched().size(), 3u);
  int wakes = 0;
  while (wake.receiver.wait_for(std::chrono::milliseconds(0)) == WakeWait::woken) ++wakes;
  EXPECT_EQ(wakes, 6);
}

TEST_F(FeedIntakeTest, FeedReplyListsSendingThenEveryKnownState) {
  // A session with no stored feed gets a full reply with empty values and time 0, not null or an
  // error.
  EXPECT_EQ(feed("m1", "s1").dump(), R"({"msgs":[],"status":"","tool":null,"at":0,"sent":[]})");
  core_->teamQueues.messages.lock()->push_back(RemoteMsg{"m1", "r-sending", "s1", 1, "iv", "blob"});
  core_->teamQueues.messages.lock()->push_back(RemoteMsg{"m1", "r-other-session", "s2", 1, "iv", "blob"});
  (*core_->sentStates.lock())["r-ok"] = SentState{true, std::nullopt};
  (*core_->sentStates.lock())["r-late"] = SentState{false, std::string(kNotReceived)};
  // "sending" comes from the message queue and is filtered by member and session, which leaves out
  // r-other-session. The finished states carry no session, so they are listed for whichever feed
  // is asked for. They come in rid order, r-late before r-ok, although r-ok was put in first.
  EXPECT_EQ(feed("m1", "s1").dump(),
            R"({"msgs":[],"status":"","tool":null,"at":0,"sent":[{"rid":"r-sending","state":"sending","err":null},)"
            R"({"rid":"r-late","state":"err","err":")" +
                std::string(kNotReceived) + R"("},{"rid":"r-ok","state":"ok","err":null}]})");
}

}  // namespace
}  // namespace tv::team
