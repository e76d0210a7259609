/*
 * Sends one user message, with its images and files, to the agent of a session's chat.
 * chat_send_message checks the image count, drops unusable file paths and picks the branch by
 * agent. The Claude Code branch puts images into the message as base64 blocks and writes one JSON
 * line to the child; the Codex branch passes images by path, saving pasted ones first. Both
 * collect paths that do not go as images and name them in the text, so the text is composed after
 * the loop over the images. Only the Claude Code branch changes the chat's busy state here.
 */
#include "chat/chat_send.h"

#include <array>

#include "chat/attach.h"
#include "chat/claude_chat.h"
#include "chat/codex_chat.h"
#include "chat/registry.h"
#include "core/ids.h"
#include "platform/platform.h"
#include "platform/text_format.h"

namespace tv::chat {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kNotAChat = "대화창에서 연 세션이 아니에요";
constexpr std::string_view kEmpty = "보낼 말이 비어 있어요";
constexpr std::string_view kTooLarge = "이미지가 너무 커요(한 장 3.5MB까지)";
constexpr std::string_view kBadType = "PNG·JPEG·GIF·WebP 이미지만 보낼 수 있어요";
constexpr std::array<std::string_view, 4> kInlineTypes = {"image/png", "image/jpeg", "image/gif", "image/webp"};

std::string too_many_images() { return fill("이미지는 한 번에 {}장까지 보낼 수 있어요", kMostImages); }

bool accepted_inline(const std::optional<std::string>& type) {
  if (!type) return false;
  for (std::string_view t : kInlineTypes) {
    if (*type == t) return true;
  }
  return false;
}

std::vector<std::string> given_files(const std::vector<std::string>& files, bool from_team) {
  std::vector<std::string> kept;
  // A message from the team carries no file paths; paths of images are passed over in the same way
  // further down.
  if (from_team) return kept;
  for (const std::string& f : files) {
    // Blank entries are dropped, but a kept path stays untrimmed, since spaces can be part of a
    // file name.
    if (!trim_white_space(f).empty()) kept.push_back(f);
  }
  return kept;
}

// The agent of the session's newest live chat; none when it has none.
std::optional<std::string> live_agent(std::string_view session_id) {
  auto id = chat_for_session(process_chats(), session_id);
  if (!id) return std::nullopt;
  auto info = chat_info(process_chats(), *id);
  if (!info) return std::nullopt;
  return info->agent;
}

// data must already be base64; it is placed in the block as it is.
Json image_block(std::string_view media_type, std::string_view data) {
  Json source = Json::object();
  source["type"] = "base64";
  source["media_type"] = media_type;
  source["data"] = data;
  Json block = Json::object();
  block["type"] = "image";
  block["source"] = std::move(source);
  return block;
}

Json text_block(std::string_view text) {
  Json block = Json::object();
  block["type"] = "text";
  block["text"] = text;
  return block;
}

std::string claude_user_line(Json blocks) {
  Json message = Json::object();
  message["role"] = "user";
  message["content"] = std::move(blocks);
  Json line = Json::object();
  line["type"] = "user";
  // JSON escapes line feeds inside the text, so a message of several lines still goes out as a
  // single line.
  line["message"] = std::move(message);
  return compact_json(line);
}

// One image of a Claude Code message: a block, a file named in the text, or nothing.
Status claude_image(const ImageIn& image, bool from_team, Json& blocks, std::vector<std::string>& files) {
  // Pasted data goes before a path when both are given. It has no file to point to, so a wrong
  // type or size fails the whole send, while a path that cannot go inline is named in the text.
  if (image.data) {
    if (!accepted_inline(image.mediaType)) return fail(std::string(kBadType));
    // Four base64 characters carry three bytes, so 4,000,000 characters count as 3,000,000 without
    // decoding. Padding is counted too, which can make the figure up to two bytes too high.
    if (image.data->size() * 3 / 4 > kLargestImage) return fail(std::string(kTooLarge));
    blocks.push_back(image_block(*image.mediaType, *image.data));
    return ok_status();
  }
  if (!image.path || from_team) return ok_status();
  std::optional<std::string> type = image_mime(*image.path);
  if (!type) {
    files.push_back(*image.path);
    return ok_status();
  }
  auto size = platform::file_size(*image.path);
  // Asked before reading, so a huge file is not loaded only to be refused. An unknown size is no
  // failure here: the read below reports its own error.
  if (size && *size > kLargestImage) {
    files.push_back(*image.path);
    return ok_status();
  }
  auto bytes = platform::read_file(*image.path);
  if (!bytes) return fail(fill("이미지를 읽지 못했어요({}): {}", *image.path, bytes.error()));
  // Tested again on the bytes read, because the size may have been unknown or the file may have
  // grown in between.
  if (bytes->size() > kLargestImage) {
    files.push_back(*image.path);
    return ok_status();
  }
  const auto* raw = reinterpret_cast<const unsigned char*>(bytes->data());
  blocks.push_back(image_block(*type, base64_std({raw, bytes->size()})));
  return ok_status();
}

// The chat shows the message before it is written: the child may begin its turn before the
// write returns, and a later mark would then outlive the turn. Answers the record as it was.
std::optional<ChatInfo> mark_claude_sent(std::uint32_t chat_id) {
  auto chats = process_chats().lock();
  auto it = chats->find(chat_id);
  if (it == chats->end()) return std::nullopt;
  ChatInfo& info = it->second.info;
  ChatInfo before = info;
  // Two messages sent to an idle chat give queued 1, then 2. Only the first sets the activity, so
  // a message sent during a turn does not hide what the agent is doing.
  if (info.busy) {
    ++info.queued;
  } else {
    info.busy = true;
    info.queued = 1;
    info.activity = std::string(kSending);
  }
  info.error.reset();
  info.lastEvent = platform::now_ms();
  return before;
}

// A message that could not be written is taken back out of the chat's count.
void unmark_claude_sent(std::uint32_t chat_id, const ChatInfo& before) {
  auto chats = process_chats().lock();
  auto it = chats->find(chat_id);
  if (it == chats->end()) return;
  ChatInfo& info = it->second.info;
  // Lowered by one instead of set back to before.queued, because the lock was free during the
  // write and other sends may have changed the count: from 2 it goes to 1.
  if (info.queued > 0) --info.queued;
  // Undone only if this message made the chat busy and the activity is still kSending; any other
  // activity was set since and must stay.
  if (!before.busy && info.activity == kSending) {
    info.busy = false;
    info.activity = before.activity;
  }
  info.error = before.error;
}

Status send_claude(app::App& app, std::string_view session_id, std::string_view text,
                   const std::vector<ImageIn>& images, std::vector<std::string> files, bool from_team) {
  Json blocks = Json::array();
  // Handled before the chat is marked, so a refused image leaves its state alone. The image blocks
  // also come before the text in the message.
  for (const ImageIn& image : images) {
    if (Status taken = claude_image(image, from_team, blocks, files); !taken) return taken;
  }
  std::string message = compose_message_text(text, files);
  if (!message.empty()) blocks.push_back(text_block(message));
  auto id = chat_for_session(process_chats(), session_id);
  if (!id) return fail(std::string(kNotAChat));
  // Reached when the text is blank and no image or file was usable.
  if (blocks.empty()) return fail(std::string(kEmpty));
  std::optional<ChatInfo> before = mark_claude_sent(*id);
  // Sent once with the mark, so windows show the message at work, and once more below if the write
  // fails and the mark is taken back.
  emit_chat_list(process_chats(), app.handle);
  Status written = chat_write_line(process_chats(), *id, claude_user_line(std::move(blocks)));
  if (!written) {
    // before is empty when the chat vanished between the lookup and the mark; then there is
    // nothing to undo.
    if (before) unmark_claude_sent(*id, *before);
    emit_chat_list(process_chats(), app.handle);
  }
  return written;
}

// No type, or one not listed, compares unequal to each line and ends as "png".
std::string_view extension_for(const std::optional<std::string>& type) {
  if (type == "image/jpeg") return "jpg";
  if (type == "image/webp") return "webp";
  if (type == "image/gif") return "gif";
  return "png";
}

// A pasted image of a Codex message goes to the session's attachments and is passed by path.
Result<std::string> save_codex_image(app::App& app, std::string_view session_id, const ImageIn& image) {
  std::optional<std::string> bytes = base64_std_decode(*image.data);
  if (!bytes) return fail("이미지를 읽지 못했어요");
  // The exact size, since the bytes are decoded here anyway; the Claude Code branch estimates it
  // from the base64 length.
  if (bytes->size() > kLargestImage) return fail(std::string(kTooLarge));
  const std::filesystem::path folder = chat_attachment_dir(app.core.dataDir / "attachments", session_id);
  if (Status made = platform::make_dirs(folder); !made) return fail(made.error());
  std::string name = fill("{}-붙여넣은이미지.{}", attachment_time_text(platform::now_ms()), extension_for(image.mediaType));
  // Two images saved in the same millisecond get the same name; save_new_file then adds "-2" to
  // the second.
  auto saved = save_new_file(folder, name, *bytes);
  if (!saved) return fail(saved.error());
  return saved->string();
}

Status send_codex(app::App& app, std::string_view session_id, std::string_view text,
                  const std::vector<ImageIn>& images, std::vector<std::string> files, bool from_team) {
  CodexInput input;
  for (const ImageIn& image : images) {
    if (image.data) {
      auto saved = save_codex_image(app, session_id, image);
      if (!saved) return fail(saved.error());
      input.imagePaths.push_back(*saved);
    } else if (image.path && !from_team) {
      // The type only decides where the path goes. The file is not read here, so no size limit
      // applies to it.
      if (image_mime(*image.path)) {
        input.imagePaths.push_back(*image.path);
      } else {
        files.push_back(*image.path);
      }
    }
  }
  input.text = compose_message_text(text, files);
  auto id = chat_for_session(process_chats(), session_id);
  if (!id) return fail(std::string(kNotAChat));
  // Files named in the text count as content, so a message with only a file is not empty.
  if (input.imagePaths.empty() && input.text.empty()) return fail(std::string(kEmpty));
  return codex_send_turn(app.handle, *id, session_id, input, from_team);
}

}  // namespace

