/*
 * Carries short messages, with up to two images, between the PCs of a team. Outgoing, team_send
 * checks a message against the receiver's last snapshot, seals it and queues it. Incoming,
 * take_incoming_msgs opens, checks and cleans each message, delivers it into a local session and
 * queues an answer, and take_msg_acks matches the answers of other PCs to what this PC sent.
 * add_talk_steps ties these to the sync round and gives them one shared memory. The queues,
 * delivery states, sessions and config live in Core behind locks that are held for short copies or
 * list edits, not while a message is being delivered.
 */
#include "team/messages.h"

#include "appctx/app.h"
#include "chat/attach.h"
#include "chat/chat_send.h"
#include "chat/registry.h"
#include "core/core.h"
#include "core/ids.h"
#include "core/json_watched.h"
#include "core/sign.h"
#include "core/utf8.h"
#include "gate/answers.h"
#include "platform/desktop.h"
#include "platform/platform.h"
#include "platform/text_format.h"
#include "remote/seal.h"
#include "team/feeds.h"
#include "team/filters.h"
#include "team/records.h"
#include "term/front.h"
#include "term/pty.h"

namespace tv::team {
namespace {

using Json = nlohmann::ordered_json;

// Refusals a person reads: on the receiving side they travel back to the sender in an ack, cut to
// kAnswerChars; on the sending side team_send returns them directly.
constexpr std::string_view kTooLong = "말이 너무 길어요";
constexpr std::string_view kTooMany = "이미지가 너무 많아요";
constexpr std::string_view kTooLarge = "이미지가 너무 커요";
constexpr std::string_view kBroken = "이미지가 깨졌어요";
constexpr std::string_view kNotImage = "이미지가 아니에요";
constexpr std::string_view kWrongType = "이미지 형식이 맞지 않아요";
constexpr std::size_t kLabelChars = 40;
constexpr std::string_view kNoSession = "세션을 찾지 못했어요";
constexpr std::string_view kCannotTake = "이 세션은 말을 받을 수 없어요(대화창·앱 안 터미널·윈도우 터미널 세션만)";
constexpr std::string_view kNotReady =
    "그 세션이 지금 말을 받을 상태가 아니에요(시작 중이거나 멈춤) — 잠시 뒤 다시 보내 주세요";
constexpr std::string_view kNoAgentTerm = "앱 안 터미널에서 연 세션에만 보낼 수 있어요";
constexpr std::string_view kEmptyText = "보낼 말이 비어 있어요";
constexpr std::string_view kNotInFront =
    "그 터미널에서 에이전트가 지금 입력을 받고 있지 않아요 — 앱 안 터미널에서 확인해 주세요";
// Bracketed paste marks: a program that has this mode on takes what lies between them as pasted
// text, so line breaks inside do not count as Enter.
constexpr std::string_view kPasteStart = "\x1b[200~";
constexpr std::string_view kPasteEnd = "\x1b[201~";
constexpr const char* kSeenTemp = "remote-seen.json.tmp";
// Used by pass_rate together with kMostPerMinute. kTooOften spells out both numbers in words, so
// all three have to change together.
constexpr std::uint64_t kRateWindowMs = 60'000;
constexpr std::string_view kTooOften = "말이 너무 잦아요 — 1분에 10번까지예요. 잠시 뒤 다시 보내 주세요";
constexpr std::string_view kNoKey = "열쇠를 만들지 못했어요";
constexpr std::string_view kBadContent = "말 내용이 깨졌어요";
constexpr std::string_view kNoTarget = "그 세션이 이 PC 에 없어요(끝났거나 닫힘)";
// How many sent rids keep their addressee. It is twice kKeptStates, so an answer can still be
// matched after older states were dropped.
constexpr std::size_t kSentMemory = 600;

// Refusals of team_send, shown on the PC that writes the message. Those with {} are filled from
// the kDm limits.
constexpr std::string_view kNothingToSend = "보낼 말을 적어 주세요";
constexpr std::string_view kNoTeam = "팀 방에 들어가 있지 않아요";
constexpr std::string_view kNotGranted =
    "그 PC 가 이 PC 의 말을 받도록 허락하지 않았어요 — 그 PC 의 팀 창에서 이 PC 를 '말 보내기 허락'으로 골라 주세요";
constexpr std::string_view kSessionClosed =
    "그 세션은 지금 말을 받을 수 없어요(그 PC 의 대화창·앱 안 터미널·윈도우 터미널에서 연 세션만)";
constexpr std::string_view kNoPk = "그 PC 의 서명 열쇠가 없어요";
constexpr std::string_view kSendTooLong = "다른 PC 로는 한 번에 {}자까지 보낼 수 있어요";
constexpr std::string_view kSendTooMany =
    "다른 PC 로는 이미지를 {}장까지, 한 장 100KB 쯤까지 보낼 수 있어요(화면이 알아서 줄여요)";
constexpr std::string_view kNoSharedKey = "그 PC 와의 열쇠를 만들지 못했어요";
constexpr std::string_view kQueueFull = "아직 전해지지 않은 말이 많아요 — 그 PC 가 켜져 있는지 확인해 주세요";
constexpr std::string_view kQueueHeavy = "앞서 보낸 이미지가 아직 전해지는 중이에요 — 몇 초 뒤 다시 보내 주세요";
constexpr std::size_t kMostQueued = 6;  // a seventh is refused
// Limit on the sealed blobs of all waiting messages together, the new one included: with 400000
// characters queued, a blob of 130000 makes 530000 and is refused.
constexpr std::size_t kQueuedBlobChars = 520000;

// TAB and LF fall in the first range too, so clean_text has to handle them before it asks here.
// ESC (0x1B) and CR are dropped, which turns CRLF into LF.
bool dropped_control(char32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

Error shape_error(std::string_view what) { return fail(std::string(what)); }

// Accepts ["image/png","..."] or an object with both keys. Only the shape is checked here; base64,
// size and signature are left to validate_dm.
Result<DmImage> read_dm_image(const Json& value) {
  DmImage image;
  if (value.is_array()) {
    if (value.size() != 2 || !value[0].is_string() || !value[1].is_string()) return shape_error("invalid image");
    image.mediaType = value[0].get<std::string>();
    image.data = value[1].get<std::string>();
    return image;
  }
  if (!value.is_object()) return shape_error("invalid image");
  const Json* type = nullptr;
  const Json* data = nullptr;
  // Unknown keys are passed over. A repeated key cannot reach this loop, because parse_strict_json
  // has already refused the text.
  for (auto it = value.begin(); it != value.end(); ++it) {
    if (it.key() == "mediaType") type = &it.value();
    if (it.key() == "data") data = &it.value();
  }
  if (type == nullptr) return shape_error("missing field `mediaType`");
  if (data == nullptr) return shape_error("missing field `data`");
  if (!type->is_string() || !data->is_string()) return shape_error("invalid type");
  image.mediaType = type->get<std::string>();
  image.data = data->get<std::string>();
  return image;
}

// A missing or null value means no images. On failure `out` may already hold the earlier images,
// so the caller has to discard it, as read_dm_msg does.
Status read_dm_images(const Json* value, std::vector<DmImage>& out) {
  if (value == nullptr || value->is_null()) return ok_status();
  if (!value->is_array()) return shape_error("invalid type");
  for (const Json& item : *value) {
    auto image = read_dm_image(item);
    if (!image) return fail(image.error());
    out.push_back(std::move(*image));
  }
  return ok_status();
}

// What deliver_dm needs to know of a session, copied out so that the session lock is free again
// before anything is typed.
struct SessionWay {
  bool term = false;
  bool canType = false;
  std::string status;
};

std::optional<SessionWay> session_way(Core& core, const std::string& sid) {
  auto list = core.sessions.lock();
  for (const Adventurer& s : list->items) {
    if (s.id == sid) return SessionWay{s.term.has_value(), s.canType, status_word(s.status)};
  }
  return std::nullopt;
}

// The words must match what status_word yields; any other status makes deliver_dm refuse with
// kNotReady.
bool takes_text(std::string_view status) { return status == "idle" || status == "questing" || status == "returned"; }

// validate_dm admits four types, so for a checked image the fallback stands for image/png alone.
std::string_view image_extension(std::string_view media_type) {
  if (media_type == "image/gif") return "gif";
  if (media_type == "image/jpeg") return "jpg";
  if (media_type == "image/webp") return "webp";
  return "png";
}

// The live agent terminal of the session (never a shell), the newest when several carry it.
struct AgentTerm {
  std::uint32_t id = 0;
  std::optional<std::uint32_t> pid;
};

std::optional<AgentTerm> agent_terminal(term::Terms& terms, std::string_view sid) {
  std::optional<AgentTerm> found;
  auto map = terms.lock();
  // No early exit: a later match overwrites an earlier one, so the last in map order wins.
  for (const auto& [id, t] : *map) {
    if (!t.exited && t.kind != "shell" && t.sid && *t.sid == sid) found = AgentTerm{id, t.pid};
  }
  return found;
}

// The closures hold `terms` by reference, so the result must not outlive it. An exited terminal
// reports no kind, as if it did not exist.
term::InAppTerms in_app_terms(term::Terms& terms) {
  return {[&terms](std::uint32_t pid) { return term::term_find_by_pid(terms, pid); },
          [&terms](std::uint32_t id) -> std::optional<std::string> {
            auto copy = term::term_copy(terms, id);
            if (!copy || copy->exited) return std::nullopt;
            return copy->kind;
          },
          [&terms](std::uint32_t id, std::string_view bytes) { return term::term_write_bytes(terms, id, bytes); }};
}

}  // namespace

// Counts decoding steps, not bytes: "말" is three bytes and counts as one. The limits and the cuts
// made for people are in characters, while image data is measured in bytes of base64.
std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size(); ++count) at += decode_utf8(text, at).size;
  return count;
}

