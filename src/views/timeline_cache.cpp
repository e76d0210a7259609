// The cache file of the transcript index.
#include "views/timeline_cache.h"

#include <algorithm>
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

// Up to this many keys are searched one by one; the 17th moves them all into the set.
constexpr std::size_t kListedKeys = 16;

void write_goal(JsonWriter& w, const Goal& goal) {
  w.begin_object();
  w.field("id", goal.id);
  w.field("text", goal.text);
  w.field("status", goal.status);
  w.end_object();
}

// The names written here must match those entry_field, child and scalar look for. Spans and events
// are written even when empty, because the reader refuses a record that lacks either.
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

// The keys met in one object, to find a repeat. Records hold a dozen keys at most: a short
// list is far cheaper than a set for each of a large cache's 200,000 objects.
class Level {
 public:
  bool first_time(const std::string& key) {
    // A filled set marks the switch: from then on keys_ no longer grows and the set alone decides.
    if (!many_.empty()) return many_.insert(key).second;
    if (std::find(keys_.begin(), keys_.end(), key) != keys_.end()) return false;
    keys_.push_back(key);
    if (keys_.size() > kListedKeys) many_.insert(keys_.begin(), keys_.end());
    return true;
  }

 private:
  std::vector<std::string> keys_;
  std::unordered_set<std::string> many_;
};

