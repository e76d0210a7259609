/*
 * Runs one team's sync as repeated rounds: a round copies the shared state it needs, publishes
 * this PC's snapshot, reads the room, judges its entries and hands the resulting views to the
 * message, feed and approval steps. RoundRun holds one round's working data, while SyncMemory
 * carries digests, pins, clock offset and the last listing over to the next. Publishing comes
 * before reading so that the listing can contain the entry just put, which is how the relay's
 * clock is measured. Core's queues are shared with other code and touched under their locks. The
 * round ends by choosing the next wait and storing the state if it changed.
 */
#include "team/sync.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <string_view>
#include <utility>

#include "core/ids.h"
#include "gate/notify.h"
#include "platform/platform.h"
#include "remote/crypto.h"
#include "remote/seal.h"
#include "team/codes.h"
#include "team/filters.h"
#include "team/records.h"
#include "team/snapshot.h"
#include "team/team_state.h"

namespace tv::team {
namespace {

// An unchanged snapshot is sent again after a minute and a member counts as online for 150
// seconds. With the longest wait of 10 seconds the gap is about 70 seconds, so one missed
// publication (about 140) does not yet show a member as offline.
constexpr std::uint64_t kRepublishMs = 60'000;
constexpr std::uint64_t kOnlineMs = 150'000;
// Longer than the five minutes a message stays queued, so a message still being published is not
// forgotten and handled twice.
constexpr std::uint64_t kSeenLifeMs = 420'000;
constexpr std::uint64_t kFeedHoldMs = 60'000;
constexpr std::uint64_t kLastOkDrift = 60'000;
constexpr std::size_t kBlobLimit = 900'000;
constexpr std::size_t kAcksPublished = 40;
constexpr std::size_t kNameChars = 30;
constexpr std::size_t kMachineChars = 40;
constexpr std::string_view kTooLarge = "너무 커서 보내지 못했어요 — 이미지를 빼고 보내 주세요";

using Digest = std::array<unsigned char, 16>;

// A time in the future gives 0 instead of wrapping around: age(100, 130) is 0, so such an item
// counts as fresh.
std::uint64_t age(std::uint64_t now, std::uint64_t at) { return now > at ? now - at : 0; }

// Returns a new string, so a field can be assigned the cut of itself.
std::string cut(std::string_view text, std::size_t n) { return std::string(first_chars(text, n)); }

template <class T>
void keep_first(std::vector<T>& list, std::size_t n) {
  // The size test matters: resize on a shorter list would append default elements.
  if (list.size() > n) list.resize(n);
}

bool contains(const std::vector<std::string>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// With keep_known, a message that already has a recorded outcome keeps it; without it the failure
// replaces whatever stands there.
void record_failures(Core& core, const std::vector<RemoteMsg>& msgs, std::string_view text, bool keep_known) {
  if (msgs.empty()) return;
  auto states = core.sentStates.lock();
  for (const RemoteMsg& msg : msgs) {
    if (keep_known && states->count(msg.rid)) continue;
    (*states)[msg.rid] = SentState{false, std::string(text)};
  }
}

}  // namespace

void wake_team_sync(Core& core) {
  auto slot = core.teamWake.lock();
  if (*slot) (void)(*slot)->send();
}

void expire_outgoing_msgs(Core& core, std::uint64_t now) {
  // The expired messages are copied out in an inner scope, so the queue's lock is released before
  // record_failures takes the one of sentStates.
  std::vector<RemoteMsg> expired;
  {
    auto msgs = core.teamQueues.messages.lock();
    auto old = [&](const RemoteMsg& m) { return age(now, m.at) > kOutgoingLifeMs; };
    std::copy_if(msgs->begin(), msgs->end(), std::back_inserter(expired), old);
    std::erase_if(*msgs, old);
  }
  record_failures(core, expired, kNotReceived, true);
}

void fail_queued_msgs(Core& core) {
  std::vector<RemoteMsg> taken;
  // The lock is a temporary that ends with this statement; the failures are recorded after it is
  // released.
  std::swap(taken, *core.teamQueues.messages.lock());
  record_failures(core, taken, kTooLarge, false);
}

// ---- one round ----

namespace {

// Working data of a single round. `state` is built up from the settings and the room, while
// `before` stays as it was read at the start, for comparison and for the last good time.
struct RoundData {
  Config config;
  std::string memberId;
  TeamState state;
  TeamState before;
  TeamRoom room;
  std::string token;
  std::uint64_t now = 0;
  std::vector<Adventurer> sessions;
  std::map<std::string, RateLimits> limits;
  double todayKrw = 0.0;
  double monthKrw = 0.0;
  std::optional<std::string> error;  // the first relay error of the round; publish goes first
  // Current time on the relay's clock, comparable with the `at` of relay entries but not with
  // `now`.
  std::uint64_t relayTime = 0;

