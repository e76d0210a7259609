// The review of a session's changes: the agent's edits by turn read from transcript text, and
// get_changes on the running app with a real temporary repository beside the transcript.
#include "views/review.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "app/dispatch.h"
#include "appctx/app.h"
#include "chat/transcript_fixture.h"
#include "core/proc.h"
#include "platform/platform.h"
#include "support/app_fixture.h"
#include "views/index.h"

namespace tv::views {
namespace {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

std::string line(Json j) { return j.dump() + "\n"; }

// Fields in extra are merged at the top level of the record, beside type and message; that is
// where flags such as isMeta belong. The time is 55 seconds before that of assistant(), so a
// turn's ts tells which kind of line opened it.
std::string user(Json content, Json extra = Json::object()) {
  Json j = {{"type", "user"}, {"timestamp", "2025-01-02T03:04:05.000Z"}, {"message", {{"content", std::move(content)}}}};
  j.update(extra);
  return line(j);
}

std::string assistant(Json calls, Json extra = Json::object()) {
  Json j = {{"type", "assistant"}, {"timestamp", "2025-01-02T03:05:00.000Z"}, {"message", {{"content", std::move(calls)}}}};
  j.update(extra);
  return line(j);
}

Json call(const std::string& id, const std::string& name, Json input) {
  return {{"type", "tool_use"}, {"id", id}, {"name", name}, {"input", std::move(input)}};
}
Json edit(const std::string& id, const std::string& file, const std::string& from, const std::string& to) {
  return call(id, "Edit", {{"file_path", file}, {"old_string", from}, {"new_string", to}});
}
// A failed result refers to its call by id alone, so the id must match that of an edit made
// earlier in the text.
Json failure(const std::string& id) { return {{"type", "tool_result"}, {"tool_use_id", id}, {"is_error", true}, {"content", "no"}}; }

std::vector<std::string> prompts(const std::vector<ReviewTurn>& turns) {
  std::vector<std::string> out;
  for (const ReviewTurn& t : turns) out.push_back(t.prompt);
  return out;
}

TEST(ReviewTurnsTest, EditsGoToTheirTurnNewestFirst) {
  // With no turn open yet, this edit needs a placeholder turn, which ends up last in the
  // newest-first list.
  std::string text = assistant({edit("e0", "/p/early.txt", "a", "b")});  // before any prompt
  text += user("  fix the bug  ");
  text += assistant({{{"type", "text"}, {"text", "sure"}}, edit("e1", "/p/a.c", "x", "y"),
                     call("r1", "Read", {{"file_path", "/p/a.c"}})});
  text += user(Json::array({{{"type", "tool_result"}, {"tool_use_id", "e1"}, {"content", "ok"}}}));  // opens no turn
  text += user("<command-name>/clear</command-name>");                                               // opens no turn
  text += user("meta", {{"isMeta", true}});                                                           // opens no turn
  // The three user lines before this opened no turn, so the Write still belongs to "fix the bug".
  text += assistant({call("w1", "Write", {{"file_path", "/p/new.md"}, {"content", "hello"}})});
  text += user("only talk");  // a turn without edits never appears
  text += assistant({{{"type", "text"}, {"text", "fine"}}});
  text += user(Json::array({{{"type", "text"}, {"text", "notebook"}}}));
  text += assistant({call("n1", "NotebookEdit", {{"notebook_path", "/p/n.ipynb"}, {"new_source", "print(1)"}})});
  // Neither the prompt nor the edit of a sidechain may show. Were they taken, there would be a
  // fourth turn, or a second edit in the "notebook" turn.
  text += user("side", {{"isSidechain", true}});
  text += assistant({edit("s1", "/p/side.c", "1", "2")}, {{"isSidechain", true}});
  // A line that is not JSON and a last line cut in the middle are skipped without losing the turns
  // before them.
  text += "not json\n{\"type\":\"user\",\"message\":{\"content\":\"half";

  std::vector<ReviewTurn> turns = review_turns(text);
  EXPECT_EQ(prompts(turns), (std::vector<std::string>{"notebook", "fix the bug", "(이 부분 앞의 요청은 기록 끝부분 밖)"}));
  ASSERT_EQ(turns.size(), 3u);
  // This is 2025-01-02T03:04:05Z in milliseconds, the time of the user line.
  EXPECT_EQ(turns[1].ts, 1735787045000u);
  EXPECT_EQ(turns[2].ts, 1735787100000u);  // the placeholder takes the time of the line that opened it
  // The Edit and the Write count; the Read call between them changes nothing and is left out.
  ASSERT_EQ(turns[1].edits.size(), 2u);
  EXPECT_EQ(turns[1].edits[0].file, "/p/a.c");
  EXPECT_EQ(turns[1].edits[1].tool, "Write");
  // A Write carries just the new content, so the old side is empty.
  EXPECT_EQ(turns[1].edits[1].oldText, "");
  EXPECT_EQ(turns[1].edits[1].newText, "hello");
  EXPECT_EQ(turns[0].edits[0].file, "/p/n.ipynb");
  EXPECT_EQ(turns[0].edits[0].newText, "print(1)");
  // The result has no git part, which must appear as null and not be left out. The same holds for
  // turnsError.
  const Json j = changes_json(ChangesResult{.gitError = "x", .turns = {turns[0]}});
  EXPECT_EQ(j.dump(), R"j({"git":null,"gitError":"x","turns":[{"prompt":"notebook","ts":1735787045000,"edits":)j"
                      R"j([{"tool":"NotebookEdit","file":"/p/n.ipynb","old":"","new":"print(1)","failed":false}]}],)j"
                      R"j("turnsError":null})j");
}

// The failed result names "b", so "b" and the later "c" are marked, while "a" before it stays
// good. The unknown id marks nothing. Edit "d" comes after the result and is not touched, which
// gives false, true, true, false.
TEST(ReviewTurnsTest, AFailedResultMarksItsEditAndTheLaterOnesOfTheTurn) {
  std::string text = user("go");
  text += assistant({edit("a", "/f", "1", "2"), edit("b", "/f", "2", "3")});
  text += assistant({edit("c", "/g", "x", "y")});
  text += user(Json::array({failure("b"), failure("unknown")}));
  text += assistant({edit("d", "/h", "p", "q")});  // after the failure: untouched
  std::vector<ReviewTurn> turns = review_turns(text);
  ASSERT_EQ(turns.size(), 1u);
  std::vector<bool> failed;
  for (const ReviewEdit& e : turns[0].edits) failed.push_back(e.failed);
  EXPECT_EQ(failed, (std::vector<bool>{false, true, true, false}));
}

// Every kind of text has its own limit, and each input goes just past it: 310 characters for a
// prompt kept to 300, 4005 for a MultiEdit part kept to 4000, 12001 for a Write kept to 12000,
// 8001 for an Edit kept to 8000. The note after the cut gives the number left out.
TEST(ReviewTurnsTest, MultiEditAndLongTextsAreBounded) {
  Json edits = Json::array();
  for (int i = 0; i < 25; ++i) edits.push_back({{"old_string", "o" + std::to_string(i)}, {"new_string", std::string(4005, 'n')}});
  std::string text = user(std::string(310, 'p'));
  text += assistant({call("m", "MultiEdit", {{"file_path", "/multi"}, {"edits", edits}}),
                     call("m2", "MultiEdit", {{"file_path", "/none"}, {"edits", Json::array()}}),
                     call("w", "Write", {{"file_path", "/w"}, {"content", std::string(12001, 'w')}}),
                     call("e", "Edit", {{"file_path", 5}, {"old_string", std::string(8001, 'e')}})});
  std::vector<ReviewTurn> turns = review_turns(text);
  ASSERT_EQ(turns.size(), 1u);
  EXPECT_EQ(turns[0].prompt, std::string(300, 'p') + "\n… (10자 더)");
  // The MultiEdit has 25 parts, of which the first 20 are kept in order. The second MultiEdit has
  // an empty list and adds nothing.
  ASSERT_EQ(turns[0].edits.size(), 22u);  // 20 of the MultiEdit, the Write and the Edit
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(turns[0].edits[i].file, "/multi");
    EXPECT_EQ(turns[0].edits[i].oldText, "o" + std::to_string(i));
    EXPECT_EQ(turns[0].edits[i].newText, std::string(4000, 'n') + "\n… (5자 더)");
  }
  EXPECT_EQ(turns[0].edits[20].newText, std::string(12000, 'w') + "\n… (1자 더)");
  EXPECT_EQ(turns[0].edits[21].file, "");  // not a text
  EXPECT_EQ(turns[0].edits[21].oldText, std::string(8000, 'e') + "\n… (1자 더)");
  // The call has no new_string at all; a missing text reads as empty and the edit is kept.
  EXPECT_EQ(turns[0].edits[21].newText, "");
}

// Of the turns 0 to 74 the first 15 fall away, which leaves 74 down to 15. Each turn needs an edit
// here, as one without would not be counted.
TEST(ReviewTurnsTest, OnlyTheNewest60TurnsAreKept) {
  std::string text;
  for (int i = 0; i < 75; ++i) {
    text += user("turn " + std::to_string(i));
    text += assistant({edit("e" + std::to_string(i), "/f", "a", "b")});
  }
  std::vector<ReviewTurn> turns = review_turns(text);
  ASSERT_EQ(turns.size(), 60u);
  EXPECT_EQ(turns.front().prompt, "turn 74");
  EXPECT_EQ(turns.back().prompt, "turn 15");
}

// ---- get_changes on the running app ----

const std::string kSid = "5b0e2c9e-1b2d-4c3e-8f40-5a6b7c8d9e01";

class GetChangesTest : public test::AppTest {
 protected:
  // Sends get_changes and waits for the reply. The callback writes to a promise on this stack
  // frame, so the function may not return before get() has its value.
  app::Answer ask(const std::string& sid) {
    std::promise<app::Answer> answered;
    app::CommandCall c{"get_changes", {{"sessionId", sid}}, false, [&](app::Answer a) { answered.set_value(std::move(a)); }};
    EXPECT_TRUE(app::dispatch_command(app(), std::move(c)));
    return answered.get_future().get();
  }

