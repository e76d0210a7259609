/*
 * Drives the PC side of phone pairing in a loop that waits for a wake or a timeout and then runs
 * one round. A round reads the pairing room from the relay, opens the phones' entries, carries out
 * their decisions, refreshes the push subscriptions, publishes the PC's message and last reports
 * the status to the page. What must outlast a round lives in `memory_`, and what belongs to one
 * round lives in `Round`. The steps depend on their order: the clock offset is measured before
 * phone times are judged, and decisions are taken before the sessions are copied for publishing.
 */
#include "remote/phone_worker.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "appctx/notice.h"
#include "core/config.h"
#include "core/events.h"
#include "core/ids.h"
#include "core/log.h"
#include "core/utf8.h"
#include "gate/answers.h"
#include "platform/desktop.h"
#include "platform/platform.h"
#include "platform/text_format.h"
#include "remote/crypto.h"
#include "remote/pairing.h"
#include "remote/phone_publish.h"
#include "remote/phone_state.h"
#include "remote/seal.h"
#include "term/focus.h"

namespace tv::remote {
namespace {

constexpr const char* kSubsFile = "phone-subs.json";
constexpr const char* kKnownFile = "phone-known.json";
constexpr const char* kDefaultPhoneName = "폰";
constexpr const char* kBrokenCode = "폰 연결 정보가 깨졌어요 — 연결을 끊고 다시 연결해 주세요";
constexpr const char* kApproveOff = "PC 에서 '폰에서 결재'를 꺼 두었어요 — PC 설정에서 켜 주세요";
constexpr const char* kWrongWord = "이 요청엔 그 답을 할 수 없어요";
constexpr const char* kNoAnswers = "답을 골라 주세요";
constexpr const char* kAnswerOnly = "질문엔 고른 답으로만 답할 수 있어요";
constexpr const char* kGone = "그 요청은 이미 끝났어요(PC·터미널에서 먼저 답했거나 세션이 닫힘)";
// Seconds until the next round unless a wake comes earlier; each round or early exit stores one of
// these in `memory_.wait`.
constexpr unsigned kPendingWait = 3;
constexpr unsigned kQuietWait = 15;
constexpr unsigned kUnpairedWait = 30;

// A time in the future counts as age 0, because the unsigned subtraction would wrap: then 5000 and
// now 4000 gives 0, not a huge age.
std::uint64_t age_of(std::uint64_t then, std::uint64_t now) { return now > then ? now - then : 0; }

// A bidi embedding, override, isolate or mark: it can make a name read as something else.
bool is_bidi_mark(char32_t c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// ---- files ----

std::map<std::string, PushSub> read_subs(const std::filesystem::path& path) {
  // All or nothing: one entry that is not an object or lacks a string field empties the whole
  // result. A missing or unparsable file also gives an empty map, since parsing is told not to
  // throw.
  std::map<std::string, PushSub> subs;
  auto text = platform::read_file(path);
  if (!text) return subs;
  auto value = nlohmann::json::parse(*text, nullptr, false);
  if (!value.is_object()) return subs;
  for (const auto& item : value.items()) {
    const nlohmann::json& sub = item.value();
    if (!sub.is_object()) return {};
    auto field = [&](const char* key) -> const nlohmann::json* {
      auto found = sub.find(key);
      return found != sub.end() && found->is_string() ? &*found : nullptr;
    };
    const nlohmann::json* endpoint = field("endpoint");
    const nlohmann::json* p256dh = field("p256dh");
    const nlohmann::json* auth = field("auth");
    if (!endpoint || !p256dh || !auth) return {};
    subs[item.key()] = PushSub{endpoint->get<std::string>(), p256dh->get<std::string>(), auth->get<std::string>()};
  }
  return subs;
}

// One member that is not a string discards the whole list. Phones missing from the result count as
// new, so they are announced again and their decisions wait for a later round.
std::set<std::string> read_known(const std::filesystem::path& path) {
  std::set<std::string> known;
  auto text = platform::read_file(path);
  if (!text) return known;
  auto value = nlohmann::json::parse(*text, nullptr, false);
  if (!value.is_array()) return known;
  for (const auto& member : value) {
    if (!member.is_string()) return {};
    known.insert(member.get<std::string>());
  }
  return known;
}

// Written whole through a temporary file; an empty set removes the file. Failures only go to
// the log: the memory stays what counts while the process runs.
void write_or_remove(const std::filesystem::path& path, bool empty, const std::string& text) {
  if (empty) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    return;
  }
  // Mode 0600 limits the file to its owner, as the subscriptions include each phone's `auth`
  // value.
  log_if_failed(path.filename().string(), platform::write_file_atomic(path, path.string() + ".tmp", text, 0600));
}

// ---- decisions ----

struct Target {
  std::optional<std::uint64_t> request;  // a pending permission request
  bool hasAlways = false;
  std::optional<std::uint64_t> question;  // an open question
};

// Only ids are copied out, so the session lock is released on return and the answering calls run
// without it. An item can therefore end between this lookup and the answer, which those calls
// report as an error.
Target find_target(Core& core, const std::string& rid) {
  Target target;
  auto list = core.sessions.lock();
  for (const Adventurer& session : list->items) {
    for (const PendingAsk& ask : session.pending) {
      // An empty `shareId` is skipped so that an empty `rid` cannot select a request that was
      // never given one.
      if (!ask.shareId.empty() && ask.shareId == rid && !target.request) {
        target.request = ask.reqId;
        target.hasAlways = ask.alwaysLabel.has_value();
      }
    }
    const auto& q = session.question;
    if (!target.question && q && q->reqId && question_fingerprint(session.id, *q->reqId, q->since) == rid) {
      target.question = *q->reqId;
    }
  }
  return target;
}

// Needs `target.request` to be set. "always" counts only when the request offers it; otherwise
// `kind` stays empty and the phone gets a refusal without the request being touched. No value
// returned means success.
std::optional<std::string> answer_request(app::App& app, const Target& target, const PhoneDecision& decision) {
  std::optional<DecisionKind> kind;
  if (decision.d == "allow") kind = DecisionKind::allow;
  if (decision.d == "deny") kind = DecisionKind::deny;
  if (decision.d == "always" && target.hasAlways) kind = DecisionKind::always;
  if (!kind) return kWrongWord;
  Status done = decide_request(app.handle, app.core, *target.request, *kind, "phone");
  if (!done) return done.error();
  return std::nullopt;
}

std::optional<std::string> answer_question(app::App& app, const Target& target, const PhoneDecision& decision) {
  // Missing answers are reported before a wrong word: "allow" without answers gives `kNoAnswers`,
  // "allow" with answers gives `kAnswerOnly`.
  if (!decision.answers || decision.answers->empty()) return kNoAnswers;
  if (decision.d != "answer") return kAnswerOnly;
  Status done = answer_pending_question(app.handle, app.core, *target.question, *decision.answers, "phone");
  if (!done) return done.error();
  return std::nullopt;
}

// A request wins over a question should both match. The returned text travels back to the phone in
// the acknowledgement.
std::optional<std::string> carry_out(app::App& app, const PhoneDecision& decision) {
  Target target = find_target(app.core, decision.rid);
  if (target.request) return answer_request(app, target, decision);
  if (target.question) return answer_question(app, target, decision);
  return kGone;
}

}  // namespace

// Session "a", request 7 and since 1000 hash the text "q|a|7|1000"; the first 12 bytes become 24
// hex digits. `find_target` recomputes this to match a phone's `rid`, so a change to the format
// orphans answers to questions already published. Without the cryptographic module the result is
// empty.
std::string question_fingerprint(std::string_view session_id, std::uint64_t req_id, std::uint64_t since) {
  auto lib = crypto();
  if (!lib) return {};
  std::string text = fill("q|{}|{}|{}", session_id, req_id, since);
  Bytes hash = (*lib)->sha256(ByteView(reinterpret_cast<const unsigned char*>(text.data()), text.size()));
  if (hash.size() < 12) return {};
  return hex_lower(std::span<const unsigned char>(hash.data(), 12));
}

// Makes a name chosen on a phone fit for a notice. Invalid UTF-8 becomes U+FFFD, while control and
// bidi characters vanish, so "A", newline, "B" turns into "AB". Escaping comes last so that it
// covers exactly the text that is kept.
std::string notice_text(std::string_view text) {
  std::string kept;
  for (std::size_t pos = 0; pos < text.size();) {
    Utf8Char c = decode_utf8(text, pos);
    pos += c.size;
    if (!c.valid) {
      append_utf8(kept, 0xFFFD);
      continue;
    }
    if (!is_control(c.code) && !is_bidi_mark(c.code)) append_utf8(kept, c.code);
  }
  return notice_markup_escaped(kept);
}

// Several hooks hold `app` by reference, so it must outlive the worker that uses them.
PhoneWorkerHooks default_phone_hooks(app::App& app) {
  PhoneWorkerHooks hooks;
  hooks.now = [] { return platform::now_ms(); };
  hooks.idle_ms = [] { return platform::idle_ms(); };
  hooks.window_focused = [&app] { return term::main_window_focused(app); };
  hooks.quiet_hours = [&app] { return term::in_quiet_hours(app.core); };
  hooks.pause = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
  hooks.notify = [&app](std::string title, std::string body) { show_notice(app, std::move(title), std::move(body)); };
  hooks.push = [](const PushSub& sub, const std::string& vapid, const nlohmann::ordered_json& payload,
                  const std::string& topic, std::uint64_t now_secs) {
    return send_web_push(sub, vapid, payload, topic, now_secs);
  };
  return hooks;
}

// `config` and `phone` are copies, so a settings change made during a round takes effect in the
// next one.
struct PhoneWorker::Round {
  Config config;
  PhoneCfg phone;
  PhoneRoom room;
  std::uint64_t now = 0;
  bool listedNow = false;  // this round's read brought a listing
  std::optional<std::string> error;
  std::vector<PhoneEntry> phones;
  bool tookDecision = false;
  std::vector<std::optional<PhoneBlob>> blobs;  // of `entries` in their order, none for this PC's own
};

PhoneWorker::PhoneWorker(app::App& app, PhoneWorkerHooks hooks) : app_(app), hooks_(std::move(hooks)) {}

// Must run before the first round. It leaves `roomId` empty, which lets the first paired round
// adopt the loaded phones instead of forgetting them. The first wait is 2 seconds.
void PhoneWorker::start() {
  memory_.subs = read_subs(app_.core.dataDir / kSubsFile);
  memory_.known = read_known(app_.core.dataDir / kKnownFile);
  memory_.wait = 2;
}

bool PhoneWorker::stopping() const { return app_.runtime.stopping(); }

// False ends the worker: either the channel closed or the app is stopping.
bool PhoneWorker::wait(WakeReceiver& wake) {
  WakeWait got = wake.wait_for(std::chrono::seconds(memory_.wait));
  if (got == WakeWait::closed) return false;
  // The pause lets a burst of wakes gather, and the loop below drains them with zero timeouts, so
  // one round serves them all instead of one round for each.
  hooks_.pause(kWakeGather);
  while (true) {
    WakeWait more = wake.wait_for(std::chrono::milliseconds(0));
    if (more == WakeWait::closed) return false;
    if (more == WakeWait::timeout) break;
  }
  return !stopping();
}

void PhoneWorker::save_known() {
  nlohmann::json list = nlohmann::json::array();
  for (const std::string& member : memory_.known) list.push_back(member);
  write_or_remove(app_.core.dataDir / kKnownFile, memory_.known.empty(), compact_json(nlohmann::ordered_json(list)));
}

void PhoneWorker::save_subs() {
  nlohmann::ordered_json map = nlohmann::ordered_json::object();
  for (const auto& [member, sub] : memory_.subs) {
    // These three keys are what `read_subs` requires; renaming one here makes the next start drop
    // every subscription.
    map[member] = {{"endpoint", sub.endpoint}, {"p256dh", sub.p256dh}, {"auth", sub.auth}};
  }
  write_or_remove(app_.core.dataDir / kSubsFile, memory_.subs.empty(), compact_json(map));
}

// The phones of another room, their subscriptions and what they were told are not this room's.
void PhoneWorker::forget_phones() {
  // Noted before clearing, so that a file is touched only when its set held something.
  bool had_known = !memory_.known.empty();
  bool had_subs = !memory_.subs.empty();
  memory_.known.clear();
  memory_.subs.clear();
  memory_.acks.clear();
  memory_.notified.clear();
  memory_.handledDecisions.clear();
  if (had_known) save_known();
  if (had_subs) save_subs();
}

// All three fields change under one lock, so a reader never sees one room's id with another room's
// phones.
void PhoneWorker::share_phones() {
  auto book = phone_state(app_).phones.lock();
  book->room = memory_.roomId;
  book->known = memory_.known;
  book->subs = memory_.subs;
}

void PhoneWorker::unpaired() {
  publish_phone_status(app_, build_phone_status(app_));
  phone_state(app_).pushList.lock()->clear();
  if (!memory_.subs.empty()) {
    memory_.subs.clear();
    save_subs();
  }
  if (!memory_.known.empty()) {
    memory_.known.clear();
    save_known();
  }
  // With `roomId` empty, the next paired round takes the new-room branch and resets the version,
  // digest and probe.
  memory_.roomId.clear();
  memory_.entries.clear();
  memory_.listed = false;
  share_phones();
  memory_.wait = kUnpairedWait;
}

// Keeps the known phones and subscriptions in memory and on disk, unlike `unpaired()`, so they are
// still there if the code becomes readable again for the same room.
void PhoneWorker::broken_code() {
  PhoneStatus status = build_phone_status(app_);
  status.error = kBrokenCode;
  publish_phone_status(app_, status);
  memory_.wait = kUnpairedWait;
}

void PhoneWorker::read_room(Round& round) {
  auto read = relay_get_room(round.phone.relay, round.room.id, round.room.token, memory_.version);
  if (!read) {
    // A room nobody has written to yet is answered 404: empty, not a failure.
    if (relay_refusal_status(read.error()) != 404) round.error = read.error();
    // After a failed read the entries of the last listing stay, so the round goes on with them.
    return;
  }
  // Unchanged since `memory_.version`: the stored entries still hold, and `listedNow` stays false.
  if (read->unchanged) return;
  memory_.version = static_cast<std::int64_t>(read->list.version);
  memory_.entries = std::move(read->list.members);
  memory_.listed = true;
  round.listedNow = true;
}

// Only this round's listing of the entry last stored tells the relay's clock: an older copy of
// the entry would put the offset out by a whole publish interval.
void PhoneWorker::measure_offset(const Round& round) {
  // A `probeAt` of 0 means no stored entry is waiting to be measured.
  if (memory_.probeAt == 0 || !round.listedNow) return;
  for (const RelayMember& entry : memory_.entries) {
    if (entry.member != round.phone.member || entry.iv != memory_.lastPutIv) continue;
    // PC time minus relay time. With `probeAt` 10000 and `entry.at` 9400 the offset is 600, and
    // `phone_pass` then turns a phone's relay time of 9700 into 10300 on this PC's clock.
    memory_.relayOffset = static_cast<std::int64_t>(memory_.probeAt) - static_cast<std::int64_t>(entry.at);
    memory_.probeAt = 0;
    return;
  }
}

void PhoneWorker::read_entries(Round& round) {
  round.blobs.clear();
  round.blobs.reserve(memory_.entries.size());
  for (const RelayMember& entry : memory_.entries) {
    bool own = entry.member == round.phone.member;
    // A slot is added even for this PC's own entry, because later passes look up blobs by the
    // index of the entry.
    round.blobs.push_back(own ? std::nullopt : hooks_.read_blob(round.room.key, entry.iv, entry.blob));
  }
}

void PhoneWorker::phone_pass(Round& round) {
  for (std::size_t i = 0; i < memory_.entries.size(); ++i) {
    const RelayMember& entry = memory_.entries[i];
    const std::optional<PhoneBlob>& blob = round.blobs[i];
    if (!blob) continue;
    std::string name = blob->name.empty() ? std::string(kDefaultPhoneName) : blob->name;
    std::int64_t seen_at = static_cast<std::int64_t>(entry.at) + memory_.relayOffset;
    // A negative sum would wrap to a huge time and look like the future, so anything below 1
    // becomes 0, which is very old.
    std::uint64_t seen = seen_at < 1 ? 0 : static_cast<std::uint64_t>(seen_at);
    bool first_sight = !memory_.known.contains(entry.member);
    if (first_sight) {
      // Beyond the cap an unknown phone is neither kept nor announced, and decides nothing.
      if (memory_.known.size() >= kKnownCap) continue;
      // Recorded and saved before the announcement, so a restart does not announce the same phone
      // again.
      memory_.known.insert(entry.member);
      save_known();
      announce_phone(name, round.now);
    }
    round.phones.push_back(PhoneEntry{name, seen, blob->push.has_value()});
    // A phone seen for the first time is announced before anything it decided is carried out.
    if (first_sight || age_of(seen, round.now) > kDecisionFreshMs) continue;
    // Reached only by phones known before this round whose entry is fresh. Older decisions are
    // passed over without an acknowledgement. A new phone's decisions are looked at in the next
    // round, if its entry is still fresh by then.
    for (const PhoneDecision& decision : blob->decisions) take_decision(round, decision, blob->name);
  }
}

void PhoneWorker::announce_phone(const std::string& name, std::uint64_t now) {
  // A sliding window of notice times, oldest first. A phone that arrives when the window is full
  // is not announced later either, because `phone_pass` has already made it known.
  auto& shown = memory_.newPhoneNotices;
  while (!shown.empty() && age_of(shown.front(), now) >= kNewPhoneWindowMs) shown.pop_front();
  if (shown.size() >= kNewPhoneNotices) return;
  shown.push_back(now);
  emit_event(app_.handle, kPhoneNewEvent, compact_json(nlohmann::ordered_json(name)));
  hooks_.notify("톨바네 — 새 폰이 연결됐어요",
                fill("{} 이(가) 폰 결재에 연결됐어요. 내 폰이 아니면 설정 › 폰 결재 › [연결 끊기]", notice_text(name)));
}

void PhoneWorker::take_decision(Round& round, const PhoneDecision& decision, const std::string& from) {
  // A phone's entry stays in the room and is read again in each round, so `n` is what keeps a
  // decision from being carried out twice.
  auto& handled = memory_.handledDecisions;
  auto same_n = [&](const PhoneAck& ack) { return ack.n == decision.n; };
  if (auto done = std::find_if(handled.begin(), handled.end(), same_n); done != handled.end()) {
    bool still_sent = std::any_of(memory_.acks.begin(), memory_.acks.end(), same_n);
    // A repeated decision gets its first result again, with the original time, so repeating it
    // does not lengthen the life of the acknowledgement.
    if (!still_sent && age_of(done->at, round.now) <= kAckKeepMs) memory_.acks.push_back(*done);
    return;
  }
  round.tookDecision = true;
  // A refusal is recorded as handled too: turning approval on later does not revive this `n`, and
  // the phone has to send a new decision.
  std::optional<std::string> error = round.phone.approve ? carry_out(app_, decision) : kApproveOff;
  if (!error) {
    nlohmann::ordered_json payload = {{"from", from}, {"decision", decision.d}};
    emit_event(app_.handle, kPhoneDecidedEvent, compact_json(payload));
  }
  PhoneAck ack{decision.n, !error, error, round.now};
  handled.push_back(ack);
  if (handled.size() > kHandledCap) handled.pop_front();
  memory_.acks.push_back(std::move(ack));
}

// Expired acknowledgements go first, so they take no room under the cap; then the earliest added
// are cut until `kAckCap` remain.
void PhoneWorker::prune_acks(std::uint64_t now) {
  std::erase_if(memory_.acks, [&](const PhoneAck& ack) { return age_of(ack.at, now) > kAckKeepMs; });
  if (memory_.acks.size() > kAckCap) memory_.acks.erase(memory_.acks.begin(), memory_.acks.end() - kAckCap);
}

void PhoneWorker::subscription_pass(Round& round) {
  bool changed = false;
  std::set<std::string> present;
  for (std::size_t i = 0; i < memory_.entries.size(); ++i) {
    const RelayMember& entry = memory_.entries[i];
    if (entry.member == round.phone.member) continue;
    // Noted before the checks below, so a phone whose blob cannot be opened still counts as
    // present and keeps its subscription.
    present.insert(entry.member);
    const std::optional<PhoneBlob>& blob = round.blobs[i];
    // Only the phones kept in `known` have their subscriptions kept.
    if (!memory_.known.contains(entry.member)) continue;
    if (!blob || !blob->push || memory_.deadEndpoints.contains(blob->push->endpoint)) continue;
    auto held = memory_.subs.find(entry.member);
    // An unchanged subscription is skipped, which avoids rewriting the file in each round.
    if (held != memory_.subs.end() && held->second == *blob->push) continue;
    memory_.subs[entry.member] = *blob->push;
    changed = true;
  }
  // Dropped: gone endpoints, and phones whose entries left a room the relay has listed.
  changed |= std::erase_if(memory_.subs, [&](const auto& held) {
               return memory_.deadEndpoints.contains(held.second.endpoint) ||
                      (memory_.listed && !present.contains(held.first));
             }) > 0;
  if (changed) save_subs();
}

void PhoneWorker::publish_status(Round& round) {
  std::vector<PhoneEntry> phones;
  for (const PhoneEntry& phone : round.phones) {
    if (age_of(phone.seen, round.now) < kStatusPhoneMs) phones.push_back(phone);
  }
  // Sorted newest first before the cut, so the cap drops the phones seen longest ago.
  std::stable_sort(phones.begin(), phones.end(),
                   [](const PhoneEntry& a, const PhoneEntry& b) { return a.seen > b.seen; });
  if (phones.size() > kStatusPhoneCap) phones.resize(kStatusPhoneCap);
  PhoneStatus status;
  status.paired = true;
  status.approve = round.phone.approve;
  status.push = round.phone.push;
  status.phones = std::move(phones);
  // Counts all held subscriptions, including those of phones too old for the list, so it can
  // exceed the number of phones shown.
  status.subs = memory_.subs.size();
  status.error = round.error;
  publish_phone_status(app_, status);
}

void PhoneWorker::round() {
  std::lock_guard held(phone_state(app_).round);
  // The config lock lasts only for this statement; the network calls that follow must not hold it.
  Config config = clone_config(*app_.core.config.lock());
  if (!config.phone) return unpaired();
  auto code = check_pairing_code(config.phone->code);
  if (!code) return broken_code();

  Round round;
  // Copied before `config` is moved from on the next line; swapping the two would read a
  // moved-from object.
  round.phone = *config.phone;
  round.config = std::move(config);
  if (code->room != memory_.roomId) {
    // An empty `roomId` means the first paired round since start or unpairing, where nothing
    // belongs to another room and the phones loaded from disk must survive.
    if (!memory_.roomId.empty()) forget_phones();
    memory_.roomId = code->room;
    memory_.entries.clear();
    memory_.listed = false;
    // The version, digest and probe describe the old room. Kept, they could pass off a new listing
    // as unchanged or hold back the first message to the new room.
    memory_.version = -1;
    memory_.lastDigest = {};
    memory_.probeAt = 0;
    memory_.lastPutIv.clear();
  }
  auto token = room_token(code->secret);
  if (!token) {
    // Without the cryptographic module nothing can be read or sealed this round.
    round.error = token.error();
    publish_status(round);
    memory_.wait = kQuietWait;
    return;
  }
  round.room = PhoneRoom{round.phone.relay, code->room, code->secret, *token, round.phone.member};
  read_room(round);
  measure_offset(round);
  // Taken after the relay read, so a slow answer does not make the ages below come out too small.
  round.now = hooks_.now();
  read_entries(round);
  phone_pass(round);
  prune_acks(round.now);
  subscription_pass(round);

  // One push per endpoint: if two member ids carry the same one, the first in member order is used
  // and the device is not reminded twice.
  std::vector<PushSub> push_list;
  for (const auto& entry : memory_.subs) {
    const PushSub& sub = entry.second;
    bool listed = std::any_of(push_list.begin(), push_list.end(),
                              [&](const PushSub& p) { return p.endpoint == sub.endpoint; });
    if (!listed) push_list.push_back(sub);
  }
  *phone_state(app_).pushList.lock() = push_list;
  share_phones();
  if (round.tookDecision) broadcast_state(app_.core, app_.handle);

  // Copied after the decisions were carried out, and the lock is released before the relay is
  // contacted.
  std::vector<Adventurer> sessions = app_.core.sessions.lock()->items;
  PublishOutcome published =
      publish_and_remind(memory_, hooks_, round.room, round.config, round.phone, sessions, push_list, round.now);
  // A failed room read takes precedence; a publishing error shows only when the read went well.
  if (!round.error) round.error = published.error;
  publish_status(round);
  bool recent = std::any_of(round.phones.begin(), round.phones.end(),
                            [&](const PhoneEntry& p) { return age_of(p.seen, round.now) < kRecentPhoneMs; });
  // Polls quickly while an item is pending or a phone was seen lately, so answers arrive within
  // seconds.
  memory_.wait = published.pending || recent ? kPendingWait : kQuietWait;
}

void phone_worker(app::App& app, WakeReceiver wake, PhoneWorkerHooks hooks) {
  PhoneWorker worker(app, std::move(hooks));
  worker.start();
  while (worker.wait(wake)) worker.round();
}

void start_phone_worker(app::App& app) {
  WakeChannel channel = make_wake_channel();
  // The sender is registered before the worker is spawned, so a wake sent in between has a channel
  // to go to.
  set_phone_wake_sender(std::move(channel.sender));
  // Shared ownership keeps the closure copyable. The receiver is moved out when the closure runs,
  // so it may run only once.
  auto owned = std::make_shared<WakeReceiver>(std::move(channel.receiver));
  app.runtime.spawn_blocking([&app, owned] { phone_worker(app, std::move(*owned), default_phone_hooks(app)); });
}

}  // namespace tv::remote