  // Needs config.team to be set; run() returns before any use when it is not.
  const TeamCfg& team() const { return *config.team; }
  remote::ByteView secret() const { return remote::ByteView(room.secret.data(), room.secret.size()); }
};

std::string own_member_id(const Config& config) {
  if (config.team && !config.team->memberId.empty()) return config.team->memberId;
  return config.memberId;
}

// The queue is swapped out first so that the relay calls run without its lock. Each leave carries
// its own relay and token, so it works after the team is gone from the settings. The result is
// ignored: a leave gets one attempt.
void drain_leaves(Core& core) {
  std::vector<RelayLeave> leaves;
  std::swap(leaves, *core.teamQueues.leaves.lock());
  for (const RelayLeave& leave : leaves) {
    (void)remote::relay_delete_member(leave.relay, leave.roomId, leave.roomToken, leave.memberId);
  }
}

// Keeps the first 16 of SHA-256's 32 bytes, used to notice whether the snapshot changed since the
// last publication.
Result<Digest> digest_of(std::string_view text) {
  auto crypto = remote::crypto();
  if (!crypto) return Error{crypto.error()};
  auto bytes = reinterpret_cast<const unsigned char*>(text.data());
  remote::Bytes sum = (*crypto)->sha256(remote::ByteView(bytes, text.size()));
  Digest digest{};
  std::copy_n(sum.begin(), digest.size(), digest.begin());
  return digest;
}

void copy_local_sources(Core& core, RoundData& r) {
  {
    // Both locks are held during the copy, so the session list and the costs belong to the same
    // moment.
    auto list = core.sessions.lock();
    auto cost = core.cost.lock();
    r.sessions = list->items;
    r.todayKrw = cost->todayKrw;
    r.monthKrw = cost->monthKrw;
  }
  r.limits = *core.rateLimits.lock();
}

// Prunes the queue itself, not just the returned copy. Above the cap the entries at the front go:
// with 43 acknowledgements the first 3 are erased and 40 remain.
std::vector<RemoteAck> publishable_acks(Core& core, std::uint64_t now) {
  auto acks = core.teamQueues.acks.lock();
  std::erase_if(*acks, [&](const RemoteAck& a) { return age(now, a.at) > kOutgoingLifeMs; });
  if (acks->size() > kAcksPublished) acks->erase(acks->begin(), acks->end() - kAcksPublished);
  return *acks;
}

void trim_session(SessionSnap& s) {
  s.key = cut(s.key, 16);
  s.agent = cut(s.agent, 24);
  s.account = cut(s.account, 40);
  s.label = cut(s.label, 80);
  s.status = cut(s.status, 16);
  if (s.tool) s.tool = cut(*s.tool, 40);
  if (s.model) s.model = cut(*s.model, 40);
}

void trim_ask(RemoteAsk& a) {
  a.session = cut(a.session, 80);
  a.tool = cut(a.tool, 40);
  a.summary = cut(a.summary, 300);
  keep_first(a.risks, 6);
  for (std::string& risk : a.risks) risk = cut(risk, 40);
}

// True when something was removed, which tells the caller that the saved file is out of date.
bool prune_seen(SeenMap& seen, std::uint64_t now) {
  return std::erase_if(seen, [&](const auto& item) { return age(now, item.second) > kSeenLifeMs; }) > 0;
}

// Grants come from the other side: a member grants this PC something by listing its public key in
// a snapshot judged "ok". Without an own key nothing is granted, and both flags are overwritten
// for every view.
void set_grants(TeamState& state) {
  for (MemberView& view : state.members) {
    bool granted = !view.me && view.trust == "ok" && view.snapshot && !state.myPk.empty();
    view.canApprove = granted && contains(view.snapshot->approvers, state.myPk);
    view.canTalk = granted && contains(view.snapshot->talkers, state.myPk);
  }
}

// The opposite direction to canTalk: the member's key is in this team's own talkers list and one
// of its watches names this PC, so it is waiting for feeds from here.
bool watched_by_talker(const MemberView& view, const TeamCfg& team, std::string_view member_id) {
  if (view.me || !view.online || view.trust != "ok" || !view.snapshot || !view.snapshot->pk) return false;
  if (!contains(team.talkers, *view.snapshot->pk)) return false;
  return std::any_of(view.snapshot->watch.begin(), view.snapshot->watch.end(),
                     [&](const RemoteWatch& w) { return w.to == member_id; });
}

// Gives seconds. Queued watches or messages, approvers on either side or a watching talker give 2;
// a mere talk relation gives 5; otherwise 10. With one talker configured, no approvers, empty
// queues and nobody watching, the result is 5.
std::uint64_t next_wait(Core& core, const TeamState& state, const std::optional<TeamCfg>& team,
                        std::string_view member_id) {
  bool watching = !core.teamQueues.watches.lock()->empty();
  bool sending = !core.teamQueues.messages.lock()->empty();
  bool fast = watching || sending || (team && !team->approvers.empty());
  bool talk = team && !team->talkers.empty();
  for (const MemberView& view : state.members) {
    fast = fast || view.canApprove || (team && watched_by_talker(view, *team, member_id));
    talk = talk || view.canTalk;
  }
  if (fast) return 2;
  return talk ? 5 : 10;
}

std::vector<SkippedEntry> skipped_entries(const std::vector<remote::RelaySkipped>& skipped) {
  std::vector<SkippedEntry> out;
  out.reserve(skipped.size());
  for (const remote::RelaySkipped& entry : skipped) out.push_back({entry.member, entry.bytes});
  return out;
}

// `a` is the new state. A newer lastOk alone counts as a change only beyond a minute. As equal
// states are not stored, the difference keeps growing against the stored value until it passes
// that limit.
bool states_equal(const TeamState& a, const TeamState& b) {
  return a.enabled == b.enabled && a.shareFolders == b.shareFolders && a.relay == b.relay && a.code == b.code &&
         a.displayName == b.displayName && members_equal(a.members, b.members) && a.error == b.error &&
         a.myPk == b.myPk && a.approvers == b.approvers && a.talkers == b.talkers && a.skipped == b.skipped &&
         age(a.lastOk, b.lastOk) <= kLastOkDrift;
}

}  // namespace

// Lists keep their front and the stamina map loses its last keys. It must run after the signature
// check, which works on the received text.
void trim_member_snapshot(Snapshot& s) {
  s.name = cut(s.name, 40);
  s.machine = cut(s.machine, 40);
  keep_first(s.sessions, 60);
  for (SessionSnap& session : s.sessions) trim_session(session);
  while (s.stamina.size() > 12) s.stamina.erase(std::prev(s.stamina.end()));
  keep_first(s.asks, 12);
  for (RemoteAsk& ask : s.asks) trim_ask(ask);
  keep_first(s.decisions, 40);
  keep_first(s.approvers, 64);
  keep_first(s.talkers, 64);
  keep_first(s.msgs, 12);
  keep_first(s.acks, 60);
  for (RemoteAck& ack : s.acks) {
    if (ack.err) ack.err = cut(*ack.err, 200);
  }
  keep_first(s.watch, 3);
  keep_first(s.feeds, 12);
}

// The notice hook holds a reference to the app, which must outlive the hooks.
SyncHooks default_sync_hooks(app::App& app) {
  SyncHooks hooks;
  hooks.now = [] { return platform::now_ms(); };
  hooks.notify = [&app](const std::string& label, const std::string& tool, const std::string& summary) {
    notify_chat_request(app, label, tool, summary);
  };
  return hooks;
}

TeamSync::TeamSync(app::App& app, RoundSteps steps, SyncHooks hooks)
    : app_(app), steps_(std::move(steps)), hooks_(std::move(hooks)) {
  // Loaded once here; later rounds work on the copy in memory and write it back through save_seen.
  if (steps_.load_seen) memory_.seen = steps_.load_seen(app_.core.dataDir);
}

namespace {

// Created anew for each round, so r_ starts empty while m_ refers to the memory that lasts.
class RoundRun {
 public:
  RoundRun(app::App& app, SyncMemory& memory, const RoundSteps& steps, const SyncHooks& hooks)
      : app_(app), core_(app.core), m_(memory), steps_(steps), hooks_(hooks) {}