  // Reports a refused command with its message and then yields a null value, so a refusal is not
  // handed to the JSON parser.
  Json changes(const std::string& sid) {
    app::Answer a = ask(sid);
    EXPECT_TRUE(a.ok) << a.text;
    return a.ok ? Json::parse(a.text) : Json();
  }

  void add_session(const std::string& sid, const std::string& agent, const fs::path& cwd) {
    Adventurer s;
    s.id = sid;
    s.agent = agent;
    s.cwd = cwd.string();
    // A current time, as the session monitor keeps fresh sessions.
    s.updated = platform::now_ms();
    core().sessions.lock()->items.push_back(s);
  }

  // Leaves a repository with one commit and one uncommitted change to a.txt, so git has exactly
  // one file to report. The ASSERT inside ends just this helper when a git command fails; the
  // calling test goes on.
  void make_repo(const fs::path& repo) {
    fs::create_directories(repo);
    for (std::vector<std::string> args : {std::vector<std::string>{"init", "-q"}, {"add", "-A"}, {"commit", "-q", "-m", "c"}}) {
      // The file must exist before add runs, or the commit would have nothing in it and fail. This
      // check also has to come before the next line, which puts other words at the front of args.
      if (args[0] == "add") test::write_bytes(repo / "a.txt", "a\n");
      // Options given with -c must stand before the git subcommand. They supply an author, so the
      // commit does not depend on the settings of the machine.
      args.insert(args.begin(), {"-c", "user.name=T", "-c", "user.email=t@example.com"});
      auto out = run_hidden("git", args, repo, 30);
      ASSERT_TRUE(out.ok()) << out.error();
    }
    // One line replaced by another, which git counts as one added and one removed.
    test::write_bytes(repo / "a.txt", "b\n");
  }

