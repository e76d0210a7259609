#include "team/messages.h"

#include <set>

#include "appctx/app.h"
#include "chat/attach.h"
#include "chat/chat_send.h"
#include "chat/registry.h"
#include "core/core.h"
#include "core/ids.h"
#include "core/sign.h"
#include "core/utf8.h"
#include "gate/answers.h"
#include "platform/desktop.h"
#include "platform/platform.h"
#include "platform/text_format.h"
#include "term/front.h"
#include "term/pty.h"

namespace tv::team {
namespace {

using Json = nlohmann::ordered_json;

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
constexpr std::string_view kPasteStart = "\x1b[200~";
constexpr std::string_view kPasteEnd = "\x1b[201~";
constexpr const char* kSeenTemp = "remote-seen.json.tmp";

bool dropped_control(char32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

Error shape_error(std::string_view what) { return fail(std::string(what)); }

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

bool takes_text(std::string_view status) { return status == "idle" || status == "questing" || status == "returned"; }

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
  for (const auto& [id, t] : *map) {
    if (!t.exited && t.kind != "shell" && t.sid && *t.sid == sid) found = AgentTerm{id, t.pid};
  }
  return found;
}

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

std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size(); ++count) at += decode_utf8(text, at).size;
  return count;
}

std::string_view image_type_of(std::string_view bytes) {
  if (bytes.size() >= 4 && bytes.starts_with("GIF8")) return "image/gif";
  if (bytes.size() >= 4 && bytes.starts_with("\x89PNG")) return "image/png";
  if (bytes.size() >= 3 && bytes.starts_with("\xFF\xD8\xFF")) return "image/jpeg";
  if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP") return "image/webp";
  return {};
}

Status validate_dm(std::string_view text, const std::vector<DmImage>& images) {
  if (char_count(text) > kDmMostChars) return fail(std::string(kTooLong));
  if (images.size() > kDmMostImages) return fail(std::string(kTooMany));
  for (const DmImage& image : images) {
    if (image.data.size() > kDmLargestImageData) return fail(std::string(kTooLarge));
    auto bytes = base64_std_strict_decode(image.data);
    if (!bytes) return fail(std::string(kBroken));
    std::string_view type = image_type_of(*bytes);
    if (type.empty()) return fail(std::string(kNotImage));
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
  return out.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Result<Json> parse_strict_json(std::string_view text) {
  std::vector<std::set<std::string>> open;
  bool repeated = false;
  Json::parser_callback_t watch = [&](int, Json::parse_event_t event, Json& parsed) {
    if (event == Json::parse_event_t::object_start) open.emplace_back();
    if (event == Json::parse_event_t::object_end && !open.empty()) open.pop_back();
    if (event == Json::parse_event_t::key && !open.empty() && !open.back().insert(parsed.get<std::string>()).second) {
      repeated = true;
    }
    return true;
  };
  Json value = Json::parse(text, watch, false);
  if (value.is_discarded()) return fail("invalid JSON");
  if (repeated) return fail("duplicate field");
  return value;
}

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

std::string clean_remote_text(std::string_view text, bool keep_newlines) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    Utf8Char one = decode_utf8(text, at);
    at += one.size;
    char32_t c = one.valid ? one.code : U'\uFFFD';
    if (c == U'\t') {
      out.push_back(' ');
    } else if (c == U'\n') {
      if (keep_newlines) out.push_back('\n');
    } else if (c == U'@') {
      append_utf8(out, U'\uFF20');
    } else if (!dropped_control(c)) {
      append_utf8(out, c);
    }
  }
  return out;
}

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
  std::string body(trim_white_space(clean_remote_text(text, true)));
  return body.empty() ? prefix : prefix + "\n" + body;
}

// ---- delivery ----

Delivery app_delivery(app::App& app) {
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

Status type_remote_text(term::Terms& terms, std::string_view sid, std::string_view text,
                        const std::function<void()>& pause) {
  auto target = agent_terminal(terms, sid);
  if (!target) return fail(std::string(kNoAgentTerm));
  if (!target->pid || !platform::in_terminal_foreground(*target->pid)) return fail(std::string(kNotInFront));
  std::string body = term::sendable_text(text);
  if (body.empty()) return fail(std::string(kEmptyText));
  std::string pasted = std::string(kPasteStart) + body + std::string(kPasteEnd);
  if (Status typed = term::term_write_bytes(terms, target->id, pasted); !typed) return typed;
  pause();
  return term::term_write_bytes(terms, target->id, "\r");
}

Result<std::filesystem::path> save_remote_image(const std::filesystem::path& data_dir, const DmImage& image,
                                                std::size_t n) {
  auto bytes = base64_std_strict_decode(image.data);
  if (!bytes) return fail(std::string(kBroken));
  const std::uint64_t now = platform::now_ms();
  std::filesystem::path folder = data_dir / "attachments" / platform::local_time_text(now, "%Y%m%d");
  if (Status made = platform::make_dirs(folder); !made) return fail(made.error());
  std::string name = fill("{}-다른PC-{}.{}", chat::attachment_time_text(now), n, image_extension(image.mediaType));
  return chat::save_new_file(folder, name, *bytes);
}

Status deliver_dm(Core& core, const Delivery& delivery, const std::string& sid, const std::string& text,
                  const std::vector<DmImage>& images) {
  if (delivery.has_chat(sid)) return delivery.to_chat(sid, text, images);
  auto way = session_way(core, sid);
  if (!way) return fail(std::string(kNoSession));
  if (!way->term && !way->canType) return fail(std::string(kCannotTake));
  if (!takes_text(way->status)) return fail(std::string(kNotReady));
  if (Status free = check_not_waiting(core, sid); !free) return free;
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < images.size(); ++i) {
    auto saved = save_remote_image(core.dataDir, images[i], i + 1);
    if (!saved) return fail(saved.error());
    paths.push_back(saved->string());
  }
  std::string body = text;
  if (!paths.empty()) {
    std::string joined;
    for (const std::string& p : paths) joined += (joined.empty() ? "" : "\n") + p;
    body = fill("{}\n\n첨부 파일(읽어 주세요):\n{}", text, joined);
  }
  return way->term ? delivery.to_terminal(sid, body) : delivery.to_console(sid, body);
}

// ---- remote-seen.json ----

SeenMap read_remote_seen(const std::filesystem::path& data_dir) {
  auto text = platform::read_file(data_dir / kSeenFile);
  if (!text) return {};
  auto value = parse_strict_json(*text);
  if (!value || !value->is_object()) return {};
  SeenMap seen;
  for (auto it = value->begin(); it != value->end(); ++it) {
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
  return platform::write_file_atomic(data_dir / kSeenFile, data_dir / kSeenTemp,
                                     out.dump(-1, ' ', false, Json::error_handler_t::replace), 0600);
}

}  // namespace tv::team
