/*
 * Feeds transcript lines made by the shared test helpers into scan_transcript_lines and checks the
 * FileIdx record that builds up: spans of activity, session identity, titles, events and the goal
 * list. Most tests go through scan(), which runs the same lines twice, once without a reader and
 * once with the module's, and compares the two records whole. The record is carried from line to
 * line, so the order of lines in a table is part of what it tests. Two tests call
 * scan_transcript_lines directly, because they have to start from, or look into, a record that is
 * already partly filled.
 */
#include "views/scanner.h"

#include <gtest/gtest.h>

#include "transcript_lines.h"

namespace tv::views {
namespace {

using test::assistant_line;
using test::LineJson;
using test::stamp;
using test::tool_result;
using test::tool_use;
using test::user_line;

// In milliseconds, so expected times are written as offsets: stamp(10, 9, 59) is kTen + 599'000
// and stamp(11, 0, 0) is kTen + 3'600'000.
constexpr std::int64_t kTen = 1772532000000;  // 2026-03-03T10:00:00Z

// Every table below runs through nlohmann alone and through the module's reader; both must
// give the same record.
FileIdx scan(const std::vector<std::string>& lines) {
  // Being static, the reader is made on the first call and shared by the later scans of this
  // process, so it has to give right answers line after line and record after record.
  static auto reader = make_index_line_reader();
  // EXPECT rather than ASSERT, since a gtest ASSERT can't be used in a function that returns a
  // value. If the reader is missing, fast stays empty and the comparison below fails too for lines
  // that give anything.
  EXPECT_TRUE(reader) << reader.error();
  FileIdx record, fast;
  for (const std::string& line : lines) {
    scan_transcript_lines(record, line);
    if (reader) scan_transcript_lines(fast, line, reader->get());
  }
  EXPECT_EQ(fast, record);
  return record;
}

// Keeps kind and text in the order they were recorded and drops the event's time, so tables built
// on this say nothing about ts.
std::vector<std::pair<std::string, std::string>> events_of(const FileIdx& record) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const Ev& ev : record.events) out.emplace_back(ev.k, ev.text);
  return out;
}

// Folds a goal into "id:status", for example "3:in_progress". The text is left out, so tests that
// care about it look at record.goals themselves.
std::vector<std::string> goal_ids(const FileIdx& record) {
  std::vector<std::string> out;
  for (const Goal& goal : record.goals) out.push_back(goal.id + ":" + goal.status);
  return out;
}

