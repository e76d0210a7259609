#include "core/config.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <concepts>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <type_traits>
#include <utility>

#include "core/ids.h"
#include "platform/platform.h"

namespace tv {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

constexpr const char* kConfigName = "config.json";
constexpr const char* kTempName = "config.json.tmp";
constexpr const char* kBrokenPrefix = "config.json.broken-";
constexpr const char* kDefaultMachineName = "이 PC";
constexpr std::size_t kMinTokenBytes = 16;
constexpr std::size_t kSignSeedBytes = 32;

template <class T>
concept Integer = std::integral<T> && !std::same_as<T, bool>;

// ---- The keys of each record, in file order ----

template <class C, class Visit>
  requires std::same_as<std::remove_const_t<C>, TeamCfg>
void visit_fields(C& team, Visit&& visit) {
  visit("relay", team.relay);
  visit("code", team.code);
  visit("displayName", team.displayName);
  visit("shareFolders", team.shareFolders);
  visit("memberId", team.memberId);
  visit("signSeed", team.signSeed);
  visit("pins", team.pins);
  visit("approvers", team.approvers);
  visit("talkers", team.talkers);
}

template <class C, class Visit>
  requires std::same_as<std::remove_const_t<C>, PhoneCfg>
void visit_fields(C& phone, Visit&& visit) {
  visit("code", phone.code);
  visit("relay", phone.relay);
  visit("vapid", phone.vapid);
  visit("approve", phone.approve);
  visit("push", phone.push);
  visit("member", phone.member);
  visit("created", phone.created);
}

template <class C, class Visit>
  requires std::same_as<std::remove_const_t<C>, Config>
void visit_fields(C& c, Visit&& visit) {
  visit("port", c.port);
  visit("token", c.token);
  visit("waitSecs", c.waitSecs);
  visit("waitV2", c.waitV2);
  visit("notify", c.notify);
  visit("notifyDone", c.notifyDone);
  visit("alwaysOnTop", c.alwaysOnTop);
  visit("mini", c.mini);
  visit("budgetKrw", c.budgetKrw);
  visit("budgetAlerted", c.budgetAlerted);
  visit("hooksWanted", c.hooksWanted);
  visit("statuslineWanted", c.statuslineWanted);
  visit("extraClaudeDirs", c.extraClaudeDirs);
  visit("hiddenClaudeDirs", c.hiddenClaudeDirs);
  visit("machineName", c.machineName);
  visit("themeId", c.themeId);
  visit("posterAuto", c.posterAuto);
  visit("themeChosen", c.themeChosen);
  visit("memberId", c.memberId);
  visit("team", c.team);
  visit("phone", c.phone);
  visit("sleepIdleMin", c.sleepIdleMin);
  visit("guideSeen", c.guideSeen);
  visit("quietUntil", c.quietUntil);
  visit("quietHours", c.quietHours);
  visit("codexWanted", c.codexWanted);
  visit("signKey", c.signKey);
  visit("win", c.win);
  visit("trayHintShown", c.trayHintShown);
  visit("uiScale", c.uiScale);
  visit("motion", c.motion);
  visit("look", c.look);
  visit("autoUpdate", c.autoUpdate);
}

template <class Record>
bool has_field(std::string_view key) {
  Record record{};
  bool found = false;
  visit_fields(record, [&](std::string_view name, auto&) { found = found || name == key; });
  return found;
}

// ---- Reading values; false means the value does not have the key's type ----

bool read_value(const Json& v, bool& out) {
  if (!v.is_boolean()) return false;
  out = v.get<bool>();
  return true;
}

bool read_value(const Json& v, std::string& out) {
  if (!v.is_string()) return false;
  out = v.get<std::string>();
  return true;
}

// Any JSON number; the parser has already refused numbers that overflow to infinity.
bool read_value(const Json& v, double& out) {
  if (!v.is_number()) return false;
  out = v.get<double>();
  return true;
}

// Only JSON integers (no fraction, no exponent) within the type's range.
template <Integer T>
bool read_value(const Json& v, T& out) {
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    if (!std::in_range<T>(n)) return false;
    out = static_cast<T>(n);
    return true;
  }
  if (v.is_number_integer()) {
    auto n = v.get<std::int64_t>();
    if (!std::in_range<T>(n)) return false;
    out = static_cast<T>(n);
    return true;
  }
  return false;
}

