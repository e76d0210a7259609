/*
 * Exchanges sealed entries with the relay over HTTPS and reads its room listings under size
 * limits. relay_get_room streams the answer into a ListingScanner, which cuts the entries out of
 * the listing; finish then parses the remaining frame and each kept entry on its own, with
 * DuplicateKeys watching for repeated keys. The put and delete calls check their ids first and go
 * through send. A status from 300 up becomes a text in refusal_text, and relay_refusal_status
 * reads the number back out of it. The scanner carries its state from piece to piece, so the
 * pieces must be fed in order, with one finish at the end.
 */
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

// relay_refusal_status looks for this prefix, while refusal_text spells the same words in its own
// format. Change one alone and refusals come back as status 0.
constexpr std::string_view kRefusedPrefix = "서버 응답 ";
// The relay's own words are shown after the status, cut to this many characters.
constexpr std::size_t kRelayWordsChars = 200;

bool all_lower_hex(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// A relay given as base// becomes base, so the path that room_url adds starts with a single slash.
// A text of slashes alone becomes empty.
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

// Both ids go into the path unescaped, which works because the accepted characters are 0-9 and
// a-f. Calls without a member pass false, so the empty member is not judged.
Status check_ids(std::string_view room, std::string_view member, bool with_member) {
  if (!is_room_id(room)) return fail("방 번호가 올바르지 않아요");
  if (with_member && !is_member_id(member)) return fail("멤버 번호가 올바르지 않아요");
  return ok_status();
}

// The relay's `error` text of a refusal body, or nothing.
std::string relay_words(const platform::HttpsReply& reply) {
  if (reply.body_over_cap) return {};
  // With exceptions turned off, a body that is no JSON gives a discarded value. That is no object
  // either, so the refusal falls back to its status alone.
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

// Adds the token as the first header. relay_get_room does this by hand, because it needs its own
// options for the stream.
Result<platform::HttpsReply> send(platform::HttpRequest request, std::string_view token) {
  request.headers.insert(request.headers.begin(), {"x-room-token", std::string(token)});
  return platform::http_request(request, relay_options());
}

// --- the strict listing reader ---

// Keys seen per open object, so that a key given twice is caught (the JSON reader keeps one).
class DuplicateKeys {
 public:
  // Arrays get a level as well, so that each close takes off the level its own open added.
  void open(bool object) { open_.emplace_back(object); }
  void close() {
    if (!open_.empty()) open_.pop_back();
  }
  void key(const std::string& name) {
    // Names are compared within the innermost open object, so the same key in a nested object is
    // no duplicate.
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
  // The pointers lead into value, which must outlive them, and they come back in the order of
  // names for both forms. An array must have the exact length; an object may carry further fields,
  // which are ignored.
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
  // The parser marks a number unsigned when it has no sign, fraction or exponent and fits 64 bits:
  // 7 passes, while -1, 7.0 and 18446744073709551616 are refused.
  if (!value.is_number_unsigned()) return bad_list(fill("{} 가 0 이상의 정수가 아니에요", name));
  return value.get<std::uint64_t>();
}

Result<std::string> text_field(const json& value, std::string_view name) {
  if (!value.is_string()) return bad_list(fill("{} 가 글자가 아니에요", name));
  return value.get<std::string>();
}

Result<RelayMember> read_member(const json& value) {
  // The indexes below follow the order of these names, so the two must change together.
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

// --- the listing scanner ---

namespace {

// Strings at the two depths that matter are kept up to this many bytes: enough for any key
// and member id.
constexpr std::size_t kCaptureCap = 80;
// The start of an answer kept aside, for the relay's words when it refuses.
constexpr std::size_t kRefusalHeadCap = 65'536;

bool white_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Where the white space from `at` on ends: a plain pointer walk, since a listing may carry
// megabytes of padding between its entries.
std::size_t skip_white_space(std::string_view text, std::size_t at) {
  const char* p = text.data() + at;
  const char* end = text.data() + text.size();
  while (p != end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')) ++p;
  return static_cast<std::size_t>(p - text.data());
}

// The text of a raw JSON string body, or empty when it is no string.
std::string decoded_string(const std::string& raw) {
  if (raw.find('\\') == std::string::npos) return raw;
  json value = json::parse("\"" + raw + "\"", nullptr, false);
  return value.is_string() ? value.get<std::string>() : std::string();
}

// The listing without its entries: version and an empty members list, strictly read.
Result<std::uint64_t> read_frame(std::string_view text) {
  // Repeated keys have to be caught during the parse: the finished value holds one entry per key
  // and no longer shows them.
  DuplicateKeys keys;
  json value = parse_watched<json>(text, keys);
  if (value.is_discarded()) return bad_list("JSON 이 아니에요");
  if (!keys.duplicate().empty()) return bad_list(fill("{} 가 두 번 나와요", keys.duplicate()));
  auto parts = fields(value, {"version", "members"}, "방 목록");
  if (!parts) return fail(parts.error());
  auto version = whole_number(*(*parts)[0], "version");
  if (!version) return fail(version.error());
  if (!(*parts)[1]->is_array()) return bad_list("members 가 목록이 아니에요");
  return *version;
}

Result<RelayMember> read_entry(std::string_view text) {
  DuplicateKeys keys;
  json value = parse_watched<json>(text, keys);
  if (value.is_discarded()) return bad_list("JSON 이 아니에요");
  if (!keys.duplicate().empty()) return bad_list(fill("{} 가 두 번 나와요", keys.duplicate()));
  return read_member(value);
}

}  // namespace

// Follows the nesting without building JSON values. Depth 1 is the listing, depth 2 the members
// array and depth 3 an entry's own record. From {"version":5,"members":[{…},{…}]} the frame
// becomes {"version":5,"members":[]} and kept receives the two entry texts. Once broken is set,
// feed takes no more bytes.
struct ListingScanner::State {
  // An open object or array at depth 1 (the listing) or 3 (an entry's own record).
  struct Level {
    bool object = false;
    bool expect_key = false;
    std::size_t index = 0;  // the element's place in an array
    std::string key;        // the last key of an object
  };

  std::size_t entry_cap = 0;
  std::size_t read_cap = 0;
  std::size_t read = 0;
  bool over = false;
  bool broken = false;
  // This flag and escaped must outlast a piece, since a string or an escape may be split between
  // two calls of feed.
  bool in_string = false;
  bool escaped = false;
  std::vector<bool> open;  // per open container: an object
  Level top;
  Level inner;
  bool in_members = false;  // inside the members array, whose entries sit at depth 2
  bool entry_open = false;  // an entry of the members array has begun
  std::size_t entries_here = 0;
  // The raw body of the current string, with its escapes undecoded and without its quotes;
  // capture_long marks one that did not fit.
  std::string capture;
  bool capturing = false;
  bool capture_long = false;
  std::string frame;
  std::string entry;
  // Goes on counting after the text was dropped, so that skipped reports the full length.
  std::size_t entry_bytes = 0;
  bool entry_dropped = false;
  std::string entry_member;
  std::vector<std::string> kept;
  std::vector<RelaySkipped> skipped;

  std::size_t depth() const { return open.size(); }
  // An entry that is a plain value, or whose bracket is just being taken, is still at depth 2;
  // there entry_open alone tells it from the gaps between entries.
  bool in_entry() const { return in_members && (depth() > 2 || entry_open); }

  void put(std::string_view run) {
    if (!in_entry()) {
      frame += run;
      return;
    }
    entry_bytes += run.size();
    if (entry_dropped) return;
    if (entry_bytes > entry_cap) {
      entry_dropped = true;
      // Swapping with an empty string lets go of the large buffer, where clear could keep it. An
      // entry of exactly entry_cap bytes does not get here and is kept.
      std::string().swap(entry);
      return;
    }
    entry += run;
  }

  void put(char c) { put(std::string_view(&c, 1)); }

  // The plain bytes of a string up to its next quote or escape, taken at once.
  std::size_t string_run(std::string_view piece) {
    std::size_t end = std::min(piece.find_first_of("\"\\"), piece.size());
    std::string_view run = piece.substr(0, end);
    put(run);
    if (capturing) {
      // With 70 bytes captured, 10 more fit: a run of 12 adds 10 and sets capture_long, which
      // makes end_string treat the text as empty.
      std::size_t room = kCaptureCap - std::min(kCaptureCap, capture.size());
      capture_long = capture_long || run.size() > room;
      capture += run.substr(0, std::min(room, run.size()));
    }
    return end;
  }

  void begin_entry() {
    entry_open = true;
    entry.clear();
    entry_bytes = 0;
    entry_dropped = false;
    entry_member.clear();
  }

  void end_entry() {
    if (entry_dropped) {
      // The id comes from text that was never strictly parsed, so it is passed on only when it has
      // the form of a member id.
      skipped.push_back({is_member_id(entry_member) ? entry_member : std::string(), entry_bytes});
    } else {
      kept.push_back(std::move(entry));
    }
    entry.clear();
    entry_open = false;
    ++entries_here;
  }

  // A comma or the closing bracket at the members array's own depth.
  void members_separator(char c) {
    // Refuses [,x] and [x,] but lets [] pass, as entries_here is then still 0. The check belongs
    // here because these commas are not written to the frame, where the parser would have caught
    // them.
    bool empty_element = !entry_open && (c == ',' || entries_here > 0);
    if (empty_element) {
      broken = true;
      return;
    }
    if (entry_open) end_entry();
    if (c == ']') {
      in_members = false;
      // take returns right after this call, so the bracket has to be popped and written here to
      // keep the frame balanced.
      open.pop_back();
      frame += c;
    }
  }

  void open_container(char c) {
    bool object = c == '{';
    open.push_back(object);
    Level fresh{object, object, 0, {}};
    if (depth() == 1) top = fresh;
    if (depth() == 3 && in_entry()) inner = fresh;
    if (depth() == 2 && !object && starts_members()) {
      in_members = true;
      entry_open = false;
      entries_here = 0;
    }
  }

  // In an object the last key decides, in an array the place: index 1 follows the version. A
  // second members key would open the array again, but it also stands twice in the frame, and
  // read_frame refuses that.
  bool starts_members() const {
    if (top.object) return !top.expect_key && top.key == "members";
    return top.index == 1;
  }

  void close_container(char c) {
    // A closer must match the latest opener. A } straight inside the members array therefore
    // breaks the listing; that array is left through members_separator alone.
    if (open.empty() || open.back() != (c == '}')) {
      broken = true;
      return;
    }
    open.pop_back();
  }

  void comma() {
    Level* level = depth() == 1 ? &top : (depth() == 3 && in_entry() ? &inner : nullptr);
    if (level == nullptr) return;
    // In an object the next string is a key again; in an array the index tells the place. Commas
    // at other depths say nothing about either level.
    ++level->index;
    level->expect_key = level->object;
  }

  void end_string() {
    capturing = false;
    // An over-long string counts as empty, so it matches no key and gives no member id.
    std::string text = capture_long ? std::string() : decoded_string(capture);
    Level* level = depth() == 1 ? &top : (depth() == 3 && in_entry() ? &inner : nullptr);
    if (level == nullptr) return;
    if (level->object && level->expect_key) {
      level->key = std::move(text);
      level->expect_key = false;
      return;
    }
    // The first member text found stays. Dropped entries are still followed, so the id is found
    // even when it comes after the blob that ran over the cap.
    if (level != &inner || !entry_member.empty()) return;
    bool member_place = inner.object ? inner.key == "member" : inner.index == 0;
    if (member_place) entry_member = std::move(text);
  }

  void string_byte(char c) {
    put(c);
    if (escaped) {
      escaped = false;
    } else if (c == '\\') {
      escaped = true;
    } else if (c == '"') {
      // The closing quote ends the capture before it could be added to it.
      in_string = false;
      if (capturing) end_string();
      return;
    }
    if (!capturing) return;
    if (capture.size() < kCaptureCap) {
      capture += c;
    } else {
      capture_long = true;
    }
  }

  void take(char c) {
    if (in_string) {
      string_byte(c);
      return;
    }
    bool at_members = in_members && depth() == 2;
    // White space outside strings means nothing but a break: one space of the frame keeps it.
    if (white_space(c) && !in_entry()) {
      // Without this space, 1 2 would join into 12 and a malformed listing could pass as a valid
      // one.
      if (!frame.empty() && frame.back() != ' ') frame += ' ';
      return;
    }
    if (at_members && (c == ',' || c == ']')) {
      members_separator(c);
      return;
    }
    // Whatever is no separator starts an entry here, even a bare 5, which is cut out like the
    // others and refused later by read_member.
    if (at_members && !entry_open) {
      begin_entry();
    }
    put(c);
    switch (c) {
      case '"':
        in_string = true;
        capturing = depth() == 1 || (depth() == 3 && in_entry());
        capture.clear();
        capture_long = false;
        break;
      case '{':
      case '[':
        open_container(c);
        break;
      case '}':
      case ']':
        close_container(c);
        break;
      case ',':
        comma();
        break;
      default:
        break;
    }
  }
};

ListingScanner::ListingScanner(std::size_t entry_cap, std::size_t read_cap)
    : s_(std::make_unique<State>()) {
  s_->entry_cap = entry_cap;
  s_->read_cap = read_cap;
}

ListingScanner::~ListingScanner() = default;

void ListingScanner::feed(std::string_view piece) {
  State& s = *s_;
  if (s.over || s.broken) return;
  // read never passes read_cap, so the subtraction cannot wrap. A piece that would cross the cap
  // is refused whole, and over stays set for the later calls.
  if (piece.size() > s.read_cap - s.read) {
    s.over = true;
    return;
  }
  s.read += piece.size();
  for (std::size_t i = 0; i < piece.size() && !s.broken;) {
    // Plain string bytes are taken in one go; at a quote or backslash the run is 0 and take
    // handles that byte. The byte after a backslash must go through take as well, or an escaped
    // quote would end the string.
    if (s.in_string && !s.escaped) {
      std::size_t run = s.string_run(piece.substr(i));
      i += run;
      if (run > 0) continue;
    }
    if (!s.in_string && white_space(piece[i]) && !s.in_entry()) {
      // One call stands for the whole stretch of white space. Inside an entry white space is kept
      // and counts towards the entry cap.
      s.take(' ');
      i = skip_white_space(piece, i);
      continue;
    }
    s.take(piece[i]);
    ++i;
  }
}

bool ListingScanner::over_read_cap() const { return s_->over; }

// To be called once, after the last piece, because it moves the skipped list out. One malformed
// entry fails the whole listing, while an oversized one is merely reported in skipped.
Result<RelayList> ListingScanner::finish() {
  State& s = *s_;
  if (s.over) return fail(fill("응답이 너무 커요 ({} 바이트 넘음)", s.read_cap));
  // in_members still being set means that the text ended before the members array was closed.
  if (s.broken || s.in_members) return bad_list("JSON 이 아니에요");
  auto version = read_frame(valid_utf8(s.frame));
  if (!version) return fail(version.error());
  RelayList list{*version, {}, std::move(s.skipped)};
  list.members.reserve(s.kept.size());
  for (const std::string& text : s.kept) {
    auto member = read_entry(valid_utf8(text));
    if (!member) return fail(member.error());
    list.members.push_back(std::move(*member));
  }
  return list;
}

Result<RelayList> read_relay_list(std::string_view text, std::size_t entry_cap, std::size_t read_cap) {
  ListingScanner scanner(entry_cap, read_cap);
  scanner.feed(text);
  return scanner.finish();
}

Result<RelayRead> relay_get_room(std::string_view relay, std::string_view room, std::string_view token,
                                 std::int64_t since) {
  if (auto ids = check_ids(room, {}, false); !ids) return fail(ids.error());
  ListingScanner scanner(kRelayEntryCap, kRelayReadCap);
  std::string head;
  bool head_cut = false;
  platform::HttpRequest request{"GET", fill("{}?since={}", room_url(relay, room), since), {}, {}};
  request.headers.insert(request.headers.begin(), {"x-room-token", std::string(token)});
  platform::HttpsOptions options = relay_options();
  options.stream = [&](std::string_view piece) {
    // Each piece goes both ways, to the head in case the answer proves to be a refusal and to the
    // scanner in case it is a listing.
    std::size_t room_left = kRefusalHeadCap - head.size();
    head_cut = head_cut || piece.size() > room_left;
    head.append(piece.substr(0, std::min(room_left, piece.size())));
    scanner.feed(piece);
    return !scanner.over_read_cap();
  };
  auto reply = platform::http_request(request, options);
  // Looked at before the reply: a transfer stopped by the callback may itself come back as an
  // error, which would hide the real cause.
  if (scanner.over_read_cap()) return fail(scanner.finish().error());
  if (!reply) return fail(reply.error());
  // Has to stand before refused, which would count 304 as a refusal.
  if (reply->status == 304) return RelayRead{true, {}};
  if (refused(reply->status)) {
    // A cut head is no whole JSON text, so it is left out and the refusal shows its status alone.
    reply->body = head_cut ? std::string() : std::move(head);
    reply->body_over_cap = head_cut;
    return fail(refusal_text(*reply));
  }
  auto list = scanner.finish();
  if (!list) return fail(list.error());
  return RelayRead{false, std::move(*list)};
}

Status relay_put_member(std::string_view relay, std::string_view room, std::string_view token,
                        std::string_view member, std::string_view iv, std::string_view blob) {
  if (auto ids = check_ids(room, member, true); !ids) return ids;
  // The replace handler below puts the replacement character where the text is not valid UTF-8;
  // the default handler would throw.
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

// In "서버 응답 404 — …" the number starts right after the prefix and from_chars stops at the space,
// giving 404. Texts without the prefix, such as those of the listing reader, give 0.
long relay_refusal_status(std::string_view error) {
  if (!error.starts_with(kRefusedPrefix)) return 0;
  std::string_view rest = error.substr(kRefusedPrefix.size());
  long status = 0;
  auto [end, code] = std::from_chars(rest.data(), rest.data() + rest.size(), status);
  if (code != std::errc() || end == rest.data()) return 0;
  return status;
}

}  // namespace tv::remote
