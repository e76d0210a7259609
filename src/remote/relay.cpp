#include "remote/relay.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <set>
#include <utility>

#include "core/ids.h"
#include "core/json_watched.h"
#include "platform/https.h"
#include "platform/text_format.h"

namespace tv::remote {
namespace {

using nlohmann::json;

constexpr std::string_view kRefusedPrefix = "서버 응답 ";
// The relay's own words are shown after the status, cut to this many characters.
constexpr std::size_t kRelayWordsChars = 200;

bool all_lower_hex(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string without_trailing_slashes(std::string_view relay) {
  std::size_t end = relay.find_last_not_of('/');
  return std::string(relay.substr(0, end == std::string_view::npos ? 0 : end + 1));
}

std::string room_url(std::string_view relay, std::string_view room) {
  return without_trailing_slashes(relay) + "/v1/rooms/" + std::string(room);
}

platform::HttpsOptions relay_options() {
  platform::HttpsOptions options;
  options.user_agent = "tollvane";
  options.cap = kRelayBodyCap;
  options.secs = kRelaySecs;
  options.connect_secs = kRelaySecs;
  return options;
}

Status check_ids(std::string_view room, std::string_view member, bool with_member) {
  if (!is_room_id(room)) return fail("방 번호가 올바르지 않아요");
  if (with_member && !is_member_id(member)) return fail("멤버 번호가 올바르지 않아요");
  return ok_status();
}

// The relay's `error` text of a refusal body, or nothing.
std::string relay_words(const platform::HttpsReply& reply) {
  if (reply.body_over_cap) return {};
  json value = json::parse(valid_utf8(reply.body), nullptr, false);
  if (!value.is_object()) return {};
  auto it = value.find("error");
  if (it == value.end() || !it->is_string()) return {};
  std::string words = it->get<std::string>();
  std::string_view cut = first_chars(words, kRelayWordsChars);
  return cut.size() < words.size() ? std::string(cut) + "…" : words;
}

std::string refusal_text(const platform::HttpsReply& reply) {
  std::string words = relay_words(reply);
  return fill("서버 응답 {}{}", reply.status, words.empty() ? std::string() : " — " + words);
}

// Any status from 300 up is a refusal: a redirect is not followed and stores nothing.
bool refused(long status) { return status >= 300; }

Result<platform::HttpsReply> send(platform::HttpRequest request, std::string_view token) {
  request.headers.insert(request.headers.begin(), {"x-room-token", std::string(token)});
  return platform::http_request(request, relay_options());
}

// --- the strict listing reader ---

// Keys seen per open object, so that a key given twice is caught (the JSON reader keeps one).
class DuplicateKeys {
 public:
  void open(bool object) { open_.emplace_back(object); }
  void close() {
    if (!open_.empty()) open_.pop_back();
  }
  void key(const std::string& name) {
    if (!open_.empty() && !open_.back().insert(name)) duplicate_ = name;
  }
  const std::string& duplicate() const { return duplicate_; }

 private:
  struct Open {
    explicit Open(bool is_object) : object(is_object) {}
    bool insert(const std::string& name) { return !object || keys.insert(name).second; }
    bool object;
    std::set<std::string> keys;
  };
  std::vector<Open> open_;
  std::string duplicate_;
};

Error bad_list(std::string_view why) { return fail(fill("방 목록을 읽지 못했어요({})", why)); }

// The fields of a record, by name from an object or by place from an array.
Result<std::vector<const json*>> fields(const json& value, std::initializer_list<std::string_view> names,
                                        std::string_view record) {
  std::vector<const json*> out;
  if (value.is_array()) {
    if (value.size() != names.size()) return bad_list(fill("{} 의 항목 수가 맞지 않아요", record));
    for (const json& item : value) out.push_back(&item);
    return out;
  }
  if (!value.is_object()) return bad_list(fill("{} 가 객체가 아니에요", record));
  for (std::string_view name : names) {
    auto it = value.find(std::string(name));
    if (it == value.end()) return bad_list(fill("{} 에 {} 가 없어요", record, name));
    out.push_back(&*it);
  }
  return out;
}

Result<std::uint64_t> whole_number(const json& value, std::string_view name) {
  if (!value.is_number_unsigned()) return bad_list(fill("{} 가 0 이상의 정수가 아니에요", name));
  return value.get<std::uint64_t>();
}

Result<std::string> text_field(const json& value, std::string_view name) {
  if (!value.is_string()) return bad_list(fill("{} 가 글자가 아니에요", name));
  return value.get<std::string>();
}

Result<RelayMember> read_member(const json& value) {
  auto parts = fields(value, {"member", "iv", "blob", "at"}, "members 항목");
  if (!parts) return fail(parts.error());
  RelayMember out;
  auto member = text_field(*(*parts)[0], "member");
  auto iv = text_field(*(*parts)[1], "iv");
  auto blob = text_field(*(*parts)[2], "blob");
  auto at = whole_number(*(*parts)[3], "at");
  if (!member) return fail(member.error());
  if (!iv) return fail(iv.error());
  if (!blob) return fail(blob.error());
  if (!at) return fail(at.error());
  return RelayMember{std::move(*member), std::move(*iv), std::move(*blob), *at};
}

}  // namespace

bool is_room_id(std::string_view room) { return room.size() == 32 && all_lower_hex(room); }

bool is_member_id(std::string_view member) {
  return member.size() >= 8 && member.size() <= 64 && all_lower_hex(member);
}

Result<RelayList> read_relay_list(std::string_view text) {
  DuplicateKeys keys;
  json value = parse_watched<json>(text, keys);
  if (value.is_discarded()) return bad_list("JSON 이 아니에요");
  if (!keys.duplicate().empty()) return bad_list(fill("{} 가 두 번 나와요", keys.duplicate()));
  auto parts = fields(value, {"version", "members"}, "방 목록");
  if (!parts) return fail(parts.error());
  auto version = whole_number(*(*parts)[0], "version");
  if (!version) return fail(version.error());
  const json& members = *(*parts)[1];
  if (!members.is_array()) return bad_list("members 가 목록이 아니에요");
  RelayList list{*version, {}};
  list.members.reserve(members.size());
  for (const json& item : members) {
    auto member = read_member(item);
    if (!member) return fail(member.error());
    list.members.push_back(std::move(*member));
  }
  return list;
}

Result<RelayRead> relay_get_room(std::string_view relay, std::string_view room, std::string_view token,
                                 std::int64_t since) {
  if (auto ids = check_ids(room, {}, false); !ids) return fail(ids.error());
  auto reply = send({"GET", fill("{}?since={}", room_url(relay, room), since), {}, {}}, token);
  if (!reply) return fail(reply.error());
  if (reply->status == 304) return RelayRead{true, {}};
  if (refused(reply->status)) return fail(refusal_text(*reply));
  auto list = read_relay_list(valid_utf8(reply->body));
  if (!list) return fail(list.error());
  return RelayRead{false, std::move(*list)};
}

Status relay_put_member(std::string_view relay, std::string_view room, std::string_view token,
                        std::string_view member, std::string_view iv, std::string_view blob) {
  if (auto ids = check_ids(room, member, true); !ids) return ids;
  nlohmann::ordered_json body{{"iv", std::string(iv)}, {"blob", std::string(blob)}};
  platform::HttpRequest request{"PUT", room_url(relay, room) + "/members/" + std::string(member),
                                {{"content-type", "application/json"}},
                                body.dump(-1, ' ', false, json::error_handler_t::replace)};
  auto reply = send(std::move(request), token);
  if (!reply) return fail(reply.error());
  if (refused(reply->status)) return fail(refusal_text(*reply));
  return ok_status();
}

Status relay_delete_member(std::string_view relay, std::string_view room, std::string_view token,
                           std::string_view member) {
  if (auto ids = check_ids(room, member, true); !ids) return ids;
  auto reply = send({"DELETE", room_url(relay, room) + "/members/" + std::string(member), {}, {}}, token);
  if (!reply) return fail(reply.error());
  if (refused(reply->status)) return fail(refusal_text(*reply));
  return ok_status();
}

long relay_refusal_status(std::string_view error) {
  if (!error.starts_with(kRefusedPrefix)) return 0;
  std::string_view rest = error.substr(kRefusedPrefix.size());
  long status = 0;
  auto [end, code] = std::from_chars(rest.data(), rest.data() + rest.size(), status);
  if (code != std::errc() || end == rest.data()) return 0;
  return status;
}

}  // namespace tv::remote