// Looks only at the leading signature, so a truncated picture still passes. "GIF8" covers both
// GIF87a and GIF89a.
std::string_view image_type_of(std::string_view bytes) {
  if (bytes.size() >= 4 && bytes.starts_with("GIF8")) return "image/gif";
  if (bytes.size() >= 4 && bytes.starts_with("\x89PNG")) return "image/png";
  if (bytes.size() >= 3 && bytes.starts_with("\xFF\xD8\xFF")) return "image/jpeg";
  // RIFF is a container for other formats too, hence the second tag at byte 8. The length test
  // comes first because substr would throw on fewer than 8 bytes.
  if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP") return "image/webp";
  return {};
}

// Runs on both sides: team_send calls it before sealing, and open_and_deliver again after opening,
// since the content then comes from another PC.
Status validate_dm(std::string_view text, const std::vector<DmImage>& images) {
  if (char_count(text) > kDmMostChars) return fail(std::string(kTooLong));
  if (images.size() > kDmMostImages) return fail(std::string(kTooMany));
  for (const DmImage& image : images) {
    // Tested before decoding, so an oversized string is never decoded. 150000 base64 characters
    // are at most 112500 bytes of image.
    if (image.data.size() > kDmLargestImageData) return fail(std::string(kTooLarge));
    auto bytes = base64_std_strict_decode(image.data);
    if (!bytes) return fail(std::string(kBroken));
    std::string_view type = image_type_of(*bytes);
    if (type.empty()) return fail(std::string(kNotImage));
    // The declared type must equal the detected one exactly; "image/jpg" for a JPEG is refused.
    // Later code can therefore rely on mediaType, as image_extension does.
    if (image.mediaType != type) return fail(std::string(kWrongType));
  }
  return ok_status();
}

