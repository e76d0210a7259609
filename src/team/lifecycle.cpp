/*
 * Turns each team command into an edit of the settings and passes it to save_team_and_notify,
 * which applies, saves and announces it. Commands check their input before the edit or inside it,
 * so a refusal happens before anything is written. An edit that gives up the current room sets
 * `leave`, and the entry to delete is queued from the old settings. Where both locks are needed,
 * the settings lock is taken before the leave list.
 */
#include "team/lifecycle.h"

#include <utility>

#include "core/ids.h"
#include "platform/text_format.h"
#include "remote/seal.h"
#include "team/codes.h"
#include "team/sync.h"
#include "team/team_state.h"

namespace tv::team {
namespace {

constexpr std::string_view kNotSaved =
    "팀 설정을 저장하지 못했어요 — 앱을 다시 켜면 이 변경이 사라질 수 있어요({})";

// The deletion of this PC's entry in the configured room, from the settings alone.
std::optional<RelayLeave> leave_of(const Config& config) {
  if (!config.team) return std::nullopt;
  auto room = decode_team_code(config.team->code);
  if (!room) return std::nullopt;
  // Without the crypto module there is no token to delete with; the entry stays in the room.
  auto token = remote::room_token(room->secret);
  if (!token) return std::nullopt;
  RelayLeave leave;
  leave.relay = config.team->relay;
  leave.roomId = room->roomId;
  leave.roomToken = std::move(*token);
  // An empty member id in the team settings falls back to the one in the general settings.
  leave.memberId = config.team->memberId.empty() ? config.memberId : config.team->memberId;
  return leave;
}

// The leave list is taken inside the settings lock, never the other way round.
void queue_leave_locked(Core& core, const Config& config) {
  if (auto leave = leave_of(config)) core.teamQueues.leaves.lock()->push_back(std::move(*leave));
}

}  // namespace

std::string prepare_display_name(std::string_view text) {
  // Trimming comes first, so leading white space does not use up any of the 30 characters.
  return std::string(first_chars(trim_white_space(text), kDisplayNameChars));
}

void queue_relay_leave(Core& core) {
  auto config = core.config.lock();
  queue_leave_locked(core, *config);
}

Result<TeamState> save_team_and_notify(const AppHandle& app, Core& core, const TeamEdit& edit) {
  TeamState state;
  Status saved = ok_status();
  {
    auto config = core.config.lock();
    auto change = edit(*config);
    if (!change) return Error{change.error()};
    // Must come before the assignment below: leave_of reads the relay, code and member id of the
    // room being left from these settings.
    if (change->leave) queue_leave_locked(core, *config);
    config->team = std::move(change->team);
    // Saving under the lock keeps the writes to disk in the same order as the changes in memory.
    saved = save_config(core.dataDir, *config);
    state = team_state_from_cfg(*config);
  }
  *core.team.lock() = state;
  static_cast<void>(emit_team(app, state));
  wake_team_sync(core);
  if (!saved) return fail(tv::fill(kNotSaved, saved.error()));
  return state;
}

TeamState get_team(Core& core) { return *core.team.lock(); }

Result<TeamState> team_create(const AppHandle& app, Core& core, std::string_view relay, std::string_view display_name) {
  auto checked = check_relay_url(relay);
  if (!checked) return Error{checked.error()};
  TeamCfg team = new_team_cfg(*checked, new_team_code(), prepare_display_name(display_name));
  return save_team_and_notify(app, core, [&](const Config&) -> Result<TeamChange> {
    // Moves out of the captured `team`, which works because save_team_and_notify calls the edit
    // once. Setting `leave` also covers a PC that is still in another room; without a room nothing
    // is queued.
    return TeamChange{std::move(team), true};
  });
}

Result<TeamState> team_join(const AppHandle& app, Core& core, std::string_view code, std::string_view relay,
                            std::string_view display_name) {
  // Decoded only to refuse a bad code before the present team is given up.
  auto room = decode_team_code(code);
  if (!room) return Error{room.error()};
  auto checked = check_relay_url(relay);
  if (!checked) return Error{checked.error()};
  // The whole pasted text is kept: every later reader finds the code inside it.
  TeamCfg team = new_team_cfg(*checked, std::string(trim_white_space(code)), prepare_display_name(display_name));
  return save_team_and_notify(app, core, [&](const Config&) -> Result<TeamChange> {
    return TeamChange{std::move(team), true};
  });
}

Result<TeamState> team_leave(const AppHandle& app, Core& core) {
  return save_team_and_notify(app, core, [](const Config&) -> Result<TeamChange> {
    return TeamChange{std::nullopt, true};
  });
}

Result<TeamState> team_set(const AppHandle& app, Core& core, std::optional<std::string> display_name,
                           std::optional<bool> share_folders) {
  return save_team_and_notify(app, core, [&](const Config& current) -> Result<TeamChange> {
    // Without a team this is no error: the setting stays empty, but saving, the event and the wake
    // still happen.
    if (!current.team) return TeamChange{};
    TeamCfg team = *current.team;
    if (display_name) team.displayName = prepare_display_name(*display_name);
    if (share_folders) team.shareFolders = *share_folders;
    return TeamChange{std::move(team), false};
  });
}

Result<TeamState> team_rotate(const AppHandle& app, Core& core) {
  return save_team_and_notify(app, core, [](const Config& current) -> Result<TeamChange> {
    if (!current.team) return fail(std::string(kNotInTeam));
    // A new code means a new room, so the old entry is queued for deletion. Relay, display name
    // and folder sharing are carried over; everything else is as new_team_cfg sets it.
    TeamCfg team = new_team_cfg(current.team->relay, new_team_code(), current.team->displayName);
    team.shareFolders = current.team->shareFolders;
    return TeamChange{std::move(team), true};
  });
}

}  // namespace tv::team