  // Leaves are drained before the team check, because a PC that has just left may have no team any
  // more. A failed publish does not stop the reading, and the grants must be set before
  // exchange(), whose steps read them. When the round had an error, the last good time is carried
  // over from the previous state.
  void run() {
    drain_leaves(core_);
    r_.config = clone_config(*core_.config.lock());
    r_.memberId = own_member_id(r_.config);
    r_.state = team_state_from_cfg(r_.config);
    r_.before = *core_.team.lock();
    if (!r_.config.team) {
      forget_room();
      finish();
      return;
    }
    if (!enter_room()) {
      finish();
      return;
    }
    r_.now = hooks_.now();
    copy_local_sources(core_, r_);
    Snapshot own = own_snapshot();
    publish(own);
    read_room();
    judge_entries();
    set_grants(r_.state);
    exchange();
    save_pins();
    r_.state.lastOk = r_.error ? r_.before.lastOk : hooks_.now();
    r_.state.error = r_.error;
    finish();
  }

 private:
  // Clearing roomId makes the next enter_room() see a new room, even with the same code, and there
  // the pins and last times are loaded afresh.
  void forget_room() {
    m_.entries.clear();
    m_.skipped.clear();
    m_.version.reset();
    m_.roomId.reset();
    m_.lastDigest = {};
  }

