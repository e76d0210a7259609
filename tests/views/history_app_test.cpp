// The timeline job's goals mirror and recent_sessions on the running app.
#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <future>

#include "app/dispatch.h"
#include "appctx/app.h"
#include "platform/platform.h"
#include "support/app_fixture.h"
#include "transcript_lines.h"
#include "views/index.h"

namespace tv::test {
namespace {

// The helpers feed the app from two sides: transcripts go on disk under the default Claude folder,
// sessions go straight into the shared list. A test joins the two by using one id as file name, as
// session id inside the lines and as list entry.
class HistoryAppTest : public AppTest {
 protected:
  fs::path transcript(const std::string& sid) { return default_claude() / "projects" / "-w-app" / (sid + ".jsonl"); }
  void add_session(const std::string& id, std::vector<Goal> goals = {}) {
    Adventurer s;
    s.id = id;
    s.updated = platform::now_ms();  // fresh, so the session monitor keeps it
    s.goals = std::move(goals);
    core().sessions.lock()->items.push_back(std::move(s));
  }
  // Copies the goals out. An unknown id gives an empty list, just like a session without goals.
  std::vector<Goal> goals_of(const std::string& id) {
    for (const Adventurer& s : core().sessions.lock()->items) {
      if (s.id == id) return s.goals;
    }
    return {};
  }
  static std::string todo(const LineJson& todos, const std::string& sid) {
    return assistant_line(tool_use("TodoWrite", {{"todos", todos}}), stamp_now(), sid);
  }
  static std::string stamp_now() {
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
  }

  // Sends a command through the dispatcher and blocks until its reply arrives. The callback refers
  // to the local promise, so the promise has to live until get() returns.
  app::Answer call(const std::string& name) {
    std::promise<app::Answer> answered;
    app::CommandCall c{name, nlohmann::ordered_json(), false, [&](app::Answer a) { answered.set_value(std::move(a)); }};
    EXPECT_TRUE(app::dispatch_command(app(), std::move(c)));
    return answered.get_future().get();
  }
};

TEST_F(HistoryAppTest, SessionGoalsMirrorTheirTranscripts) {
  fs::create_directories(transcript("s1").parent_path());
  write(transcript("s1"), todo(LineJson::array({{{"content", "write tests"}, {"status", "in_progress"}}}), "s1"));
  add_session("s1");
  // No transcript is written for this session, so its goal has no source and the pass must clear
  // it.
  add_session("codex-1", {Goal{.id = "1", .text = "stale", .status = "pending"}});
  views::timeline_pass(app());
  EXPECT_EQ(goals_of("s1"), (std::vector<Goal>{{.id = "1", .text = "write tests", .status = "in_progress"}}));
  EXPECT_TRUE(goals_of("codex-1").empty());
  EXPECT_TRUE(shell().wait_for_event("quarn://state", "write tests"));

  // The stream is a temporary that closes at the end of this statement, so the line is on disk
  // before the next pass. The newer, empty to-do list then replaces the first one.
  std::ofstream(transcript("s1"), std::ios::app) << todo(LineJson::array(), "s1");
  views::timeline_pass(app());
  EXPECT_TRUE(goals_of("s1").empty());
}

TEST_F(HistoryAppTest, RecentSessionsListsTranscriptsOfTheProfile) {
  fs::create_directories(transcript("s2").parent_path());
  write(transcript("s2"), user_line("first prompt", stamp_now(), "s2", "/w/app"));
  add_session("s2");
  app::Answer answer = call("recent_sessions");
  ASSERT_TRUE(answer.ok) << answer.text;
  auto list = nlohmann::ordered_json::parse(answer.text);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["id"], "s2");
  EXPECT_EQ(list[0]["title"], "first prompt");
  EXPECT_EQ(list[0]["account"], "기본");
  // Live because add_session put the same id into the session list.
  EXPECT_EQ(list[0]["live"], true);
  EXPECT_TRUE(fs::exists(data_dir() / "timeline-cache.json"));
}

}  // namespace
}  // namespace tv::test
