/*
 * Reads the arguments of each chat command, hands them to the chat functions and turns the result
 * into JSON, null or an error text. Arguments are checked before the chat function is called, so a
 * malformed call never reaches it. The list readers refuse the whole list at the first bad item
 * instead of leaving it out, so a message is not sent with a part silently missing.
 */
#include "app/cmd_chat.h"

#include "appctx/app.h"
#include "chat/attach.h"
#include "chat/chat_control.h"
#include "chat/chat_open.h"
#include "chat/chat_send.h"
#include "chat/registry.h"
#include "ui/app_context.h"

namespace tv::app {
namespace {

Answer status_answer(const Status& status) { return status ? answer_null() : answer_error(status.error()); }

// An optional text member of one image; absent and null are the same.
Result<std::optional<std::string>> image_text(const CommandCall& call, const json& image, std::string_view key) {
  auto it = image.find(key);
  // The two layers mean different things: the outer result says whether the member is valid, the
  // inner optional whether it is there.
  if (it == image.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return invalid_args(call, "images", "그림의 `" + std::string(key) + "` 은(는) 문자열이어야 해요");
  return std::optional<std::string>(it->get<std::string>());
}

// None of the three members is required here, so {} gives an image with all of them empty, while
// {"path": 5} is refused with the member's name in the text. An empty list is valid and gives no
// images.
Result<std::vector<chat::ImageIn>> images_arg(const CommandCall& call) {
  auto list = arg_value(call, "images");
  if (!list) return Error{list.error()};
  if (!list->is_array()) return invalid_args(call, "images", "목록이어야 해요");
  std::vector<chat::ImageIn> images;
  for (const json& item : *list) {
    if (!item.is_object()) return invalid_args(call, "images", "그림마다 객체여야 해요");
    chat::ImageIn image;
    auto data = image_text(call, item, "data");
    auto type = image_text(call, item, "mediaType");
    auto path = image_text(call, item, "path");
    // With several bad members the first in this order is reported, so the same input always gets
    // the same error text.
    if (!data) return Error{data.error()};
    if (!type) return Error{type.error()};
    if (!path) return Error{path.error()};
    image.data = *data;
    image.mediaType = *type;
    image.path = *path;
    images.push_back(std::move(image));
  }
  return images;
}

// An empty list is valid and means no files. The paths are only checked to be strings; whether the
// files exist is not looked at here.
Result<std::vector<std::string>> files_arg(const CommandCall& call) {
  auto list = arg_value(call, "files");
  if (!list) return Error{list.error()};
  if (!list->is_array()) return invalid_args(call, "files", "목록이어야 해요");
  std::vector<std::string> files;
  for (const json& item : *list) {
    if (!item.is_string()) return invalid_args(call, "files", "파일마다 경로 문자열이어야 해요");
    files.push_back(item.get<std::string>());
  }
  return files;
}

}  // namespace

Answer cmd_chat_open(App& app, const CommandCall& call) {
  auto cwd = arg_string(call, "cwd");
  auto account = opt_arg_string(call, "account");
  auto resume = opt_arg_string(call, "resume");
  auto fork = opt_arg_bool(call, "fork");
  auto agent = opt_arg_string(call, "agent");
  // All five arguments have been read by now, and the first failure in this order is the one
  // answered.
  if (!cwd) return answer_error(cwd.error());
  if (!account) return answer_error(account.error());
  if (!resume) return answer_error(resume.error());
  if (!fork) return answer_error(fork.error());
  if (!agent) return answer_error(agent.error());
  chat::ChatOpenArgs args;
  args.cwd = *cwd;
  // chat_open takes plain values, so an account, resume or agent left out becomes empty text and a
  // fork left out becomes false.
  args.account = account->value_or("");
  args.resume = resume->value_or("");
  args.fork = fork->value_or(false);
  args.agent = agent->value_or("");
  args.version = std::string(ui::kVersion);
  auto opened = chat::chat_open(app, args);
  if (!opened) return answer_error(opened.error());
  return answer_json(chat::chat_info_json(*opened));
}

Answer cmd_chat_send(App& app, const CommandCall& call) {
  auto sid = arg_string(call, "sessionId");
  auto text = arg_string(call, "text");
  // The short arguments are checked before the lists are walked, so image data is not copied for a
  // call that is refused anyway.
  if (!sid) return answer_error(sid.error());
  if (!text) return answer_error(text.error());
  auto images = images_arg(call);
  if (!images) return answer_error(images.error());
  auto files = files_arg(call);
  if (!files) return answer_error(files.error());
  return status_answer(chat::chat_send_message(app, *sid, *text, *images, *files, false));
}

Answer cmd_chat_interrupt(App&, const CommandCall& call) {
  auto sid = arg_string(call, "sessionId");
  if (!sid) return answer_error(sid.error());
  return status_answer(chat::chat_interrupt(*sid));
}

Answer cmd_chat_close(App& app, const CommandCall& call) {
  auto sid = arg_string(call, "sessionId");
  if (!sid) return answer_error(sid.error());
  return status_answer(chat::chat_close(app.handle, *sid));
}

Answer cmd_chat_list(App&, const CommandCall&) {
  // Starts as an array so that no open chats gives [] and not null.
  json list = json::array();
  // The chats come from process_chats() and not from the app, which is why the app parameter has
  // no name.
  for (const chat::ChatInfo& info : chat::chat_infos(chat::process_chats())) list.push_back(chat::chat_info_json(info));
  return answer_json(list);
}

Answer cmd_attach_save(App& app, const CommandCall& call) {
  auto name = arg_string(call, "name");
  auto data = arg_string(call, "data");
  auto session = opt_arg_string(call, "session");
  if (!name) return answer_error(name.error());
  if (!data) return answer_error(data.error());
  if (!session) return answer_error(session.error());
  // The session is passed on as an optional, so attach_save can tell one left out from an empty
  // one. The answer is the saved file's path as a JSON string.
  auto saved = chat::attach_save(app.core.dataDir, *name, *data, *session);
  if (!saved) return answer_error(saved.error());
  return answer_json(saved->string());
}

}  // namespace tv::app