  // Decodes the code, starts the room memory afresh on a new room and makes the token.
  bool enter_room() {
    auto room = decode_team_code(r_.team().code);
    if (!room) {
      r_.state.error = room.error();
      return false;
    }
    r_.room = std::move(*room);
    // An unset roomId differs from any id, so this also runs on the first round. Pins are taken
    // from the settings only here; afterwards the memory's copy is the one in use. The cleared
    // digest lets the first snapshot go out at once.
    if (m_.roomId != r_.room.roomId) {
      m_.entries.clear();
      m_.skipped.clear();
      m_.pins = r_.team().pins;
      m_.lastAt.clear();
      m_.pinsDirty = false;
      m_.version.reset();
      m_.lastDigest = {};
      m_.roomId = r_.room.roomId;
    }
    auto token = remote::room_token(r_.secret());
    if (!token) {
      r_.state.error = token.error();
      return false;
    }
    r_.token = std::move(*token);
    return true;
  }

  // Holds references to the round's data and to `members`, so the argument must outlive the view.
  RoundView view(const std::vector<MemberView>& members) {
    return RoundView{app_, r_.config, r_.team(), r_.memberId, r_.now, r_.sessions, r_.before.members, members, m_.seen};
  }

  Snapshot own_snapshot() {
    const TeamCfg& team = r_.team();
    Snapshot s;
    s.v = 1;
    s.member = r_.memberId;
    // Below the 40 characters a receiver keeps, so trimming there leaves the name whole.
    s.name = cut(r_.state.displayName, kNameChars);
    s.machine = team.shareFolders ? cut(r_.config.machineName, kMachineChars) : std::string();
    s.at = r_.now;
    std::vector<std::string> accounts = known_accounts(r_.sessions, r_.limits);
    s.sessions = build_session_snaps(r_.sessions, team.shareFolders, accounts);
    s.todayKrw = round_half_away(r_.todayKrw);
    s.monthKrw = round_half_away(r_.monthKrw);
    s.stamina = build_stamina_map(r_.limits, team.shareFolders, accounts);
    s.approvers = team.approvers;
    s.talkers = team.talkers;
    // Built from the session snaps as well, so s.sessions must be filled first.
    s.asks = build_remote_asks(r_.sessions, s.sessions, team.approvers);
    s.decisions = publishable_decisions(app_, r_.now, r_.before.members);
    // Runs before the queue is copied, so an expired message is not published once more.
    expire_outgoing_msgs(core_, r_.now);
    s.msgs = *core_.teamQueues.messages.lock();
    s.acks = publishable_acks(core_, r_.now);
    s.watch = *core_.teamQueues.watches.lock();
    // Feeds are left out for a minute after the relay refused a snapshot, see publish().
    if (r_.now >= m_.feedsAfter && steps_.build_feeds) {
      // A named local because the view keeps a reference to it; the room has not been read yet.
      const std::vector<MemberView> none;
      RoundView round = view(none);
      s.feeds = steps_.build_feeds(round);
    }
    return s;
  }

