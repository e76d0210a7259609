/*
 * Works in two directions. For reading, parse_json_value lets the nlohmann SAX parser drive
 * TreeBuilder, and the read functions run the resulting tree through one field table per record
 * type. For publishing, known_accounts first fixes the list from which account_label takes its
 * numbers; build_session_snaps and build_stamina_map must get that same list, or one account could
 * carry different labels in the two. build_remote_asks comes after build_session_snaps, because it
 * pairs the sessions with those snaps by position.
 */
#include "team/records.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#include <nlohmann/json.hpp>

#include "core/core.h"
#include "core/ids.h"
#include "core/journal.h"
#include "core/sessions.h"
#include "platform/text_format.h"
#include "remote/crypto.h"
#include "team/record_fields.h"

namespace tv::team {
namespace {

using namespace fields;

// Deeper values are refused: the tree is freed recursively, and no record nests this far.
constexpr std::size_t kMaxDepth = 64;
// These limits bind the builders only: the readers below do not check lengths, so a record read in
// may hold longer text.
constexpr std::size_t kLabelChars = 40;
constexpr std::size_t kToolChars = 30;
constexpr std::size_t kAskToolChars = 40;
constexpr std::size_t kSummaryChars = 300;
constexpr std::size_t kRisks = 5;
constexpr std::size_t kRiskChars = 40;
constexpr std::string_view kMiddleDot = "\u00B7";

// Builds a JsonValue from the parser's events, keeping repeated keys.
class TreeBuilder : public nlohmann::json_sax<nlohmann::json> {
 public:
  JsonValue root;
  std::string error;

