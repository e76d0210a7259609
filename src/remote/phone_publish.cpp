/*
 * Turns the sessions into the PC's message, puts it sealed into the relay room, and sends push
 * reminders for requests still waiting. publish_and_remind runs a round: it builds the sorted,
 * capped lists once, publishes them, then reminds from the same asks. PhoneMemory carries what one
 * round must tell the next, such as the digest last stored, the reminder level reached for each
 * ask and the endpoints found gone.
 */
#include "remote/phone_publish.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "appctx/notice.h"
#include "core/ids.h"
#include "platform/text_format.h"
#include "remote/crypto.h"
#include "remote/relay.h"
#include "remote/seal.h"
#include "remote/webpush.h"

namespace tv::remote {
namespace {

// Ages in milliseconds: five minutes, then ten.
constexpr std::uint64_t kLevelTwoAge = 300'000;
constexpr std::uint64_t kLevelThreeAge = 600'000;
constexpr std::size_t kPushSummaryChars = 140;

// The values are unsigned, so a start later than now must give 0 here instead of wrapping to a
// huge age.
std::uint64_t age_of(std::uint64_t since, std::uint64_t now) { return now > since ? now - since : 0; }

double round_tenth(double krw) { return std::round(krw * 10.0) / 10.0; }

PhoneAsk perm_ask(const Adventurer& session, const PendingAsk& pending) {
  PhoneAsk ask;
  ask.rid = pending.shareId;
  ask.kind = "perm";
  ask.session = session.name;
  ask.agent = session.agent;
  ask.tool = pending.tool;
  ask.summary = cut_chars(pending.summary, kPhoneSummaryChars);
  // Items past the cap are left out. Each one is copied before its text is cut, so the session
  // keeps the full detail.
  for (std::size_t i = 0; i < pending.detail.size() && i < kPhoneDetailCap; ++i) {
    DetailItem item = pending.detail[i];
    item.text = cut_chars(item.text, kPhoneDetailChars);
    ask.detail.push_back(std::move(item));
  }
  ask.risks = pending.risks;
  ask.since = pending.since;
  ask.always = pending.alwaysLabel;
  return ask;
}

// The question must have a request id, which callers check with has_question_id. The ask's id is
// made from the session, the request and its start time.
PhoneAsk question_ask(const Adventurer& session, const QuestionCard& question) {
  PhoneAsk ask;
  ask.rid = question_fingerprint(session.id, *question.reqId, question.since);
  ask.kind = "question";
  ask.session = session.name;
  ask.agent = session.agent;
  ask.tool = "질문";
  ask.summary = cut_chars(question.text, kPhoneSummaryChars);
  ask.items = question.items;
  ask.since = question.since;
  return ask;
}

bool has_question_id(const Adventurer& session) { return session.question && session.question->reqId; }

PhoneSession phone_session(const Adventurer& session) {
  PhoneSession out;
  out.name = session.name;
  out.agent = session.agent;
  out.status = status_word(session.status);
  out.tool = session.tool;
  // Set only when the phone has nothing of this session to answer: a pending request or a question
  // with an id clears it.
  out.terminal = session.terminalWait && session.pending.empty() && !has_question_id(session);
  out.unseen = session.unseen;
  out.cost = round_tenth(session.costKrw);
  return out;
}

// The first 16 bytes of the SHA-256 of the text; all zero when the digest cannot be made,
// which the last digest of a fresh room never equals once a store has worked.
std::array<unsigned char, 16> digest16(const std::string& text) {
  std::array<unsigned char, 16> out{};
  auto lib = crypto();
  if (!lib) return out;
  Bytes hash = (*lib)->sha256(ByteView(reinterpret_cast<const unsigned char*>(text.data()), text.size()));
  // The smaller size bounds the copy on both sides; a SHA-256 gives 32 bytes, of which 16 are
  // kept.
  std::memcpy(out.data(), hash.data(), std::min(out.size(), hash.size()));
  return out;
}

// None means the message was stored or needed no storing; a text is the error.
std::optional<std::string> publish(PhoneMemory& memory, const PhoneWorkerHooks& hooks, const PhoneRoom& room,
                                   PhoneMessage message, std::uint64_t now) {
  // Taken while the message time is still 0. With the real time in it, each round would look like
  // a change.
  std::array<unsigned char, 16> digest = digest16(phone_message_json(message));
  bool changed = digest != memory.lastDigest;
  // An unchanged message is still stored again once the last one is older than the limit.
  if (!changed && age_of(memory.lastPublishAt, now) <= kRepublishMs) return std::nullopt;
  message.at = now;
  std::string text = phone_message_json(message);
  auto sealed = relay_seal(room.key, text);
  if (!sealed) return sealed.error();
  if (Status put = relay_put_member(room.relay, room.id, room.token, room.member, sealed->iv, sealed->blob); !put) {
    return put.error();
  }
  // The memory changes only after the store worked, so a failed round keeps the old digest and
  // time, and the next one can try again. The probe time is read afresh because sealing and
  // storing took time since now was set.
  memory.probeAt = hooks.now();
  memory.lastPublishAt = now;
  memory.lastDigest = digest;
  memory.lastPutIv = sealed->iv;
  return std::nullopt;
}

}  // namespace

// Lower ranks come first in the list. A returned session counts as 2 only while unseen; afterwards
// it falls in with the rest.
int phone_session_rank(const PhoneSession& session) {
  if (session.status == "awaiting") return 0;
  if (session.status == "injured") return 1;
  if (session.status == "returned" && session.unseen) return 2;
  if (session.status == "questing") return 3;
  return 4;
}

PhoneLists phone_lists(const std::vector<Adventurer>& sessions) {
  PhoneLists lists;
  for (const Adventurer& session : sessions) {
    // A leaving session is skipped whole, its pending requests and question included.
    if (session.status == SessionStatus::leaving) continue;
    for (const PendingAsk& pending : session.pending) lists.asks.push_back(perm_ask(session, pending));
    if (has_question_id(session)) lists.asks.push_back(question_ask(session, *session.question));
    lists.sessions.push_back(phone_session(session));
  }
  std::stable_sort(lists.asks.begin(), lists.asks.end(),
                   [](const PhoneAsk& a, const PhoneAsk& b) { return a.since < b.since; });
  // Cutting after the sort keeps the asks that have waited longest; equal times stay in session
  // order.
  if (lists.asks.size() > kPhoneAskCap) lists.asks.resize(kPhoneAskCap);
  std::stable_sort(lists.sessions.begin(), lists.sessions.end(), [](const PhoneSession& a, const PhoneSession& b) {
    return phone_session_rank(a) < phone_session_rank(b);
  });
  // Here too the sort comes first, so sessions that need attention survive the cut.
  if (lists.sessions.size() > kPhoneSessionCap) lists.sessions.resize(kPhoneSessionCap);
  return lists;
}

PhoneMessage pc_message(const Config& config, const PhoneCfg& phone, PhoneLists lists, std::vector<PhoneAck> acks) {
  PhoneMessage message;
  message.name = config.machineName;
  // Stays 0 for the digest; publish fills in the time before sealing.
  message.at = 0;
  message.vapid = vapid_public_key(phone.vapid).value_or(std::string());
  message.court = court_style(config.themeId);
  message.approve = phone.approve;
  message.asks = std::move(lists.asks);
  message.sessions = std::move(lists.sessions);
  message.acks = std::move(acks);
  return message;
}

// 299,999 ms is level 1, 300,000 is level 2, and from 600,000 on it stays 3, so an ask climbs at
// most twice.
unsigned reminder_level(std::uint64_t age_ms) {
  if (age_ms < kLevelTwoAge) return 1;
  if (age_ms < kLevelThreeAge) return 2;
  return 3;
}

nlohmann::ordered_json reminder_payload(const PhoneAsk& ask, std::uint64_t now, bool court) {
  std::uint64_t age = age_of(ask.since, now);
  std::string session = cut_chars(ask.session, kPushNameChars);
  std::string title;
  if (age < kLevelTwoAge) {
    const char* word = ask.kind == "question" ? (court ? "여쭙니다" : "질문이 있어요")
                                              : (court ? "헴라를 청하옵니다" : "결재 부탁드려요");
    title = fill("{} — {}", session, word);
  } else {
    // Whole minutes, rounded down: an age of 400,000 ms reads 6. This branch starts at 300,000 ms,
    // so the number is at least 5.
    title = fill("{} — {}분째 기다려요", session, age / 60'000);
  }
  nlohmann::ordered_json payload;
  payload["title"] = title;
  payload["body"] = fill("{} · {}", cut_chars(ask.tool, kPushNameChars), first_chars(ask.summary, kPushSummaryChars));
  // The later reminders of an ask carry the same tag as its first.
  payload["tag"] = ask.rid;
  payload["url"] = "/m/";
  return payload;
}

// An unknown idle time counts as present. Otherwise the PC must have been idle long enough and the
// app window must be out of focus. The word "off" is handled by send_reminders.
bool user_away(const PhoneCfg& phone, const PhoneWorkerHooks& hooks) {
  if (phone.push == "always") return true;
  auto idle = hooks.idle_ms();
  return idle && *idle >= kAwayIdleMs && !hooks.window_focused();
}

std::optional<std::string> send_reminders(PhoneMemory& memory, const PhoneWorkerHooks& hooks, const PhoneCfg& phone,
                                          const Config& config, const std::vector<PhoneAsk>& asks,
                                          const std::vector<PushSub>& push_list, std::uint64_t now) {
  std::optional<std::string> error;
  bool wanted = phone.push != "off" && !push_list.empty() && !asks.empty() && !hooks.quiet_hours();
  bool away = wanted && user_away(phone, hooks);
  bool court = court_style(config.themeId);
  // When reminders are not wanted the loop gets an empty list, so no level is used up during quiet
  // hours or without a subscription.
  for (const PhoneAsk& ask : wanted ? asks : std::vector<PhoneAsk>{}) {
    unsigned level = reminder_level(age_of(ask.since, now));
    auto held = memory.notified.find(ask.rid);
    if (held != memory.notified.end() && held->second >= level) continue;
    // Must be read before the next line writes the level, or each ask would look seen before.
    bool seen_before = held != memory.notified.end();
    // Recorded even if the user is present. Someone at the PC when an ask is one minute old, who
    // leaves at three, is next reminded at level 2, after five minutes.
    memory.notified[ask.rid] = level;
    // An ask first met when already too old is recorded without a push, so an empty memory does
    // not set off reminders for all old asks. A later level can still send.
    if (!away || (age_of(ask.since, now) > kFirstReminderMaxAge && !seen_before)) continue;
    nlohmann::ordered_json payload = reminder_payload(ask, now, court);
    for (const PushSub& sub : push_list) {
      PushOutcome sent = hooks.push(sub, phone.vapid, payload, ask.rid, now / 1000);
      // A failing or gone subscription does not stop the others; gone endpoints are noted in the
      // memory.
      if (sent.gone()) memory.deadEndpoints.insert(sub.endpoint);
      // Only the first failure of the round is reported.
      if (sent.kind == PushOutcome::Kind::failed && !error) error = fill("폰 알림을 보내지 못했어요 — {}", sent.error);
    }
  }
  // Answered items leave the list, and their levels with them, whether or not anything was sent.
  std::erase_if(memory.notified, [&](const auto& entry) {
    return std::none_of(asks.begin(), asks.end(), [&](const PhoneAsk& a) { return a.rid == entry.first; });
  });
  return error;
}

PublishOutcome publish_and_remind(PhoneMemory& memory, const PhoneWorkerHooks& hooks, const PhoneRoom& room,
                                  const Config& config, const PhoneCfg& phone,
                                  const std::vector<Adventurer>& sessions, const std::vector<PushSub>& push_list,
                                  std::uint64_t now) {
  PhoneLists lists = phone_lists(sessions);
  // Copied because the lists are moved into the message below, while the reminders still need the
  // asks.
  std::vector<PhoneAsk> asks = lists.asks;
  PublishOutcome outcome;
  outcome.pending = !asks.empty();
  outcome.error = publish(memory, hooks, room, pc_message(config, phone, std::move(lists), memory.acks), now);
  // Runs even if the store failed, since pushes do not go through the room. When both fail, the
  // store's error is the one reported.
  std::optional<std::string> push_error = send_reminders(memory, hooks, phone, config, asks, push_list, now);
  if (!outcome.error) outcome.error = std::move(push_error);
  return outcome;
}

}  // namespace tv::remote