  // The first error of the round wins; later ones are dropped.
  void note_error(std::string text) {
    if (!r_.error) r_.error = std::move(text);
  }

  // An empty text means that writing failed, and is turned into an error here instead of being
  // sealed.
  Result<remote::Sealed> seal(const Snapshot& s) {
    std::string text = sign_snapshot(s, r_.team().signSeed);
    if (text.empty()) return fail("스냅샷을 쓰지 못했어요");
    return remote::relay_seal(r_.secret(), text);
  }

  // A failed seal is not "too long", so it skips the shrinking steps and reaches the error branch.
  static bool too_long(const Result<remote::Sealed>& sealed) { return sealed && sealed->blob.size() > kBlobLimit; }

  // The digest is taken with `at` set to 0, since the running clock would otherwise make every
  // round look changed. An equal digest is skipped while the last publication is at most a minute
  // old. An oversized blob loses its feeds first and its messages only if that was not enough,
  // because dropped messages are recorded as failed.
  void publish(Snapshot& s) {
    s.at = 0;
    auto unsigned_text = snapshot_json(s);
    if (!unsigned_text) {
      note_error(unsigned_text.error());
      return;
    }
    auto digest = digest_of(*unsigned_text);
    if (!digest) {
      note_error(digest.error());
      return;
    }
    if (*digest == m_.lastDigest && age(r_.now, m_.lastPublishAt) <= kRepublishMs) return;
    s.at = r_.now;
    auto sealed = seal(s);
    if (too_long(sealed) && !s.feeds.empty()) {
      s.feeds.clear();
      sealed = seal(s);
    }
    if (too_long(sealed) && !s.msgs.empty()) {
      fail_queued_msgs(core_);
      s.msgs.clear();
      sealed = seal(s);
    }
    if (!sealed) {
      note_error(sealed.error());
      return;
    }
    Status put = remote::relay_put_member(r_.team().relay, r_.room.roomId, r_.token, r_.memberId, sealed->iv,
                                          sealed->blob);
    if (put) {
      // Read right after the put returns, as the nearest local time to the relay's stamp on the
      // entry; measure_offset() pairs the two.
      m_.probeAt = hooks_.now();
      m_.lastPublishAt = r_.now;
      // Describes the snapshot before feeds or messages were dropped. A failed put leaves the old
      // digest in place, so changed content is tried again next round.
      m_.lastDigest = *digest;
      return;
    }
    note_error(put.error());
    long status = remote::relay_refusal_status(put.error());
    // The relay refused the content or its size, so the messages are failed, feeds pause and a new
    // round is woken. The feedsAfter test prevents a loop: refused at 100,000, the hold lasts
    // until 160,000, and a refusal of the retry within it wakes nothing.
    if ((status == 400 || status == 413) && r_.now >= m_.feedsAfter) {
      fail_queued_msgs(core_);
      m_.feedsAfter = r_.now + kFeedHoldMs;
      wake_team_sync(core_);
      // Without this the smaller retry could match the digest of an earlier publication and be
      // skipped.
      m_.lastDigest = {};
    }
  }