std::string dm_msg_json(const DmMsg& msg) {
  Json images = Json::array();
  for (const DmImage& image : msg.images) images.push_back(Json{{"mediaType", image.mediaType}, {"data", image.data}});
  Json out = Json::object();
  out["text"] = msg.text;
  out["images"] = std::move(images);
  // With the replace handler, invalid UTF-8 becomes U+FFFD; the default handler would throw.
  return out.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// `keys` watches the parse, because the finished object would no longer show that a key came
// twice.
Result<Json> parse_strict_json(std::string_view text) {
  RepeatedKeys keys;
  Json value = parse_watched<Json>(text, keys);
  if (value.is_discarded()) return fail("invalid JSON");
  if (keys.repeated()) return fail("duplicate field");
  return value;
}

// Takes {"text":"hi"} as well as ["hi"] or ["hi",[["image/png","..."]]]. `body` and `images` point
// into `value`, so the strings are copied out before it goes away. Limits are not checked here.
Result<DmMsg> read_dm_msg(std::string_view text) {
  auto value = parse_strict_json(text);
  if (!value) return fail(value.error());
  DmMsg msg;
  const Json* body = nullptr;
  const Json* images = nullptr;
  if (value->is_array()) {
    if (value->empty() || value->size() > 2) return shape_error("invalid length");
    body = &(*value)[0];
    if (value->size() == 2) images = &(*value)[1];
  } else if (value->is_object()) {
    for (auto it = value->begin(); it != value->end(); ++it) {
      if (it.key() == "text") body = &it.value();
      if (it.key() == "images") images = &it.value();
    }
  } else {
    return shape_error("invalid type");
  }
  if (body == nullptr) return shape_error("missing field `text`");
  if (!body->is_string()) return shape_error("invalid type");
  msg.text = body->get<std::string>();
  if (Status read = read_dm_images(images, msg.images); !read) return fail(read.error());
  return msg;
}

namespace {

enum class Cleaning { shown, typed };

// Works one decoded character at a time, so replacements never split a sequence and the result is
// valid UTF-8 whatever came in. The order of the branches matters: TAB and LF must be caught
// before dropped_control, which would remove them.
std::string clean_text(std::string_view text, bool keep_newlines, Cleaning how) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    Utf8Char one = decode_utf8(text, at);
    at += one.size;
    // An undecodable sequence is replaced, not dropped, so the reader can see that something was
    // there.
    char32_t c = one.valid ? one.code : U'\uFFFD';
    if (c == U'\t') {
      if (how == Cleaning::typed) {
        out.push_back(' ');
      } else {
        out.push_back('\t');
      }
    } else if (c == U'\n') {
      if (keep_newlines) out.push_back('\n');
    } else if (c == U'@' && how == Cleaning::typed) {
      // The full-width sign looks alike but is a different character, so a session does not read
      // it as an ASCII "@".
      append_utf8(out, U'\uFF20');
    } else if (!dropped_control(c)) {
      append_utf8(out, c);
    }
  }
  return out;
}

}  // namespace

