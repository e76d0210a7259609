#include "team/feeds.h"

#include <algorithm>

#include "core/ids.h"
#include "team/messages.h"

namespace tv::team {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kEllipsis = "…";

Result<std::uint64_t> read_ts(const Json& value) {
  if (!value.is_number_unsigned()) {
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return value.get<std::uint64_t>();
    return fail("invalid type");
  }
  return value.get<std::uint64_t>();
}

Result<std::optional<std::string>> read_tool(const Json* value) {
  if (value == nullptr || value->is_null()) return std::optional<std::string>();
  if (!value->is_string()) return fail("invalid type");
  return std::optional<std::string>(value->get<std::string>());
}

struct MsgFields {
  const Json* role = nullptr;
  const Json* kind = nullptr;
  const Json* text = nullptr;
  const Json* tool = nullptr;
  const Json* ts = nullptr;
  const Json* error = nullptr;
};

Result<MsgFields> msg_fields(const Json& value) {
  MsgFields f;
  if (value.is_array()) {
    if (value.size() != 6) return fail("invalid length");
    f = {&value[0], &value[1], &value[2], &value[3], &value[4], &value[5]};
    return f;
  }
  if (!value.is_object()) return fail("invalid type");
  for (auto it = value.begin(); it != value.end(); ++it) {
    const std::string& key = it.key();
    if (key == "role") f.role = &it.value();
    if (key == "kind") f.kind = &it.value();
    if (key == "text") f.text = &it.value();
    if (key == "tool") f.tool = &it.value();
    if (key == "ts") f.ts = &it.value();
    if (key == "error") f.error = &it.value();
  }
  return f;
}

Result<chat::Msg> read_msg(const Json& value) {
  auto f = msg_fields(value);
  if (!f) return fail(f.error());
  for (auto [field, name] : {std::pair{f->role, "role"}, {f->kind, "kind"}, {f->text, "text"}, {f->ts, "ts"},
                             {f->error, "error"}}) {
    if (field == nullptr) return fail(std::string("missing field `") + name + "`");
  }
  if (!f->role->is_string() || !f->kind->is_string() || !f->text->is_string() || !f->error->is_boolean()) {
    return fail("invalid type");
  }
  auto ts = read_ts(*f->ts);
  if (!ts) return fail(ts.error());
  auto tool = read_tool(f->tool);
  if (!tool) return fail(tool.error());
  chat::Msg msg;
  msg.role = f->role->get<std::string>();
  msg.kind = f->kind->get<std::string>();
  msg.text = f->text->get<std::string>();
  msg.tool = std::move(*tool);
  msg.ts = *ts;
  msg.error = f->error->get<bool>();
  return msg;
}

}  // namespace

std::string dm_feed_json(const DmFeed& feed) {
  Json out = Json::object();
  chat::write_msgs(out, "msgs", feed.msgs);
  out["status"] = feed.status;
  out["tool"] = feed.tool ? Json(*feed.tool) : Json();
  return out.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Result<std::vector<chat::Msg>> read_msgs(const Json& value) {
  if (!value.is_array()) return fail("invalid type");
  std::vector<chat::Msg> msgs;
  msgs.reserve(value.size());
  for (const Json& item : value) {
    auto msg = read_msg(item);
    if (!msg) return fail(msg.error());
    msgs.push_back(std::move(*msg));
  }
  return msgs;
}

Result<DmFeed> read_dm_feed(std::string_view text) {
  auto value = parse_strict_json(text);
  if (!value) return fail(value.error());
  const Json* msgs = nullptr;
  const Json* status = nullptr;
  const Json* tool = nullptr;
  if (value->is_array()) {
    if (value->size() < 2 || value->size() > 3) return fail("invalid length");
    msgs = &(*value)[0];
    status = &(*value)[1];
    if (value->size() == 3) tool = &(*value)[2];
  } else if (value->is_object()) {
    for (auto it = value->begin(); it != value->end(); ++it) {
      if (it.key() == "msgs") msgs = &it.value();
      if (it.key() == "status") status = &it.value();
      if (it.key() == "tool") tool = &it.value();
    }
  } else {
    return fail("invalid type");
  }
  if (msgs == nullptr) return fail("missing field `msgs`");
  if (status == nullptr) return fail("missing field `status`");
  if (!status->is_string()) return fail("invalid type");
  DmFeed feed;
  auto read = read_msgs(*msgs);
  if (!read) return fail(read.error());
  feed.msgs = std::move(*read);
  feed.status = status->get<std::string>();
  auto tool_text = read_tool(tool);
  if (!tool_text) return fail(tool_text.error());
  feed.tool = std::move(*tool_text);
  return feed;
}

std::vector<chat::Msg> choose_feed_msgs(const std::vector<chat::Msg>& msgs) {
  std::vector<chat::Msg> taken;
  std::size_t used = 0;
  for (auto it = msgs.rbegin(); it != msgs.rend(); ++it) {
    if (taken.size() >= kFeedMostMsgs || used >= kFeedBudget) break;
    if (it->kind == "thinking") continue;
    chat::Msg msg = *it;
    std::size_t limit = std::min(kFeedMsgChars, kFeedBudget - used);
    if (char_count(msg.text) > limit) msg.text = std::string(first_chars(msg.text, limit)) + std::string(kEllipsis);
    used += char_count(msg.text);
    taken.push_back(std::move(msg));
  }
  std::reverse(taken.begin(), taken.end());
  return taken;
}

}  // namespace tv::team
