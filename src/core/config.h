#pragma once
// The settings record kept in config.json, with the nested team and phone settings.
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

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

}  // namespace tv