std::string clean_shown_text(std::string_view text, bool keep_newlines) {
  return clean_text(text, keep_newlines, Cleaning::shown);
}

std::string clean_remote_text(std::string_view text, bool keep_newlines) {
  return clean_text(text, keep_newlines, Cleaning::typed);
}

// The quote and brackets delimit the header that remote_message_text builds, so a name must not
// contain them: "a' ]b" becomes "a b". Filtering by byte is fine because ASCII bytes never occur
// inside a longer UTF-8 sequence. The cut comes last, so removed characters do not use up the 40.
std::string sender_label(std::string_view name) {
  std::string cleaned = clean_remote_text(name, false);
  std::string kept;
  for (char c : cleaned) {
    if (c != '\'' && c != '[' && c != ']') kept.push_back(c);
  }
  return std::string(first_chars(kept, kLabelChars));
}

std::string remote_message_text(std::string_view label, std::string_view text) {
  std::string prefix = fill("[다른 PC '{}' 에서 보낸 말]", label);
  // Trimmed after cleaning, because dropping a control character can expose white space at the
  // edges. A message with images alone leaves the body empty and yields just the header.
  std::string body(trim_white_space(clean_remote_text(text, true)));
  return body.empty() ? prefix : prefix + "\n" + body;
}

// ---- delivery ----

Delivery app_delivery(app::App& app) {
  // The closures keep `app` by reference, so a Delivery must not outlive the app. add_talk_steps
  // builds a new one each round.
  Delivery d;
  d.has_chat = [](const std::string& sid) { return chat::chat_for_session(chat::process_chats(), sid).has_value(); };
  d.to_chat = [&app](const std::string& sid, const std::string& text, const std::vector<DmImage>& images) {
    std::vector<chat::ImageIn> inline_images;
    for (const DmImage& image : images) inline_images.push_back({image.data, image.mediaType, std::nullopt});
    return chat::chat_send_message(app, sid, text, inline_images, {}, true);
  };
  d.to_terminal = [&app](const std::string& sid, const std::string& text) {
    return type_remote_text(term::terms_state(app), sid, text, term::pause_120ms());
  };
  d.to_console = [&app](const std::string& sid, const std::string& text) {
    term::TypeRequest request{sid, text, std::nullopt};
    return term::console_type(app.core, in_app_terms(term::terms_state(app)), request, term::pause_120ms(),
                              app_exe_path());
  };
  return d;
}

