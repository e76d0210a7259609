/*
 * Checks how the list of recent sessions is put together from two sources. Claude rows come from
 * indexed transcripts through recent_from_index, Codex rows from the beginning of log files in
 * dated folders, and merge_recent joins them by time; list_recent_sessions does the whole job on
 * real folders. Age limits are counted from the fixed kNow, so the results do not depend on the
 * day of the run. Codex folders are named by local date, so those tests set the time zone before
 * they create any.
 */
#include "views/recent.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "core/core_fixture.h"
#include "transcript_lines.h"
#include "support/local_zone.h"

namespace tv::views {
namespace {

using test::LocalZone;

namespace fs = std::filesystem;

using test::LineJson;

constexpr std::int64_t kDayMs = 86'400'000;
constexpr std::int64_t kNow = 1774747800000;  // 2026-03-29T01:30:00Z

// Every entry also gets an error event, so a prompt count that took in all events would be one too
// high.
FileIdx entry(std::string sid, std::int64_t last, std::vector<std::string> prompts = {"do it"}) {
  FileIdx f;
  f.sid = std::move(sid);
  f.cwd = "/work/app";
  f.account = "acct";
  f.first = last - 1000;
  f.last = last;
  for (std::string& p : prompts) f.events.push_back(Ev{.ts = last, .k = "prompt", .text = std::move(p)});
  f.events.push_back(Ev{.ts = last, .k = "error", .text = "boom"});
  return f;
}

// The title is the first of these that is not blank: the own title, the agent's title, the first
// line of the first prompt, the folder name. Of the nine entries four are dropped: one too old,
// one with neither title nor prompt, one without a folder, one without an id.
TEST(RecentFromIndexTest, ListsSessionsOfNinetyDaysWithTheirTitles) {
  std::int64_t cutoff = kNow - 90 * kDayMs;
  FileIdx ai_only = entry("ai", kNow, {});
  ai_only.ai_title = "Agent's title";
  FileIdx blank_title = entry("blank", kNow);
  // A title of blanks counts as none. The agent's title then wins although this entry also has a
  // prompt.
  blank_title.title = "   ";
  blank_title.ai_title = "falls through";
  FileIdx untitled = entry("none", kNow, {});
  FileIdx no_cwd = entry("nocwd", kNow);
  no_cwd.cwd = "";
  FileIdx no_sid = entry("", kNow);
  FileIdx long_title = entry("long", kNow);
  long_title.title = std::string(100, 'x');
  // This prompt has no text on its first line, so the title falls back to the folder name "app".
  // It still differs from the entry without prompts, which is dropped.
  FileIdx only_command = entry("cmd", kNow, {"\n"});
  std::unordered_map<std::string, FileIdx> files = {
      {"/a", entry("recent", kNow - 89 * kDayMs, {"first line\r\nsecond", "later"})},
      {"/b", entry("old", kNow - 91 * kDayMs)},
      {"/c", ai_only}, {"/d", blank_title}, {"/e", untitled}, {"/f", no_cwd}, {"/g", no_sid}, {"/h", long_title},
      {"/i", only_command},
  };
  std::vector<RecentSession> found = recent_from_index(files, cutoff, {"ai"});
  // The files come from an unordered map, so the rows are looked up by id and not by position.
  std::map<std::string, RecentSession> by_id;
  for (const RecentSession& s : found) by_id[s.id] = s;
  EXPECT_EQ(by_id.size(), 5u);
  EXPECT_EQ(by_id["recent"], (RecentSession{.agent = "claude", .id = "recent", .cwd = "/work/app", .folder = "app",
                                            .title = "first line", .account = "acct", .first = kNow - 89 * kDayMs - 1000,
                                            .last = kNow - 89 * kDayMs, .prompts = 2, .live = false}));
  EXPECT_EQ(by_id["ai"].title, "Agent's title");
  EXPECT_EQ(by_id["ai"].prompts, 0u);
  EXPECT_TRUE(by_id["ai"].live);
  EXPECT_EQ(by_id["blank"].title, "falls through");
  EXPECT_EQ(by_id["long"].title, std::string(80, 'x') + "…");
  EXPECT_EQ(by_id["cmd"].title, "app");
}

// Claude's times run from 0 to 1990 and Codex's from 0 to 1490. The newest 50 rows are Claude's
// alone, c199 to c150; from 1490 on the times come in pairs. The remaining 250 places hold 125
// pairs, which end at 1490 - 124 * 10 = 250.
TEST(RecentMergeTest, NewestFirstClaudeBeforeCodexAtMostThreeHundred) {
  std::vector<RecentSession> claude, codex;
  for (int i = 0; i < 200; ++i) claude.push_back(RecentSession{.agent = "claude", .id = "c" + std::to_string(i), .last = i * 10});
  for (int i = 0; i < 150; ++i) codex.push_back(RecentSession{.agent = "codex", .id = "x" + std::to_string(i), .last = i * 10});
  std::vector<RecentSession> merged = merge_recent(claude, codex);
  ASSERT_EQ(merged.size(), 300u);
  EXPECT_EQ(merged[0].id, "c199");
  EXPECT_EQ(merged[50].id, "c149");  // equal times: Claude's first
  EXPECT_EQ(merged[51].id, "x149");
  EXPECT_EQ(merged.back().last, 250);
}

class CodexRecentTest : public test::TempDirTest {
 protected:
  // Makes the folder for the local date a number of days before kNow. The date depends on the time
  // zone in force, so a LocalZone must exist first. Seoul has no clock changes then, so stepping
  // by 86,400 seconds hits each day once.
  fs::path day(int back) {
    std::time_t at = static_cast<std::time_t>(kNow / 1000) - back * 86'400;
    std::tm local{};
    ::localtime_r(&at, &local);
    char text[16];
    std::strftime(text, sizeof text, "%Y/%m/%d", &local);
    fs::path folder = dir_ / "codex" / "sessions" / text;
    fs::create_directories(folder);
    return folder;
  }
  // The folder is derived from the id, so a row's cwd and folder name show which log it came from.
  // An empty ts leaves the session without a start time.
  static std::string meta(const std::string& id, const std::string& ts = "2026-03-28T09:00:00.000Z") {
    return LineJson{{"timestamp", ts}, {"type", "session_meta"}, {"payload", {{"id", id}, {"cwd", "/w/" + id}}}}.dump() + "\n";
  }
  static std::string user(const std::string& text) {
    LineJson content = LineJson::array({{{"type", "input_text"}, {"text", text}}});
    return LineJson{{"timestamp", "2026-03-28T09:00:01.000Z"}, {"type", "response_item"},
                    {"payload", {{"type", "message"}, {"role", "user"}, {"content", content}}}}.dump() + "\n";
  }
  std::map<std::string, RecentSession> read_all() {
    std::map<std::string, RecentSession> by_id;
    for (RecentSession& s : recent_codex_sessions(dir_ / "codex", kNow, {"live1"})) by_id[s.id] = s;
    return by_id;
  }
};

// Two logs get through. The others fail for one reason each: no prompt but injected context, a
// prompt too far into the file, a first line that is not JSON, a compressed file, a name without
// the rollout prefix, a folder too old.
TEST_F(CodexRecentTest, ReadsTheHeadOfEachLogOfSixtyDayFolders) {
  LocalZone seoul("Asia/Seoul");
  // The first user message is injected context and is passed over. The title comes from the
  // second, without its leading blanks and its second line.
  write(day(0) / "rollout-a.jsonl", meta("live1") + user("<environment_context>cwd</environment_context>") +
                                        user("  " + std::string(100, 'q') + "\nmore"));
  write(day(0) / "rollout-injected.jsonl", meta("inj") + user("<environment_context>x</environment_context>"));
  // The prompt stands behind 600 KiB of blanks, beyond the part of the log that is read.
  write(day(0) / "rollout-deep.jsonl", meta("deep") + std::string(600 * 1024, ' ') + "\n" + user("too late"));
  write(day(0) / "rollout-bad.jsonl", "not json\n" + user("hello"));
  write(day(0) / "rollout-z.jsonl.zst", meta("zst") + user("hello"));
  write(day(0) / "other.jsonl", meta("other") + user("hello"));
  // Sixty folders are the days 0 to 59, so this is the oldest one still read.
  write(day(59) / "rollout-edge.jsonl", meta("edge", "") + user("edge"));
  write(day(61) / "rollout-old.jsonl", meta("old") + user("old"));
  std::map<std::string, RecentSession> by_id = read_all();
  EXPECT_EQ(by_id.size(), 2u);
  const RecentSession& a = by_id["live1"];
  // Of the 100 letters 80 are kept and the note counts the other 20. Titles from the index end in
  // a bare ellipsis instead.
  EXPECT_EQ(a.title, std::string(80, 'q') + "\n… (20자 더)");
  EXPECT_EQ(a.agent, "codex");
  EXPECT_EQ(a.cwd, "/w/live1");
  EXPECT_EQ(a.folder, "live1");
  EXPECT_EQ(a.first, 1774688400000);
  EXPECT_TRUE(a.live);
  EXPECT_EQ(a.account, "");
  // Prompts are not counted for Codex; the value is 0 although the log holds user messages.
  EXPECT_EQ(a.prompts, 0u);
  // Without a first time the last write time stands in.
  EXPECT_EQ(by_id["edge"].first, by_id["edge"].last);
}

TEST_F(CodexRecentTest, WithoutACodexHomeOnlyClaudeIsListed) {
  LocalZone seoul("Asia/Seoul");
  write(day(0) / "rollout-a.jsonl", meta("a") + user("hello"));
  fs::path claude = dir_ / "claude" / "projects" / "p";
  fs::create_directories(claude);
  write(claude / "s1.jsonl", test::user_line("typed", test::stamp(1, 0, 0, 28)));
  // The Codex folder exists on disk but is not named here, so its log must stay out of the list.
  RecentSources sources{.dataDir = dir_, .roots = {{.account = "기본", .folder = dir_ / "claude"}}, .codexHome = std::nullopt,
                        .nowMs = kNow};
  // Starts without an index, so the listing has to build one from the roots before it can find the
  // Claude session.
  SharedIndex shared;
  std::vector<RecentSession> listed = list_recent_sessions(shared, sources, {});
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].agent, "claude");
  EXPECT_EQ(listed[0].title, "typed");
  sources.codexHome = dir_ / "codex";
  listed = list_recent_sessions(shared, sources, {});
  ASSERT_EQ(listed.size(), 2u);
  // A sessions folder that is a link is not followed.
  fs::rename(dir_ / "codex" / "sessions", dir_ / "elsewhere");
  fs::create_directory_symlink(dir_ / "elsewhere", dir_ / "codex" / "sessions");
  // The logs are still reachable through the link, so the missing Codex row is due to the link
  // itself.
  EXPECT_EQ(list_recent_sessions(shared, sources, {}).size(), 1u);
}

TEST(RecentJsonTest, KeysInOrder) {
  RecentSession s{.agent = "claude", .id = "i", .cwd = "/c", .folder = "c", .title = "t", .account = "a",
                  .first = 1, .last = 2, .prompts = 3, .live = true};
  EXPECT_EQ(recent_sessions_json({s}).dump(),
            R"([{"agent":"claude","id":"i","cwd":"/c","folder":"c","title":"t","account":"a","first":1,"last":2,"prompts":3,"live":true}])");
}

}  // namespace
}  // namespace tv::views