  fs::path transcript(const std::string& sid) { return default_claude() / "projects" / "-p" / (sid + ".jsonl"); }
};

TEST_F(GetChangesTest, GitSideAndTurnsTogether) {
  make_repo(dir_ / "repo");
  add_session(kSid, "claude", dir_ / "repo");
  // The transcript lies under the default Claude folder with the session id as its name, which is
  // how the turns are found.
  test::write_bytes(transcript(kSid), user("change a") + assistant({edit("e", "a.txt", "a", "b")}));
  Json j = changes(kSid);
  EXPECT_EQ(j["gitError"], nullptr);
  EXPECT_EQ(j["git"]["files"][0]["path"], "a.txt");
  EXPECT_EQ(j["git"]["added"], 1);
  EXPECT_EQ(j["turns"][0]["prompt"], "change a");
  EXPECT_EQ(j["turnsError"], nullptr);
}

// The two sessions are mirror images: the first has a repository but no Claude transcript, the
// second a transcript but no repository. Each answer must still be ok, with an error text for the
// missing half.
TEST_F(GetChangesTest, EachHalfFailsOnItsOwn) {
  const std::string codex = "019a2b3c-4d5e-7f60-8a9b-0c1d2e3f4a5b";
  make_repo(dir_ / "repo");
  add_session(codex, "codex", dir_ / "repo");
  fs::create_directories(dir_ / "plain");
  add_session(kSid, "claude", dir_ / "plain");
  test::write_bytes(transcript(kSid), user("go") + assistant({edit("e", "x", "1", "2")}));

  Json c = changes(codex);  // no Claude transcript for a Codex session
  EXPECT_EQ(c["git"]["files"].size(), 1u);
  // The turns are an empty list and not null, unlike the git half, which is null when it fails.
  EXPECT_EQ(c["turns"], Json::array());
  EXPECT_EQ(c["turnsError"], "이 세션의 기록 파일을 찾지 못했어요");

  Json p = changes(kSid);  // not a repository: the turns still come
  EXPECT_EQ(p["git"], nullptr);
  EXPECT_EQ(p["gitError"], "이 폴더는 git 저장소가 아니에요 — '턴별' 탭에서 에이전트가 고친 것을 볼 수 있어요");
  EXPECT_EQ(p["turns"].size(), 1u);
}

TEST_F(GetChangesTest, ASessionKnownOnlyToTheIndexIsFoundThroughIt) {
  const std::string noFolder = "7c0e2c9e-1b2d-4c3e-8f40-5a6b7c8d9e01";
  make_repo(dir_ / "repo");
  EXPECT_EQ(ask(kSid).text, "세션을 찾지 못했어요");  // no index yet
  // The index is filled by hand and put in place directly, without a pass. Its paths name no
  // existing files, so just the fields of the entries can help.
  TranscriptIndex index;
  index.files["/t/a.jsonl"] = FileIdx{.sid = kSid, .cwd = (dir_ / "repo").string()};
  // This entry has an id but no cwd. Without a folder there is nothing to compare, so the session
  // counts as not found.
  index.files["/t/b.jsonl"] = FileIdx{.sid = noFolder};
  transcript_index(app()).lock()->emplace(std::move(index));
  // The folder comes from the cwd in the index, since the session list does not hold this id. The
  // git half therefore works while the transcript is still missing.
  Json j = changes(kSid);
  EXPECT_EQ(j["git"]["files"][0]["path"], "a.txt");
  EXPECT_EQ(j["turnsError"], "이 세션의 기록 파일을 찾지 못했어요");
  app::Answer a = ask(noFolder);
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.text, "세션을 찾지 못했어요");
}

// An id in neither the session list nor an index makes the whole command fail, instead of an
// answer with two error texts.
TEST_F(GetChangesTest, UnknownSessionIsRefused) {
  app::Answer a = ask("0000-unknown");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.text, "세션을 찾지 못했어요");
}

}  // namespace
}  // namespace tv::views
