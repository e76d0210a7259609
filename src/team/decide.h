#pragma once
// Deciding another PC's permission request from here: checked against the last snapshot this PC
// holds of that PC, queued for the team sync to publish, one entry per request id.
#include <cstdint>
#include <string_view>

#include "core/core.h"
#include "platform/result.h"

namespace tv::team {

inline constexpr std::string_view kDecisionWords = "결재·반려만 할 수 있어요";
inline constexpr std::string_view kNotEntrusted = "이미 끝났거나 이 PC 에 맡기지 않은 결재예요";

// Queues {member, rid, decision, now} in place of any earlier entry for that rid and wakes the
// team sync; a refusal leaves the list as it was and wakes nothing.
Status team_decide(Core& core, std::string_view member, std::string_view rid, std::string_view decision,
                   std::uint64_t now_ms);

}  // namespace tv::team
