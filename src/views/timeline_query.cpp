/*
 * Builds a timeline in two turns at the shared index. Under the first lock the window and the
 * sources become a plan, which yields the folders whose git history is wanted. That history is
 * collected between the locks, and the second lock only reads it back, one entry per folder in the
 * folders' order, for finish_timeline to join with the plan. The app's form gathers the sources
 * first and stamps the duration last.
 */
#include "views/timeline_query.h"

#include <chrono>

#include "appctx/app.h"
#include "platform/platform.h"

namespace tv::views {

Result<TimelineResult> query_timeline(std::string_view range, std::int64_t shift, const TimelineSources& src) {
  TimelineWindow window = timeline_window(range, shift, src.nowMs);
  TimelinePlan plan;
  {
    auto index = src.index->lock();
    if (!index->has_value()) return fail(std::string(kNoTimelineIndexText));
    plan = plan_timeline(**index, window.from, window.to, src.decisions, src.live, src.reposOf);
  }
  std::vector<std::string> folders = plan_folders(plan);
  collect_git_history(*src.index, folders, src.git);
  std::vector<Result<std::vector<GitCommit>>> histories;
  {
    auto index = src.index->lock();
    // Checked afresh: the lock was free while git ran, so the first check no longer holds.
    if (!index->has_value()) return fail(std::string(kNoTimelineIndexText));
    for (const std::string& folder : folders) histories.push_back(git_history_for_folder(**index, folder));
  }
  return finish_timeline(std::move(plan), histories);
}

Result<TimelineResult> get_timeline(app::App& app, std::string_view range, std::int64_t shift) {
  auto started = std::chrono::steady_clock::now();
  reindex_timeline(app);
  TimelineSources src{.index = &transcript_index(app), .decisions = decision_entries(app.core.journal), .live = {},
                      .nowMs = static_cast<std::int64_t>(platform::now_ms()), .reposOf = repositories_of, .git = {}};
  {
    auto sessions = app.core.sessions.lock();
    for (const auto& s : sessions->items) src.live.insert(s.id);
  }
  auto result = query_timeline(range, shift, src);
  if (!result) return result;
  auto elapsed = std::chrono::steady_clock::now() - started;
  result->scanMs = static_cast<std::uint64_t>(
      std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()));
  return result;
}

}  // namespace tv::views
