/*
 * Turns the arguments of three team commands into typed values and hands them to the team
 * functions together with the app's core. Each handler reads its arguments in a fixed order and
 * answers with the first error it meets, so no team call runs on a half-checked command. Sending
 * also gathers a list of images, and one bad image refuses the whole message.
 */
#include "app/cmd_team_talk.h"

#include "appctx/app.h"
#include "platform/platform.h"
#include "team/feeds.h"
#include "team/messages.h"

namespace tv::app {
namespace {

// One image: {data, mediaType} (other keys ignored) or [data, mediaType].
Result<team::DmImage> image_arg(const CommandCall& call, const json& value) {
  if (value.is_array()) {
    // The size is tested first because indexing a const JSON array past its end is undefined.
    if (value.size() != 2 || !value[0].is_string() || !value[1].is_string()) {
      return invalid_args(call, "images", "그림은 [data, mediaType] 두 문자열이어야 해요");
    }
    // The list form has the data first while DmImage takes the media type first, so the two change
    // places: ["AAAA", "image/png"] becomes {"image/png", "AAAA"}.
    return team::DmImage{value[1].get<std::string>(), value[0].get<std::string>()};
  }
  if (!value.is_object()) return invalid_args(call, "images", "그림은 객체나 목록이어야 해요");
  auto data = value.find("data");
  auto type = value.find("mediaType");
  // Both end() checks must stay ahead of the type check, which dereferences the iterators.
  if (data == value.end()) return invalid_args(call, "images", "그림에 `data` 가 없어요");
  if (type == value.end()) return invalid_args(call, "images", "그림에 `mediaType` 이 없어요");
  if (!data->is_string() || !type->is_string()) return invalid_args(call, "images", "그림의 `data` 와 `mediaType` 은 문자열이어야 해요");
  return team::DmImage{type->get<std::string>(), data->get<std::string>()};
}

Result<std::vector<team::DmImage>> images_arg(const CommandCall& call) {
  auto list = arg_value(call, "images");
  if (!list) return Error{list.error()};
  if (!list->is_array()) return invalid_args(call, "images", "목록이어야 해요");
  std::vector<team::DmImage> images;
  // An empty list is accepted and gives a message with no images.
  for (const json& item : *list) {
    auto image = image_arg(call, item);
    if (!image) return Error{image.error()};
    images.push_back(std::move(*image));
  }
  return images;
}

}  // namespace

Answer cmd_team_send(App& app, const CommandCall& call) {
  auto member = arg_string(call, "member");
  if (!member) return answer_error(member.error());
  auto session = arg_string(call, "session");
  if (!session) return answer_error(session.error());
  auto text = arg_string(call, "text");
  if (!text) return answer_error(text.error());
  auto images = images_arg(call);
  if (!images) return answer_error(images.error());
  // The images are moved, not copied, so `images` must not be read after this line.
  team::TeamSendArgs args{*member, *session, *text, std::move(*images)};
  auto rid = team::team_send(app.core, args, platform::now_ms());
  return rid ? answer_json(*rid) : answer_error(rid.error());
}

Answer cmd_team_watch(App& app, const CommandCall& call) {
  auto member = arg_string(call, "member");
  if (!member) return answer_error(member.error());
  auto session = arg_string(call, "session");
  if (!session) return answer_error(session.error());
  auto on = arg_bool(call, "on");
  if (!on) return answer_error(on.error());
  team::team_watch(app.core, *member, *session, *on);
  return answer_null();
}

Answer cmd_team_feed(App& app, const CommandCall& call) {
  auto member = arg_string(call, "member");
  if (!member) return answer_error(member.error());
  auto session = arg_string(call, "session");
  if (!session) return answer_error(session.error());
  return answer_json(team::team_feed(app.core, *member, *session));
}

}  // namespace tv::app
