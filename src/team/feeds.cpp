/*
 * Carries the latest messages of a session between two PCs in sealed form, at both ends. On the
 * watched side, build_feeds matches each granted watch to a session, picks its messages, writes
 * them as JSON and seals that text; FeedMemory keeps transcripts and sealed records from round to
 * round. On the watching side, team_watch edits the watch list, take_feeds opens matching feeds
 * into core.receivedFeeds and raises events, and team_feed reads that store. dm_feed_json and
 * read_dm_feed are the two ends of one format. The shared stores in Core are locked one at a time,
 * each for a short step.
 */
#include "team/feeds.h"

#include <algorithm>
#include <set>

#include "core/events.h"
#include "core/ids.h"
#include "remote/crypto.h"
#include "remote/seal.h"
#include "team/filters.h"
#include "team/messages.h"
#include "team/records.h"
#include "team/sync.h"

namespace tv::team {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kEllipsis = "…";
// Both limits are checked once, at the end of build_feeds, so the caches may grow past them while
// a round runs.
constexpr std::size_t kKeptTranscripts = 16;
constexpr std::size_t kKeptSealed = 24;

// Keys feedCache by the watching member and receivedFeeds by the watched one, so both sides must
// build their keys here.
std::string pair_key(std::string_view member, std::string_view session) {
  return std::string(member) + "|" + std::string(session);
}

Result<std::uint64_t> read_ts(const Json& value) {
  if (!value.is_number_unsigned()) {
    // A number built in code may be held as signed, so 5 passes in either form, while -1, 5.0 and
    // "5" are refused.
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return value.get<std::uint64_t>();
    return fail("invalid type");
  }
  return value.get<std::uint64_t>();
}

Result<std::optional<std::string>> read_tool(const Json* value) {
  // An absent tool and a JSON null both mean no tool; an empty string stays a present, empty
  // value.
  if (value == nullptr || value->is_null()) return std::optional<std::string>();
  if (!value->is_string()) return fail("invalid type");
  return std::optional<std::string>(value->get<std::string>());
}

// Pointers into the parsed value, which must outlive them. Null marks an absent key, as distinct
// from a key holding a JSON null.
struct MsgFields {
  const Json* role = nullptr;
  const Json* kind = nullptr;
  const Json* text = nullptr;
  const Json* tool = nullptr;
  const Json* ts = nullptr;
  const Json* error = nullptr;
};

Result<MsgFields> msg_fields(const Json& value) {
  MsgFields f;
  if (value.is_array()) {
    // The array form has no names to tell which value was left out, so all six must be there, with
    // null standing for no tool.
    if (value.size() != 6) return fail("invalid length");
    f = {&value[0], &value[1], &value[2], &value[3], &value[4], &value[5]};
    return f;
  }
  if (!value.is_object()) return fail("invalid type");
  for (auto it = value.begin(); it != value.end(); ++it) {
    const std::string& key = it.key();
    if (key == "role") f.role = &it.value();
    if (key == "kind") f.kind = &it.value();
    if (key == "text") f.text = &it.value();
    if (key == "tool") f.tool = &it.value();
    if (key == "ts") f.ts = &it.value();
    if (key == "error") f.error = &it.value();
  }
  return f;
}

Result<chat::Msg> read_msg(const Json& value) {
  auto f = msg_fields(value);
  if (!f) return fail(f.error());
  // Runs before the type checks because those dereference these pointers. `tool` is not listed
  // since it may be absent; an empty object fails on `role`, the first name here.
  for (auto [field, name] : {std::pair{f->role, "role"}, {f->kind, "kind"}, {f->text, "text"}, {f->ts, "ts"},
                             {f->error, "error"}}) {
    if (field == nullptr) return fail(std::string("missing field `") + name + "`");
  }
  if (!f->role->is_string() || !f->kind->is_string() || !f->text->is_string() || !f->error->is_boolean()) {
    return fail("invalid type");
  }
  auto ts = read_ts(*f->ts);
  if (!ts) return fail(ts.error());
  auto tool = read_tool(f->tool);
  if (!tool) return fail(tool.error());
  chat::Msg msg;
  msg.role = f->role->get<std::string>();
  msg.kind = f->kind->get<std::string>();
  msg.text = f->text->get<std::string>();
  msg.tool = std::move(*tool);
  msg.ts = *ts;
  msg.error = f->error->get<bool>();
  return msg;
}

}  // namespace