  // On an error or an unchanged listing the previous entries stay and are judged again, so members
  // still go offline as time passes. The offset is local minus relay time: a put at 10,000 stamped
  // 9,400 gives 600, and a wall clock of 20,000 then means 19,400 on the relay. Results below 1
  // become 0.
  void read_room() {
    auto read = remote::relay_get_room(r_.team().relay, r_.room.roomId, r_.token, m_.version.value_or(-1));
    bool fresh = false;
    if (!read) {
      note_error(read.error());
    } else if (!read->unchanged) {
      m_.version = static_cast<std::int64_t>(read->list.version);
      m_.entries = std::move(read->list.members);
      m_.skipped = skipped_entries(read->list.skipped);
      fresh = true;
    }
    if (fresh) measure_offset();
    std::uint64_t wall = hooks_.now();
    std::int64_t relay = static_cast<std::int64_t>(wall) - m_.relayOffset;
    r_.relayTime = relay < 1 ? 0 : static_cast<std::uint64_t>(relay);
  }

  // Only a listing read in this round, holding the entry this PC put last, tells the relay's
  // clock: an older listing or an older entry would skew every member's online state.
  void measure_offset() {
    // Zero means that no put is waiting to be measured; it is set back to zero after a match, so a
    // put is measured once.
    if (m_.probeAt == 0) return;
    for (const remote::RelayMember& entry : m_.entries) {
      if (entry.member != r_.memberId) continue;
      auto text = remote::relay_open(r_.secret(), entry.iv, entry.blob);
      if (!text) return;
      auto snap = read_snapshot(*text);
      if (!snap || snap->at != m_.lastPublishAt) return;
      m_.relayOffset = static_cast<std::int64_t>(m_.probeAt) - static_cast<std::int64_t>(entry.at);
      m_.probeAt = 0;
      return;
    }
  }

  // Checks run from identity to signature, pin and time. The first verified key of a member is
  // pinned, and a different one later gives "changed". Entries returned as forged or changed do
  // not move lastAt.
  std::string trust_of(const remote::RelayMember& entry, const Snapshot& snap, std::string_view text) {
    if (snap.member != entry.member) return "forged";
    std::string trust;
    switch (check_signature(text)) {
      case Signature::bad:
        return "forged";
      case Signature::none:
        trust = "unsigned";
        break;
      case Signature::verified: {
        // A verified signature implies that pk is present, so the dereference holds.
        const std::string& pk = *snap.pk;
        auto pinned = m_.pins.find(entry.member);
        if (pinned != m_.pins.end()) {
          if (pinned->second != pk) return "changed";
        } else {
          m_.pins.emplace(entry.member, pk);
          m_.pinsDirty = true;
        }
        trust = "ok";
        break;
      }
    }
    auto last = m_.lastAt.find(entry.member);
    // Equal times pass, because an unchanged entry is judged again every round; only an older one
    // is stale.
    if (last != m_.lastAt.end() && snap.at < last->second) return "stale";
    m_.lastAt[entry.member] = snap.at;
    return trust;
  }

  // Online depends on the relay's stamp, not on the member's own clock: at relay time 500,000 an
  // entry from 360,000 is 140,000 old and online. Trust is judged on the full text before
  // trimming. If opening or reading fails, the view has no snapshot and is marked unreadable.
  MemberView judge(const remote::RelayMember& entry) {
    MemberView view;
    view.member = entry.member;
    view.me = entry.member == r_.memberId;
    view.online = age(r_.relayTime, entry.at) < kOnlineMs;
    auto text = remote::relay_open(r_.secret(), entry.iv, entry.blob);
    auto snap = text ? read_snapshot(*text) : Result<Snapshot>(Error{text.error()});
    if (snap) {
      view.trust = trust_of(entry, *snap, *text);
      if (!view.me) trim_member_snapshot(*snap);
      view.snapshot = std::move(*snap);
    }
    view.unreadable = !view.snapshot;
    return view;
  }

  void judge_entries() {
    for (const remote::RelayMember& entry : m_.entries) r_.state.members.push_back(judge(entry));
    sort_members(r_.state.members);
    r_.state.skipped = m_.skipped;
  }

