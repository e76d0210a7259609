#pragma once
// The team commands that create, join, change, re-key and leave this PC's team. They touch
// only local state (the settings, the team state and the leave list) and wake the team sync,
// which does all relay traffic in its next round.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_handle.h"
#include "core/config.h"
#include "core/core.h"
#include "platform/result.h"

namespace tv::team {

inline constexpr std::string_view kNotInTeam = "팀 방에 들어가 있지 않아요";
inline constexpr std::size_t kDisplayNameChars = 30;

// What a command makes of the team settings, decided while the settings are locked.
struct TeamChange {
  std::optional<TeamCfg> team;  // the new team settings; none leaves the team
  bool leave = false;           // queue this PC's entry in the current room for deletion
};
// Looks at the settings as they are under the lock; an error changes nothing.
using TeamEdit = std::function<Result<TeamChange>(const Config& current)>;

// Trimmed at both ends, then its first 30 characters.
std::string prepare_display_name(std::string_view text);

// Queues the deletion of this PC's entry in the configured room; nothing when no team is set
// or its code no longer decodes.
void queue_relay_leave(Core& core);

// Runs the edit and stores its outcome in one hold of the settings lock, so that pins the team
// sync writes meanwhile are never overwritten by an older copy; then saves config.json,
// rebuilds the team state without members, emits quarn://team and wakes the team sync. A
// refused edit leaves everything as it was. A failed save keeps the change in memory (it is
// emitted and woken all the same) but is the result, so no command reports it as saved.
Result<TeamState> save_team_and_notify(const AppHandle& app, Core& core, const TeamEdit& edit);

TeamState get_team(Core& core);
Result<TeamState> team_create(const AppHandle& app, Core& core, std::string_view relay, std::string_view display_name);
Result<TeamState> team_join(const AppHandle& app, Core& core, std::string_view code, std::string_view relay,
                            std::string_view display_name);
Result<TeamState> team_leave(const AppHandle& app, Core& core);
// A none leaves that setting as it is.
Result<TeamState> team_set(const AppHandle& app, Core& core, std::optional<std::string> display_name,
                           std::optional<bool> share_folders);
Result<TeamState> team_rotate(const AppHandle& app, Core& core);

}  // namespace tv::team