template <class T>
bool read_value(const Json& v, std::vector<T>& out) {
  if (!v.is_array()) return false;
  std::vector<T> items(v.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!read_value(v[i], items[i])) return false;
  }
  out = std::move(items);
  return true;
}

bool read_value(const Json& v, std::map<std::string, std::string>& out) {
  if (!v.is_object()) return false;
  std::map<std::string, std::string> map;
  for (const auto& [key, value] : v.items()) {
    if (!value.is_string()) return false;
    map[key] = value.get<std::string>();
  }
  out = std::move(map);
  return true;
}

// A list of the wrong length reads as null: the window geometry needs exactly four numbers.
template <class T, std::size_t N>
bool read_value(const Json& v, std::optional<std::array<T, N>>& out) {
  if (v.is_null()) {
    out.reset();
    return true;
  }
  std::vector<T> items;
  if (!read_value(v, items)) return false;
  if (items.size() != N) {
    out.reset();
    return true;
  }
  std::array<T, N> fixed{};
  std::copy(items.begin(), items.end(), fixed.begin());
  out = fixed;
  return true;
}

template <class Record>
Status read_record(const Json& object, Record& record);

template <class Record>
bool read_value(const Json& v, std::optional<Record>& out) {
  if (v.is_null()) {
    out.reset();
    return true;
  }
  if (!v.is_object()) return false;
  Record record{};
  if (!read_record(v, record)) return false;
  out = std::move(record);
  return true;
}

// Members in file order; unknown keys are skipped with their values.
template <class Record>
Status read_record(const Json& object, Record& record) {
  for (const auto& [key, value] : object.items()) {
    bool valid = true;
    visit_fields(record, [&](std::string_view name, auto& field) {
      if (name == key) valid = read_value(value, field);
    });
    if (!valid) return fail("invalid value for field `" + key + "`");
  }
  return ok_status();
}

// ---- Repeated keys ----

// nlohmann keeps the last of repeated keys, so the parser's events are watched for a known
// key of the settings, team or phone object that comes a second time.
enum class Scope { config, team, phone, other };

bool is_known_key(Scope scope, std::string_view key) {
  switch (scope) {
    case Scope::config: return has_field<Config>(key);
    case Scope::team: return has_field<TeamCfg>(key);
    case Scope::phone: return has_field<PhoneCfg>(key);
    case Scope::other: return false;
  }
  return false;
}

class DuplicateWatch {
 public:
  bool on_event(Json::parse_event_t event, const Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start: frames_.push_back({child_scope(), {}, {}}); break;
      case Json::parse_event_t::array_start: frames_.push_back({Scope::other, {}, {}}); break;
      case Json::parse_event_t::object_end:
      case Json::parse_event_t::array_end: frames_.pop_back(); break;
      case Json::parse_event_t::key: note_key(parsed.get<std::string>()); break;
      case Json::parse_event_t::value: break;
    }
    return true;
  }

  const std::optional<std::string>& duplicate() const { return duplicate_; }

 private:
  struct Frame {
    Scope scope;
    std::string last_key;
    std::set<std::string> keys;
  };

  Scope child_scope() const {
    if (frames_.empty()) return Scope::config;
    const Frame& parent = frames_.back();
    if (parent.scope != Scope::config) return Scope::other;
    if (parent.last_key == "team") return Scope::team;
    if (parent.last_key == "phone") return Scope::phone;
    return Scope::other;
  }

  void note_key(std::string key) {
    Frame& frame = frames_.back();
    bool repeated = is_known_key(frame.scope, key) && !frame.keys.insert(key).second;
    if (repeated && !duplicate_) duplicate_ = key;
    frame.last_key = std::move(key);
  }

  std::vector<Frame> frames_;
  std::optional<std::string> duplicate_;
};

