// Which folders the workshop lists and may write to.
#include "workshop/folders.h"

#include "workshop/workshop_fixture.h"

namespace tv::test {
namespace {

using namespace workshop;

// Checks how the list of project folders is built from open sessions and the index of recent
// transcripts, and which paths pass as places for agents. A test assigns recent_ a function that
// returns folders with times in milliseconds around now_ms_, or no value when there is no index.
// The saving root is then compared with the roots that allowed_roots() gives for its scope. The
// text tests use made-up paths and need no files.
class WorkshopFoldersTest : public WorkshopTest {};

TEST_F(WorkshopFoldersTest, SessionsComeFirstThenRecentTranscriptsNewestFirst) {
  fs::path a = project("a");
  open_session("");                           // no folder
  open_session((dir_ / "gone").string());     // deleted folder
  open_session(a.string());                   // listed already
  fs::path b = dir_ / "b", c = dir_ / "c", old = dir_ / "old", edge = dir_ / "edge";
  for (const fs::path& d : {b, c, old, edge}) fs::create_directories(d);
  // Counting back from now, b is at 1 ms through its second entry and c at 5 ms, so b comes first.
  // A folder aged exactly kRecentProjectMs still counts, and one a millisecond older does not.
  recent_ = [&] {
    return std::optional<std::vector<IndexFolder>>({
        {b.string(), now_ms_ - 10},
        {c.string(), now_ms_ - 5},
        {b.string(), now_ms_ - 1},  // b's newest transcript decides its place
        {old.string(), now_ms_ - kRecentProjectMs - 1},
        {edge.string(), now_ms_ - kRecentProjectMs},
    });
  };
  EXPECT_EQ(workshop_project_dirs(env()), (std::vector<std::string>{a.string(), b.string(), c.string(), edge.string()}));
}

TEST_F(WorkshopFoldersTest, ListStopsAtTwelveSessionFoldersAndKeepsCaseVariants) {
  std::vector<std::string> expected;
  // Fourteen sessions are opened, and p12 and p13 fall off the end.
  for (int i = 0; i < 14; ++i) {
    fs::path p = project("p" + std::to_string(i));
    if (i < 12) expected.push_back(p.string());
  }
  fs::path late = dir_ / "late";
  fs::create_directories(late);
  // Even a transcript of this very moment finds no room once sessions have filled the twelve
  // places.
  recent_ = [&] { return std::optional<std::vector<IndexFolder>>({{late.string(), now_ms_}}); };
  EXPECT_EQ(workshop_project_dirs(env()), expected);

  // Folder names here tell letter case apart, as the saving root test does.
  std::vector<std::string> list;
  fs::create_directories(dir_ / "App");
  fs::create_directories(dir_ / "app");
  push_project_dir(list, (dir_ / "App").string());
  push_project_dir(list, (dir_ / "app").string());
  push_project_dir(list, (dir_ / "app").string());
  // "App" and "app" are two entries; the repeated "app" adds none.
  EXPECT_EQ(list.size(), 2u);
}

TEST_F(WorkshopFoldersTest, NoIndexStillListsSessions) {
  fs::path a = project("a");
  // No value at all, which is different from an empty list, must not cost the session folders.
  recent_ = [] { return std::optional<std::vector<IndexFolder>>(); };
  EXPECT_EQ(workshop_project_dirs(env()), std::vector<std::string>{a.string()});
}

TEST(WorkshopFolderText, NormalisationAgentsFolderAndPathTests) {
  // Both kinds of slash are treated alike and closing ones are dropped, while letter case is kept.
  EXPECT_EQ(normalize_dir_path("/p/q//"), normalize_dir_path("\\p\\q"));
  EXPECT_NE(normalize_dir_path("/p/Q"), normalize_dir_path("/p/q"));
  EXPECT_EQ(normalize_dir_path("///"), "");
  EXPECT_EQ(agents_dir("user", "/r"), fs::path("/r/agents"));
  EXPECT_EQ(agents_dir("project", "/r"), fs::path("/r/.claude/agents"));
  // The scope is matched exactly: "User" is not "user" and gets the project layout.
  EXPECT_EQ(agents_dir("User", "/r"), fs::path("/r/.claude/agents"));

  struct Case {
    std::optional<std::string> old;
    bool accepted;
  };
  // Accepted are files directly in the agents folder with a lower-case .md ending and a name
  // before it; a doubled slash does no harm.
  const Case cases[] = {
      {std::nullopt, false},
      {"/r/agents/a.md", true},
      {"/r/agents//a.md", true},
      {"/r/agents/a.MD", false},
      {"/r/agents/sub/a.md", false},
      {"/r/agents/.md", false},
      {"/r/other/a.md", false},
      {"a.md", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(old_agent_path(c.old, "/r/agents").has_value(), c.accepted) << c.old.value_or("(none)");
  }

  EXPECT_TRUE(in_agents_folder("/p/agents/a.md", {"/p"}));
  EXPECT_TRUE(in_agents_folder("/u/.claude/agents/a.md", {"/x", "/u"}));
  EXPECT_FALSE(in_agents_folder("/u/agents/sub/a.md", {"/u"}));
  EXPECT_FALSE(in_agents_folder("/u/skills/a.md", {"/u"}));
  // An empty root must not make a bare file name look like a file in an agents folder.
  EXPECT_FALSE(in_agents_folder("a.md", {""}));
}

TEST_F(WorkshopFoldersTest, SavingRootMustBeListed) {
  fs::path a = project("a");
  auto project_roots = allowed_roots(env(), "project");
  ASSERT_TRUE(project_roots);
  EXPECT_TRUE(check_save_root(*project_roots, a.string() + "/"));
  // The same folder is refused for projects here and accepted for the user scope below, so the
  // roots depend on the scope.
  Status user_as_project = check_save_root(*project_roots, user_dir().string());
  ASSERT_FALSE(user_as_project);
  EXPECT_EQ(user_as_project.error(), kRootNotListedText);
  auto user_roots = allowed_roots(env(), "user");
  ASSERT_TRUE(user_roots);
  EXPECT_TRUE(check_save_root(*user_roots, user_dir().string()));
}

}  // namespace
}  // namespace tv::test
