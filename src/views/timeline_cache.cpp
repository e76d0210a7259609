// The cache file of the transcript index.
#include "views/timeline_cache.h"

#include <limits>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/ids.h"
#include "core/json_writer.h"
#include "platform/platform.h"

namespace tv::views {
namespace {

using Json = nlohmann::json;

void write_goal(JsonWriter& w, const Goal& goal) {
  w.begin_object();
  w.field("id", goal.id);
  w.field("text", goal.text);
  w.field("status", goal.status);
  w.end_object();
}

void write_entry(JsonWriter& w, const FileIdx& f) {
  w.begin_object();
  w.field("offset", f.offset);
  w.field("sid", f.sid);
  w.field("cwd", f.cwd);
  w.field("branch", f.branch);
  w.field("title", f.title);
  w.field("ai_title", f.ai_title);
  w.field("account", f.account);
  w.key("first");
  w.signed_number(f.first);
  w.key("last");
  w.signed_number(f.last);
  w.key("spans");
  w.begin_array();
  for (const Span& span : f.spans) {
    w.begin_array();
    w.signed_number(span.first);
    w.signed_number(span.second);
    w.end_array();
  }
  w.end_array();
  w.key("events");
  w.begin_array();
  for (const Ev& ev : f.events) {
    w.begin_object();
    w.key("ts");
    w.signed_number(ev.ts);
    w.field("k", ev.k);
    w.field("text", ev.text);
    w.end_object();
  }
  w.end_array();
  w.key("goals");
  w.begin_array();
  for (const Goal& goal : f.goals) write_goal(w, goal);
  w.end_array();
  w.key("goals_at");
  w.signed_number(f.goals_at);
  w.field("goal_seq", f.goal_seq);
  w.end_object();
}

// Parses with every object's keys checked for repeats, except the members of "files", where
// a repeated path keeps the later value.
Json parse_strict(std::string_view text) {
  struct Level {
    std::unordered_set<std::string> keys;
    bool files = false;
  };
  std::vector<Level> levels;
  std::string last_top_key;
  bool repeated = false;
  Json::parser_callback_t watch = [&](int, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
        levels.push_back(Level{.keys = {}, .files = levels.size() == 1 && last_top_key == "files"});
        break;
      case Json::parse_event_t::object_end:
        if (!levels.empty()) levels.pop_back();
        break;
      case Json::parse_event_t::key:
        if (levels.empty() || !parsed.is_string()) break;
        if (levels.size() == 1) last_top_key = parsed.get<std::string>();
        if (!levels.back().files && !levels.back().keys.insert(parsed.get<std::string>()).second) repeated = true;
        break;
      default:
        break;
    }
    return true;
  };
  Json doc = Json::parse(text, watch, false);
  return repeated ? Json(Json::value_t::discarded) : doc;
}

// Field readers: false when the member is missing (and required) or of the wrong type.
struct Reader {
  const Json& object;

