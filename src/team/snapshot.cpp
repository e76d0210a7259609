/*
 * Writes a Snapshot as compact JSON, reads one back through a field table, and signs and checks
 * the text with Ed25519. The signature covers the compact text with `pk` in it and `sig` left out;
 * check_signature rebuilds that text from the received one by removing `sig` and writing the rest
 * again, so writing and rewriting must give the same bytes. This needs the ordered JSON type,
 * which keeps keys in insertion order. Reading and checking are separate: read_snapshot does not
 * look at the signature, so a caller that needs both calls both.
 */
#include "team/snapshot.h"

#include <array>
#include <functional>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/adventurer.h"
#include "core/ids.h"
#include "platform/text_format.h"
#include "remote/crypto.h"
#include "remote/seal.h"
#include "team/record_fields.h"

namespace tv::team {
namespace {

using Json = nlohmann::ordered_json;
using namespace fields;

// The sizes Ed25519 fixes for a public key and a signature; a decoded text of another length is
// refused before verifying.
constexpr std::size_t kPublicKeyBytes = 32;
constexpr std::size_t kSignatureBytes = 64;

// Keeps the key in the text with null as its value; the optional readers take null and a missing
// key alike.
Json optional_json(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }
Json optional_json(const std::optional<double>& number) { return number ? Json(*number) : Json(nullptr); }

Json session_json(const SessionSnap& s) {
  Json j = Json::object();
  j["key"] = s.key;
  j["agent"] = s.agent;
  j["account"] = s.account;
  j["label"] = s.label;
  j["status"] = s.status;
  j["tool"] = optional_json(s.tool);
  j["waiting"] = s.waiting;
  j["question"] = s.question;
  j["costKrw"] = s.costKrw;
  j["contextPct"] = optional_json(s.contextPct);
  j["model"] = optional_json(s.model);
  j["companions"] = s.companions;
  j["talk"] = s.talk;
  return j;
}

Json stamina_json(const std::map<std::string, StaminaSnap>& stamina) {
  Json j = Json::object();
  for (const auto& [label, snap] : stamina) {
    Json entry = Json::object();
    entry["fiveHour"] = optional_json(snap.fiveHour);
    entry["sevenDay"] = optional_json(snap.sevenDay);
    j[label] = std::move(entry);
  }
  return j;
}

Json ask_json(const RemoteAsk& a) {
  Json j = Json::object();
  j["rid"] = a.rid;
  j["session"] = a.session;
  j["tool"] = a.tool;
  j["summary"] = a.summary;
  j["risks"] = a.risks;
  j["since"] = a.since;
  // Left out when unset, where session_json would write null; ask_fields accepts both.
  if (a.key) j["key"] = *a.key;
  return j;
}

Json decision_json(const RemoteDecision& d) {
  Json j = Json::object();
  j["to"] = d.to;
  j["rid"] = d.rid;
  j["d"] = d.d;
  j["at"] = d.at;
  return j;
}

Json msg_json(const RemoteMsg& m) {
  Json j = Json::object();
  j["to"] = m.to;
  j["rid"] = m.rid;
  j["session"] = m.session;
  j["at"] = m.at;
  j["iv"] = m.iv;
  j["blob"] = m.blob;
  return j;
}

Json ack_json(const RemoteAck& a) {
  Json j = Json::object();
  j["to"] = a.to;
  j["rid"] = a.rid;
  j["ok"] = a.ok;
  if (a.err) j["err"] = *a.err;
  j["at"] = a.at;
  return j;
}

Json watch_json(const RemoteWatch& w) {
  Json j = Json::object();
  j["to"] = w.to;
  j["session"] = w.session;
  return j;
}

Json feed_json(const RemoteFeed& f) {
  Json j = Json::object();
  j["to"] = f.to;
  j["session"] = f.session;
  j["at"] = f.at;
  j["iv"] = f.iv;
  j["blob"] = f.blob;
  return j;
}

template <class R, class Write>
void put_list(Json& j, const char* key, const std::vector<R>& items, Write write) {
  // An empty list leaves no key, and the reader accepts the missing key because these lists are
  // optional in snapshot_fields.
  if (items.empty()) return;
  Json list = Json::array();
  for (const R& item : items) list.push_back(write(item));
  j[key] = std::move(list);
}

void put_texts(Json& j, const char* key, const std::vector<std::string>& items) {
  if (!items.empty()) j[key] = items;
}

Json snapshot_value(const Snapshot& s) {
  Json j = Json::object();
  j["v"] = s.v;
  j["member"] = s.member;
  j["name"] = s.name;
  j["machine"] = s.machine;
  j["at"] = s.at;
  // Written even when empty: `sessions` is a required key, and leaving it out as put_list does
  // would make read_snapshot fail.
  Json sessions = Json::array();
  for (const SessionSnap& snap : s.sessions) sessions.push_back(session_json(snap));
  j["sessions"] = std::move(sessions);
  j["todayKrw"] = s.todayKrw;
  j["monthKrw"] = s.monthKrw;
  j["stamina"] = stamina_json(s.stamina);
  put_texts(j, "approvers", s.approvers);
  put_list(j, "asks", s.asks, ask_json);
  put_list(j, "decisions", s.decisions, decision_json);
  put_texts(j, "talkers", s.talkers);
  put_list(j, "msgs", s.msgs, msg_json);
  put_list(j, "acks", s.acks, ack_json);
  put_list(j, "watch", s.watch, watch_json);
  put_list(j, "feeds", s.feeds, feed_json);
  // sign_snapshot depends on an unset `sig` adding nothing here: that text is what gets signed.
  if (s.pk) j["pk"] = *s.pk;
  if (s.sig) j["sig"] = *s.sig;
  return j;
}

remote::ByteView bytes_of(std::string_view text) {
  return remote::ByteView(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

// One answer for three failures: not a string, not strict base64, or the wrong length.
std::optional<remote::Bytes> decoded_of_size(const Json& value, std::size_t size) {
  if (!value.is_string()) return std::nullopt;
  auto decoded = base64_std_strict_decode(value.get_ref<const std::string&>());
  if (!decoded || decoded->size() != size) return std::nullopt;
  return remote::Bytes(decoded->begin(), decoded->end());
}

// Clears both members, so a text without a signature carries no key either, and check_signature
// gives none for it. Empty when the JSON cannot be written.
std::string unsigned_text(Snapshot snapshot) {
  snapshot.pk.reset();
  snapshot.sig.reset();
  auto text = snapshot_json(snapshot);
  return text ? *text : std::string();
}

template <class R>
using ListReader = Result<std::vector<R>> (*)(const JsonValue&);

// A list under an optional key reads null as empty; under a required key null fails.
template <class R>
auto list_of(std::vector<R> Snapshot::*member, ListReader<R> reader, bool required) {
  return [member, reader, required](std::string_view key, const JsonValue& v, Snapshot& s) -> Status {
    if (v.kind == Kind::null && !required) return ok_status();
    auto list = reader(v);
    // Errors gather the path from the inside out: an ask without its id gives "missing field `rid`
    // in field `asks`".
    if (!list) return fail(fill("{} in field `{}`", list.error(), key));
    s.*member = std::move(*list);
    return ok_status();
  };
}

Status read_stamina(std::string_view key, const JsonValue& v, Snapshot& s) {
  auto map = read_stamina_map(v);
  if (!map) return fail(fill("{} in field `{}`", map.error(), key));
  s.stamina = std::move(*map);
  return ok_status();
}

// `v` may be any whole number that fits its member, and `pk` and `sig` are taken as plain text:
// they are not decoded or checked at this point.
const std::vector<Field<Snapshot>>& snapshot_fields() {
  static const std::vector<Field<Snapshot>> table{
      {"v", true, whole(&Snapshot::v)},
      {"member", true, text(&Snapshot::member)},
      {"name", true, text(&Snapshot::name)},
      {"machine", true, text(&Snapshot::machine)},
      {"at", true, whole(&Snapshot::at)},
      {"sessions", true, list_of<SessionSnap>(&Snapshot::sessions, read_session_snaps, true)},
      {"todayKrw", true, number(&Snapshot::todayKrw)},
      {"monthKrw", true, number(&Snapshot::monthKrw)},
      {"stamina", true, read_stamina},
      {"approvers", false, list_of<std::string>(&Snapshot::approvers, read_text_list, false)},
      {"asks", false, list_of<RemoteAsk>(&Snapshot::asks, read_remote_asks, false)},
      {"decisions", false, list_of<RemoteDecision>(&Snapshot::decisions, read_remote_decisions, false)},
      {"talkers", false, list_of<std::string>(&Snapshot::talkers, read_text_list, false)},
      {"msgs", false, list_of<RemoteMsg>(&Snapshot::msgs, read_remote_msgs, false)},
      {"acks", false, list_of<RemoteAck>(&Snapshot::acks, read_remote_acks, false)},
      {"watch", false, list_of<RemoteWatch>(&Snapshot::watch, read_remote_watches, false)},
      {"feeds", false, list_of<RemoteFeed>(&Snapshot::feeds, read_remote_feeds, false)},
      {"pk", false, optional_text(&Snapshot::pk)},
      {"sig", false, optional_text(&Snapshot::sig)},
  };
  return table;
}

}  // namespace

Result<std::string> snapshot_json(const Snapshot& snapshot) {
  // The JSON library throws; here that becomes a failed Result, so callers need only test it.
  try {
    return compact_json(snapshot_value(snapshot));
  } catch (const nlohmann::json::exception& e) {
    return fail(e.what());
  }
}

std::optional<std::string> public_key_of_seed(std::string_view seed) {
  auto key = remote::signing_key_from_seed(seed);
  if (!key) return std::nullopt;
  return base64_std(key->pub);
}

std::string sign_snapshot(Snapshot snapshot, std::string_view seed) {
  auto key = remote::signing_key_from_seed(seed);
  auto crypto = remote::crypto();
  // Without a usable seed or the crypto module the snapshot is still written, but unsigned.
  if (!key || !crypto) return unsigned_text(std::move(snapshot));
  // Order matters: an old signature must be gone and the key in place before the text is made, so
  // that the signature covers the key and check_signature can rebuild the same text.
  snapshot.sig.reset();
  snapshot.pk = base64_std(key->pub);
  auto text = snapshot_json(snapshot);
  if (!text) return {};
  auto signature = (*crypto)->ed25519_sign(key->seed, bytes_of(*text));
  if (!signature) return unsigned_text(std::move(snapshot));
  // Goes in as the last key, so erasing it gives back the signed text.
  snapshot.sig = base64_std(*signature);
  auto signed_text = snapshot_json(snapshot);
  return signed_text ? *signed_text : std::string();
}

Result<Snapshot> read_snapshot_value(const JsonValue& value) { return read_record(value, snapshot_fields()); }

Result<Snapshot> read_snapshot(std::string_view text) {
  auto value = parse_json_value(text);
  if (!value) return fail(value.error());
  return read_snapshot_value(*value);
}

Signature check_signature(std::string_view text) {
  if (!parse_json_value(text)) return Signature::bad;  // bounds the nesting before the rewrite's parse
  // With exceptions off, a failed parse gives a discarded value, which the next test turns into
  // bad.
  Json value = Json::parse(text, nullptr, false);
  if (!value.is_object()) return Signature::bad;
  auto sig_at = value.find("sig");
  // Only a missing `sig` counts as unsigned; a `sig` of null is present, is not a string and so
  // ends as bad.
  if (sig_at == value.end()) return Signature::none;
  auto sig = decoded_of_size(*sig_at, kSignatureBytes);
  auto pk_at = value.find("pk");
  if (!sig || pk_at == value.end()) return Signature::bad;
  auto pk = decoded_of_size(*pk_at, kPublicKeyBytes);
  if (!pk) return Signature::bad;
  value.erase("sig");
  // Members that the field table skips are still in this text, so changing one breaks the
  // signature.
  std::string signed_text = compact_json(value);
  auto crypto = remote::crypto();
  // What cannot be checked is reported as bad, not as unsigned.
  if (!crypto) return Signature::bad;
  // Verified means the text fits the key it carries; whose key that is must be decided by the
  // caller.
  return (*crypto)->ed25519_verify(*pk, bytes_of(signed_text), *sig) ? Signature::verified : Signature::bad;
}

}  // namespace tv::team
