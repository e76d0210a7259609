/*
 * Runs the phone worker round by round against a local relay, with a fake phone in the same room,
 * and checks what reaches the waiting calls, the relay, the files and the user. A test sets up the
 * phone's message, publishes it under a rising number and calls round(), which reads the room,
 * carries out decisions and then stores the PC's own message with the acks. A phone seen for the
 * first time is only announced in that round, so its decisions need a second one. Time moves only
 * when a test adds to now_, and pauses, notices and pushes are recorded instead of performed.
 */
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "appctx/app.h"
#include "core/events.h"
#include "core/ids.h"
#include "gate/answers.h"
#include "gate/gate_fixture.h"
#include "platform/platform.h"
#include "remote/crypto.h"
#include "remote/pairing.h"
#include "remote/phone_state.h"
#include "remote/phone_worker.h"
#include "support/eventually.h"
#include "support/fake_phone.h"
#include "support/local_relay.h"

namespace tv::remote {
namespace {

using Json = nlohmann::ordered_json;
using test::eventually;

constexpr const char* kPhoneMember = "a1b2c3d4e5f6a7b8c9d0e1f2";
constexpr const char* kRid = "00112233445566778899aabbccddeeff";
// The ack text for a decision whose request is no longer waiting.
constexpr const char* kGoneText = "그 요청은 이미 끝났어요(PC·터미널에서 먼저 답했거나 세션이 닫힘)";
constexpr std::uint64_t kMinute = 60'000;

// Gives the private half of a new P-256 key pair in base64url, or an empty string if the crypto
// library does not load or the key cannot be made.
std::string fresh_vapid() {
  auto lib = crypto();
  if (!lib) return {};
  auto pair = (*lib)->p256_generate();
  return pair ? base64_url_nopad(pair->priv) : std::string();
}

// A paired PC against the local relay, its worker driven round by round with a clock, an idle
// time, notices and pushes of the test's own, and the fake phone in the same room.
class PhoneWorkerTest : public test::GateTest {
 protected:
  struct Notice {
    std::string title;
    std::string body;
  };

  // The order matters: the app is built on the core and the runtime, and the pairing must be in
  // the settings before the worker is built and started.
  void SetUp() override {
    GateTest::SetUp();
    runtime_ = std::make_unique<app::Runtime>(1, 2);
    app_ = std::make_unique<app::App>(app::App{*core_, fake_.handle(), *runtime_, nullptr});
    pair_with(*new_pairing_code());
    // Starts at the real time and then stands still until a test moves it.
    now_ = platform::now_ms();
    hooks_.now = [this] { return now_; };
    // The user seems to sit at the PC all the time. Pushes go out all the same, because
    // pair_with() sets the push mode to "always", which ignores the idle time.
    hooks_.idle_ms = []() -> Result<std::uint64_t> { return std::uint64_t{0}; };
    hooks_.window_focused = [] { return false; };
    hooks_.quiet_hours = [] { return false; };
    hooks_.pause = [this](std::chrono::milliseconds pause) { pauses_.push_back(pause); };
    hooks_.notify = [this](std::string title, std::string body) { notices_.push_back({title, body}); };
    hooks_.push = [this](const PushSub& sub, const std::string&, const PushJson& payload, const std::string&,
                         std::uint64_t) {
      pushed_.push_back(sub.endpoint + " " + payload["title"].get<std::string>());
      return push_answer_;
    };
    push_answer_.kind = PushOutcome::Kind::delivered;
    worker_ = std::make_unique<PhoneWorker>(*app_, hooks_);
    worker_->start();
  }

  // The runtime stops first, so that none of its tasks runs into objects being destroyed. The rest
  // goes in reverse order of construction, as the worker refers to the app and the app to the
  // runtime.
  void TearDown() override {
    runtime_->stop();
    worker_.reset();
    app_.reset();
    runtime_.reset();
    GateTest::TearDown();
  }

