/*
 * Checks how waiting asks and sessions become the lists a phone shows, and when and with what text
 * a reminder push goes out. The list, payload, level and escaping functions are called directly
 * with hand-built values. The reminder tests share a fixture whose hooks answer for the clock, the
 * idle time, the window, quiet hours and the push service from plain members, so a test changes a
 * member and calls remind_at() again. Every such call passes the same memory_, so the levels one
 * call records decide what the next call sends.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/config.h"
#include "remote/phone_publish.h"
#include "remote/phone_worker.h"

namespace tv::remote {
namespace {

// Times are in milliseconds throughout.
constexpr std::uint64_t kMinute = 60'000;

Adventurer session(std::string id, std::string name, SessionStatus status) {
  Adventurer s;
  s.id = std::move(id);
  s.name = std::move(name);
  s.agent = "claude";
  s.status = status;
  return s;
}

// The request id is set to the start time, so asks of two sessions with equal times also share a
// request id and only the rid tells them apart.
PendingAsk pending(std::string rid, std::uint64_t since, std::string summary = "ls -la") {
  PendingAsk ask;
  ask.reqId = since;
  ask.shareId = std::move(rid);
  ask.tool = "Bash";
  ask.summary = std::move(summary);
  ask.since = since;
  return ask;
}

// Without req_id the card models a question that has no request behind it, which phone_lists
// leaves out.
QuestionCard question(std::optional<std::uint64_t> req_id, std::uint64_t since) {
  QuestionCard card;
  card.text = "어느 쪽으로 할까요?";
  card.reqId = req_id;
  card.since = since;
  card.items = {QuestionItem{"어느 쪽?", "방향", {{"왼쪽", "왼쪽 길"}}, false}};
  return card;
}

std::vector<std::string> rids(const std::vector<PhoneAsk>& asks) {
  std::vector<std::string> out;
  for (const PhoneAsk& a : asks) out.push_back(a.rid);
  return out;
}

TEST(QuestionFingerprint, IsTheFirstTwelveBytesOfTheDigestOfItsText) {
  // sha256("q|s1|7|1000"), taken independently.
  EXPECT_EQ(question_fingerprint("s1", 7, 1000), "41b0fe809e6831f263e2823e");
  // The time is part of the digest, so the same request with a start one millisecond later gets
  // another id, and an answer to the earlier card cannot match it.
  EXPECT_NE(question_fingerprint("s1", 7, 1001), question_fingerprint("s1", 7, 1000));
}

TEST(PhoneLists, TheTwelveOldestItemsOfSessionsThatStayWithEqualTimesInSessionOrder) {
  Adventurer a = session("sa", "가", SessionStatus::awaiting);
  for (std::uint64_t i = 0; i < 7; ++i) a.pending.push_back(pending("a" + std::to_string(i), 100 + i));
  a.question = question(std::nullopt, 10);  // no request id: nothing to answer from outside
  Adventurer b = session("sb", "나", SessionStatus::awaiting);
  // Starting at 103 makes b0 to b3 tie with a3 to a6, so the expected order also shows that ties
  // go to the session listed first.
  for (std::uint64_t i = 0; i < 5; ++i) b.pending.push_back(pending("b" + std::to_string(i), 103 + i));
  b.question = question(9, 50);
  Adventurer gone = session("sc", "다", SessionStatus::leaving);
  // Time 1 would put this ask at the very top if leaving sessions were counted.
  gone.pending.push_back(pending("c0", 1));

  PhoneLists lists = phone_lists({a, b, gone});
  std::string q = question_fingerprint("sb", 9, 50);
  // Thirteen items qualify: the question at 50, a0 to a6 at 100 to 106 and b0 to b4 at 103 to 107.
  // The list holds twelve, so the youngest, b4, drops out.
  EXPECT_EQ(rids(lists.asks), (std::vector<std::string>{q, "a0", "a1", "a2", "a3", "b0", "a4", "b1", "a5", "b2",
                                                          "a6", "b3"}));
  ASSERT_EQ(lists.sessions.size(), 2u);
  EXPECT_EQ(lists.asks[0].kind, "question");
  EXPECT_EQ(lists.asks[0].tool, "질문");
  EXPECT_EQ(lists.asks[0].items.size(), 1u);
  EXPECT_EQ(lists.asks[0].session, "나");
}

TEST(PhoneLists, SummariesAndDetailsAreCutAndTheRuleLabelCarried) {
  Adventurer s = session("s1", "한", SessionStatus::awaiting);
  PendingAsk exact = pending("r1", 1, std::string(400, 'x'));
  // The limit counts characters, not bytes: 399 x's and two Korean letters are 401 characters but
  // 405 bytes in UTF-8. The cut keeps 399 x's and the first letter whole, then adds the ellipsis,
  // while the summary of exactly 400 stays as it is.
  PendingAsk longer = pending("r2", 2, std::string(399, 'x') + "가나");
  longer.alwaysLabel = "Bash(ls) · 이 프로젝트";
  // Eight details of 2001 characters go over both limits at once: six are kept, and each text may
  // have 2000 characters before the ellipsis. The code flag is set on the first alone, to see that
  // it is carried.
  for (int i = 0; i < 8; ++i) longer.detail.push_back(DetailItem{"명령", std::string(2001, 'y'), i == 0});
  s.pending = {exact, longer};

  PhoneLists lists = phone_lists({s});
  ASSERT_EQ(lists.asks.size(), 2u);
  EXPECT_EQ(lists.asks[0].summary, std::string(400, 'x'));
  EXPECT_FALSE(lists.asks[0].always);
  EXPECT_EQ(lists.asks[1].summary, std::string(399, 'x') + "가…");
  EXPECT_EQ(lists.asks[1].always, "Bash(ls) · 이 프로젝트");
  ASSERT_EQ(lists.asks[1].detail.size(), 6u);
  EXPECT_EQ(lists.asks[1].detail[0].text, std::string(2000, 'y') + "…");
  EXPECT_TRUE(lists.asks[1].detail[0].code);
  EXPECT_EQ(lists.asks[1].kind, "perm");
}

TEST(PhoneLists, SessionsByRankKeepingTheirOrderWithTerminalWaitsAndCostsAsThePhoneShowsThem) {
  Adventurer idle = session("1", "idle", SessionStatus::idle);
  idle.terminalWait = true;
  // A tie that binary floating point holds exactly: to one decimal it must go up to 1234.3, where
  // rounding half to even would give 1234.2.
  idle.costKrw = 1234.25;
  Adventurer seen = session("2", "seen", SessionStatus::returned);
  Adventurer awaiting = session("3", "awaiting", SessionStatus::awaiting);
  awaiting.terminalWait = true;
  awaiting.question = question(4, 1);
  Adventurer unseen = session("4", "unseen", SessionStatus::returned);
  unseen.unseen = true;
  Adventurer injured = session("5", "injured", SessionStatus::injured);
  injured.tool = "Edit";
  Adventurer questing = session("6", "questing", SessionStatus::questing);

  PhoneLists lists = phone_lists({idle, seen, awaiting, unseen, injured, questing});
  std::vector<std::string> order;
  for (const PhoneSession& s : lists.sessions) order.push_back(s.name);
  // A returned session has two places: unseen it stands ahead of the questing one, seen it falls
  // behind. The idle and the seen session keep the order they were given in.
  EXPECT_EQ(order, (std::vector<std::string>{"awaiting", "injured", "unseen", "questing", "idle", "seen"}));
  EXPECT_FALSE(lists.sessions[0].terminal);  // its question can be answered on the phone
  EXPECT_TRUE(lists.sessions[4].terminal);
  EXPECT_DOUBLE_EQ(lists.sessions[4].cost, 1234.3);
  EXPECT_EQ(lists.sessions[1].tool, "Edit");
  EXPECT_EQ(lists.sessions[1].status, "injured");
}

TEST(ReminderPayload, TitleByKindAgeAndStyleBodyCutWithoutEllipsis) {
  struct Case {
    const char* kind;
    std::uint64_t age;
    bool court;
    const char* title;
  };
  // Under five minutes the title depends on the kind and the court style. From 300'000 ms on it
  // states the waiting time for both kinds and both styles, in whole minutes rounded down, so 6
  // minutes and 59.999 seconds reads as 6.
  const Case cases[] = {
      {"perm", 0, false, "빌드 — 결재 부탁드려요"},
      {"perm", 299'999, true, "빌드 — 헴라를 청하옵니다"},
      {"question", 1, false, "빌드 — 질문이 있어요"},
      {"question", 2, true, "빌드 — 여쭙니다"},
      {"perm", 300'000, false, "빌드 — 5분째 기다려요"},
      {"question", 6 * kMinute + 59'999, true, "빌드 — 6분째 기다려요"},
  };
  for (const Case& c : cases) {
    PhoneAsk ask;
    ask.rid = "0123456789abcdef0123456789abcdef";
    ask.kind = c.kind;
    ask.session = "빌드";
    ask.tool = "Bash";
    // The summary is 141 characters long and is cut to 140, with no ellipsis. The tool name in
    // front of it is not counted.
    ask.summary = std::string(139, 'z') + "가나";
    ask.since = 1'000'000;
    auto payload = reminder_payload(ask, ask.since + c.age, c.court);
    // Both sides are dumped from ordered JSON, so the order of the keys is compared too.
    EXPECT_EQ(payload.dump(), nlohmann::ordered_json({{"title", c.title},
                                                      {"body", "Bash · " + std::string(139, 'z') + "가"},
                                                      {"tag", ask.rid},
                                                      {"url", "/m/"}})
                                  .dump())
        << c.kind << " " << c.age;
  }
  // Here the clock is behind the start of the ask. An unsigned difference would wrap to an
  // enormous age, but the title must be that of a fresh ask. The session name is cut to 80
  // characters, this time with an ellipsis.
  PhoneAsk future;
  future.kind = "perm";
  future.session = std::string(200, 'n');
  future.since = 5'000;
  EXPECT_EQ(reminder_payload(future, 1'000, false)["title"], std::string(80, 'n') + "… — 결재 부탁드려요");
}

TEST(ReminderLevel, FiveAndTenMinutesAreTheBoundaries) {
  EXPECT_EQ(reminder_level(0), 1u);
  EXPECT_EQ(reminder_level(299'999), 1u);
  EXPECT_EQ(reminder_level(300'000), 2u);
  EXPECT_EQ(reminder_level(599'999), 2u);
  EXPECT_EQ(reminder_level(600'000), 3u);
}

// A clock, an idle time, the window, quiet hours and a push service of the test's own.
class RemindersTest : public ::testing::Test {
 protected:
  struct Sent {
    std::string endpoint;
    std::string title;
    std::string topic;
  };

  // The hooks capture the fixture and read its members when they are called, so changes a test
  // makes after SetUp take effect at the next reminder.
  void SetUp() override {
    hooks_.now = [this] { return now_; };
    hooks_.idle_ms = [this]() -> Result<std::uint64_t> {
      if (!idle_) return Error{"no display"};
      return *idle_;
    };
    hooks_.window_focused = [this] { return focused_; };
    hooks_.quiet_hours = [this] { return quiet_; };
    hooks_.push = [this](const PushSub& sub, const std::string&, const PushJson& payload, const std::string& topic,
                         std::uint64_t) {
      sent_.push_back({sub.endpoint, payload["title"].get<std::string>(), topic});
      PushOutcome outcome;
      outcome.kind = PushOutcome::Kind::delivered;
      // Delivered is the answer unless the test has set an outcome for this endpoint.
      if (auto found = outcomes_.find(sub.endpoint); found != outcomes_.end()) outcome = found->second;
      return outcome;
    };
    phone_.push = "away";
    phone_.vapid = "key";
    subs_ = {PushSub{"https://fcm.googleapis.com/fcm/send/a", "p", "k"},
             PushSub{"https://fcm.googleapis.com/fcm/send/b", "p", "k"}};
    ask_.rid = "0123456789abcdef0123456789abcdef";
    ask_.kind = "perm";
    ask_.session = "빌드";
    ask_.tool = "Bash";
    ask_.since = 1'000'000;
  }

  // Places the clock at the given age of the one ask. The result is empty unless a push failed,
  // and then it is the text to show.
  std::optional<std::string> remind_at(std::uint64_t age) {
    now_ = ask_.since + age;
    return send_reminders(memory_, hooks_, phone_, config_, {ask_}, subs_, now_);
  }

  std::vector<std::string> titles() const {
    std::vector<std::string> out;
    for (const Sent& s : sent_) out.push_back(s.title);
    return out;
  }

  PhoneWorkerHooks hooks_;
  PhoneMemory memory_;
  PhoneCfg phone_;
  Config config_;
  std::vector<PushSub> subs_;
  PhoneAsk ask_;
  std::uint64_t now_ = 0;
  // Just over the one-minute limit, so the user counts as away unless a test says otherwise. Empty
  // makes the hook return an error.
  std::optional<std::uint64_t> idle_ = 61'000;
  bool focused_ = false;
  bool quiet_ = false;
  std::vector<Sent> sent_;
  std::map<std::string, PushOutcome> outcomes_;
};

// Ages of 1 s, 6 min and 10 min reach levels 1, 2 and 3 and push to both subscriptions, six pushes
// in all. The calls at 2 s and 12 min find their level already recorded and send nothing.
TEST_F(RemindersTest, AnAwayUserGetsOnePushPerLevelToEverySubscription) {
  EXPECT_FALSE(remind_at(1'000));
  EXPECT_FALSE(remind_at(2'000));
  EXPECT_FALSE(remind_at(6 * kMinute));
  EXPECT_FALSE(remind_at(10 * kMinute));
  EXPECT_FALSE(remind_at(12 * kMinute));
  EXPECT_EQ(titles(), (std::vector<std::string>{"빌드 — 결재 부탁드려요", "빌드 — 결재 부탁드려요",
                                                "빌드 — 6분째 기다려요", "빌드 — 6분째 기다려요",
                                                "빌드 — 10분째 기다려요", "빌드 — 10분째 기다려요"}));
  EXPECT_EQ(sent_[0].endpoint, subs_[0].endpoint);
  EXPECT_EQ(sent_[1].endpoint, subs_[1].endpoint);
  EXPECT_EQ(sent_[0].topic, ask_.rid);
}

TEST_F(RemindersTest, AtThePcTheLevelIsRecordedSoOnlyTheNextLevelIsPushedOnceAway) {
  idle_ = 1'000;
  remind_at(1'000);
  EXPECT_TRUE(sent_.empty());
  EXPECT_EQ(memory_.notified[ask_.rid], 1u);
  // Now the user is away, but at two minutes the ask is still at level 1, which was recorded at
  // the PC, so the push waits for level 2.
  idle_ = 60'000;
  remind_at(2 * kMinute);
  EXPECT_TRUE(sent_.empty());
  remind_at(6 * kMinute);
  EXPECT_EQ(titles(), (std::vector<std::string>{"빌드 — 6분째 기다려요", "빌드 — 6분째 기다려요"}));
}

TEST_F(RemindersTest, WhoCountsAsAway) {
  struct Case {
    const char* push;
    std::optional<std::uint64_t> idle;
    bool focused;
    bool pushed;
  };
  const Case cases[] = {
      {"away", 60'000, false, true},
      {"away", 59'999, false, false},
      {"away", 600'000, true, false},     // the main window in front
      {"away", std::nullopt, false, false},  // no idle time: not away
      {"always", 0, true, true},
      {"always", std::nullopt, true, true},
      {"off", 600'000, false, false},
  };
  for (const Case& c : cases) {
    // Without a fresh memory the level recorded by the case before would hold back the push of
    // this one.
    memory_ = {};
    sent_.clear();
    phone_.push = c.push;
    idle_ = c.idle;
    focused_ = c.focused;
    remind_at(1'000);
    EXPECT_EQ(!sent_.empty(), c.pushed) << c.push << " " << c.idle.value_or(0) << " " << c.focused;
  }
}

// Unlike sitting at the PC, these two conditions leave the level unrecorded, so the same level can
// still be pushed once they end.
TEST_F(RemindersTest, QuietHoursAndAnEmptyPushListSendNothingAndAdvanceNoLevel) {
  quiet_ = true;
  remind_at(1'000);
  EXPECT_TRUE(memory_.notified.empty());
  quiet_ = false;
  subs_.clear();
  remind_at(2'000);
  EXPECT_TRUE(memory_.notified.empty());
  EXPECT_TRUE(sent_.empty());
}

// With no lower level on record, an ask already at level 3 is written down as such without a push.
// One that was reminded earlier does get its level 3 push, as the test with ten minutes shows.
TEST_F(RemindersTest, AnItemFirstSeenAfterElevenMinutesRaisesNoPush) {
  remind_at(12 * kMinute);
  EXPECT_TRUE(sent_.empty());
  EXPECT_EQ(memory_.notified[ask_.rid], 3u);
}

// Levels of asks no longer in the list must go even in quiet hours or when the list is empty, or
// the map would keep entries for asks that have ended.
TEST_F(RemindersTest, AnsweredItemsLoseTheirLevelsEvenWhenNothingIsSent) {
  memory_.notified = {{"answered", 2}, {ask_.rid, 1}};
  quiet_ = true;
  remind_at(1'000);
  EXPECT_EQ(memory_.notified, (std::map<std::string, unsigned>{{ask_.rid, 1}}));
  EXPECT_FALSE(send_reminders(memory_, hooks_, phone_, config_, {}, subs_, now_));
  EXPECT_TRUE(memory_.notified.empty());
}

// A gone subscription is no error for the user: its endpoint goes into deadEndpoints and the
// message comes from the other one, which really failed.
TEST_F(RemindersTest, AGoneSubscriptionIsRememberedAndTheFirstFailureIsTheError) {
  PushOutcome gone;
  gone.kind = PushOutcome::Kind::gone;
  PushOutcome failed;
  failed.error = "푸시 서비스가 받지 않았어요(500)";
  outcomes_ = {{subs_[0].endpoint, gone}, {subs_[1].endpoint, failed}};
  EXPECT_EQ(remind_at(1'000), "폰 알림을 보내지 못했어요 — 푸시 서비스가 받지 않았어요(500)");
  EXPECT_EQ(memory_.deadEndpoints, (std::set<std::string>{subs_[0].endpoint}));
  EXPECT_EQ(sent_.size(), 2u);  // one failure does not stop the other subscription
}

// Direction marks could make a name display in another order than it is stored. They and the
// control characters vanish without leaving a space, so "evil" runs straight into the escaped
// quote.
TEST(NoticeText, EscapesMarkupAndDropsControlsAndBidiMarks) {
  EXPECT_EQ(notice_text("<b>폰</b> & \u202Eevil\u2066\a\n'x\"\u200F"), "&lt;b&gt;폰&lt;/b&gt; &amp; evil&apos;x&quot;");
  EXPECT_EQ(notice_text("내 폰"), "내 폰");
}

}  // namespace
}  // namespace tv::remote
