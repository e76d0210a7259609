/*
 * Decides how members are ordered and which decisions, messages and watches in their snapshots are
 * meant for this PC. The three functions ending in "_to_me" walk the members in the order given
 * and use `granted` to drop those that are offline, unverified or without a granted key, then
 * check each item's addressee. Decisions and messages must also pass inside_window, while watches
 * are limited by number instead. Nothing here holds state or changes a snapshot.
 */
#include "team/filters.h"

#include <algorithm>

namespace tv::team {
namespace {

bool listed(const std::vector<std::string>& keys, const std::string& pk) {
  return std::find(keys.begin(), keys.end(), pk) != keys.end();
}

// Another PC whose signed snapshot carries a key this PC granted.
bool granted(const MemberView& view, const std::vector<std::string>& keys) {
  // The order matters: snapshot and pk are tested before being read. Callers rely on a true result
  // to dereference both without another check.
  return !view.me && view.trust == "ok" && view.snapshot && view.snapshot->pk && listed(keys, *view.snapshot->pk);
}

// Both bounds come from the sender's clock, so the two PCs' clocks need not agree.
bool inside_window(std::uint64_t item_at, std::uint64_t snapshot_at) {
  // The values are unsigned, so the smaller is always subtracted from the larger. For a snapshot
  // at 1,000,000, items from 700,000 to 1,060,000 pass; 699,999 and 1,060,001 do not.
  if (item_at <= snapshot_at) return snapshot_at - item_at <= kItemWindowBeforeMs;
  return item_at - snapshot_at <= kItemWindowAheadMs;
}

}  // namespace

std::uint64_t member_waiting_count(const MemberView& view) {
  if (!view.snapshot || (view.trust != "ok" && view.trust != "unsigned")) return 0;
  std::uint64_t count = 0;
  for (const SessionSnap& s : view.snapshot->sessions) count += s.waiting + (s.question ? 1 : 0);
  return count;
}

bool member_order(const MemberView& a, const MemberView& b) {
  if (a.me != b.me) return a.me;
  // Members with any other trust count as 0 here, so their claimed waiting numbers cannot move
  // them up.
  std::uint64_t wa = member_waiting_count(a);
  std::uint64_t wb = member_waiting_count(b);
  if (wa != wb) return wa > wb;
  if (a.snapshot.has_value() != b.snapshot.has_value()) return !a.snapshot.has_value();
  // Two members without a snapshot compare as equal, which a strict ordering needs; the stable
  // sort then keeps their given order.
  if (!a.snapshot) return false;
  return a.snapshot->name < b.snapshot->name;  // std::string compares bytes as unsigned
}

void sort_members(std::vector<MemberView>& members) { std::stable_sort(members.begin(), members.end(), member_order); }

std::vector<TakenDecision> decision_items(const MemberView& view, std::string_view me) {
  std::vector<TakenDecision> out;
  if (!view.snapshot) return out;
  const Snapshot& snap = *view.snapshot;
  for (const RemoteDecision& d : snap.decisions) {
    if (d.to != me || (d.d != "allow" && d.d != "deny") || !inside_window(d.at, snap.at)) continue;
    out.push_back(TakenDecision{d.rid, d.d, snap.name, view.member});
  }
  return out;
}

std::vector<TakenDecision> decisions_to_me(const std::vector<MemberView>& members, std::string_view me,
                                           const std::vector<std::string>& approvers) {
  std::vector<TakenDecision> out;
  for (const MemberView& view : members) {
    if (!view.online || !granted(view, approvers)) continue;
    auto items = decision_items(view, me);
    // `items` is a local copy, so its strings can be moved out without touching the snapshot.
    out.insert(out.end(), std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
  }
  return out;
}

std::vector<TakenMessage> messages_to_me(const std::vector<MemberView>& members, std::string_view me,
                                         const std::vector<std::string>& talkers) {
  std::vector<TakenMessage> out;
  for (const MemberView& view : members) {
    if (!view.online || !granted(view, talkers)) continue;
    const Snapshot& snap = *view.snapshot;
    for (const RemoteMsg& m : snap.msgs) {
      if (m.to != me || !inside_window(m.at, snap.at)) continue;
      out.push_back(TakenMessage{view.member, snap.name, *snap.pk, m.to, m.rid, m.session, m.iv, m.blob, m.at});
    }
  }
  return out;
}

std::vector<WatchRequest> watch_requests_to_me(const std::vector<MemberView>& members, std::string_view me,
                                               const std::vector<std::string>& talkers) {
  std::vector<WatchRequest> out;
  for (const MemberView& view : members) {
    if (!view.online || !granted(view, talkers)) continue;
    std::size_t taken = 0;
    for (const RemoteWatch& w : view.snapshot->watch) {
      // Returns rather than breaks because no later member can add anything. Earlier members fill
      // the total first: with three asking for 3 each, the third gets none.
      if (out.size() >= kWatchesInAll) return out;
      if (taken >= kWatchesPerMember) break;
      // Watches meant for other PCs are skipped without counting towards the member's limit.
      if (w.to != me) continue;
      out.push_back(WatchRequest{view.member, *view.snapshot->pk, w.session});
      ++taken;
    }
  }
  return out;
}

}  // namespace tv::team