// build_feeds compares digests of this text, so equal feeds must give equal text; the ordered JSON
// type keeps the keys as inserted. Invalid UTF-8 is replaced during the dump instead of throwing.
std::string dm_feed_json(const DmFeed& feed) {
  Json out = Json::object();
  chat::write_msgs(out, "msgs", feed.msgs);
  out["status"] = feed.status;
  out["tool"] = feed.tool ? Json(*feed.tool) : Json();
  return out.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Result<std::vector<chat::Msg>> read_msgs(const Json& value) {
  if (!value.is_array()) return fail("invalid type");
  std::vector<chat::Msg> msgs;
  msgs.reserve(value.size());
  for (const Json& item : value) {
    auto msg = read_msg(item);
    // One bad message refuses the whole list, so a feed is never taken in part.
    if (!msg) return fail(msg.error());
    msgs.push_back(std::move(*msg));
  }
  return msgs;
}

Result<DmFeed> read_dm_feed(std::string_view text) {
  auto value = parse_strict_json(text);
  if (!value) return fail(value.error());
  const Json* msgs = nullptr;
  const Json* status = nullptr;
  const Json* tool = nullptr;
  if (value->is_array()) {
    // The array form may drop only its last value, the tool: two values are msgs and status, three
    // add the tool.
    if (value->size() < 2 || value->size() > 3) return fail("invalid length");
    msgs = &(*value)[0];
    status = &(*value)[1];
    if (value->size() == 3) tool = &(*value)[2];
  } else if (value->is_object()) {
    for (auto it = value->begin(); it != value->end(); ++it) {
      if (it.key() == "msgs") msgs = &it.value();
      if (it.key() == "status") status = &it.value();
      if (it.key() == "tool") tool = &it.value();
    }
  } else {
    return fail("invalid type");
  }
  if (msgs == nullptr) return fail("missing field `msgs`");
  if (status == nullptr) return fail("missing field `status`");
  if (!status->is_string()) return fail("invalid type");
  DmFeed feed;
  auto read = read_msgs(*msgs);
  if (!read) return fail(read.error());
  feed.msgs = std::move(*read);
  feed.status = status->get<std::string>();
  auto tool_text = read_tool(tool);
  if (!tool_text) return fail(tool_text.error());
  feed.tool = std::move(*tool_text);
  return feed;
}

std::vector<chat::Msg> choose_feed_msgs(const std::vector<chat::Msg>& msgs) {
  std::vector<chat::Msg> taken;
  std::size_t used = 0;
  for (auto it = msgs.rbegin(); it != msgs.rend(); ++it) {
    // Checking the budget first also keeps the subtraction below from wrapping, because the added
    // "…" counts too and can carry `used` one past the budget. With messages of 2,000 characters,
    // three are cut to 1,501 each, making 4,503; the fourth gets the remaining 1,497 plus "…",
    // `used` becomes 6,001 and the loop ends.
    if (taken.size() >= kFeedMostMsgs || used >= kFeedBudget) break;
    // Skipped before anything is counted, so thinking takes up neither a place nor budget.
    if (it->kind == "thinking") continue;
    chat::Msg msg = *it;
    std::size_t limit = std::min(kFeedMsgChars, kFeedBudget - used);
    if (char_count(msg.text) > limit) msg.text = std::string(first_chars(msg.text, limit)) + std::string(kEllipsis);
    used += char_count(msg.text);
    taken.push_back(std::move(msg));
  }
  std::reverse(taken.begin(), taken.end());
  return taken;
}

// ---- the watched side ----

namespace {

// Finds the first session whose shortened id equals the key in the watch. Sessions that are
// leaving, or that have no chat, no terminal and no typing, are passed over. The pointer reaches
// into `sessions` and lasts only as long as that vector is unchanged.
const Adventurer* watched_session(const std::vector<Adventurer>& sessions, std::string_view key) {
  for (const Adventurer& s : sessions) {
    if (s.status == SessionStatus::leaving) continue;
    if (!s.chat && !s.term && !s.canType) continue;
    if (short_session_key(s.id) == key) return &s;
  }
  return nullptr;
}

// Hands the reader the size seen last, so that it can answer "unchanged" and the cached messages
// serve again. A failed read gives no messages for this round but leaves the cache entry in place
// for the next one.
std::vector<chat::Msg> session_msgs(const Adventurer& session, FeedMemory& memory, const TranscriptReader& transcript) {
  auto cached = memory.transcriptCache.find(session.id);
  std::optional<std::uint64_t> known;
  if (cached != memory.transcriptCache.end()) known = cached->second.first;
  auto page = transcript(session.id, known);
  if (!page) return {};
  if (page->unchanged) return cached != memory.transcriptCache.end() ? cached->second.second : std::vector<chat::Msg>{};
  memory.transcriptCache[session.id] = {page->size, page->messages};
  return page->messages;
}

std::optional<FeedDigest> digest_of(std::string_view text) {
  auto crypto = remote::crypto();
  if (!crypto) return std::nullopt;
  remote::Bytes hash = (*crypto)->sha256({reinterpret_cast<const unsigned char*>(text.data()), text.size()});
  // Only the first 16 bytes are kept, so a shorter hash must be refused before the copy below
  // reads past its end.
  if (hash.size() < 16) return std::nullopt;
  FeedDigest digest{};
  std::copy_n(hash.begin(), digest.size(), digest.begin());
  return digest;
}

}  // namespace

std::vector<RemoteFeed> build_feeds(const std::vector<MemberView>& before, const std::vector<Adventurer>& sessions,
                                    const TeamCfg& team, const std::string& me, std::uint64_t now, FeedMemory& memory,
                                    const TranscriptReader& transcript) {
  std::vector<RemoteFeed> feeds;
  std::set<std::string> served;
  for (const WatchRequest& watch : watch_requests_to_me(before, me, team.talkers)) {
    const Adventurer* session = watched_session(sessions, watch.session);
    if (session == nullptr) continue;
    DmFeed feed{choose_feed_msgs(session_msgs(*session, memory, transcript)), status_word(session->status),
                session->tool};
    // The digest is taken of the plain text because it decides whether sealing is needed at all.
    // Without a digest the watch gets no feed this round.
    std::string text = dm_feed_json(feed);
    auto digest = digest_of(text);
    if (!digest) continue;
    std::string key = pair_key(watch.member, watch.session);
    // Marked before the cache lookup, so that a reused record counts as served and survives the
    // trimming at the end.
    served.insert(key);
    auto cached = memory.feedCache.find(key);
    if (cached != memory.feedCache.end() && cached->second.first == *digest) {
      // The old record goes out with its old `at`, which the watching PC compares in stored_at to
      // skip a feed it already holds.
      feeds.push_back(cached->second.second);
      continue;
    }
    auto dm_key = remote::derive_dm_key(team.signSeed, watch.pk);
    if (!dm_key) continue;
    auto sealed = remote::relay_seal(*dm_key, text);
    if (!sealed) continue;
    // `now` enters only a newly sealed record, so `at` tells when the content last changed, not
    // when the round ran.
    RemoteFeed record{watch.member, watch.session, now, sealed->iv, sealed->blob};
    memory.feedCache[key] = {*digest, record};
    feeds.push_back(std::move(record));
  }
  // Dropping all transcripts costs one full read per watched session, since the next call passes
  // no known size.
  if (memory.transcriptCache.size() > kKeptTranscripts) memory.transcriptCache.clear();
  // Only recently served pairs need their sealed feed; one dropped costs one more sealing.
  if (memory.feedCache.size() > kKeptSealed) {
    // watch_requests_to_me returns at most 6 requests, so no more than 6 entries remain after
    // this.
    std::erase_if(memory.feedCache, [&](const auto& entry) { return !served.count(entry.first); });
  }
  return feeds;
}

// ---- the watching side ----

namespace {

bool watched(const std::vector<RemoteWatch>& watches, std::string_view member, std::string_view session) {
  return std::any_of(watches.begin(), watches.end(),
                     [&](const RemoteWatch& w) { return w.to == member && w.session == session; });
}

// Compares for equality, not for newer, so a feed is opened again even when the sender's clock
// went back. The lock is released on return, before any key is derived or blob opened.
bool stored_at(Core& core, const std::string& key, std::uint64_t at) {
  auto feeds = core.receivedFeeds.lock();
  auto it = feeds->find(key);
  return it != feeds->end() && it->second.at == at;
}

// What the window shows of another PC's feed carries no controls or bidirectional marks.
ReceivedFeed shown_feed(const DmFeed& feed, std::uint64_t at) {
  ReceivedFeed out;
  for (chat::Msg msg : feed.msgs) {
    msg.role = clean_shown_text(msg.role, false);
    msg.kind = clean_shown_text(msg.kind, false);
    msg.text = clean_shown_text(msg.text, true);
    if (msg.tool) msg.tool = clean_shown_text(*msg.tool, false);
    out.msgs.push_back(chat::msg_json(msg));
  }
  out.status = clean_shown_text(feed.status, false);
  if (feed.tool) out.tool = clean_shown_text(*feed.tool, false);
  out.at = at;
  return out;
}

}  // namespace

void take_feeds(Core& core, const AppHandle& handle, const std::vector<MemberView>& members, const TeamCfg& team,
                const std::string& me) {
  std::vector<Json> events;
  for (const MemberView& view : members) {
    // This also guards the dereferences of snapshot and pk further down.
    if (view.me || view.trust != "ok" || !view.snapshot || !view.snapshot->pk) continue;
    // Works on a copy, so team_watch can change the list while feeds are being opened.
    std::vector<RemoteWatch> watches = *core.teamQueues.watches.lock();
    if (view.snapshot->feeds.empty() || watches.empty()) continue;
    for (const RemoteFeed& feed : view.snapshot->feeds) {
      if (feed.to != me || !watched(watches, view.member, feed.session)) continue;
      std::string key = pair_key(view.member, feed.session);
      if (stored_at(core, key, feed.at)) continue;
      auto dm_key = remote::derive_dm_key(team.signSeed, *view.snapshot->pk);
      if (!dm_key) continue;
      auto plain = remote::relay_open(*dm_key, feed.iv, feed.blob);
      // Leaving the store untouched here also leaves the old `at`, so the same feed is tried again
      // in the next round.
      if (!plain) continue;
      auto content = read_dm_feed(*plain);
      if (!content) continue;
      (*core.receivedFeeds.lock())[key] = shown_feed(*content, feed.at);
      events.push_back(Json{{"member", view.member}, {"session", feed.session}});
    }
  }
  {
    auto feeds = core.receivedFeeds.lock();
    // The stored `at` values go as well, so feeds that are still published and watched are opened
    // again in the next round.
    if (feeds->size() > kKeptFeeds) feeds->clear();
  }
  // Sent only after storing is done and with the store's lock released. The payload just names the
  // member and session; the content is fetched through team_feed.
  for (const Json& payload : events) {
    emit_event(handle, kRemoteFeedEvent, payload.dump(-1, ' ', false, Json::error_handler_t::replace));
  }
}

// ---- the commands ----

void team_watch(Core& core, const std::string& member, const std::string& session, bool on) {
  {
    auto watches = core.teamQueues.watches.lock();
    // Removing first prevents duplicates and makes a repeated watch the newest. With A, B, C
    // listed, watching A gives B, C, A; watching D then drops B and leaves C, A, D.
    std::erase_if(*watches, [&](const RemoteWatch& w) { return w.to == member && w.session == session; });
    if (on) watches->push_back(RemoteWatch{member, session});
    // The size check keeps `end() - kMostWatches` from pointing before the beginning.
    if (watches->size() > kMostWatches) watches->erase(watches->begin(), watches->end() - kMostWatches);
  }
  wake_team_sync(core);
}

// Copies what it needs under each lock in turn and builds the reply with none held, so the parts
// may come from slightly different moments.
Json team_feed(Core& core, const std::string& member, const std::string& session) {
  std::optional<ReceivedFeed> feed;
  {
    auto feeds = core.receivedFeeds.lock();
    auto it = feeds->find(pair_key(member, session));
    if (it != feeds->end()) feed = it->second;
  }
  std::map<std::string, SentState> states = *core.sentStates.lock();
  std::vector<std::string> sending;
  {
    auto msgs = core.teamQueues.messages.lock();
    for (const RemoteMsg& m : *msgs) {
      if (m.to == member && m.session == session) sending.push_back(m.rid);
    }
  }
  Json sent = Json::array();
  for (const std::string& rid : sending) sent.push_back(Json{{"rid", rid}, {"state", "sending"}, {"err", nullptr}});
  // These are not narrowed to the given member and session; the caller has to match them by rid.
  for (const auto& [rid, state] : states) {
    sent.push_back(Json{{"rid", rid}, {"state", state.ok ? "ok" : "err"}, {"err", state.err ? Json(*state.err) : Json()}});
  }
  Json out = Json::object();
  out["msgs"] = feed ? feed->msgs : Json::array();
  out["status"] = feed ? feed->status : std::string();
  out["tool"] = feed && feed->tool ? Json(*feed->tool) : Json();
  out["at"] = feed ? feed->at : 0;
  out["sent"] = std::move(sent);
  return out;
}

}  // namespace tv::team