// Finds the agent's terminal, confirms that the agent is in its foreground, then writes the paste
// and Enter separately. Each failed check returns before a byte is written.
Status type_remote_text(term::Terms& terms, std::string_view sid, std::string_view text,
                        const std::function<void()>& pause) {
  auto target = agent_terminal(terms, sid);
  if (!target) return fail(std::string(kNoAgentTerm));
  // A terminal without a known pid counts as not in front, since nothing could be confirmed for
  // it.
  if (!target->pid || !platform::in_terminal_foreground(*target->pid)) return fail(std::string(kNotInFront));
  std::string body = term::sendable_text(text);
  if (body.empty()) return fail(std::string(kEmptyText));
  // Text built by remote_message_text has lost every ESC, so it cannot contain the end mark and
  // close the paste early.
  std::string pasted = std::string(kPasteStart) + body + std::string(kPasteEnd);
  // If the paste fails, Enter is not sent, so whatever already stood in the input line is not
  // submitted.
  if (Status typed = term::term_write_bytes(terms, target->id, pasted); !typed) return typed;
  pause();
  return term::term_write_bytes(terms, target->id, "\r");
}

Result<std::filesystem::path> save_remote_image(const std::filesystem::path& data_dir, const DmImage& image,
                                                std::size_t n) {
  auto bytes = base64_std_strict_decode(image.data);
  if (!bytes) return fail(std::string(kBroken));
  // The clock is read once so that the day folder and the time in the file name agree, even around
  // midnight.
  const std::uint64_t now = platform::now_ms();
  std::filesystem::path folder = data_dir / "attachments" / platform::local_time_text(now, "%Y%m%d");
  if (Status made = platform::make_dirs(folder); !made) return fail(made.error());
  std::string name = fill("{}-다른PC-{}.{}", chat::attachment_time_text(now), n, image_extension(image.mediaType));
  return chat::save_new_file(folder, name, *bytes);
}

// Picks one way in: a chat window first, then the in-app terminal, then the console. All checks on
// the session come before the images are written, so a session that cannot take the message leaves
// no files behind.
Status deliver_dm(Core& core, const Delivery& delivery, const std::string& sid, const std::string& text,
                  const std::vector<DmImage>& images) {
  // A chat takes the images inline and skips the status checks below, which concern typing into a
  // running program.
  if (delivery.has_chat(sid)) return delivery.to_chat(sid, text, images);
  auto way = session_way(core, sid);
  if (!way) return fail(std::string(kNoSession));
  if (!way->term && !way->canType) return fail(std::string(kCannotTake));
  if (!takes_text(way->status)) return fail(std::string(kNotReady));
  if (Status free = check_not_waiting(core, sid); !free) return free;
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < images.size(); ++i) {
    // Numbered from 1, so two images saved in the same moment still get different names.
    auto saved = save_remote_image(core.dataDir, images[i], i + 1);
    if (!saved) return fail(saved.error());
    paths.push_back(saved->string());
  }
  std::string body = text;
  if (!paths.empty()) {
    std::string joined;
    for (const std::string& p : paths) joined += (joined.empty() ? "" : "\n") + p;
    // Terminals and consoles take only text, so the images are named by path, one per line, after
    // the message.
    body = fill("{}\n\n첨부 파일(읽어 주세요):\n{}", text, joined);
  }
  return way->term ? delivery.to_terminal(sid, body) : delivery.to_console(sid, body);
}

// ---- receiving ----