// ---- Writing the pretty text ----

void write_value(std::string& out, int level, bool value);
void write_value(std::string& out, int level, double value);
void write_value(std::string& out, int level, const std::string& value);
template <Integer T>
void write_value(std::string& out, int level, T value);
template <class T>
void write_value(std::string& out, int level, const std::vector<T>& list);
template <class T, std::size_t N>
void write_value(std::string& out, int level, const std::array<T, N>& list);
template <class T>
void write_value(std::string& out, int level, const std::optional<T>& value);
void write_value(std::string& out, int level, const std::map<std::string, std::string>& map);
void write_value(std::string& out, int level, const TeamCfg& team);
void write_value(std::string& out, int level, const PhoneCfg& phone);

void new_line(std::string& out, int level) {
  out += '\n';
  out.append(static_cast<std::size_t>(2 * level), ' ');
}

void write_escaped(std::string& out, char ch) {
  constexpr char digits[] = "0123456789abcdef";
  switch (ch) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    default: break;
  }
  auto byte = static_cast<unsigned char>(ch);
  if (byte < 0x20) {
    out += "\\u00";
    out += digits[byte >> 4];
    out += digits[byte & 0x0F];
    return;
  }
  out += ch;
}

// Invalid UTF-8 (from the environment or a file name) would make the whole file unreadable
// at the next load, so such bytes are written as U+FFFD.
void write_string(std::string& out, std::string_view text) {
  out += '"';
  for (char ch : valid_utf8(text)) write_escaped(out, ch);
  out += '"';
}

// The shortest decimal digits that read back to the value, and the power of ten of the
// first digit: value = 0.d1d2d3... * 10^point.
struct Decimal {
  bool negative = false;
  std::string digits;
  int point = 0;
};

Decimal shortest_decimal(double value) {
  char buf[64];
  auto end = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific).ptr;
  std::string_view text(buf, static_cast<std::size_t>(end - buf));
  Decimal d;
  d.negative = text.front() == '-';
  if (d.negative) text.remove_prefix(1);
  std::size_t e = text.find('e');
  for (char ch : text.substr(0, e)) {
    if (ch != '.') d.digits += ch;
  }
  std::string_view exponent = text.substr(e + 1);
  if (exponent.front() == '+') exponent.remove_prefix(1);
  int exp10 = 0;
  std::from_chars(exponent.data(), exponent.data() + exponent.size(), exp10);
  d.point = exp10 + 1;
  return d;
}

// Plain notation for values from 1e-5 up to below 1e16, always with a fraction; outside
// that range an exponent without "+" and without leading zeros: 1.0, 250000.0, 1e16, 1e-7.
void write_value(std::string& out, int, double value) {
  // A value that is not finite has no JSON form; 0 keeps the file readable.
  Decimal d = shortest_decimal(std::isfinite(value) ? value : 0.0);
  const int length = static_cast<int>(d.digits.size());
  if (d.negative) out += '-';
  if (d.point >= length && d.point <= 16) {
    out += d.digits;
    out.append(static_cast<std::size_t>(d.point - length), '0');
    out += ".0";
  } else if (d.point > 0 && d.point <= 16) {
    out.append(d.digits, 0, static_cast<std::size_t>(d.point));
    out += '.';
    out.append(d.digits, static_cast<std::size_t>(d.point));
  } else if (d.point > -5 && d.point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-d.point), '0');
    out += d.digits;
  } else {
    out += d.digits[0];
    if (length > 1) {
      out += '.';
      out.append(d.digits, 1);
    }
    out += 'e';
    out += std::to_string(d.point - 1);
  }
}

void write_value(std::string& out, int, bool value) { out += value ? "true" : "false"; }

