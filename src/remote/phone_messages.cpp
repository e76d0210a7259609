/*
 * Writes the PC's message as JSON and reads a phone's sealed entry back into a PhoneBlob. Reading
 * goes in steps: the entry is opened with the room key, parsed while StrictKeys watches for
 * repeated keys, checked for types, and then filtered. A wrong type or a repeated listed key
 * refuses the whole message, while a well-typed but unusable decision or push endpoint is dropped
 * alone. Both directions use ordered JSON, so the order of the assignments is the order on the
 * wire.
 */
#include "remote/phone_messages.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <set>
#include <string_view>
#include <utility>

#include "core/ids.h"
#include "core/json_watched.h"
#include "remote/seal.h"

namespace tv::remote {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kEllipsis = "…";
constexpr std::array kDecisionWords = {std::string_view("allow"), std::string_view("deny"), std::string_view("always"),
                                       std::string_view("answer")};
// Bounds in bytes for both the ask id and the decision id; ask ids of 24 or 32 hex digits lie
// within them.
constexpr std::size_t kIdMinBytes = 8;
constexpr std::size_t kIdMaxBytes = 64;

Json ask_json(const PhoneAsk& ask) {
  Json out = Json::object();
  out["rid"] = ask.rid;
  out["kind"] = ask.kind;
  out["session"] = ask.session;
  out["agent"] = ask.agent;
  out["tool"] = ask.tool;
  out["summary"] = ask.summary;
  out["detail"] = detail_items_json(ask.detail);
  out["risks"] = ask.risks;
  out["since"] = ask.since;
  // An absent label is written as null, so the key is present in each ask.
  out["always"] = ask.always ? Json(*ask.always) : Json(nullptr);
  out["items"] = question_items_json(ask.items);
  return out;
}

// One decimal, halves away from zero; a value too large to carry a fraction is kept.
Json cost_json(double cost) {
  // JSON has no number for NaN or infinity.
  if (!std::isfinite(cost)) return nullptr;
  if (std::fabs(cost) >= 1e15) return cost;
  // 12.34 becomes 123.4, then 123, then 12.3; 0.25 becomes 2.5, then 3, then 0.3.
  return std::round(cost * 10.0) / 10.0;
}

Json session_json(const PhoneSession& session) {
  Json out = Json::object();
  out["name"] = session.name;
  out["agent"] = session.agent;
  out["status"] = session.status;
  out["tool"] = session.tool ? Json(*session.tool) : Json(nullptr);
  out["terminal"] = session.terminal;
  out["unseen"] = session.unseen;
  out["cost"] = cost_json(session.cost);
  return out;
}

Json ack_json(const PhoneAck& ack) {
  Json out = Json::object();
  out["n"] = ack.n;
  out["ok"] = ack.ok;
  out["err"] = ack.err ? Json(*ack.err) : Json(nullptr);
  out["at"] = ack.at;
  return out;
}

// Where a container of the phone's message stands: objects whose listed keys may not repeat
// are the message itself, its push subscription and each decision.
enum class Place { loose, message, push, decisions, decision };

// One open object or array. The key set collects listed keys only; the last key tells which member
// a nested container is the value of.
struct Frame {
  bool object = false;
  Place place = Place::loose;
  std::set<std::string> keys;
  std::string last_key;
};

// Watches one parse and notes a repeated key in any object whose keys are listed.
class StrictKeys {
 public:
  void open(bool object) {
    Frame frame;
    frame.object = object;
    // The place must be worked out before the push, while the top of the stack is still the
    // parent.
    frame.place = child_place(object);
    stack_.push_back(std::move(frame));
  }

  void close() {
    if (!stack_.empty()) stack_.pop_back();
  }

  void key(const std::string& name) {
    if (stack_.empty()) return;
    Frame& frame = stack_.back();
    // A second "v" in the message fails to insert and sets the flag, which stays set for the rest
    // of the parse. An unlisted key never reaches the insert.
    if (listed(frame.place, name) && !frame.keys.insert(name).second) repeated_ = true;
    // Unlisted keys are noted too; otherwise an object under an unknown key that follows "push"
    // would be taken for the subscription.
    frame.last_key = name;
  }