TEST(ScannerTest, LineTimesGroupIntoSpansOfTenMinuteGaps) {
  struct Case {
    std::vector<std::string> stamps;
    std::vector<Span> spans;
  };
  // In the first case 10:09:59 comes 599 seconds after the start and extends the span, while
  // 10:20:00 comes 601 seconds after that new end and opens another. The gap is thus measured from
  // the span's end, not from its start.
  const std::vector<Case> cases = {
      {{stamp(10, 0, 0), stamp(10, 9, 59), stamp(10, 20, 0)},
       {{kTen, kTen + 599'000}, {kTen + 1'200'000, kTen + 1'200'000}}},
      // Exactly ten minutes after the end still extends the span.
      {{stamp(10, 0, 0), stamp(10, 10, 0)}, {{kTen, kTen + 600'000}}},
      // Earlier than the last span's start opens a new one, even inside an older span.
      {{stamp(10, 0, 0), stamp(10, 30, 0), stamp(10, 5, 0)},
       {{kTen, kTen}, {kTen + 1'800'000, kTen + 1'800'000}, {kTen + 300'000, kTen + 300'000}}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> lines;
    for (const std::string& ts : c.stamps) lines.push_back(user_line("hi", ts));
    FileIdx record = scan(lines);
    EXPECT_EQ(record.spans, c.spans) << c.stamps.size();
    EXPECT_EQ(record.first, c.spans.front().first);
  }
  // The later time comes first here: first and last are the smallest and largest times seen, not
  // those of the first and last line read.
  FileIdx record = scan({user_line("a", stamp(10, 30, 0)), user_line("b", stamp(10, 5, 0))});
  EXPECT_EQ(record.first, kTen + 300'000);
  EXPECT_EQ(record.last, kTen + 1'800'000);
}

TEST(ScannerTest, ClassifiesLinesBeforeReadingThem) {
  // A user line with a title member is a user line: its title is not taken.
  LineJson titled = {{"type", "user"}, {"customTitle", "not mine"},
                     {"message", {{"role", "user"}, {"content", "hello"}}}, {"timestamp", stamp(10, 0, 0)}};
  FileIdx record = scan({titled.dump() + "\n"});
  EXPECT_EQ(record.title, "");
  EXPECT_EQ(events_of(record), (std::vector<std::pair<std::string, std::string>>{{"prompt", "hello"}}));

  // A title line needs no time; a 130-character title keeps 120 and "…".
  record = scan({LineJson{{"type", "custom-title"}, {"customTitle", "  " + std::string(130, 't')}}.dump() + "\n",
                 LineJson{{"type", "ai-title"}, {"aiTitle", "Fix the login"}}.dump() + "\n"});
  // The two leading spaces are trimmed before the cut; otherwise they would use up two of the 120
  // characters.
  EXPECT_EQ(record.title, std::string(120, 't') + "…");
  EXPECT_EQ(record.ai_title, "Fix the login");
  // Neither title line carries a timestamp, so first keeps its default of 0.
  EXPECT_EQ(record.first, 0);

  // A sub-agent's line and a line without a readable time change nothing.
  LineJson side = LineJson::parse(user_line("x", stamp(10, 0, 0)));
  side["isSidechain"] = true;
  LineJson untimed = LineJson::parse(user_line("x", "yesterday"));
  record = scan({side.dump() + "\n", untimed.dump() + "\n"});
  // Comparing with a default record shows that such lines leave no trace in the identity or the
  // spans either, not just in the events.
  EXPECT_EQ(record, FileIdx{});

  // Two "timestamp" members: the last one times the line.
  LineJson nested = LineJson::parse(user_line("x", stamp(10, 0, 0)));
  // The added member lands after the line's own timestamp in the dumped text. Its 11:00 therefore
  // wins over the top-level 10:00, although it is nested one level down.
  nested["toolUseResult"] = {{"timestamp", stamp(11, 0, 0)}};
  record = scan({nested.dump() + "\n"});
  EXPECT_EQ(record.first, kTen + 3'600'000);
}

TEST(ScannerTest, IdentityComesFromTheFirstLinesThatCarryIt) {
  LineJson bare = {{"type", "user"}, {"message", {{"role", "user"}, {"content", "<local-command-stdout>"}}},
                   {"timestamp", stamp(10, 0, 0)}};
  // The first line has no identity members, the second fills all three fields, and the third, made
  // with "other", no longer replaces "abc". The branch "main" is not passed here; it comes from
  // the line helpers.
  FileIdx record = scan({bare.dump() + "\n", user_line("go", stamp(10, 1, 0), "abc", "/w/one"),
                         assistant_line("ok", stamp(10, 2, 0), "other")});
  EXPECT_EQ(record.sid, "abc");
  EXPECT_EQ(record.cwd, "/w/one");
  EXPECT_EQ(record.branch, "main");

  // A repeated identity member makes the light read fail; a later line fills it.
  std::string twice = R"({"type":"assistant","sessionId":"a","sessionId":"b","message":{"role":"assistant"},)"
                      R"("timestamp":")" + stamp(10, 0, 0) + "\"}\n";
  record = scan({twice});
  EXPECT_EQ(record.sid, "");
}

// The identity is read without building the line's tree; it must take and refuse exactly
// what a full read of the line would.
TEST(ScannerTest, IdentityReadTakesOnlyTopLevelTextsOfAWellFormedLine) {
  // members is spliced between "type" and "message" of an otherwise sound line. An empty sid, cwd
  // or branch means the field must stay unset.
  struct Case {
    std::string members;
    std::string sid, cwd, branch;
  };
  const std::vector<Case> cases = {
      {R"("sessionId":"s","cwd":"/a","gitBranch":"b")", "s", "/a", "b"},
      {R"("sessionId":"s","cwd":null)", "s", "", ""},
      {R"("c\u0077d":"/esc")", "", "/esc", ""},
      {R"("meta":{"cwd":"/deep","sessionId":"x"},"cwd":"/top")", "", "/top", ""},
      {R"("cwd":"/a","extra":{"cwd":"/b"})", "", "/a", ""},
      {R"("sessionId":"s","cwd":5)", "", "", ""},
      {R"("sessionId":"s","cwd":{"v":"/x"})", "", "", ""},
      {R"("sessionId":"s","gitBranch":["main"])", "", "", ""},
      {R"("sessionId":"s","cwd":"/a","cwd":"/a")", "", "", ""},
      {R"("sessionId":"s","n":1e999)", "", "", ""},
      {R"("sessionId":"s","t":"\ud800")", "", "", ""},
      {"\"sessionId\":\"s\",\"t\":\"\xff\"", "", "", ""},
      {R"("sessionId":"s",,"x":1)", "", "", ""},
  };
  for (const Case& c : cases) {
    std::string line = R"({"type":"assistant",)" + c.members + R"(,"message":{"role":"assistant"},"timestamp":")" +
                       stamp(10, 0, 0) + "\"}\n";
    FileIdx record = scan({line});
    EXPECT_EQ(record.sid, c.sid) << c.members;
    EXPECT_EQ(record.cwd, c.cwd) << c.members;
    EXPECT_EQ(record.branch, c.branch) << c.members;
    // The time is kept even where the identity is refused, so a line that fails the strict read
    // still counts toward the spans.
    EXPECT_EQ(record.first, kTen) << c.members;
  }
}

// Lines that only restate the session held are passed over unread; any other must still be read.
TEST(ScannerTest, IdentityHeldChangesOnlyByALineThatCouldChangeIt) {
  struct Case {
    std::string members;
    std::string sid, cwd, branch;
  };
  const std::vector<Case> cases = {
      {R"("sessionId":"s1")", "s1", "", ""},
      {R"("sessionId":"s2")", "s2", "", ""},
      {R"("sessionId":"s12")", "s12", "", ""},
      {R"("sessionId": "s3")", "s3", "", ""},
      {R"("sessionId":"s1","note":"sessionId","sessionId":"s4")", "s1", "", ""},
      {R"("meta":{"sessionId":"x"},"sessionId":"s5")", "s5", "", ""},
      {R"("sessionId":"s1","\u0063wd":"/esc")", "s1", "/esc", ""},
      {R"("sessionId":"s1","gitBranch":"dev")", "s1", "", "dev"},
      {R"("sessionId":"s1","cwd":"/w")", "s1", "/w", ""},
  };
  for (const Case& c : cases) {
    FileIdx record;
    // With sid held but cwd and branch still empty, a line naming another session replaces the
    // sid, as "s2" does. Once all three were filled, in the test of the first lines above, a later
    // line changed nothing.
    record.sid = "s1";
    std::string line = R"({"type":"assistant",)" + c.members + R"(,"message":{"role":"assistant"},"timestamp":")" +
                       stamp(10, 0, 0) + "\"}\n";
    // Runs without the module's reader, since scan() starts from an empty record and can't be
    // given a held session.
    scan_transcript_lines(record, line);
    EXPECT_EQ(record.sid, c.sid) << c.members;
    EXPECT_EQ(record.cwd, c.cwd) << c.members;
    EXPECT_EQ(record.branch, c.branch) << c.members;
  }
}

TEST(ScannerTest, UserTextsBecomePromptsCommandsAndStops) {
  struct Case {
    LineJson content;
    std::vector<std::pair<std::string, std::string>> events;
  };
  // A command becomes its name, then a space and the arguments; with empty arguments no space is
  // left behind. The interrupt notice is stored as a fixed word, not as its own text. Output,
  // caveat, shell input and blank texts give no event. In an array the text parts are joined with
  // a newline and the image is skipped.
  const std::vector<Case> cases = {
      {"<command-name>/clear</command-name><command-args></command-args>", {{"prompt", "/clear"}}},
      {"<command-message>clear</command-message><command-name>/clear</command-name><command-args>src</command-args>",
       {{"prompt", "/clear src"}}},
      {std::string(301, 'p'), {{"prompt", std::string(300, 'p') + "…"}}},
      {"[Request interrupted by user]", {{"stop", "중단"}}},
      {"<local-command-stdout>done</local-command-stdout>", {}},
      {"Caveat: the messages below", {}},
      {"<bash-input>ls</bash-input>", {}},
      {"   ", {}},
      {LineJson::array({{{"type", "text"}, {"text", "one"}}, {{"type", "image"}}, {{"type", "text"}, {"text", "two"}}}),
       {{"prompt", "one\ntwo"}}},
      // The journal's masking runs before the text is kept.
      {"deploy with sk-0123456789abcdef", {{"prompt", "deploy with ***"}}},
  };
  for (const Case& c : cases) {
    FileIdx record = scan({user_line(c.content, stamp(10, 0, 0))});
    EXPECT_EQ(events_of(record), c.events) << c.content.dump();
  }
  LineJson meta = LineJson::parse(user_line("expanded skill text", stamp(10, 0, 0)));
  // The same text without this flag would be recorded as a prompt.
  meta["isMeta"] = true;
  EXPECT_TRUE(scan({meta.dump() + "\n"}).events.empty());
}

TEST(ScannerTest, ToolResultsGiveErrorsAndAnswersButNotRefusals) {
  struct Case {
    LineJson content;
    std::vector<std::pair<std::string, std::string>> events;
  };
  // An error result is recorded unless its text says the user or the permission rules turned the
  // call down; leading spaces don't hide such a text. An answer is kept without its opening
  // sentence, leaving "Which?"="B". In the last case the second part has no "type" and its text is
  // still joined in, giving "a\nb".
  const std::vector<Case> cases = {
      {tool_result("exit code 1: no such file", true), {{"error", "exit code 1: no such file"}}},
      {tool_result("fine", false), {}},
      {tool_result("  User rejected the edit", true), {}},
      {tool_result("The user doesn't want to proceed with this tool use.", true), {}},
      {tool_result("Permission to use Bash has been denied.", true), {}},
      {tool_result("톨바네(Tollvane) 앱에서 이 요청을 거절했어요", true), {}},
      {tool_result("User has answered your questions: \"Which?\"=\"B\"", false),
       {{"answer", "\"Which?\"=\"B\""}}},
      {LineJson::array({{{"type", "tool_result"}, {"is_error", true},
                         {"content", LineJson::array({{{"type", "text"}, {"text", "a"}}, {{"text", "b"}}})}}}),
       {{"error", "a\nb"}}},
  };
  for (const Case& c : cases) {
    FileIdx record = scan({user_line(c.content, stamp(10, 0, 0))});
    EXPECT_EQ(events_of(record), c.events) << c.content.dump();
  }
}

TEST(ScannerTest, AssistantLinesGiveApiErrorsAndQuestions) {
  LineJson api = LineJson::parse(assistant_line(LineJson::array({{{"type", "text"}, {"text", "Overloaded"}}}),
                                                stamp(10, 0, 0)));
  api["isApiErrorMessage"] = true;
  LineJson ask = tool_use("AskUserQuestion", {{"questions", LineJson::array({{{"question", "Which db?"}}})}});
  // A question call with no questions still gives an event, with a fixed word as its text, so the
  // moment the user was asked isn't lost.
  LineJson ask_empty = tool_use("AskUserQuestion", {{"questions", LineJson::array()}});
  FileIdx record = scan({api.dump() + "\n", assistant_line(ask, stamp(10, 1, 0)), assistant_line(ask_empty, stamp(10, 2, 0)),
                         assistant_line("plain reply", stamp(10, 3, 0))});
  EXPECT_EQ(events_of(record), (std::vector<std::pair<std::string, std::string>>{
                                   {"error", "API: Overloaded"}, {"question", "Which db?"}, {"question", "질문"}}));
  // The plain reply at 10:03 gives no event but still moves last, 180 seconds past kTen.
  EXPECT_EQ(record.last, kTen + 180'000);
}

TEST(ScannerTest, ToDoAndPlanToolsKeepTheGoalList) {
  // A goal's id is its place in the list. The second item has no text and is dropped, yet it uses
  // up its number, so the third keeps id 3. Where content is missing, activeForm supplies the
  // text.
  LineJson todos = {{"todos", LineJson::array({{{"content", "one"}, {"status", "completed"}},
                                               {{"content", " "}, {"activeForm", ""}, {"status", "pending"}},
                                               {{"activeForm", "three"}, {"status", "in_progress"}}})}};
  FileIdx record = scan({assistant_line(tool_use("TodoWrite", todos), stamp(10, 0, 0))});
  EXPECT_EQ(goal_ids(record), (std::vector<std::string>{"1:completed", "3:in_progress"}));
  EXPECT_EQ(record.goals[1].text, "three");
  EXPECT_EQ(record.goals_at, kTen);

  // TaskCreate numbers from goal_seq, so it may repeat an id TodoWrite gave.
  scan_transcript_lines(record, assistant_line(tool_use("TaskCreate", {{"subject", ""}, {"description", "new"}}), stamp(10, 1, 0)));
  EXPECT_EQ(goal_ids(record), (std::vector<std::string>{"1:completed", "3:in_progress", "1:pending"}));
  // A number as task id means its decimal text; the first goal with it changes.
  scan_transcript_lines(record, assistant_line(tool_use("TaskUpdate", {{"taskId", 1}, {"status", "done"}, {"subject", "renamed"}}), stamp(10, 2, 0)));
  EXPECT_EQ(goal_ids(record), (std::vector<std::string>{"1:completed", "3:in_progress", "1:pending"}));
  EXPECT_EQ(record.goals[0].text, "renamed");
  // Deleting takes out both goals with id 1, the renamed one and the one from TaskCreate, unlike
  // the rename above, which is meant for the first match.
  scan_transcript_lines(record, assistant_line(tool_use("TaskUpdate", {{"taskId", "1"}, {"status", "deleted"}}), stamp(10, 3, 0)));
  EXPECT_EQ(goal_ids(record), (std::vector<std::string>{"3:in_progress"}));
  // An update of an unknown id changes no goal but is still the latest goal call.
  scan_transcript_lines(record, assistant_line(tool_use("TaskUpdate", {{"taskId", 9}, {"status", "completed"}}), stamp(10, 4, 0)));
  EXPECT_EQ(record.goals_at, kTen + 240'000);
  // A TaskCreate without any text is no change at all.
  scan_transcript_lines(record, assistant_line(tool_use("TaskCreate", {{"subject", " "}}), stamp(10, 5, 0)));
  EXPECT_EQ(record.goals_at, kTen + 240'000);
  // One TaskCreate added a goal and one was refused for having no text; the refused one used up no
  // number.
  EXPECT_EQ(record.goal_seq, 1u);
}

TEST(ScannerTest, UpdatePlanReplacesAdvancesAndMarks) {
  struct Case {
    LineJson input;
    std::vector<std::string> goals;
  };
  LineJson four = LineJson::array({{{"content", "a"}, {"status", "completed"}}, {{"content", "b"}, {"status", "in_progress"}},
                                   {{"content", "c"}, {"status", "pending"}}, {{"content", "d"}, {"status", "pending"}}});
  // advance completes the running item b and starts c, the next one pending. Of the done list only
  // 4 counts: 0 and 9 lie outside the four items, "3" is text and 3.0 is not an integer. start
  // sets item 4 running but does not stop b, so two goals can be in progress at once.
  const std::vector<Case> cases = {
      {{{"items", four}, {"advance", true}}, {"1:completed", "2:completed", "3:in_progress", "4:pending"}},
      {{{"items", four}, {"done", {4, 0, 9, "3", 3.0}}}, {"1:completed", "2:in_progress", "3:pending", "4:completed"}},
      {{{"items", four}, {"start", 4}}, {"1:completed", "2:in_progress", "3:pending", "4:in_progress"}},
  };
  for (const Case& c : cases) {
    // The tool name here carries a prefix and the call below uses the bare name; both are taken as
    // plan calls.
    FileIdx record = scan({assistant_line(tool_use("mcp__plan__update_plan", c.input), stamp(10, 0, 0))});
    EXPECT_EQ(goal_ids(record), c.goals) << c.input.dump();
  }
  // A plan call with an input that is no object still counts as the latest goal call.
  FileIdx record = scan({assistant_line(tool_use("update_plan", "text"), stamp(10, 0, 0))});
  EXPECT_TRUE(record.goals.empty());
  EXPECT_EQ(record.goals_at, kTen);
}

TEST(ScannerTest, BrokenLinesKeepOnlyTheirTime) {
  // One line lacks its closing brace, one has a trailing comma and one holds bytes that are not
  // UTF-8. Their timestamps are still readable in the text.
  const std::vector<std::string> broken = {
      R"({"type":"user","message":{"role":"user","content":"x"},"timestamp":")" + stamp(10, 0, 0) + "\"\n",  // cut JSON
      R"({"type":"assistant","message":{"role":"assistant","content":[{"name":"TodoWrite"}]},"timestamp":")" + stamp(10, 1, 0) +
          "\",}\n",
      std::string("{\"type\":\"user\",\"message\":{\"role\":\"user\",\"content\":\"\xff\xfe\"},\"timestamp\":\"") +
          stamp(10, 2, 0) + "\"}\n",
  };
  FileIdx record = scan(broken);
  EXPECT_TRUE(record.events.empty());
  // The three times are a minute apart, so they join into one span of 120 seconds.
  EXPECT_EQ(record.spans, (std::vector<Span>{{kTen, kTen + 120'000}}));
}

}  // namespace
}  // namespace tv::views
