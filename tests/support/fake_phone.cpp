/*
 * Plays the phone's side of a pairing against a relay. A code yields the room and the secret, and
 * the secret yields the room token; every later call uses these. Outgoing decisions gather in
 * memory until they are sealed and stored as the phone's single entry, while reading finds the
 * PC's entry by member id and opens it with the same key.
 */
#include "support/fake_phone.h"

#include <utility>

#include "core/ids.h"
#include "remote/pairing.h"
#include "remote/relay.h"
#include "remote/seal.h"

namespace tv::test {
namespace {

using Json = nlohmann::ordered_json;

}  // namespace

Result<PairingLink> read_pairing_link(std::string_view link) {
  // The payload starts 4 characters further on, just past "/m/#".
  std::size_t at = link.find("/m/#");
  if (at == std::string_view::npos) return Error{"no /m/# in the link"};
  auto payload = base64_url_decode(link.substr(at + 4));
  if (!payload) return Error{"the link's payload is not URL-safe base64"};
  Json value = Json::parse(*payload, nullptr, false);
  // Exactly three keys are allowed. If r or c is missing, the lookup yields null, which fails the
  // string check; text that is not JSON parses to a discarded value, which is no object.
  if (!value.is_object() || value.size() != 3 || value.value("v", 0) != 1 || !value["r"].is_string() ||
      !value["c"].is_string()) {
    return Error{"the link's payload is not {v:1, r, c}"};
  }
  return PairingLink{value["r"].get<std::string>(), value["c"].get<std::string>()};
}

Result<FakePhone> FakePhone::join(std::string relay, std::string code, std::string member) {
  auto pairing = remote::check_pairing_code(code);
  if (!pairing) return Error{pairing.error()};
  FakePhone phone;
  phone.relay_ = std::move(relay);
  phone.member_ = std::move(member);
  phone.room_ = pairing->room;
  phone.key_ = pairing->secret;
  auto token = remote::room_token(phone.key_);
  if (!token) return Error{token.error()};
  phone.token_ = *token;
  return phone;
}

// Only queues the decision; nothing reaches the relay before publish(), which sends all decisions
// queued so far.
void FakePhone::decide(std::string rid, std::string word, std::string n, std::optional<Json> answers) {
  Json decision = {{"rid", std::move(rid)}, {"d", std::move(word)}, {"n", std::move(n)}, {"at", 1}};
  if (answers) decision["answers"] = std::move(*answers);
  decisions.push_back(std::move(decision));
}

Json FakePhone::blob_json(std::uint64_t at) const {
  Json blob = {{"v", 1}, {"kind", "phone"}, {"name", name}, {"at", at}};
  // Without a subscription the key is still written, as null.
  blob["push"] = push ? *push : Json(nullptr);
  blob["decisions"] = decisions;
  return blob;
}

Status FakePhone::publish(std::uint64_t at) const { return publish_text(blob_json(at).dump()); }

Status FakePhone::publish_text(const std::string& plaintext) const {
  auto sealed = remote::relay_seal(key_, plaintext);
  if (!sealed) return Error{sealed.error()};
  return remote::relay_put_member(relay_, room_, token_, member_, sealed->iv, sealed->blob);
}

// Three outcomes: an error, an empty optional when the room is unknown (404) or lacks this member,
// or the entry still sealed.
Result<std::optional<Json>> FakePhone::pc_entry(const std::string& pc_member) const {
  auto read = remote::relay_get_room(relay_, room_, token_, -1);
  if (!read) {
    if (remote::relay_refusal_status(read.error()) == 404) return std::optional<Json>();
    return Error{read.error()};
  }
  if (read->unchanged) return Error{"the relay answered unchanged to since -1"};
  for (const remote::RelayMember& entry : read->list.members) {
    if (entry.member == pc_member) return std::optional<Json>(Json{{"iv", entry.iv}, {"blob", entry.blob}, {"at", entry.at}});
  }
  return std::optional<Json>();
}

// An absent entry passes through as an empty optional, so pollers can tell "not yet" from a
// failure to open or parse.
Result<std::optional<Json>> FakePhone::pc_message(const std::string& pc_member) const {
  auto entry = pc_entry(pc_member);
  if (!entry) return Error{entry.error()};
  if (!*entry) return std::optional<Json>();
  const Json& e = **entry;
  auto plain = remote::relay_open(key_, e["iv"].get<std::string>(), e["blob"].get<std::string>());
  if (!plain) return Error{plain.error()};
  Json message = Json::parse(plain->begin(), plain->end(), nullptr, false);
  if (!message.is_object()) return Error{"the PC's entry is not a JSON object"};
  return std::optional<Json>(std::move(message));
}

}  // namespace tv::test