namespace {

// Clamped to 0 when `at` lies ahead, as after the clock was set back; the unsigned subtraction
// would otherwise wrap to a huge age and empty the rate window.
std::uint64_t age(std::uint64_t now, std::uint64_t at) { return now > at ? now - at : 0; }

// The first session with that key that is not leaving: its id and name.
std::optional<std::pair<std::string, std::string>> target_session(Core& core, std::string_view key) {
  auto list = core.sessions.lock();
  for (const Adventurer& s : list->items) {
    if (s.status != SessionStatus::leaving && short_session_key(s.id) == key) return std::pair{s.id, s.name};
  }
  return std::nullopt;
}

// The sender's rate window: false when 10 messages already passed in the last minute.
bool pass_rate(std::deque<std::uint64_t>& times, std::uint64_t now) {
  while (!times.empty() && age(now, times.front()) > kRateWindowMs) times.pop_front();
  // A refused message is not recorded, so retries do not prolong the wait. With ten passed and the
  // oldest at 0, one at 60000 is refused; at 60001 the oldest has left the window and it passes.
  if (times.size() >= kMostPerMinute) return false;
  times.push_back(now);
  return true;
}

// `target` is set only on success; take_incoming_msgs raises its event by it.
struct Handled {
  Status outcome = ok_status();
  std::optional<std::pair<std::string, std::string>> target;  // id and name when delivered
};

// Each stage works on the result of the one before and the first failure becomes the answer.
// Nothing reaches a session until the message has been opened, parsed and validated.
Handled open_and_deliver(Core& core, const Delivery& delivery, const TakenMessage& item, const TeamCfg& team) {
  // Made from this PC's signing seed and the sender's public key; team_send makes its key from its
  // own seed and the receiver's pk in the same way.
  auto key = remote::derive_dm_key(team.signSeed, item.pk);
  if (!key) return {fail(std::string(kNoKey)), {}};
  auto plain = remote::relay_open(*key, item.iv, item.blob);
  if (!plain) return {fail(plain.error()), {}};
  auto msg = read_dm_msg(*plain);
  // The parser's detail is replaced by a fixed text, which is what the sender will read.
  if (!msg) return {fail(std::string(kBadContent)), {}};
  if (Status valid = validate_dm(msg->text, msg->images); !valid) return {valid, {}};
  auto target = target_session(core, item.session);
  if (!target) return {fail(std::string(kNoTarget)), {}};
  // Name and text are cleaned here, before delivery, so every way into a session gets the same
  // cleaned text.
  std::string text = remote_message_text(sender_label(item.name), msg->text);
  Status delivered = deliver_dm(core, delivery, target->first, text, msg->images);
  if (!delivered) return {delivered, {}};
  return {ok_status(), target};
}

// Called for success and refusal alike, so the sender learns the outcome of each handled message.
void queue_answer(Core& core, const TakenMessage& item, const Status& outcome, std::uint64_t at) {
  RemoteAck ack{item.member, item.rid, outcome.ok(), std::nullopt, at};
  if (!outcome) ack.err = std::string(first_chars(outcome.error(), kAnswerChars));
  core.teamQueues.acks.lock()->push_back(std::move(ack));
}

}  // namespace

bool take_incoming_msgs(Core& core, const AppHandle& handle, const Delivery& delivery,
                        const std::vector<MemberView>& members, const TeamCfg& team, const std::string& me,
                        std::uint64_t now, SeenMap& seen, MessageMemory& memory,
                        const std::function<std::uint64_t()>& clock) {
  std::map<std::string, std::size_t> counts;
  bool answered = false;
  for (const TakenMessage& item : messages_to_me(members, me, team.talkers)) {
    // The sender's pk is part of the key, so equal rids from two senders count as two messages.
    std::string key = item.pk + "|" + item.rid;
    // Tested before counting, so messages already handled do not use up the round's share. Of five
    // new ones three are handled now and two in the next round.
    if (seen.count(key)) continue;
    // The fourth and later of one sender wait for a later round, unmarked.
    if (++counts[item.pk] > kMostPerRound) continue;
    // Marked before the rate check and delivery, so a refused or failed message is answered once
    // and not tried again; the sender has to send a new one.
    seen[key] = now;
    Handled handled;
    if (!pass_rate(memory.rateTimes[item.pk], now)) {
      handled.outcome = fail(std::string(kTooOften));
    } else {
      handled = open_and_deliver(core, delivery, item, team);
    }
    // Read from the clock again, since delivery may have paused and the round's `now` is older.
    queue_answer(core, item, handled.outcome, clock());
    answered = true;
    if (handled.target) {
      Json payload = {{"from", clean_shown_text(item.name, false)}, {"session", handled.target->second}};
      emit_event(handle, kRemoteMsgEvent, payload.dump(-1, ' ', false, Json::error_handler_t::replace));
    }
  }
  return answered;
}

// ---- acknowledgements of this PC's messages ----

namespace {

// Must run before take_msg_acks removes answered messages, or their addressees would be lost.
// emplace fails for a known rid, so each enters sentOrder once.
void remember_sent(Core& core, MessageMemory& memory) {
  auto msgs = core.teamQueues.messages.lock();
  for (const RemoteMsg& m : *msgs) {
    if (memory.sentTo.emplace(m.rid, m.to).second) memory.sentOrder.push_back(m.rid);
  }
}

void forget_oldest_sent(MessageMemory& memory) {
  while (memory.sentOrder.size() > kSentMemory) {
    memory.sentTo.erase(memory.sentOrder.front());
    memory.sentOrder.pop_front();
  }
}

// Keeps the newest states: the map is keyed by rid, so their order is kept here.
void keep_newest_states(std::map<std::string, SentState>& states, MessageMemory& memory) {
  for (const auto& [rid, state] : states) {
    if (memory.stateKnown.insert(rid).second) memory.stateOrder.push_back(rid);
  }
  while (states.size() > kKeptStates && !memory.stateOrder.empty()) {
    states.erase(memory.stateOrder.front());
    memory.stateKnown.erase(memory.stateOrder.front());
    memory.stateOrder.pop_front();
  }
  std::erase_if(memory.stateOrder, [&](const std::string& rid) {
    if (states.count(rid)) return false;
    memory.stateKnown.erase(rid);
    return true;
  });
}

}  // namespace

