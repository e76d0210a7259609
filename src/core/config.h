#pragma once
// The settings record kept in config.json, with the nested team and phone settings.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace tv {

struct TeamCfg {
  std::string relay;
  std::string code;
  std::string displayName;
  bool shareFolders = false;
  std::string memberId;
  std::string signSeed;
  std::map<std::string, std::string> pins;  // ascending byte order of member ids
  std::vector<std::string> approvers;
  std::vector<std::string> talkers;

  bool operator==(const TeamCfg&) const = default;
};

struct PhoneCfg {
  std::string code;
  std::string relay;
  std::string vapid;
  bool approve = false;
  std::string push;
  std::string member;
  std::uint64_t created = 0;

  bool operator==(const PhoneCfg&) const = default;
};

struct Config {
  std::uint16_t port = 47821;
  std::string token;
  std::uint64_t waitSecs = 0;
  bool waitV2 = true;
  bool notify = true;
  bool notifyDone = false;
  bool alwaysOnTop = false;
  bool mini = false;
  double budgetKrw = 0.0;
  std::string budgetAlerted;
  bool hooksWanted = false;
  bool statuslineWanted = false;
  std::vector<std::string> extraClaudeDirs;
  std::vector<std::string> hiddenClaudeDirs;
  std::string machineName;
  std::string themeId = "fantasy-quarn";
  bool posterAuto = true;
  bool themeChosen = false;
  std::string memberId;
  std::optional<TeamCfg> team;
  std::optional<PhoneCfg> phone;
  std::uint32_t sleepIdleMin = 0;
  bool guideSeen = false;
  std::uint64_t quietUntil = 0;
  std::vector<std::uint16_t> quietHours;
  bool codexWanted = false;
  std::string signKey;
  std::optional<std::array<std::int32_t, 4>> win;
  bool trayHintShown = false;
  double uiScale = 1.0;
  std::string motion = "auto";
  std::string look = "game";
  bool autoUpdate = true;

  bool operator==(const Config&) const = default;
};

// The random keys that were missing from a read file and were drawn anew.
struct DrawnKeys {
  bool token = false;
  bool memberId = false;
  bool signKey = false;

  bool any() const { return token || memberId || signKey; }
};

struct ParsedConfig {
  Config config;
  DrawnKeys drawn;
};

// A new record of defaults with freshly drawn token, memberId and signKey.
Config config_defaults();
// Reads the text of config.json; missing keys take the defaults (a missing waitV2 is false).
Result<ParsedConfig> parse_config(std::string_view text);
// Reads config.json of the data folder, repairing or migrating it; always gives a record.
Config load_config(const std::filesystem::path& data_dir);
// Writes the whole record to config.json (mode 0600) through a temporary file of this writer
// alone, under the lock file config.json.lock beside it.
Status save_config(const std::filesystem::path& data_dir, const Config& config);
// Loads, changes and saves config.json under one hold of the lock file, so that a change of
// another process in between is kept. An error of `change` saves nothing and is the result.
Status update_config(const std::filesystem::path& data_dir, const std::function<Status(Config&)>& change);
Config clone_config(const Config& config);

// The path of the set-aside copy of a broken config.json, for the start-up notice.
void set_pending_startup_notice(std::string text);
std::optional<std::string> take_pending_startup_notice();

}  // namespace tv
