#pragma once
// Member order and the filters that pick which items of other PCs' snapshots this PC acts on:
// only members whose key it granted, whose trust is "ok", inside a time window around the
// sender's own snapshot time.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/team_types.h"

namespace tv::team {

// Items older than this before the sender's snapshot time, or further ahead than the lead,
// are never taken.
inline constexpr std::uint64_t kItemWindowBeforeMs = 300'000;
inline constexpr std::uint64_t kItemWindowAheadMs = 60'000;
inline constexpr std::size_t kWatchesPerMember = 3;
inline constexpr std::size_t kWatchesInAll = 6;

// Sum of `waiting` plus one per open question; 0 without a snapshot or unless trust is "ok" or
// "unsigned".
std::uint64_t member_waiting_count(const MemberView& view);
// This PC first, then more waiting first, then no snapshot before any name, then name bytes.
bool member_order(const MemberView& a, const MemberView& b);
// Stable sort by member_order.
void sort_members(std::vector<MemberView>& members);

struct TakenDecision {
  std::string rid;
  std::string d;       // "allow" or "deny"
  std::string name;    // the approver's published name
  std::string member;  // the approver's member id
};

struct TakenMessage {
  std::string member;  // the sender's member id
  std::string name;
  std::string pk;
  std::string to;
  std::string rid;
  std::string session;
  std::string iv;
  std::string blob;
  std::uint64_t at = 0;
};

struct WatchRequest {
  std::string member;
  std::string pk;
  std::string session;
};

// The decisions of one member's snapshot addressed to `me`, "allow" or "deny" exactly, inside
// the window; in list order. The member's own eligibility is not looked at.
std::vector<TakenDecision> decision_items(const MemberView& view, std::string_view me);
// Over the members in their order: decisions from online members, trust "ok", whose pk is one
// of `approvers`.
std::vector<TakenDecision> decisions_to_me(const std::vector<MemberView>& members, std::string_view me,
                                           const std::vector<std::string>& approvers);
// Messages from online members, trust "ok", whose pk is one of `talkers`, addressed to `me`
// inside the window.
std::vector<TakenMessage> messages_to_me(const std::vector<MemberView>& members, std::string_view me,
                                         const std::vector<std::string>& talkers);
// Watch items addressed to `me` from online talkers with trust "ok": at most 3 per member and
// 6 in all.
std::vector<WatchRequest> watch_requests_to_me(const std::vector<MemberView>& members, std::string_view me,
                                               const std::vector<std::string>& talkers);

}  // namespace tv::team