void write_value(std::string& out, int, const std::string& value) { write_string(out, value); }

template <Integer T>
void write_value(std::string& out, int, T value) {
  out += std::to_string(value);
}

// "[" and one element per line a level deeper, then "]"; "[]" when empty.
template <class Range>
void write_list(std::string& out, int level, const Range& items) {
  if (std::empty(items)) {
    out += "[]";
    return;
  }
  out += '[';
  bool first = true;
  for (const auto& item : items) {
    if (!first) out += ',';
    first = false;
    new_line(out, level + 1);
    write_value(out, level + 1, item);
  }
  new_line(out, level);
  out += ']';
}

template <class T>
void write_value(std::string& out, int level, const std::vector<T>& list) {
  write_list(out, level, list);
}

template <class T, std::size_t N>
void write_value(std::string& out, int level, const std::array<T, N>& list) {
  write_list(out, level, list);
}

template <class T>
void write_value(std::string& out, int level, const std::optional<T>& value) {
  if (value) {
    write_value(out, level, *value);
  } else {
    out += "null";
  }
}

// "{" and one member per line a level deeper, then "}"; "{}" when there is none.
// `members` is called with a function that writes one key and its value.
template <class Members>
void write_object(std::string& out, int level, Members&& members) {
  bool first = true;
  auto member = [&](std::string_view key, const auto& value) {
    out += first ? '{' : ',';
    first = false;
    new_line(out, level + 1);
    write_string(out, key);
    out += ": ";
    write_value(out, level + 1, value);
  };
  members(member);
  if (first) {
    out += "{}";
    return;
  }
  new_line(out, level);
  out += '}';
}

template <class Record>
void write_record(std::string& out, int level, const Record& record) {
  write_object(out, level, [&](auto& member) { visit_fields(record, member); });
}

// std::map keeps its keys in ascending byte order.
void write_value(std::string& out, int level, const std::map<std::string, std::string>& map) {
  write_object(out, level, [&](auto& member) {
    for (const auto& [key, value] : map) member(key, value);
  });
}

void write_value(std::string& out, int level, const TeamCfg& team) {
  write_record(out, level, team);
}

void write_value(std::string& out, int level, const PhoneCfg& phone) {
  write_record(out, level, phone);
}

// ---- Loading ----

std::string default_machine_name() {
  std::optional<std::string> name = platform::env("COMPUTERNAME");
  if (!name) name = platform::env("HOSTNAME");
  // Linux shells rarely export HOSTNAME, so the kernel's name stands in before the fallback.
  if (!name) name = platform::host_name();
  if (!name || trim_white_space(*name).empty()) return kDefaultMachineName;
  return *name;
}

std::string new_sign_seed() {
  std::array<unsigned char, kSignSeedBytes> seed{};
  platform::secure_random(seed.data(), seed.size());
  return base64_std(seed);
}

bool fill_team_identity(TeamCfg& team, const std::string& member_id) {
  bool changed = false;
  if (team.memberId.empty()) {
    team.memberId = member_id;
    changed = true;
  }
  if (team.signSeed.empty()) {
    team.signSeed = new_sign_seed();
    changed = true;
  }
  return changed;
}

// Every repair that fits is made in the same load; true when the file must be rewritten.
// Drawn keys are saved at once so that other processes reading the file see the same values.
bool migrate(ParsedConfig& parsed) {
  Config& config = parsed.config;
  bool changed = parsed.drawn.any();
  if (!config.waitV2) {
    config.waitSecs = 0;
    config.waitV2 = true;
    changed = true;
  }
  if (config.team) changed = fill_team_identity(*config.team, config.memberId) || changed;
  return changed;
}

// Only what the JSON reader itself skips counts as blank; anything else is kept aside.
bool is_blank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

fs::path broken_copy_path(const fs::path& data_dir) {
  return data_dir / (kBrokenPrefix + platform::local_now_text("%Y%m%d-%H%M%S"));
}

