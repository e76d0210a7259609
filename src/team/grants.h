#pragma once
// Lending this PC's approvals (approvers) and its sessions (talkers) to other PCs of the team,
// by the public key each PC publishes. Only a verified other member's key can be granted; any
// key can be withdrawn.
#include <string_view>

#include "core/app_handle.h"
#include "core/core.h"
#include "platform/result.h"

namespace tv::team {

enum class GrantList { approvers, talkers };

inline constexpr std::string_view kApproverRefusal =
    "서명이 확인된 다른 PC 만 고를 수 있어요(그 PC 가 0.2.6 이상이고 방에 켜져 있어야 해요)";
inline constexpr std::string_view kTalkerRefusal =
    "서명이 확인된 다른 PC 만 고를 수 있어요(그 PC 가 0.2.11 이상이고 방에 켜져 있어야 해요)";

// True when a member other than this PC, with trust "ok" and a read snapshot, carries exactly
// this key.
bool grantable_key(const TeamState& state, std::string_view pk);

// Adds the key at the end of the list (once) or takes it out. The reply keeps the members known
// before the change; the stored state and the event carry none until the next round.
Result<TeamState> set_grant(const AppHandle& app, Core& core, GrantList list, std::string_view pk, bool on);

}  // namespace tv::team