  // Steps 14 to 20: what travels between the PCs inside the snapshots.
  void exchange() {
    const std::vector<MemberView>& members = r_.state.members;
    RoundView round = view(members);
    // Pruned before the incoming step, so that the size taken below grows only by what that step
    // adds.
    bool seen_changed = prune_seen(m_.seen, hooks_.now());
    bool republish = false;
    if (steps_.incoming_messages) {
      std::size_t before = m_.seen.size();
      // The step stands left of `||` so that it always runs; the other way round an earlier true
      // would skip it.
      republish = steps_.incoming_messages(round) || republish;
      seen_changed = seen_changed || m_.seen.size() > before;
    }
    if (seen_changed && steps_.save_seen) steps_.save_seen(core_.dataDir, m_.seen);
    if (steps_.message_acks) republish = steps_.message_acks(round) || republish;
    take_decision_acks(app_, members, r_.memberId);
    if (steps_.take_feeds) republish = steps_.take_feeds(round) || republish;
    if (republish) republish_now();
    notify_remote_asks(m_.approvals, members, hooks_.now, hooks_.notify);
    if (apply_remote_decisions(app_, m_.approvals, members, r_.team(), r_.memberId, hooks_.now)) republish_now();
  }

  // The wake cuts the next wait short, and the cleared digest keeps publish() from skipping the
  // round as unchanged.
  void republish_now() {
    wake_team_sync(core_);
    m_.lastDigest = {};
  }

  void save_pins() {
    if (!m_.pinsDirty) return;
    m_.pinsDirty = false;
    auto config = core_.config.lock();
    // The settings may have changed during the round's relay calls, so pins are written only if
    // the same team code is still set. They go into the live settings, not the round's copy, which
    // would undo other edits.
    if (!config->team || config->team->code != r_.team().code) return;
    config->team->pins = m_.pins;
    (void)save_config(core_.dataDir, *config);
  }

  // Steps 24 to 26: the next wait, then the state is stored and sent when it changed.
  void finish() {
    m_.wait = next_wait(core_, r_.state, r_.config.team, r_.memberId);
    for (MemberView& view : r_.state.members) {
      if (!view.snapshot) continue;
      view.snapshot->msgs.clear();
      view.snapshot->feeds.clear();
    }
    if (states_equal(r_.state, r_.before)) return;
    *core_.team.lock() = r_.state;
    (void)emit_team(app_.handle, r_.state);
    // Counts from the stored team state, so it must follow the store; the broadcast goes out only
    // when the number moved.
    std::uint64_t waiting = remote_waiting_count(core_);
    if (waiting == m_.lastWaiting) return;
    m_.lastWaiting = waiting;
    broadcast_state(core_, app_.handle);
  }

  app::App& app_;
  Core& core_;
  SyncMemory& m_;
  const RoundSteps& steps_;
  const SyncHooks& hooks_;
  RoundData r_;
};

}  // namespace

void TeamSync::round() { RoundRun(app_, memory_, steps_, hooks_).run(); }

// A timeout and a wake both lead to a round. Stopping is checked again afterwards because it may
// have begun during the wait.
bool TeamSync::wait(WakeReceiver& wake) {
  if (app_.runtime.stopping()) return false;
  WakeWait got = wake.wait_for(std::chrono::seconds(memory_.wait));
  return got != WakeWait::closed && !app_.runtime.stopping();
}

// Waits before the first round, which therefore starts after the initial 10 seconds or on the
// first wake.
void team_sync_thread(app::App& app, WakeReceiver wake, RoundSteps steps, SyncHooks hooks) {
  TeamSync sync(app, std::move(steps), std::move(hooks));
  while (sync.wait(wake)) sync.round();
}

void start_team_sync(app::App& app, WakeReceiver wake, RoundSteps steps) {
  // Shared ownership keeps the lambda copyable even if the receiver can only be moved. The body
  // moves the receiver out, so it can run only once.
  auto owned = std::make_shared<WakeReceiver>(std::move(wake));
  app.runtime.spawn_blocking([&app, owned, steps = std::move(steps)]() mutable {
    team_sync_thread(app, std::move(*owned), std::move(steps), default_sync_hooks(app));
  });
}

}  // namespace tv::team