// "hi" with "/a/b.txt" becomes "hi", a blank line, the heading and "- /a/b.txt". Without text, a
// request to read the files takes the place of the heading, so the agent is told what to do with
// them. With no files the trimmed text is answered alone and may be empty.
std::string compose_message_text(std::string_view text, const std::vector<std::string>& files) {
  std::string trimmed(trim_white_space(text));
  if (files.empty()) return trimmed;
  std::string lines;
  for (const std::string& f : files) {
    if (!lines.empty()) lines += "\n";
    lines += "- " + f;
  }
  if (trimmed.empty()) return "첨부한 파일을 읽어 주세요:\n" + lines;
  return trimmed + "\n\n첨부 파일:\n" + lines;
}

Status chat_send_message(app::App& app, std::string_view session_id, std::string_view text,
                         const std::vector<ImageIn>& images, const std::vector<std::string>& files, bool from_team) {
  std::optional<std::string> agent = live_agent(session_id);
  // Counted before any image is decoded or read, so too many images cost no work and leave no
  // saved files.
  if (images.size() > kMostImages) return fail(too_many_images());
  std::vector<std::string> kept = given_files(files, from_team);
  // A session without a chat has no agent, which also compares unequal to "codex"; send_claude
  // then answers that it is not a chat.
  if (agent == "codex") return send_codex(app, session_id, text, images, std::move(kept), from_team);
  return send_claude(app, session_id, text, images, std::move(kept), from_team);
}

}  // namespace tv::chat