  bool repeated() const { return repeated_; }

 private:
  // Only a listed key may not repeat: keys that are not listed are skipped whatever they hold.
  static bool listed(Place place, std::string_view key) {
    using List = std::initializer_list<std::string_view>;
    auto in = [key](List list) { return std::find(list.begin(), list.end(), key) != list.end(); };
    switch (place) {
      case Place::message: return in({"v", "kind", "name", "at", "push", "decisions"});
      case Place::push: return in({"endpoint", "p256dh", "auth"});
      case Place::decision: return in({"rid", "d", "n", "at", "answers"});
      default: return false;
    }
  }

  // In {"decisions":[{"rid":"…"}]} the outer object is the message, the array is decisions and the
  // inner object is a decision. Anything deeper, such as the answers object, is loose and may
  // repeat keys.
  Place child_place(bool object) const {
    if (stack_.empty()) return object ? Place::message : Place::loose;
    const Frame& parent = stack_.back();
    if (parent.place == Place::message && parent.object) {
      if (parent.last_key == "push" && object) return Place::push;
      if (parent.last_key == "decisions" && !object) return Place::decisions;
    }
    if (parent.place == Place::decisions && object) return Place::decision;
    return Place::loose;
  }

  std::vector<Frame> stack_;
  bool repeated_ = false;
};

// A member's value, or none when missing; `ok` turns false on a wrong type.
struct Reader {
  const Json& object;
  // Never turned back to true, so a caller can read several members and check once at the end.
  bool ok = true;

  // An explicit null is found like any other value, so text and whole refuse it, while a missing
  // member keeps the default.
  const Json* find(const char* key) const {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
  }

  void text(const char* key, std::string& into) {
    const Json* v = find(key);
    if (v == nullptr) return;
    if (!v->is_string()) {
      ok = false;
      return;
    }
    into = v->get<std::string>();
  }

  template <class U>
  void whole(const char* key, U& into) {
    const Json* v = find(key);
    if (v == nullptr) return;
    // Negative numbers and fractions are not unsigned. The range is checked before the cast:
    // 4294967296 for a 32-bit field is refused instead of becoming 0.
    if (!v->is_number_unsigned() || v->get<std::uint64_t>() > std::numeric_limits<U>::max()) {
      ok = false;
      return;
    }
    into = static_cast<U>(v->get<std::uint64_t>());
  }
};

// Null means no subscription, the same as a missing member. A value that cannot be read as one
// clears the reader's flag, and with it the whole message.
std::optional<PushSub> read_push_sub(const Json& value, bool& ok) {
  if (value.is_null()) return std::nullopt;
  auto sub = push_sub_from_json(value);
  if (!sub) {
    ok = false;
    return std::nullopt;
  }
  return std::move(*sub);
}

// Checks types only. Whether the ids and the word are usable is left to filter_blob, which drops
// one decision instead of refusing the message.
std::optional<PhoneDecision> read_decision(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  PhoneDecision decision;
  Reader r{value};
  r.text("rid", decision.rid);
  r.text("d", decision.d);
  r.text("n", decision.n);
  r.whole("at", decision.at);
  if (const Json* answers = r.find("answers")) {
    // Null answers count as missing; any other non-object is a wrong type.
    if (answers->is_object()) {
      decision.answers = *answers;
    } else if (!answers->is_null()) {
      return std::nullopt;
    }
  }
  if (!r.ok) return std::nullopt;
  return decision;
}

bool id_length_fits(const std::string& id) { return id.size() >= kIdMinBytes && id.size() <= kIdMaxBytes; }

bool is_decision_word(std::string_view word) {
  for (std::string_view known : kDecisionWords) {
    if (word == known) return true;
  }
  return false;
}

bool usable_decision(const PhoneDecision& d) { return id_length_fits(d.rid) && id_length_fits(d.n) && is_decision_word(d.d); }

// The message read with every type checked; none on the first wrong one.
std::optional<PhoneBlob> read_blob_fields(const Json& message) {
  if (!message.is_object()) return std::nullopt;
  PhoneBlob blob;
  Reader r{message};
  r.whole("v", blob.v);
  r.text("kind", blob.kind);
  r.text("name", blob.name);
  r.whole("at", blob.at);
  if (const Json* push = r.find("push")) blob.push = read_push_sub(*push, r.ok);
  if (const Json* decisions = r.find("decisions")) {
    if (!decisions->is_array()) return std::nullopt;
    for (const Json& item : *decisions) {
      auto decision = read_decision(item);
      // One malformed decision refuses the message, including the good decisions before it.
      if (!decision) return std::nullopt;
      blob.decisions.push_back(std::move(*decision));
    }
  }
  if (!r.ok) return std::nullopt;
  return blob;
}

void filter_blob(PhoneBlob& blob) {
  blob.name = truncate_chars(blob.name, kPhoneNameChars);
  std::vector<PhoneDecision> kept;
  for (auto& d : blob.decisions) {
    // The cap counts kept decisions, not received ones: if the first 5 of 50 are unusable, numbers
    // 6 to 45 are kept.
    if (kept.size() == kPhoneDecisionsKept) break;
    if (usable_decision(d)) kept.push_back(std::move(d));
  }
  blob.decisions = std::move(kept);
  // Only the subscription is lost; the name and decisions still count.
  if (blob.push && !check_push_endpoint(blob.push->endpoint)) blob.push.reset();
}

}  // namespace