// Reads the cache straight into its records while the text is checked: the tree of a large
// cache cost more to build and tear down than the parse itself. Faults inside one file's
// record only spoil that record (a later record of the same path replaces it); a repeated key
// anywhere else, or a fault outside the records, spoils the whole file.
class CacheReader {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  // Null, booleans, floats and binary all become the kind "other", which no known field accepts
  // but an unknown key lets pass.
  bool null() { return scalar(Scalar{}); }
  bool boolean(bool) { return scalar(Scalar{}); }
  // The parser reports negative integers here and the rest through number_unsigned, so a signed
  // field has to accept both kinds.
  bool number_integer(number_integer_t n) { return scalar(Scalar{.kind = Scalar::integer, .i = n}); }
  bool number_unsigned(number_unsigned_t n) { return scalar(Scalar{.kind = Scalar::unsigned_, .u = n}); }
  bool number_float(number_float_t, const string_t&) { return scalar(Scalar{}); }
  bool binary(binary_t&) { return scalar(Scalar{}); }
  // The pointer refers to the parser's own string and is good only during this call.
  bool string(string_t& text) { return scalar(Scalar{.kind = Scalar::text, .s = &text}); }
  bool start_object(std::size_t) { return open(true); }
  bool start_array(std::size_t) { return open(false); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(string_t& key) {
    Frame& frame = frames_.back();
    // Returning false stops the parse. Paths under "files" are exempt, since a later record may
    // replace an earlier one; they are not collected in the frame's key list either. Skipped
    // objects are still checked for repeats.
    if (frame.ctx != Ctx::files && !frame.keys.first_time(key)) return false;
    frame.key = key;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  // To be called once, after a successful parse, as it moves the records out.
  std::optional<IndexFiles> result() {
    if (!version_ || *version_ != kCacheVersion || !files_seen_) return std::nullopt;
    IndexFiles out;
    out.reserve(entries_.size());
    for (auto& [path, entry] : entries_) {
      // A path still spoiled at the end, with no good record after the bad one, makes the whole
      // cache unusable.
      if (!entry) return std::nullopt;
      out[path] = std::move(*entry);
    }
    return out;
  }

 private:
  // The place of an open container in the document: top holds files, files holds entries, an entry
  // holds the three lists. Whatever opens under skip is skip as well.
  enum class Ctx { top, files, entry, spans, span, events, event, goals, goal, skip };
  // Only the member that matches kind is meaningful; the others keep their defaults.
  struct Scalar {
    enum Kind { other, integer, unsigned_, text } kind = other;
    std::int64_t i = 0;
    std::uint64_t u = 0;
    std::string* s = nullptr;
  };
  // One per open object or array. The key is the latest one met, so it names the value now
  // arriving; items counts direct children, nested containers included.
  struct Frame {
    Ctx ctx = Ctx::skip;
    Level keys{};
    std::string key{};
    std::size_t items = 0;
  };
  // One bit for each field a record must have; the ten bits add up to 1023. The fields ai_title,
  // goals, goals_at and goal_seq have none, so a record without them still loads with their
  // defaults.
  enum Field : unsigned {
    kOffset = 1, kSid = 2, kCwd = 4, kBranch = 8, kTitle = 16, kAccount = 32, kFirst = 64, kLast = 128,
    kSpans = 256, kEvents = 512, kRequired = 1023,
  };

  static bool as_signed(const Scalar& v, std::int64_t& out) {
    if (v.kind == Scalar::unsigned_) {
      // Larger values would not fit the signed type. The output stays untouched on failure.
      if (v.u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
      out = static_cast<std::int64_t>(v.u);
      return true;
    }
    if (v.kind != Scalar::integer) return false;
    out = v.i;
    return true;
  }
  static bool as_text(const Scalar& v, std::string& out) {
    if (v.kind != Scalar::text) return false;
    // Taken over without a copy; the parser's string is not needed after the callback.
    out = std::move(*v.s);
    return true;
  }

  // What a member or item opened under the current frame holds.
  Ctx child(bool object) {
    // An array as the whole document is read through as skip and refused later by result(),
    // because it yields no version.
    if (frames_.empty()) return object ? Ctx::top : Ctx::skip;
    const Frame& parent = frames_.back();
    const std::string& key = parent.key;
    switch (parent.ctx) {
      case Ctx::top:
        // The wrong shape for "files" or "version" spoils the whole file, while other top-level
        // members are passed over.
        if (key == "files") return object ? Ctx::files : fail();
        if (key == "version") return fail();
        return Ctx::skip;
      case Ctx::files:
        // A new record starts: its path is remembered for close(), and the state left by the
        // record before it is cleared. Anything but an object spoils the path at once.
        path_ = key;
        if (!object) return spoil(), Ctx::skip;
        entry_ = FileIdx{};
        entry_ok_ = true;
        seen_ = 0;
        return Ctx::entry;
      case Ctx::entry:
        // Marked when the list opens, so an empty list counts as present.
        if (!object && key == "spans") return seen_ |= kSpans, Ctx::spans;
        if (!object && key == "events") return seen_ |= kEvents, Ctx::events;
        if (!object && key == "goals") return Ctx::goals;
        // Reached by a container where a plain value belongs, or by an object in place of a list,
        // which is why the three lists are among the known keys. Containers under unknown keys are
        // ignored.
        if (known_entry_key(key)) entry_ok_ = false;
        return Ctx::skip;
      case Ctx::spans:
        if (object) return entry_ok_ = false, Ctx::skip;
        span_ = Span{};
        return Ctx::span;
      case Ctx::events:
        if (!object) return entry_ok_ = false, Ctx::skip;
        event_ = Ev{};
        item_seen_ = 0;
        return Ctx::event;
      case Ctx::goals:
        if (!object) return entry_ok_ = false, Ctx::skip;
        goal_ = Goal{};
        item_seen_ = 0;
        return Ctx::goal;
      case Ctx::span:
        // The two ends of a span must be plain numbers.
        entry_ok_ = false;
        return Ctx::skip;
      case Ctx::event:
        if (key == "ts" || key == "k" || key == "text") entry_ok_ = false;
        return Ctx::skip;
      case Ctx::goal:
        if (key == "id" || key == "text" || key == "status") entry_ok_ = false;
        return Ctx::skip;
      case Ctx::skip:
        return Ctx::skip;
    }
    return Ctx::skip;
  }

  static bool known_entry_key(const std::string& key) {
    for (const char* k : {"offset", "sid", "cwd", "branch", "title", "ai_title", "account", "first", "last",
                          "goals_at", "goal_seq", "spans", "events", "goals"}) {
      if (key == k) return true;
    }
    return false;
  }

  // Returns a context so that child() can use it in a return; the flag is what makes open() stop
  // the parse.
  Ctx fail() {
    failed_ = true;
    return Ctx::skip;
  }
  // The empty value also overrides an earlier good record of the same path, until a later good one
  // replaces it.
  void spoil() { entries_[path_] = std::nullopt; }

  bool open(bool object) {
    // Must come before the push, as child() reads the parent from the top of the stack.
    Ctx ctx = child(object);
    if (failed_) return false;
    if (!frames_.empty()) ++frames_.back().items;
    frames_.push_back(Frame{.ctx = ctx, .keys = {}, .key = {}, .items = 0});
    return true;
  }

  bool close() {
    Frame frame = std::move(frames_.back());
    frames_.pop_back();
    switch (frame.ctx) {
      case Ctx::files:
        files_seen_ = true;
        break;
      case Ctx::entry:
        // The single point where a record is accepted: no fault was noted and all required bits
        // are set.
        if (entry_ok_ && (seen_ & kRequired) == kRequired) {
          entries_[path_] = std::move(entry_);
        } else {
          spoil();
        }
        break;
      case Ctx::span:
        // Catches both short and long spans: [5] has one item and [1,2,3] has three, and either
        // spoils the record. The span is still stored, but it goes away with the record.
        if (frame.items != 2) entry_ok_ = false;
        entry_.spans.push_back(span_);
        break;
      case Ctx::event:
        // 7 is 1 + 2 + 4, one bit each for ts, k and text, so a missing member shows up here.
        if (item_seen_ != 7) entry_ok_ = false;
        entry_.events.push_back(std::move(event_));
        break;
      case Ctx::goal:
        // The same sum for id, text and status.
        if (item_seen_ != 7) entry_ok_ = false;
        entry_.goals.push_back(std::move(goal_));
        break;
      default:
        break;
    }
    return true;
  }

  bool scalar(const Scalar& v) {
    if (frames_.empty()) return false;  // a document that is not an object
    Frame& frame = frames_.back();
    ++frame.items;
    const std::string& key = frame.key;
    switch (frame.ctx) {
      case Ctx::top:
        if (key == "files") return false;
        if (key == "version") {
          // Only the type and the 32-bit range are checked here; result() compares the number with
          // the expected version.
          if (v.kind != Scalar::unsigned_ || v.u > std::numeric_limits<std::uint32_t>::max()) return false;
          version_ = v.u;
        }
        return true;
      case Ctx::files:
        // A plain value in place of a record spoils just this path.
        path_ = key;
        spoil();
        return true;
      case Ctx::entry:
        entry_field(key, v);
        return true;
      case Ctx::spans:
        entry_ok_ = false;
        return true;
      case Ctx::span: {
        std::int64_t n = 0;
        if (!as_signed(v, n)) entry_ok_ = false;
        // A third value is not stored; close() notices it by the item count.
        if (frame.items == 1) span_.first = n;
        if (frame.items == 2) span_.second = n;
        return true;
      }
      case Ctx::events:
      case Ctx::goals:
        entry_ok_ = false;
        return true;
      case Ctx::event:
        if (key == "ts") item(as_signed(v, event_.ts), 1);
        if (key == "k") item(as_text(v, event_.k), 2);
        if (key == "text") item(as_text(v, event_.text), 4);
        return true;
      case Ctx::goal:
        if (key == "id") item(as_text(v, goal_.id), 1);
        if (key == "text") item(as_text(v, goal_.text), 2);
        if (key == "status") item(as_text(v, goal_.status), 4);
        return true;
      case Ctx::skip:
        return true;
    }
    return true;
  }

  // The bit records that the member was present, even with a bad value; the fault itself is kept
  // in entry_ok_.
  void item(bool ok, unsigned bit) {
    if (!ok) entry_ok_ = false;
    item_seen_ |= bit;
  }

  // A bad value may already have been stored in the record when the fault is noted, which does no
  // harm because close() then drops the record. Unknown keys match no branch and leave ok true.
  void entry_field(const std::string& key, const Scalar& v) {
    FileIdx& f = entry_;
    bool ok = true;
    if (key == "offset") {
      ok = v.kind == Scalar::unsigned_;
      f.offset = v.u;
      seen_ |= kOffset;
    } else if (key == "sid") {
      // The comma sets the bit whether or not the text was accepted; presence and validity are
      // tracked apart.
      ok = as_text(v, f.sid), seen_ |= kSid;
    } else if (key == "cwd") {
      ok = as_text(v, f.cwd), seen_ |= kCwd;
    } else if (key == "branch") {
      ok = as_text(v, f.branch), seen_ |= kBranch;
    } else if (key == "title") {
      ok = as_text(v, f.title), seen_ |= kTitle;
    } else if (key == "ai_title") {
      ok = as_text(v, f.ai_title);
    } else if (key == "account") {
      ok = as_text(v, f.account), seen_ |= kAccount;
    } else if (key == "first") {
      ok = as_signed(v, f.first), seen_ |= kFirst;
    } else if (key == "last") {
      ok = as_signed(v, f.last), seen_ |= kLast;
    } else if (key == "goals_at") {
      ok = as_signed(v, f.goals_at);
    } else if (key == "goal_seq") {
      // The range is tested on the wide value: 4,294,967,296 would become 0 after the cast.
      ok = v.kind == Scalar::unsigned_ && v.u <= std::numeric_limits<std::uint32_t>::max();
      f.goal_seq = static_cast<std::uint32_t>(v.u);
    } else if (key == "spans" || key == "events" || key == "goals") {
      // These must be arrays, which arrive through child(); a plain value here is a fault.
      ok = false;
    }
    if (!ok) entry_ok_ = false;
  }

  std::vector<Frame> frames_;
  // An empty value marks a path whose latest record was spoiled.
  std::unordered_map<std::string, std::optional<FileIdx>> entries_;
  std::optional<std::uint64_t> version_;
  bool files_seen_ = false;
  bool failed_ = false;
  std::string path_;
  // The record being filled. It shares its lifetime with path_, entry_ok_ and seen_, all set anew
  // in child() when the next record opens.
  FileIdx entry_;
  bool entry_ok_ = true;
  unsigned seen_ = 0;
  Span span_{};
  Ev event_;
  Goal goal_;
  // Shared by events and goals, which are never open at the same time; reset as each one opens.
  unsigned item_seen_ = 0;
};

// About what the cache text of the files takes, so that it is written into one allocation.
std::size_t cache_size(const IndexFiles& files) {
  // Allowance for the key names, numbers and punctuation around the texts. A record gets 4 times
  // this, 256 bytes, and a span half, so ten spans add 320. Escapes are not counted; too low an
  // estimate only costs a reallocation.
  constexpr std::size_t kPerRecord = 64;
  std::size_t size = 64;
  for (const auto& [path, entry] : files) {
    size += path.size() + entry.sid.size() + entry.cwd.size() + entry.branch.size() + entry.title.size() +
            entry.ai_title.size() + entry.account.size() + 4 * kPerRecord + entry.spans.size() * kPerRecord / 2;
    for (const Ev& ev : entry.events) size += ev.text.size() + kPerRecord;
    for (const Goal& goal : entry.goals) size += goal.text.size() + kPerRecord;
  }
  return size;
}

}  // namespace

std::string cache_text(const IndexFiles& files) {
  std::string out;
  out.reserve(cache_size(files));
  JsonWriter w(out);
  w.begin_object();
  w.field("version", kCacheVersion);
  w.key("files");
  w.begin_object();
  for (const auto& [path, entry] : files) {
    // The parser refuses ill-formed UTF-8 in strings, so one raw path could make the whole cache
    // unreadable.
    w.key(valid_utf8(path));
    write_entry(w, entry);
  }
  w.end_object();
  w.end_object();
  return out;
}

std::optional<IndexFiles> parse_cache(std::string_view text) {
  CacheReader reader;
  // False both for broken JSON and when a callback of the reader gave up.
  if (!Json::sax_parse(text, &reader)) return std::nullopt;
  return reader.result();
}

// A file that cannot be read and one that cannot be used give the same empty result.
std::optional<IndexFiles> load_cache(const std::filesystem::path& path) {
  Result<std::string> text = platform::read_file(path);
  if (!text) return std::nullopt;
  return parse_cache(*text);
}

Status save_cache(const std::filesystem::path& path, const IndexFiles& files) {
  std::filesystem::path tmp = path;
  // The temporary file lies in the same folder: "index.json" gives "index.json.tmp".
  tmp.replace_extension("json.tmp");
  return platform::write_file_atomic(path, tmp, cache_text(files), 0600);
}

}  // namespace tv::views