  // Puts a new pairing into the settings and joins a fake phone with the same code, which brings
  // both into one room. Called a second time it moves PC and phone to another room, and the
  // earlier fake phone is dropped.
  void pair_with(const std::string& code) {
    PhoneCfg phone;
    phone.code = code;
    phone.relay = relay_.base();
    phone.vapid = fresh_vapid();
    phone.approve = true;
    phone.push = "always";
    phone.member = random_code();
    phone.created = 1;
    core_->config.lock()->phone = phone;
    auto joined = test::FakePhone::join(relay_.base(), code, kPhoneMember);
    ASSERT_TRUE(joined.ok()) << joined.error();
    phone_ = std::make_unique<test::FakePhone>(std::move(*joined));
  }

  std::string pc_member() { return core_->config.lock()->phone->member; }

  // Reads the PC's entry as the phone would. It is null JSON if the PC has stored nothing yet, and
  // a read error also fails the test.
  Json pc_message() {
    auto message = phone_->pc_message(pc_member());
    EXPECT_TRUE(message.ok()) << (message.ok() ? "" : message.error());
    return message.ok() && *message ? **message : Json();
  }

  // A waiting Bash request under the remote id.
  OneShotReceiver<WaiterReply> waiting_request(std::uint64_t id, const std::string& rid, bool always = false) {
    // With always set the request carries an empty list as its extra argument. That is enough for
    // it to accept an "always" decision, which a request without the list refuses.
    add_request("s1", id, Json{{"command", "ls -la"}},
                always ? std::optional<Json>(Json::array()) : std::nullopt);
    {
      // The block releases the session list before the waiter is added. Inside it the request gets
      // the rid chosen by the test, so the phone can name it without reading it first.
      auto list = core_->sessions.lock();
      for (Adventurer& s : list->items) {
        for (PendingAsk& ask : s.pending) {
          if (ask.reqId == id) ask.shareId = rid;
        }
      }
    }
    return add_waiter(id);
  }

  // Payloads are JSON text, so a plain string comes back with its quotes.
  std::vector<std::string> events(std::string_view name) {
    std::lock_guard lock(fake_.mutex);
    std::vector<std::string> out;
    for (const auto& e : fake_.emitted) {
      if (e.event == name) out.push_back(e.payload);
    }
    return out;
  }

  // The acks in the PC's latest stored message, empty if it has none.
  std::vector<Json> acks() {
    Json message = pc_message();
    std::vector<Json> out;
    if (message.contains("acks")) {
      for (const Json& ack : message["acks"]) out.push_back(ack);
    }
    return out;
  }

  // The copy is made while the temporary lock is still held.
  std::optional<PhoneStatus> last_status() { return *phone_state(*app_).lastStatus.lock(); }

  // A file that cannot be read gives "(none)", which the tests take for a deleted file. An empty
  // file would give an empty string instead.
  std::string file(const char* name) {
    auto text = platform::read_file(dir_ / name);
    return text ? *text : std::string("(none)");
  }

