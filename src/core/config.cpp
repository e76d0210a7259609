#include "core/config.h"

#include <algorithm>
#include <concepts>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <type_traits>
#include <utility>

#include "core/config_fields.h"
#include "core/config_text.h"
#include "core/ids.h"
#include "core/log.h"
#include "platform/platform.h"

namespace tv {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

constexpr const char* kConfigName = "config.json";
constexpr const char* kTempName = "config.json.tmp";
constexpr const char* kLockName = "config.json.lock";
constexpr const char* kBrokenPrefix = "config.json.broken-";
constexpr const char* kDefaultMachineName = "이 PC";
constexpr std::size_t kMinTokenBytes = 16;
constexpr std::size_t kSignSeedBytes = 32;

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
  // Named members rather than a structured binding: clang 14 (the fuzz build) cannot capture one.
  for (const auto& item : object.items()) {
    const std::string& key = item.key();
    const Json& value = item.value();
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
  log_if_failed("config.json", platform::write_file_atomic(copy, tmp, text, 0600));
  set_pending_startup_notice(copy.string());
}

// A file that cannot be read cannot be copied either; it is moved aside so its content stays.
void move_unreadable_aside(const fs::path& data_dir, const fs::path& file) {
  fs::path aside = broken_copy_path(data_dir);
  log_if_failed("config.json", platform::move_file(file, aside));
  set_pending_startup_notice(aside.string());
}

// The caller holds the file lock.
Status write_config_file(const fs::path& data_dir, const Config& config) {
  return platform::write_file_atomic(data_dir / kConfigName, data_dir / kTempName,
                                     config_to_text(config), 0600);
}

// A failed save is retried by the next one; the record is usable either way.
Config save_defaults(const fs::path& data_dir) {
  Config config = config_defaults();
  log_if_failed("config.json", write_config_file(data_dir, config));
  return config;
}

// Every process that reads and then writes config.json holds this lock in between, so no
// change of another process is lost or mixed in.
Result<platform::FileLock> lock_config_file(const fs::path& data_dir) {
  // A folder that cannot be made shows up as the failed lock.
  static_cast<void>(platform::make_private_dir(data_dir));
  return platform::lock_file(data_dir / kLockName);
}

Config load_locked(const fs::path& data_dir) {
  const fs::path file = data_dir / kConfigName;
  platform::remove_dead_temps(data_dir / kTempName);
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
  if (migrate(*parsed)) log_if_failed("config.json", write_config_file(data_dir, parsed->config));
  return std::move(parsed->config);
}

void draw_keys(Config& config, const DrawnKeys& which) {
  if (which.token) config.token = random_hex_id();
  if (which.memberId) config.memberId = random_code();
  if (which.signKey) config.signKey = random_hex_id();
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
  config.machineName = default_machine_name();
  draw_keys(config, {true, true, true});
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
  ParsedConfig parsed{Config{}, {}};
  parsed.config.machineName = default_machine_name();
  parsed.config.waitV2 = false;
  Status read = read_record(root, parsed.config);
  if (!read) return fail(read.error());
  // Only keys that are really missing are drawn: the forwarders parse this file on every call.
  parsed.drawn = {!root.contains("token"), !root.contains("memberId"), !root.contains("signKey")};
  draw_keys(parsed.config, parsed.drawn);
  return parsed;
}

// Without the lock (a folder that cannot be written) the work goes on: the writer's own
// temporary file still keeps the file whole, and a write that cannot succeed says why itself.
Config load_config(const fs::path& data_dir) {
  auto lock = lock_config_file(data_dir);
  log_if_failed("config.json", lock);
  return load_locked(data_dir);
}

Status save_config(const fs::path& data_dir, const Config& config) {
  auto lock = lock_config_file(data_dir);
  log_if_failed("config.json", lock);
  return write_config_file(data_dir, config);
}

Status update_config(const fs::path& data_dir, const std::function<Status(Config&)>& change) {
  auto lock = lock_config_file(data_dir);
  log_if_failed("config.json", lock);
  Config config = load_locked(data_dir);
  if (Status changed = change(config); !changed) return changed;
  return write_config_file(data_dir, config);
}

Config clone_config(const Config& config) { return config; }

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
