#pragma once
// get_timeline's work: the window of a period, the index, the journal's decisions and the
// tracked sessions, built into one timeline.
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/journal.h"
#include "platform/result.h"
#include "views/git_history.h"
#include "views/index.h"
#include "views/timeline.h"

namespace tv::app {
struct App;
}

namespace tv::views {

inline constexpr std::string_view kNoTimelineIndexText = "색인을 만들지 못했어요";

struct TimelineSources {
  SharedIndex* index = nullptr;
  std::vector<DecisionRow> decisions;
  std::set<std::string> live;
  std::int64_t nowMs = 0;
  RepoLookup reposOf = repositories_of;
  GitReader git;
};

// The index must already be brought up to date; fails only without an index. git runs with
// the index lock released.
Result<TimelineResult> query_timeline(std::string_view range, std::int64_t shift, const TimelineSources& sources);
// The app's form: re-index, decisions, live sessions, build; scanMs covers all of it.
Result<TimelineResult> get_timeline(app::App& app, std::string_view range, std::int64_t shift);

}  // namespace tv::views