  const Json* find(const char* key) const {
    auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
  }
  bool text(const char* key, std::string& out, bool required = true) const {
    const Json* v = find(key);
    if (v == nullptr) return !required;
    if (!v->is_string()) return false;
    out = v->get<std::string>();
    return true;
  }
  bool u64(const char* key, std::uint64_t& out, std::uint64_t max, bool required = true) const {
    const Json* v = find(key);
    if (v == nullptr) return !required;
    if (!v->is_number_unsigned() || v->get<std::uint64_t>() > max) return false;
    out = v->get<std::uint64_t>();
    return true;
  }
  bool i64(const char* key, std::int64_t& out, bool required = true) const {
    const Json* v = find(key);
    if (v == nullptr) return !required;
    return signed_value(*v, out);
  }
  static bool signed_value(const Json& v, std::int64_t& out) {
    if (v.is_number_unsigned()) {
      if (v.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
      out = static_cast<std::int64_t>(v.get<std::uint64_t>());
      return true;
    }
    if (!v.is_number_integer()) return false;
    out = v.get<std::int64_t>();
    return true;
  }
};

bool read_spans(const Json& value, std::vector<Span>& out) {
  if (!value.is_array()) return false;
  for (const Json& pair : value) {
    Span span;
    if (!pair.is_array() || pair.size() != 2 || !Reader::signed_value(pair[0], span.first) ||
        !Reader::signed_value(pair[1], span.second)) {
      return false;
    }
    out.push_back(span);
  }
  return true;
}

bool read_events(const Json& value, std::vector<Ev>& out) {
  if (!value.is_array()) return false;
  for (const Json& item : value) {
    if (!item.is_object()) return false;
    Reader r{item};
    Ev ev;
    if (!r.i64("ts", ev.ts) || !r.text("k", ev.k) || !r.text("text", ev.text)) return false;
    out.push_back(std::move(ev));
  }
  return true;
}

bool read_goals(const Json& value, std::vector<Goal>& out) {
  if (!value.is_array()) return false;
  for (const Json& item : value) {
    if (!item.is_object()) return false;
    Reader r{item};
    Goal goal;
    if (!r.text("id", goal.id) || !r.text("text", goal.text) || !r.text("status", goal.status)) return false;
    out.push_back(std::move(goal));
  }
  return true;
}

std::optional<FileIdx> read_entry(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  Reader r{value};
  FileIdx f;
  std::uint64_t seq = 0;
  bool ok = r.u64("offset", f.offset, std::numeric_limits<std::uint64_t>::max()) && r.text("sid", f.sid) &&
            r.text("cwd", f.cwd) && r.text("branch", f.branch) && r.text("title", f.title) &&
            r.text("ai_title", f.ai_title, false) && r.text("account", f.account) && r.i64("first", f.first) &&
            r.i64("last", f.last) && r.i64("goals_at", f.goals_at, false) &&
            r.u64("goal_seq", seq, std::numeric_limits<std::uint32_t>::max(), false);
  if (!ok) return std::nullopt;
  f.goal_seq = static_cast<std::uint32_t>(seq);
  const Json* spans = r.find("spans");
  const Json* events = r.find("events");
  const Json* goals = r.find("goals");
  if (spans == nullptr || events == nullptr || !read_spans(*spans, f.spans) || !read_events(*events, f.events)) {
    return std::nullopt;
  }
  if (goals != nullptr && !read_goals(*goals, f.goals)) return std::nullopt;
  return f;
}

}  // namespace

std::string cache_text(const IndexFiles& files) {
  std::string out;
  JsonWriter w(out);
  w.begin_object();
  w.field("version", kCacheVersion);
  w.key("files");
  w.begin_object();
  for (const auto& [path, entry] : files) {
    w.key(valid_utf8(path));
    write_entry(w, entry);
  }
  w.end_object();
  w.end_object();
  return out;
}

std::optional<IndexFiles> parse_cache(std::string_view text) {
  Json doc = parse_strict(text);
  if (!doc.is_object()) return std::nullopt;
  Reader top{doc};
  std::uint64_t version = 0;
  const Json* files = top.find("files");
  if (!top.u64("version", version, std::numeric_limits<std::uint32_t>::max()) || files == nullptr ||
      !files->is_object()) {
    return std::nullopt;
  }
  if (version != kCacheVersion) return std::nullopt;
  IndexFiles out;
  for (const auto& [path, value] : files->items()) {
    std::optional<FileIdx> entry = read_entry(value);
    if (!entry) return std::nullopt;
    out[path] = std::move(*entry);
  }
  return out;
}

std::optional<IndexFiles> load_cache(const std::filesystem::path& path) {
  Result<std::string> text = platform::read_file(path);
  if (!text) return std::nullopt;
  return parse_cache(*text);
}

Status save_cache(const std::filesystem::path& path, const IndexFiles& files) {
  std::filesystem::path tmp = path;
  tmp.replace_extension("json.tmp");
  return platform::write_file_atomic(path, tmp, cache_text(files), 0600);
}

}  // namespace tv::views