  bool null() override { return put(JsonValue{}); }
  bool boolean(bool v) override {
    JsonValue value;
    value.kind = Kind::boolean;
    value.boolean = v;
    return put(std::move(value));
  }
  // The parser sends negative integers here, and also `-0`, whose value 0 is filed as unsigned_int
  // so that `whole` accepts it.
  bool number_integer(number_integer_t v) override {
    JsonValue value;
    value.kind = v < 0 ? Kind::negative_int : Kind::unsigned_int;
    value.negativeInt = v;
    value.unsignedInt = v < 0 ? 0 : static_cast<std::uint64_t>(v);
    return put(std::move(value));
  }
  bool number_unsigned(number_unsigned_t v) override {
    JsonValue value;
    value.kind = Kind::unsigned_int;
    value.unsignedInt = v;
    return put(std::move(value));
  }
  // Integers too large for 64 bits arrive here as well, since the library falls back to a double:
  // `whole` then refuses them, `number` takes them.
  bool number_float(number_float_t v, const string_t&) override {
    JsonValue value;
    value.kind = Kind::floating;
    value.floating = v;
    return put(std::move(value));
  }
  bool string(string_t& v) override {
    JsonValue value;
    value.kind = Kind::text;
    value.text = std::move(v);
    return put(std::move(value));
  }
  bool binary(binary_t&) override { return refuse("binary values are not JSON"); }
  bool start_object(std::size_t) override { return open(Kind::object); }
  // Stores the member with a null placeholder; the value event that follows makes `place` fill it
  // in. The list is appended to, not searched, which is how repeated keys survive.
  bool key(string_t& k) override {
    stack_.back()->members.push_back(JsonMember{std::move(k), JsonValue{}});
    return true;
  }
  bool end_object() override {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override { return open(Kind::array); }
  bool end_array() override {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    return refuse(ex.what());
  }

 private:
  // The open containers, innermost last, as pointers into the tree under root. They stay valid
  // because only the innermost container grows: when its vector reallocates, the elements that
  // move are already closed and no longer on this stack.
  std::vector<JsonValue*> stack_;
  bool started_ = false;

  // Returning false from a handler stops the parser. The first message is kept, so a later one
  // cannot hide the cause.
  bool refuse(std::string text) {
    if (error.empty()) error = std::move(text);
    return false;
  }
  // Puts the value where the parser stands: as the root, at the end of an open array, or into the
  // member whose key came last. The returned address lets `open` push a container that already
  // sits in its place in the tree.
  JsonValue* place(JsonValue value) {
    if (stack_.empty()) {
      started_ = true;
      root = std::move(value);
      return &root;
    }
    JsonValue* parent = stack_.back();
    if (parent->kind == Kind::array) {
      parent->items.push_back(std::move(value));
      return &parent->items.back();
    }
    parent->members.back().value = std::move(value);
    return &parent->members.back().value;
  }
  bool put(JsonValue value) {
    place(std::move(value));
    return true;
  }
  bool open(Kind kind) {
    // Tested before the push, so 64 nested containers pass and the 65th fails; plain values do not
    // count.
    if (stack_.size() >= kMaxDepth) return refuse("JSON nests too deep");
    JsonValue value;
    value.kind = kind;
    stack_.push_back(place(std::move(value)));
    return true;
  }
};

// Built once, on the first call. Its order decides only which missing key is named first: an empty
// object fails with "missing field `key`".
const std::vector<Field<SessionSnap>>& session_fields() {
  static const std::vector<Field<SessionSnap>> fields{
      {"key", true, text(&SessionSnap::key)},
      {"agent", true, text(&SessionSnap::agent)},
      {"account", true, text(&SessionSnap::account)},
      {"label", true, text(&SessionSnap::label)},
      {"status", true, text(&SessionSnap::status)},
      {"tool", false, optional_text(&SessionSnap::tool)},
      {"waiting", true, whole(&SessionSnap::waiting)},
      {"question", true, flag(&SessionSnap::question)},
      {"costKrw", true, number(&SessionSnap::costKrw)},
      {"contextPct", false, optional_number(&SessionSnap::contextPct)},
      {"model", false, optional_text(&SessionSnap::model)},
      {"companions", true, whole(&SessionSnap::companions)},
      {"talk", false, flag(&SessionSnap::talk)},  // null fails, unlike the other optional keys
  };
  return fields;
}

const std::vector<Field<StaminaSnap>>& stamina_fields() {
  static const std::vector<Field<StaminaSnap>> fields{
      {"fiveHour", false, optional_number(&StaminaSnap::fiveHour)},
      {"sevenDay", false, optional_number(&StaminaSnap::sevenDay)},
  };
  return fields;
}

const std::vector<Field<RemoteAsk>>& ask_fields() {
  static const std::vector<Field<RemoteAsk>> fields{
      {"rid", true, text(&RemoteAsk::rid)},
      {"session", true, text(&RemoteAsk::session)},
      {"tool", true, text(&RemoteAsk::tool)},
      {"summary", true, text(&RemoteAsk::summary)},
      {"risks", true, text_list(&RemoteAsk::risks)},
      {"since", true, whole(&RemoteAsk::since)},
      {"key", false, optional_text(&RemoteAsk::key)},
  };
  return fields;
}

const std::vector<Field<RemoteDecision>>& decision_fields() {
  static const std::vector<Field<RemoteDecision>> fields{
      {"to", true, text(&RemoteDecision::to)},
      {"rid", true, text(&RemoteDecision::rid)},
      {"d", true, text(&RemoteDecision::d)},
      {"at", true, whole(&RemoteDecision::at)},
  };
  return fields;
}

// `iv` and `blob` are kept as the text they came in; nothing here decodes them.
const std::vector<Field<RemoteMsg>>& msg_fields() {
  static const std::vector<Field<RemoteMsg>> fields{
      {"to", true, text(&RemoteMsg::to)},         {"rid", true, text(&RemoteMsg::rid)},
      {"session", true, text(&RemoteMsg::session)}, {"at", true, whole(&RemoteMsg::at)},
      {"iv", true, text(&RemoteMsg::iv)},         {"blob", true, text(&RemoteMsg::blob)},
  };
  return fields;
}

// `ok` and `err` are read independently: a true `ok` together with an `err` passes.
const std::vector<Field<RemoteAck>>& ack_fields() {
  static const std::vector<Field<RemoteAck>> fields{
      {"to", true, text(&RemoteAck::to)},
      {"rid", true, text(&RemoteAck::rid)},
      {"ok", true, flag(&RemoteAck::ok)},
      {"err", false, optional_text(&RemoteAck::err)},
      {"at", true, whole(&RemoteAck::at)},
  };
  return fields;
}

const std::vector<Field<RemoteWatch>>& watch_fields() {
  static const std::vector<Field<RemoteWatch>> fields{
      {"to", true, text(&RemoteWatch::to)},
      {"session", true, text(&RemoteWatch::session)},
  };
  return fields;
}

const std::vector<Field<RemoteFeed>>& feed_fields() {
  static const std::vector<Field<RemoteFeed>> fields{
      {"to", true, text(&RemoteFeed::to)},   {"session", true, text(&RemoteFeed::session)},
      {"at", true, whole(&RemoteFeed::at)},  {"iv", true, text(&RemoteFeed::iv)},
      {"blob", true, text(&RemoteFeed::blob)},
  };
  return fields;
}

// Takes a name with the "mcp__" prefix or with a middle dot anywhere: "mcp__files__read" and
// "files·read" match, "Bash" does not.
bool is_mcp_tool(std::string_view tool) {
  return tool.starts_with("mcp__") || tool.find(kMiddleDot) != std::string_view::npos;
}

std::optional<double> rounded(std::optional<double> value) {
  if (!value) return std::nullopt;
  return round_half_away(*value);
}

std::optional<double> window_pct(const std::optional<LimitWindow>& window) {
  if (!window) return std::nullopt;
  return round_half_away(window->usedPct);
}

// With folders not shared, nothing of the path goes in, only a place: the third published session
// is "세션 3". That number shifts when an earlier session leaves, while the snap's key, made from
// the id, stays the same.
std::string session_label(const Adventurer& session, bool share_folders, std::size_t number) {
  if (!share_folders) return fill("세션 {}", number);
  return std::string(first_chars(display_name_from_path(session.cwd), kLabelChars));
}

std::optional<std::string> published_tool(const std::optional<std::string>& tool, bool share_folders) {
  if (!tool) return std::nullopt;
  // Tested on the full name, since the middle dot may lie beyond the cut.
  if (!share_folders && is_mcp_tool(*tool)) return std::string("MCP");
  return std::string(first_chars(*tool, kToolChars));
}

// Waiting requests; an agent waiting at its terminal with nothing else open counts as one.
std::uint32_t waiting_count(const Adventurer& session) {
  auto pending = static_cast<std::uint32_t>(std::min<std::size_t>(session.pending.size(), UINT32_MAX));
  // A question has its own flag in the snap and so adds nothing here. Two pending requests give 2
  // even with terminalWait set; none pending, no question and terminalWait give 1.
  if (pending == 0 && !session.question && session.terminalWait) return 1;
  return pending;
}

std::uint32_t running_companions(const Adventurer& session) {
  auto n = std::count_if(session.companions.begin(), session.companions.end(), [](const Companion& c) { return !c.done; });
  return static_cast<std::uint32_t>(n);
}

}  // namespace

Result<JsonValue> parse_json_value(std::string_view text) {
  TreeBuilder builder;
  // The last two arguments make text after the value an error and do not allow comments.
  bool parsed = nlohmann::json::sax_parse(text, &builder, nlohmann::json::input_format_t::json, true, false);
  if (!parsed) return fail(builder.error.empty() ? std::string("JSON could not be read") : builder.error);
  // root is a member of a local, which a return does not move by itself; without std::move the
  // whole tree would be copied.
  return std::move(builder.root);
}

Result<std::vector<std::string>> read_text_list(const JsonValue& value) {
  if (value.kind != Kind::array) return fail(fill("invalid type: {}, expected an array", kind_name(value.kind)));
  std::vector<std::string> out;
  out.reserve(value.items.size());
  for (const JsonValue& item : value.items) {
    if (item.kind != Kind::text) return fail(fill("invalid type: {}, expected a string", kind_name(item.kind)));
    out.push_back(item.text);
  }
  return out;
}

Result<std::vector<SessionSnap>> read_session_snaps(const JsonValue& value) { return read_list(value, session_fields()); }
Result<std::vector<RemoteAsk>> read_remote_asks(const JsonValue& value) { return read_list(value, ask_fields()); }
Result<std::vector<RemoteDecision>> read_remote_decisions(const JsonValue& value) {
  return read_list(value, decision_fields());
}
Result<std::vector<RemoteMsg>> read_remote_msgs(const JsonValue& value) { return read_list(value, msg_fields()); }
Result<std::vector<RemoteAck>> read_remote_acks(const JsonValue& value) { return read_list(value, ack_fields()); }
Result<std::vector<RemoteWatch>> read_remote_watches(const JsonValue& value) { return read_list(value, watch_fields()); }
Result<std::vector<RemoteFeed>> read_remote_feeds(const JsonValue& value) { return read_list(value, feed_fields()); }

// The outer keys are labels, free text, and cannot stand in a field table; only the value under
// each is read as a record.
Result<std::map<std::string, StaminaSnap>> read_stamina_map(const JsonValue& value) {
  if (value.kind != Kind::object) return fail(fill("invalid type: {}, expected an object", kind_name(value.kind)));
  std::map<std::string, StaminaSnap> out;
  for (const JsonMember& member : value.members) {
    auto snap = read_record(member.value, stamina_fields());
    if (!snap) return fail(snap.error());
    out[member.key] = *snap;  // a label given twice keeps its later value
  }
  return out;
}

// Four digest bytes give the 8 digits. With 32 bits two ids can share a key, and without the
// crypto module every session gets the same empty one, so an empty key identifies nothing.
std::string short_session_key(std::string_view session_id) {
  auto crypto = remote::crypto();
  if (!crypto) return {};
  auto bytes = reinterpret_cast<const unsigned char*>(session_id.data());
  remote::Bytes digest = (*crypto)->sha256(remote::ByteView(bytes, session_id.size()));
  return hex_lower(std::span<const unsigned char>(digest.data(), std::min<std::size_t>(4, digest.size())));
}

std::vector<std::string> known_accounts(const std::vector<Adventurer>& sessions,
                                        const std::map<std::string, RateLimits>& limits) {
  std::vector<std::string> names;
  names.reserve(sessions.size() + limits.size());
  for (const Adventurer& s : sessions) names.push_back(s.account);
  for (const auto& [account, _] : limits) names.push_back(account);
  // unique drops only neighbours, so the sort must come first. Sessions b, a with limits a, c end
  // as a, b, c, whatever the order of the sessions.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

std::string account_label(std::string_view account, bool share_folders, const std::vector<std::string>& accounts) {
  if (share_folders || account == kDefaultAccount) return std::string(account);
  auto found = std::find(accounts.begin(), accounts.end(), account);
  // Counts over the whole list, in which the default account also holds a place: in {"home",
  // "work", "기본"} "work" becomes "계정 2". A new name that sorts earlier shifts the numbers.
  std::size_t number = found == accounts.end() ? 0 : static_cast<std::size_t>(found - accounts.begin()) + 1;
  return fill("계정 {}", number);
}

double round_half_away(double value) { return std::round(value); }

std::vector<SessionSnap> build_session_snaps(const std::vector<Adventurer>& sessions, bool share_folders,
                                             const std::vector<std::string>& accounts) {
  std::vector<SessionSnap> out;
  for (const Adventurer& s : sessions) {
    // Skipped before numbering, so labels run without gaps; build_remote_asks relies on this same
    // test.
    if (s.status == SessionStatus::leaving) continue;
    SessionSnap snap;
    snap.key = short_session_key(s.id);
    snap.agent = s.agent;
    snap.account = account_label(s.account, share_folders, accounts);
    snap.label = session_label(s, share_folders, out.size() + 1);
    snap.status = status_word(s.status);
    snap.tool = published_tool(s.tool, share_folders);
    snap.waiting = waiting_count(s);
    snap.question = s.question.has_value();
    snap.costKrw = round_half_away(s.costKrw);
    snap.contextPct = rounded(s.contextPct);
    snap.model = s.model;
    snap.companions = running_companions(s);
    snap.talk = s.term.has_value() || s.chat.has_value() || s.canType;
    out.push_back(std::move(snap));
  }
  return out;
}

std::map<std::string, StaminaSnap> build_stamina_map(const std::map<std::string, RateLimits>& limits,
                                                     bool share_folders, const std::vector<std::string>& accounts) {
  std::map<std::string, StaminaSnap> out;
  for (const auto& [account, entry] : limits) {
    if (entry.updated == 0) continue;
    // With folders not shared, accounts missing from `accounts` would share "계정 0" and overwrite
    // one another, so the list has to cover the keys of `limits`, as known_accounts makes it do.
    out[account_label(account, share_folders, accounts)] = StaminaSnap{window_pct(entry.fiveHour), window_pct(entry.sevenDay)};
  }
  return out;
}

std::optional<RemoteAsk> remote_ask_from_request(const PendingAsk& request, const SessionSnap& session) {
  if (request.shareId.empty()) return std::nullopt;
  RemoteAsk ask;
  ask.rid = request.shareId;
  ask.session = session.label;
  ask.key = session.key;
  ask.tool = std::string(first_chars(request.tool, kAskToolChars));
  // Masking comes first: a cut through a secret could leave a piece that the masking no longer
  // recognises.
  ask.summary = std::string(first_chars(redact_secrets(request.summary), kSummaryChars));
  std::size_t risks = std::min(request.risks.size(), kRisks);
  for (std::size_t i = 0; i < risks; ++i) ask.risks.emplace_back(first_chars(request.risks[i], kRiskChars));
  ask.since = request.since;
  return ask;
}

std::vector<RemoteAsk> build_remote_asks(const std::vector<Adventurer>& sessions, const std::vector<SessionSnap>& snaps,
                                         const std::vector<std::string>& approvers) {
  std::vector<RemoteAsk> out;
  if (approvers.empty()) return out;
  std::size_t snap = 0;
  for (const Adventurer& s : sessions) {
    if (s.status == SessionStatus::leaving) continue;
    if (snap >= snaps.size()) break;
    // Advances for sessions without requests too. With sessions A, B (leaving) and C, snaps holds
    // A and C, and C takes snaps[1]; a skip test that differs from build_session_snaps would hang
    // asks on the wrong session.
    const SessionSnap& published = snaps[snap++];
    for (const PendingAsk& request : s.pending) {
      // Counts asks already made, so requests without a shareId use up no place.
      if (out.size() >= kMaxAsks) return out;
      if (auto ask = remote_ask_from_request(request, published)) out.push_back(std::move(*ask));
    }
  }
  return out;
}

}  // namespace tv::team