// A failed copy is not fatal: the defaults are still written and the notice names the path.
void keep_broken_copy(const fs::path& data_dir, std::string_view text) {
  fs::path copy = broken_copy_path(data_dir);
  fs::path tmp = copy;
  tmp += ".tmp";
  static_cast<void>(platform::write_file_atomic(copy, tmp, text, 0600));
  set_pending_startup_notice(copy.string());
}

// A file that cannot be read cannot be copied either; it is moved aside so its content stays.
void move_unreadable_aside(const fs::path& data_dir, const fs::path& file) {
  fs::path aside = broken_copy_path(data_dir);
  static_cast<void>(platform::move_file(file, aside));
  set_pending_startup_notice(aside.string());
}

// A failed save is retried by the next one; the record is usable either way.
Config save_defaults(const fs::path& data_dir) {
  Config config = config_defaults();
  static_cast<void>(save_config(data_dir, config));
  return config;
}

struct NoticeSlot {
  std::mutex lock;
  std::optional<std::string> text;
};

NoticeSlot& notice_slot() {
  static NoticeSlot slot;
  return slot;
}

}  // namespace

Config config_defaults() {
  Config config;
  config.token = random_hex_id();
  config.machineName = default_machine_name();
  config.memberId = random_code();
  config.signKey = random_hex_id();
  return config;
}

Result<ParsedConfig> parse_config(std::string_view text) {
  // nlohmann skips a byte-order mark; the file format allows only white space around the object.
  if (text.starts_with("\xEF\xBB\xBF")) return fail("expected value at line 1 column 1");
  DuplicateWatch watch;
  Json root;
  try {
    auto callback = [&watch](int, Json::parse_event_t event, Json& parsed) {
      return watch.on_event(event, parsed);
    };
    root = Json::parse(text.begin(), text.end(), callback);
  } catch (const Json::exception& e) {
    return fail(e.what());
  }
  if (watch.duplicate()) return fail("duplicate field `" + *watch.duplicate() + "`");
  if (!root.is_object()) return fail("invalid type: expected the settings object");
  ParsedConfig parsed{config_defaults(), {}};
  parsed.config.waitV2 = false;
  Status read = read_record(root, parsed.config);
  if (!read) return fail(read.error());
  parsed.drawn = {!root.contains("token"), !root.contains("memberId"), !root.contains("signKey")};
  return parsed;
}

Config load_config(const fs::path& data_dir) {
  const fs::path file = data_dir / kConfigName;
  if (!platform::path_exists(file)) return save_defaults(data_dir);
  Result<std::string> text = platform::read_file(file);
  if (!text) {
    move_unreadable_aside(data_dir, file);
    return save_defaults(data_dir);
  }
  if (is_blank(*text)) return save_defaults(data_dir);
  Result<ParsedConfig> parsed = parse_config(*text);
  if (!parsed || parsed->config.token.size() < kMinTokenBytes) {
    keep_broken_copy(data_dir, *text);
    return save_defaults(data_dir);
  }
  if (migrate(*parsed)) static_cast<void>(save_config(data_dir, parsed->config));
  return std::move(parsed->config);
}

Status save_config(const fs::path& data_dir, const Config& config) {
  // A folder that cannot be made shows up as the failed write below.
  static_cast<void>(platform::make_private_dir(data_dir));
  return platform::write_file_atomic(data_dir / kConfigName, data_dir / kTempName,
                                     config_to_text(config), 0600);
}

Config clone_config(const Config& config) { return config; }

std::string config_to_text(const Config& config) {
  std::string out;
  write_record(out, 0, config);
  return out;
}

void set_pending_startup_notice(std::string text) {
  NoticeSlot& slot = notice_slot();
  std::lock_guard guard(slot.lock);
  slot.text = std::move(text);
}

std::optional<std::string> take_pending_startup_notice() {
  NoticeSlot& slot = notice_slot();
  std::lock_guard guard(slot.lock);
  return std::exchange(slot.text, std::nullopt);
}

}  // namespace tv