bool take_msg_acks(Core& core, const std::vector<MemberView>& members, const std::string& me, MessageMemory& memory) {
  remember_sent(core, memory);
  for (const MemberView& view : members) {
    if (view.me || view.trust != "ok" || !view.snapshot) continue;
    for (const RemoteAck& ack : view.snapshot->acks) {
      if (ack.to != me) continue;
      auto sent = memory.sentTo.find(ack.rid);
      // An answer counts only from the member the message was sent to; another member naming the
      // same rid is ignored.
      if (sent == memory.sentTo.end() || sent->second != view.member) continue;
      std::optional<std::string> err;
      // The error was written by another PC, so it is cleaned and cut again here, whatever that PC
      // did to it.
      if (ack.err) err = std::string(first_chars(clean_shown_text(*ack.err, false), kAnswerChars));
      (*core.sentStates.lock())[ack.rid] = SentState{ack.ok, std::move(err)};
    }
  }
  bool shorter = false;
  {
    auto states = core.sentStates.lock();
    {
      auto msgs = core.teamQueues.messages.lock();
      std::size_t before = msgs->size();
      // A message leaves as soon as its rid has any state, success or failure. sentStates is
      // locked before the message queue here; code that needs both should keep that order.
      std::erase_if(*msgs, [&](const RemoteMsg& m) { return states->count(m.rid) > 0; });
      shorter = msgs->size() < before;
    }
    keep_newest_states(*states, memory);
  }
  forget_oldest_sent(memory);
  return shorter;
}

// ---- sending ----

namespace {

struct Receiver {
  std::string pk;
};

// Goes by the last snapshot received, so the other PC may have changed since; it decides again on
// arrival. The pk is copied out so that the team lock is not held during sealing.
Result<Receiver> granted_receiver(Core& core, const TeamSendArgs& args) {
  auto team = core.team.lock();
  for (const MemberView& view : team->members) {
    if (view.member != args.member || !view.canTalk) continue;
    // With no snapshot there is nothing to confirm, so this ends in the same refusal as a missing
    // grant.
    if (!view.snapshot) break;
    const auto& sessions = view.snapshot->sessions;
    bool open = std::any_of(sessions.begin(), sessions.end(),
                            [&](const SessionSnap& s) { return s.key == args.session && s.talk; });
    if (!open) return fail(std::string(kSessionClosed));
    if (!view.snapshot->pk) return fail(std::string(kNoPk));
    return Receiver{*view.snapshot->pk};
  }
  return fail(std::string(kNotGranted));
}

// Applies the same limits as validate_dm but with texts meant for the writer. Run first, it leaves
// only the image content for validate_dm to refuse.
Status within_send_limits(const DmMsg& msg) {
  if (char_count(msg.text) > kDmMostChars) return fail(fill(kSendTooLong, kDmMostChars));
  bool too_many = msg.images.size() > kDmMostImages;
  bool too_large = std::any_of(msg.images.begin(), msg.images.end(),
                               [](const DmImage& image) { return image.data.size() > kDmLargestImageData; });
  if (too_many || too_large) return fail(fill(kSendTooMany, kDmMostImages));
  return ok_status();
}

}  // namespace