std::string cut_chars(std::string_view text, std::size_t n) {
  std::string_view head = first_chars(text, n);
  std::string out(head);
  // A head with fewer bytes than the text means something was cut. "abcde" with n = 3 gives
  // "abc…", so a cut text has n + 1 characters.
  if (head.size() < text.size()) out.append(kEllipsis);
  return out;
}

std::string phone_message_json(const PhoneMessage& message) {
  Json out = Json::object();
  out["v"] = 1;
  out["kind"] = "pc";
  out["name"] = message.name;
  out["at"] = message.at;
  out["vapid"] = message.vapid;
  out["court"] = message.court;
  out["approve"] = message.approve;
  // Starting from an explicit array writes an empty list as [] and not null.
  Json asks = Json::array();
  for (const auto& ask : message.asks) asks.push_back(ask_json(ask));
  out["asks"] = std::move(asks);
  Json sessions = Json::array();
  for (const auto& session : message.sessions) sessions.push_back(session_json(session));
  out["sessions"] = std::move(sessions);
  Json acks = Json::array();
  for (const auto& ack : message.acks) acks.push_back(ack_json(ack));
  out["acks"] = std::move(acks);
  return compact_json(out);
}

std::optional<PhoneBlob> parse_phone_blob(std::string_view plaintext) {
  // The parser would skip a byte-order mark, which is not white space of the message.
  if (plaintext.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  // One watcher serves one parse, as its flag is never cleared.
  StrictKeys keys;
  Json message = parse_watched<Json>(plaintext, keys);
  // A repeated key does not show in the parsed object, so the watcher has to be asked.
  if (message.is_discarded() || keys.repeated()) return std::nullopt;
  auto blob = read_blob_fields(message);
  // A missing kind reads as empty and is refused here as well.
  if (!blob || blob->kind != "phone") return std::nullopt;
  filter_blob(*blob);
  return blob;
}

// An entry that does not open and one that opens to an unusable message give the same answer,
// none.
std::optional<PhoneBlob> read_phone_blob(ByteView room_key, std::string_view iv, std::string_view blob) {
  auto plain = relay_open(room_key, iv, blob);
  if (!plain) return std::nullopt;
  return parse_phone_blob(*plain);
}

}  // namespace tv::remote