  test::LocalRelay relay_;
  std::unique_ptr<app::Runtime> runtime_;
  std::unique_ptr<app::App> app_;
  std::unique_ptr<test::FakePhone> phone_;
  PhoneWorkerHooks hooks_;
  std::unique_ptr<PhoneWorker> worker_;
  std::uint64_t now_ = 0;
  std::vector<std::chrono::milliseconds> pauses_;
  std::vector<Notice> notices_;
  std::vector<std::string> pushed_;
  // One answer for every subscription. A test changes it before the round that pushes.
  PushOutcome push_answer_;
};

TEST_F(PhoneWorkerTest, AnAllowFromThePhoneReachesTheWaitingCallOnceAndIsAcknowledged) {
  auto call = waiting_request(1, kRid);
  worker_->round();
  Json message = pc_message();
  ASSERT_EQ(message["asks"].size(), 1u);
  EXPECT_EQ(message["asks"][0]["rid"], kRid);
  EXPECT_EQ(message["asks"][0]["summary"], "ls -la");
  EXPECT_EQ(message["kind"], "pc");
  EXPECT_EQ(message["name"], "pc1");
  // The PC publishes its public key, not the private one from the settings: an uncompressed P-256
  // point has 65 bytes, which make 87 base64url characters, while a 32-byte private key would make
  // 43.
  EXPECT_EQ(message["vapid"].get<std::string>().size(), 87u);

  // A phone without a name is announced as "폰", while the decided event further down carries the
  // empty name as it is.
  phone_->name = "";
  phone_->decide(kRid, "allow", "n-000001");
  ASSERT_TRUE(phone_->publish(1).ok());
  // The round that first sees the phone announces it and carries out nothing of it.
  worker_->round();
  EXPECT_TRUE(test::still_waiting(call));
  EXPECT_EQ(events(kPhoneNewEvent), (std::vector<std::string>{R"("폰")"}));
  ASSERT_EQ(notices_.size(), 1u);
  EXPECT_EQ(notices_[0].title, "톨바네 — 새 폰이 연결됐어요");
  EXPECT_EQ(file("phone-known.json"), std::string("[\"") + kPhoneMember + "\"]");

  // The phone's entry still holds the decision in all four rounds, so this shows that a repeated
  // decision is neither carried out nor announced again.
  for (int i = 0; i < 4; ++i) {
    now_ += 1'000;
    worker_->round();
  }
  // A wait of zero takes a reply only if it is already there.
  auto got = call.wait_for(std::chrono::milliseconds(0));
  ASSERT_EQ(got.end, OneShotEnd::sent);
  EXPECT_EQ(read_waiter_reply(*got.value)->kind, DecisionKind::allow);
  std::vector<Entry> journal = journal_entries();
  ASSERT_FALSE(journal.empty());
  EXPECT_EQ(journal.back().via, "phone");
  EXPECT_EQ(journal.back().result, "allow");
  EXPECT_EQ(events(kPhoneDecidedEvent), (std::vector<std::string>{R"({"from":"","decision":"allow"})"}));
  EXPECT_EQ(notices_.size(), 1u);
  std::vector<Json> sent = acks();
  ASSERT_EQ(sent.size(), 1u);
  // The ack keeps the time of the round that carried out the decision. That was the first of the
  // four, three seconds before the present now_.
  EXPECT_EQ(sent[0].dump(), Json({{"n", "n-000001"}, {"ok", true}, {"err", nullptr}, {"at", now_ - 3'000}}).dump());
  EXPECT_TRUE(pc_message()["asks"].empty());
}

TEST_F(PhoneWorkerTest, DecisionsThatCannotBeCarriedOutAreAcknowledgedWithTheirReason) {
  // This request has no rule to remember, so "always" is refused, and being a permission it takes
  // no "answer" either. Neither refusal may release the waiting call.
  auto plain = waiting_request(1, "11111111111111111111111111111111");
  auto with_rule = waiting_request(2, "22222222222222222222222222222222", true);
  phone_->decide("11111111111111111111111111111111", "always", "n-always-1");
  phone_->decide("11111111111111111111111111111111", "answer", "n-answer-1", Json{{"q", "a"}});
  phone_->decide("33333333333333333333333333333333", "deny", "n-nothing");
  phone_->decide("22222222222222222222222222222222", "always", "n-always-2");
  ASSERT_TRUE(phone_->publish(1).ok());
  worker_->round();
  worker_->round();
  // Looked up by the decision's n, so the test does not depend on the order of the acks.
  std::map<std::string, Json> by_n;
  for (const Json& ack : acks()) by_n[ack["n"]] = ack;
  EXPECT_EQ(by_n["n-always-1"]["err"], "이 요청엔 그 답을 할 수 없어요");
  EXPECT_EQ(by_n["n-answer-1"]["err"], "이 요청엔 그 답을 할 수 없어요");
  EXPECT_EQ(by_n["n-nothing"]["err"], kGoneText);
  EXPECT_EQ(by_n["n-always-2"]["ok"], true);
  EXPECT_TRUE(test::still_waiting(plain));
  EXPECT_EQ(with_rule.wait_for(std::chrono::milliseconds(0)).end, OneShotEnd::sent);

  // Switching approval off does not silence the phone: its decision is acknowledged with the
  // reason, and the call keeps waiting.
  core_->config.lock()->phone->approve = false;
  phone_->decide("11111111111111111111111111111111", "allow", "n-refused");
  ASSERT_TRUE(phone_->publish(2).ok());
  worker_->round();
  for (const Json& ack : acks()) by_n[ack["n"]] = ack;
  EXPECT_EQ(by_n["n-refused"]["err"], "PC 에서 '폰에서 결재'를 꺼 두었어요 — PC 설정에서 켜 주세요");
  EXPECT_TRUE(test::still_waiting(plain));
}

TEST_F(PhoneWorkerTest, FortyDecisionsInOneMessageAreAllCarriedOutOnceAndAllAcknowledged) {
  std::vector<OneShotReceiver<WaiterReply>> calls;
  for (std::uint64_t i = 1; i <= 40; ++i) {
    std::string digits = std::to_string(i);
    // Zeros pad the number to the 32 digits of a rid and to six digits in n, so request 7 gets 31
    // zeros and a 7, and the decision n-000007.
    std::string rid = std::string(32 - digits.size(), '0') + digits;
    calls.push_back(waiting_request(i, rid));
    phone_->decide(rid, "allow", "n-" + std::string(6 - digits.size(), '0') + digits);
  }
  ASSERT_TRUE(phone_->publish(1).ok());
  worker_->round();  // the phone is announced
  // The phone keeps sending each decision until it reads its ack.
  std::set<std::string> acked;
  // Six rounds are the limit for getting every ack across. They are gathered over the rounds, so
  // one message need not hold all forty.
  for (int round = 0; round < 6 && !phone_->decisions.empty(); ++round) {
    now_ += 1'000;
    worker_->round();
    for (const Json& ack : acks()) {
      EXPECT_EQ(ack["ok"], true);
      acked.insert(ack["n"].get<std::string>());
    }
    Json left = Json::array();
    for (const Json& d : phone_->decisions) {
      if (!acked.contains(d["n"].get<std::string>())) left.push_back(d);
    }
    phone_->decisions = left;
    // Decisions not yet acknowledged go out again under a higher number. The count of forty events
    // below shows that none of them took effect twice.
    ASSERT_TRUE(phone_->publish(2 + round).ok());
  }
  EXPECT_EQ(acked.size(), 40u);
  EXPECT_TRUE(phone_->decisions.empty());
  for (auto& call : calls) EXPECT_EQ(call.wait_for(std::chrono::milliseconds(0)).end, OneShotEnd::sent);
  EXPECT_EQ(events(kPhoneDecidedEvent).size(), 40u);
}

TEST_F(PhoneWorkerTest, QuestionsAreAnsweredOnlyWithAnswers) {
  add_question("s2", 5, Json{{"questions", Json::array()}, {"answers", Json::object()}});
  auto call = add_waiter(5);
  // The id depends on the start time that add_question gave the card, so it is read back and not
  // chosen here.
  std::uint64_t since = session("s2").question->since;
  std::string rid = question_fingerprint("s2", 5, since);
  // Three decisions for one question: "allow" is refused even with answers attached, and "answer"
  // is refused with an empty object. Neither uses the question up, so the third still reaches the
  // call.
  phone_->decide(rid, "allow", "n-q-allow", Json{{"어느 쪽?", "왼쪽"}});
  phone_->decide(rid, "answer", "n-q-empty", Json::object());
  phone_->decide(rid, "answer", "n-q-answer", Json{{"어느 쪽?", "왼쪽"}});
  ASSERT_TRUE(phone_->publish(1).ok());
  worker_->round();
  EXPECT_EQ(pc_message()["asks"][0]["rid"], rid);
  worker_->round();
  std::map<std::string, Json> by_n;
  for (const Json& ack : acks()) by_n[ack["n"]] = ack;
  EXPECT_EQ(by_n["n-q-allow"]["err"], "질문엔 고른 답으로만 답할 수 있어요");
  EXPECT_EQ(by_n["n-q-empty"]["err"], "답을 골라 주세요");
  EXPECT_EQ(by_n["n-q-answer"]["ok"], true);
  auto got = call.wait_for(std::chrono::milliseconds(0));
  ASSERT_EQ(got.end, OneShotEnd::sent);
  EXPECT_EQ(read_waiter_reply(*got.value)->kind, DecisionKind::answer);
}

TEST_F(PhoneWorkerTest, AStalePhoneIsListedAndKeepsItsSubscriptionButItsDecisionsWait) {
  auto call = waiting_request(1, kRid);
  phone_->push = Json{{"endpoint", "https://fcm.googleapis.com/fcm/send/x"}, {"p256dh", "p"}, {"auth", "a"}};
  phone_->decide(kRid, "allow", "n-stale-1");
  ASSERT_TRUE(phone_->publish(1).ok());
  worker_->round();  // measures the relay's clock on this PC's own entry
  auto entry = relay_.entry(phone_->room(), kPhoneMember);
  ASSERT_TRUE(entry);
  // Makes the entry 605'001 ms older: just past ten minutes, plus five seconds so that a small
  // difference between the clocks cannot make it count as fresh.
  entry->at = entry->at - 600'001 - 5'000;
  relay_.put_entry(phone_->room(), *entry);
  worker_->round();
  worker_->round();
  // Two rounds pass and the decision is neither carried out nor refused. No ack is sent, so the
  // phone is not told that it was dealt with.
  EXPECT_TRUE(test::still_waiting(call));
  EXPECT_TRUE(acks().empty());
  auto status = last_status();
  ASSERT_TRUE(status);
  ASSERT_EQ(status->phones.size(), 1u);
  EXPECT_EQ(status->phones[0].name, "내 폰");
  EXPECT_TRUE(status->phones[0].push);
  EXPECT_EQ(status->subs, 1u);
  EXPECT_EQ(file("phone-subs.json"),
            std::string("{\"") + kPhoneMember +
                R"(":{"endpoint":"https://fcm.googleapis.com/fcm/send/x","p256dh":"p","auth":"a"}})");
  EXPECT_EQ(phone_state(*app_).pushList.lock()->size(), 1u);
}

// Follows the number of stores: the first round stores, an unchanged message five seconds later
// does not, after another minute it is stored again, and a new request causes a store at once.
TEST_F(PhoneWorkerTest, TheMessageIsStoredWhenItChangesOrAMinuteHasPassed) {
  worker_->round();
  EXPECT_EQ(relay_.count("PUT"), 1);
  now_ += 5'000;
  worker_->round();
  EXPECT_EQ(relay_.count("PUT"), 1);
  now_ += kMinute;
  worker_->round();
  EXPECT_EQ(relay_.count("PUT"), 2);
  auto call = waiting_request(1, kRid);
  now_ += 1'000;
  worker_->round();
  EXPECT_EQ(relay_.count("PUT"), 3);
  EXPECT_EQ(worker_->memory().wait, 3u);  // something waits for the phone
  // A refused store is remembered as nothing: the next round stores again.
  relay_.inject("PUT", test::RelayAnswer{500, R"({"error":"down"})"});
  {
    auto list = core_->sessions.lock();
    // Changes the message so that the round has to store it and meets the injected refusal.
    list->items[0].name = "바뀐 이름";
  }
  worker_->round();
  EXPECT_EQ(last_status()->error, "서버 응답 500 — down");
  worker_->round();
  // The refused store was the fourth. The fifth happens although neither the message nor the clock
  // changed since, because a refused message does not count as stored.
  EXPECT_EQ(relay_.count("PUT"), 5);
  EXPECT_EQ(last_status()->error, std::nullopt);
  EXPECT_EQ(pc_message()["asks"][0]["session"], "바뀐 이름");
}

// After the first wake-up the worker pauses 150 ms and takes whatever else has arrived, so ten
// signals leave the channel empty after one wait.
TEST_F(PhoneWorkerTest, WakeUpsThatComeTogetherMakeOneRound) {
  WakeChannel channel = make_wake_channel();
  for (int i = 0; i < 10; ++i) channel.sender.send();
  EXPECT_TRUE(worker_->wait(channel.receiver));
  EXPECT_EQ(pauses_, (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(150)}));
  EXPECT_EQ(channel.receiver.wait_for(std::chrono::milliseconds(0)), WakeWait::timeout);
  // Moving the last sender into a block that ends closes the channel. wait() then returns false,
  // the sign that no more rounds are wanted.
  WakeSender dropped = std::move(channel.sender);
  { WakeSender gone = std::move(dropped); }
  EXPECT_FALSE(worker_->wait(channel.receiver));
}

TEST_F(PhoneWorkerTest, AGoneEndpointLeavesTheFileAndIsNotTakenAgain) {
  auto call = waiting_request(1, kRid);
  phone_->push = Json{{"endpoint", "https://fcm.googleapis.com/fcm/send/gone"}, {"p256dh", "p"}, {"auth", "a"}};
  ASSERT_TRUE(phone_->publish(1).ok());
  push_answer_.kind = PushOutcome::Kind::gone;
  worker_->round();  // stores the subscription and pushes to it: gone
  EXPECT_EQ(pushed_.size(), 1u);
  // The file still holds the subscription here, since the push that finds it gone comes after the
  // store. A later round removes it.
  EXPECT_NE(file("phone-subs.json"), "(none)");
  worker_->round();
  worker_->round();
  // The phone's entry in the room still offers the endpoint, so this also shows that a dead one is
  // refused when it is read again. With no subscription left the file is deleted, not written
  // empty.
  EXPECT_EQ(file("phone-subs.json"), "(none)");
  EXPECT_TRUE(phone_state(*app_).pushList.lock()->empty());
  EXPECT_EQ(pushed_.size(), 1u);
}

TEST_F(PhoneWorkerTest, PhonesThatLeaveTheRoomOrBelongToAnotherRoomAreForgotten) {
  phone_->push = Json{{"endpoint", "https://fcm.googleapis.com/fcm/send/x"}, {"p256dh", "p"}, {"auth", "a"}};
  ASSERT_TRUE(phone_->publish(1).ok());
  worker_->round();
  EXPECT_EQ(worker_->memory().subs.size(), 1u);
  // With its entry gone from the room the phone must lose its subscription too, or pushes would
  // still go to a phone that has left.
  ASSERT_TRUE(relay_.remove_entry(phone_->room(), kPhoneMember));
  worker_->round();
  EXPECT_TRUE(worker_->memory().subs.empty());
  EXPECT_EQ(file("phone-subs.json"), "(none)");

  ASSERT_TRUE(phone_->publish(2).ok());
  worker_->round();
  EXPECT_EQ(worker_->memory().known.size(), 1u);
  EXPECT_EQ(worker_->memory().subs.size(), 1u);
  // The worker is not told about the new pairing. It has to notice the other room in the settings
  // and drop what it remembers of the old one, in memory and on disk.
  pair_with(*new_pairing_code());  // paired anew while the app ran: another room
  worker_->round();
  EXPECT_TRUE(worker_->memory().known.empty());
  EXPECT_TRUE(worker_->memory().subs.empty());
  EXPECT_EQ(file("phone-known.json"), "(none)");
  EXPECT_EQ(file("phone-subs.json"), "(none)");
  EXPECT_EQ(phone_state(*app_).phones.lock()->room, phone_->room());
}

TEST_F(PhoneWorkerTest, FoundUnpairedTheFilesGoAndTheStatusSaysUnpaired) {
  phone_->push = Json{{"endpoint", "https://fcm.googleapis.com/fcm/send/x"}, {"p256dh", "p"}, {"auth", "a"}};
  ASSERT_TRUE(phone_->publish(1).ok());
  worker_->round();
  ASSERT_NE(file("phone-known.json"), "(none)");
  // The settings are cleared directly, without phone_unpair, so the worker has to find out for
  // itself and clean up.
  core_->config.lock()->phone.reset();
  worker_->round();
  EXPECT_EQ(file("phone-known.json"), "(none)");
  EXPECT_EQ(file("phone-subs.json"), "(none)");
  EXPECT_TRUE(phone_state(*app_).pushList.lock()->empty());
  // Unpaired, the status shows the push mode "away", not the "always" that this pairing had.
  EXPECT_EQ(phone_status_json(*last_status()),
            R"({"paired":false,"approve":true,"push":"away","phones":[],"subs":0,"error":null})");
  EXPECT_EQ(worker_->memory().wait, 30u);
}

TEST_F(PhoneWorkerTest, AnEmptyRoomIsNoErrorAndAnotherRefusalIsShown) {
  // Each injected answer serves one request. If the 404 counted as an error it would compete with
  // the refused store, but the status shows the 500 alone.
  relay_.inject("GET", test::RelayAnswer{404, R"({"error":"no room"})"});
  relay_.inject("PUT", test::RelayAnswer{500, R"({"error":"x"})"});
  worker_->round();
  EXPECT_EQ(last_status()->error, "서버 응답 500 — x");
  // The text of this refusal contains 404 but its status is 403, so the judgement must rest on the
  // status code.
  relay_.inject("GET", test::RelayAnswer{403, R"({"error":"404 bad token"})"});
  worker_->round();
  EXPECT_EQ(last_status()->error, "서버 응답 403 — 404 bad token");
}

TEST_F(PhoneWorkerTest, AnUnpairingWaitsForTheRunningRoundSoNoEntryIsLeftInTheOldRoom) {
  // Read beforehand, because unpairing removes the member from the settings.
  std::string room = phone_->room();
  std::string member = pc_member();
  // The round has read the settings and hangs on the room read while the phone is unpaired.
  test::RelayAnswer hang;
  hang.hang = true;
  relay_.inject("GET", hang);
  auto running = std::async(std::launch::async, [this] { worker_->round(); });
  // Unpairing before the round has reached its room read would not test the overlap.
  ASSERT_TRUE(eventually([&] { return relay_.count("GET") == 1; }));
  auto unpaired = phone_unpair(*app_);
  ASSERT_TRUE(unpaired.ok()) << unpaired.error();
  // phone_unpair has already returned while the round still hangs. The answer must be released
  // before running.get(), or the test would wait for itself.
  relay_.release();
  running.get();
  ASSERT_TRUE(eventually([&] { return relay_.count("DELETE") == 1; }));
  EXPECT_FALSE(relay_.entry(room, member));
  std::vector<std::string> methods;
  for (const test::RelayRequest& r : relay_.requests()) methods.push_back(r.method);
  // The delete has to come last. If it ran before the round's store, that store would put the PC's
  // entry back into a room nobody looks after any more.
  EXPECT_EQ(methods, (std::vector<std::string>{"GET", "PUT", "DELETE"}));
}

TEST_F(PhoneWorkerTest, AHundredCopiesOfThePhonesEntryRaiseFewNoticesAndKeepFewPhones) {
  phone_->push = Json{{"endpoint", "https://fcm.googleapis.com/fcm/send/x"}, {"p256dh", "p"}, {"auth", "a"}};
  ASSERT_TRUE(phone_->publish(1).ok());
  worker_->round();
  ASSERT_EQ(notices_.size(), 1u);
  // The phone's encrypted entry is taken as the relay holds it, so it can be stored again under
  // other member names without the key.
  auto room = relay_get_room(relay_.base(), phone_->room(), phone_->token(), -1);
  ASSERT_TRUE(room.ok()) << room.error();
  std::optional<RelayMember> original;
  for (const RelayMember& entry : room->list.members) {
    if (entry.member == kPhoneMember) original = entry;
  }
  ASSERT_TRUE(original);
  for (int i = 0; i < 100; ++i) {
    std::string digits = std::to_string(i);
    // The six letters and 18 digits give 24 characters, the length of the real phone's member.
    std::string member = "c0ffee" + std::string(18 - digits.size(), '0') + digits;
    ASSERT_TRUE(relay_put_member(relay_.base(), phone_->room(), phone_->token(), member, original->iv, original->blob).ok());
  }
  now_ += 1'000;
  worker_->round();
  now_ += 1'000;
  worker_->round();
  // The limit counts the phone's own notice from the first round, so the hundred copies raise only
  // what is left of it.
  EXPECT_EQ(notices_.size(), kNewPhoneNotices);
  EXPECT_EQ(events(kPhoneNewEvent).size(), kNewPhoneNotices);
  auto known = Json::parse(file("phone-known.json"));
  EXPECT_EQ(known.size(), kKnownCap);
  // The real phone was known first and must keep its place when the copies fill the list.
  EXPECT_TRUE(std::find(known.begin(), known.end(), kPhoneMember) != known.end());
  EXPECT_EQ(Json::parse(file("phone-subs.json")).size(), kKnownCap);
  // An hour later the notices may come again, but the copies beyond the cap stay unknown.
  now_ += kNewPhoneWindowMs;
  worker_->round();
  EXPECT_EQ(notices_.size(), kNewPhoneNotices);
  EXPECT_EQ(Json::parse(file("phone-known.json")).size(), kKnownCap);
}

TEST_F(PhoneWorkerTest, AMessageOfThirtyTwoThousandDecisionsIsReadOnceARound) {
  int reads = 0;
  std::size_t decisions_read = 0;
  // Counts how often an entry is decrypted and how many decisions come out of it, and otherwise
  // passes the work to the usual reader.
  hooks_.read_blob = [&](ByteView key, std::string_view iv, std::string_view blob) {
    ++reads;
    auto read = read_phone_blob(key, iv, blob);
    if (read) decisions_read = read->decisions.size();
    return read;
  };
  // The worker from SetUp was given hooks without this reader, so another one is built.
  worker_ = std::make_unique<PhoneWorker>(*app_, hooks_);
  worker_->start();
  // Lets the relay take entries of up to 16 MiB, so that the oversized message below is accepted
  // there and it is the worker that has to pass it over.
  relay_.set_put_limit(16 << 20);
  // As many decisions as one entry of the room may hold are read once a round.
  for (int i = 0; i < 8'000; ++i) phone_->decide(kRid, "allow", "n-" + std::to_string(100'000 + i));
  auto published = phone_->publish(1);
  ASSERT_TRUE(published.ok()) << published.error();
  // Makes sure that the first message really lies under the cap. Otherwise the worker would skip
  // it and the counts below would mean nothing.
  ASSERT_LE(relay_.entry(phone_->room(), kPhoneMember)->blob.size(), kRelayEntryCap - 200);
  worker_->round();
  EXPECT_EQ(reads, 1);
  // Of the 8'000 decisions sent, forty are taken from the message. The next round handles the same
  // forty.
  EXPECT_EQ(decisions_read, 40u);
  now_ += 1'000;
  worker_->round();
  EXPECT_EQ(reads, 2);
  EXPECT_EQ(worker_->memory().handledDecisions.size(), 40u);

  // Thirty-two thousand run past what an entry may hold: the message is passed over unread.
  for (int i = 8'000; i < 32'000; ++i) phone_->decide(kRid, "allow", "n-" + std::to_string(100'000 + i));
  published = phone_->publish(2);
  ASSERT_TRUE(published.ok()) << published.error();
  now_ += 1'000;
  worker_->round();
  // The count stays at two because the entry is too large to be handed to the reader at all.
  EXPECT_EQ(reads, 2);
}

TEST_F(PhoneWorkerTest, TheNewPhoneNoticeCarriesItsNameEscaped) {
  // The name comes from the phone and ends up in a desktop notice, so its tags must appear as text
  // and the direction mark must not reach the sentence after it.
  phone_->name = "<b>폰</b>\u202E";
  ASSERT_TRUE(phone_->publish(1).ok());
  worker_->round();
  worker_->round();
  ASSERT_EQ(notices_.size(), 1u);
  EXPECT_EQ(notices_[0].body,
            "&lt;b&gt;폰&lt;/b&gt; 이(가) 폰 결재에 연결됐어요. 내 폰이 아니면 설정 › 폰 결재 › [연결 끊기]");
  EXPECT_EQ(events(kPhoneNewEvent).size(), 1u);
}

}  // namespace
}  // namespace tv::remote