Result<std::string> team_send(Core& core, const TeamSendArgs& args, std::uint64_t now) {
  // Trimmed before the emptiness test, so white space alone counts as nothing, though images
  // without text may go.
  DmMsg msg{std::string(trim_white_space(args.text)), args.images};
  if (msg.text.empty() && msg.images.empty()) return fail(std::string(kNothingToSend));
  std::string seed;
  {
    auto config = core.config.lock();
    if (!config->team) return fail(std::string(kNoTeam));
    seed = config->team->signSeed;
  }
  auto receiver = granted_receiver(core, args);
  if (!receiver) return fail(receiver.error());
  if (Status limits = within_send_limits(msg); !limits) return fail(limits.error());
  if (Status valid = validate_dm(msg.text, msg.images); !valid) return fail(valid.error());
  auto key = remote::derive_dm_key(seed, receiver->pk);
  if (!key) return fail(std::string(kNoSharedKey));
  auto sealed = remote::relay_seal(*key, dm_msg_json(msg));
  if (!sealed) return fail(sealed.error());
  std::string rid = random_hex_id();
  // Comes before the count, so the limits below apply to the list as this call leaves it, and
  // before the lock, which is taken only afterwards.
  expire_outgoing_msgs(core, now);
  {
    auto msgs = core.teamQueues.messages.lock();
    // Count and size are tested under the same lock as the push, so two sends at once cannot both
    // take the last place.
    if (msgs->size() >= kMostQueued) return fail(std::string(kQueueFull));
    std::size_t chars = sealed->blob.size();
    for (const RemoteMsg& queued : *msgs) chars += queued.blob.size();
    if (chars > kQueuedBlobChars) return fail(std::string(kQueueHeavy));
    msgs->push_back(RemoteMsg{args.member, rid, args.session, now, sealed->iv, sealed->blob});
  }
  // Called once the queue lock is released. The returned rid is the key under which take_msg_acks
  // later stores the delivery state.
  wake_team_sync(core);
  return rid;
}

// ---- the round's steps ----

TalkHooks default_talk_hooks() {
  TalkHooks hooks;
  hooks.delivery = app_delivery;
  hooks.now = platform::now_ms;
  hooks.transcript = [](Core& core, const std::string& sid, std::optional<std::uint64_t> known) {
    return chat::read_transcript(core, sid, known);
  };
  return hooks;
}

void add_talk_steps(RoundSteps& steps, TalkHooks hooks) {
  struct Memory {
    MessageMemory messages;
    FeedMemory feeds;
  };
  // Shared by the closures, so both message steps see the same MessageMemory, and it lives as long
  // as any step does.
  auto memory = std::make_shared<Memory>();
  auto shared_hooks = std::make_shared<TalkHooks>(std::move(hooks));
  steps.load_seen = read_remote_seen;
  // A failed write keeps the last whole file; the next change writes again.
  steps.save_seen = [](const std::filesystem::path& dir, const SeenMap& seen) { (void)write_remote_seen(dir, seen); };
  steps.build_feeds = [memory, shared_hooks](RoundView& round) {
    Core& core = round.app.core;
    TranscriptReader read = [&core, shared_hooks](const std::string& sid, std::optional<std::uint64_t> known) {
      return shared_hooks->transcript(core, sid, known);
    };
    return build_feeds(round.before, round.sessions, round.team, round.memberId, round.now, memory->feeds, read);
  };
  steps.incoming_messages = [memory, shared_hooks](RoundView& round) {
    Delivery delivery = shared_hooks->delivery(round.app);
    return take_incoming_msgs(round.app.core, round.app.handle, delivery, round.members, round.team, round.memberId,
                              round.now, round.seen, memory->messages, shared_hooks->now);
  };
  steps.message_acks = [memory](RoundView& round) {
    return take_msg_acks(round.app.core, round.members, round.memberId, memory->messages);
  };
  // Returns false whatever came in, unlike the message steps, which report a change to their
  // queues.
  steps.take_feeds = [](RoundView& round) {
    take_feeds(round.app.core, round.app.handle, round.members, round.team, round.memberId);
    return false;
  };
}

// ---- remote-seen.json ----

SeenMap read_remote_seen(const std::filesystem::path& data_dir) {
  auto text = platform::read_file(data_dir / kSeenFile);
  if (!text) return {};
  auto value = parse_strict_json(*text);
  if (!value || !value->is_object()) return {};
  SeenMap seen;
  for (auto it = value->begin(); it != value->end(); ++it) {
    // One bad entry rejects the whole file. Negative numbers and fractions are not unsigned in the
    // JSON library, so they end here too.
    if (!it.value().is_number_unsigned()) {
      return {};
    }
    seen[it.key()] = it.value().get<std::uint64_t>();
  }
  return seen;
}

Status write_remote_seen(const std::filesystem::path& data_dir, const SeenMap& seen) {
  Json out = Json::object();
  for (const auto& [key, at] : seen) out[key] = at;
  // Mode 0600 lets only the owner read and write the file.
  return platform::write_file_atomic(data_dir / kSeenFile, data_dir / kSeenTemp,
                                     out.dump(-1, ' ', false, Json::error_handler_t::replace), 0600);
}

}  // namespace tv::team
