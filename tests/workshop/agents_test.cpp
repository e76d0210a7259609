// save_agent and delete_agent: checks in order, files written, moved and removed after backups.
#include "workshop/agents.h"

#include "workshop/workshop_fixture.h"

namespace tv::test {
namespace {

using namespace workshop;

// Drives save_agent and delete_agent on real files in the fixture's folders and checks both the
// answer and what is left on disk. def() builds a definition that passes the checks once scope,
// root and name are good, so a test alters just the field it is about. The third argument of
// save_agent is the path the agent had before, or nullopt when there is none. agent_backups()
// lists the dated copies, which shows whether a replaced, renamed or deleted file was kept.
class AgentSaveTest : public WorkshopTest {
 protected:
  AgentDef def(std::string scope, const fs::path& root, std::string name) {
    AgentDef d;
    d.scope = std::move(scope);
    d.root = root.string();
    d.name = std::move(name);
    d.description = "reviews code";
    d.body = "Review the diff.";
    return d;
  }

  std::vector<std::string> agent_backups() { return names_in(data_dir() / "backups" / "agents"); }
};

// Each row spoils one valid definition and expects the exact text of the check that stops it. The
// last two lines look at the disk after all rows, so a refusal that had already made a folder or a
// copy would show there.
TEST_F(AgentSaveTest, ChecksRunInOrderAndWriteNothing) {
  fs::path proj = project("p");
  fs::path unlisted = dir_ / "unlisted";
  fs::create_directories(unlisted);
  struct Case {
    const char* what;
    // Runs after def(), so it can overwrite scope and root as well as the text fields.
    std::function<void(AgentDef&)> change;
    std::string text;
  };
  const std::string name_text = "이름은 영문 소문자·숫자·하이픈만(예: code-reviewer)";
  const std::string tools_text = "도구 칸엔 도구 이름(예: Read, Bash(git:*))만 적어 주세요";
  const std::string model_text = "모델 칸엔 모델 이름(예: sonnet)만 적어 주세요";
  const std::string color_text = "색 칸엔 색 이름(예: blue)만 적어 주세요";
  const Case cases[] = {
      {"unlisted root", [&](AgentDef& d) { d.root = unlisted.string(); }, std::string(kRootNotListedText)},
      {"user folder as a project", [&](AgentDef& d) { d.root = user_dir().string(); }, std::string(kRootNotListedText)},
      {"65 letters", [](AgentDef& d) { d.name = std::string(65, 'a'); }, name_text},
      {"capital", [](AgentDef& d) { d.name = "Reviewer"; }, name_text},
      {"underscore", [](AgentDef& d) { d.name = "a_b"; }, name_text},
      {"leading dash", [](AgentDef& d) { d.name = "-rf"; }, name_text},
      {"path in the name", [](AgentDef& d) { d.name = "../x"; }, name_text},
      {"blank description before body",
       [](AgentDef& d) {
         // Two faults at once: description and body are both blank, and the expected text is the
         // one about the description. That pins its check ahead of the body's.
         d.description = "   ";
         d.body = "";
       },
       "설명을 적어 주세요 — Claude 가 이 설명을 보고 언제 부를지 정해요"},
      {"blank body", [](AgentDef& d) { d.body = " \n "; }, "지시(시스템 프롬프트)를 적어 주세요"},
      {"two-line description", [](AgentDef& d) { d.description = "a\nb"; }, "설명·도구·모델·색은 한 줄로 적어 주세요"},
      {"model with CR", [](AgentDef& d) { d.model = "a\r"; }, "설명·도구·모델·색은 한 줄로 적어 주세요"},
      {"tab in tools", [](AgentDef& d) { d.tools = "Read,\tGrep"; }, tools_text},
      {"semicolon in tools", [](AgentDef& d) { d.tools = "Read; rm"; }, tools_text},
      {"slash in model", [](AgentDef& d) { d.model = "a/b"; }, model_text},
      {"hex colour", [](AgentDef& d) { d.color = "#ff0000"; }, color_text},
      {"other scope", [](AgentDef& d) { d.scope = "local"; }, "저장할 곳을 찾지 못했어요"},
  };
  for (const Case& c : cases) {
    // Built anew for each row, so one row's fault cannot carry over into the next.
    AgentDef d = def("project", proj, "reviewer");
    c.change(d);
    auto saved = save_agent(env(), d, std::nullopt);
    ASSERT_FALSE(saved) << c.what;
    EXPECT_EQ(saved.error(), c.text) << c.what;
  }
  EXPECT_FALSE(fs::exists(proj / ".claude"));
  EXPECT_FALSE(fs::exists(data_dir() / "backups"));
}

// The accepting side of the limits: a name of 64 letters passes here, while 65 are refused in the
// table above.
TEST_F(AgentSaveTest, AcceptedFieldsAndRootSpellings) {
  fs::path proj = project("p");
  AgentDef d = def("project", proj, std::string(64, 'a'));
  // The extra slashes must not stop the root from matching the listed project, and the file is
  // still expected under the plain project path.
  d.root = proj.string() + "//";
  d.tools = "Read, Bash(git log:*), mcp__srv__tool, Write(/tmp/*.md), @x";
  d.model = "  claude-3.5-sonnet[1m] ";
  d.color = "light-blue";
  auto saved = save_agent(env(), d, std::nullopt);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_TRUE(fs::exists(proj / ".claude" / "agents" / (std::string(64, 'a') + ".md")));
  // For the user scope the file goes into agents directly under the root, without the .claude
  // level that a project gets.
  EXPECT_TRUE(save_agent(env(), def("user", user_dir(), "a"), std::nullopt));
  EXPECT_TRUE(fs::exists(user_dir() / "agents" / "a.md"));
}

// Tools hold Unicode letters and digits and eleven ASCII signs; other symbols are refused.
TEST_F(AgentSaveTest, ToolsTakeLettersDigitsAndElevenSigns) {
  fs::path proj = project("p");
  struct Case {
    const char* tools;
    bool ok;
  };
  // The second row mixes Hangul, an accented capital, a Greek letter and an Arabic digit. Some
  // refused rows only look like allowed text: a full-width comma, a no-break space (C2 A0) and a
  // combining accent (CC 81), which is a mark and not a letter.
  const Case cases[] = {
      {"Read, Bash(git log:*), mcp__srv__tool, Write(/tmp/*.md), @x", true},
      {"mcp__서버__도구, Écrire, Ω٣", true},
      {"Read→Grep", false},
      {"Read，Grep", false},
      {"Read 😀", false},
      {"Read\xC2\xA0Grep", false},
      {"Read+Grep", false},
      {"Bash(rm -rf ~)", false},
      {"Read\xCC\x81", false},
  };
  for (const Case& c : cases) {
    AgentDef d = def("project", proj, "reviewer");
    d.tools = c.tools;
    // Both accepted rows write the same reviewer.md, the second over the first, so replacing a
    // file works without an old path.
    auto saved = save_agent(env(), d, std::nullopt);
    EXPECT_EQ(static_cast<bool>(saved), c.ok) << c.tools;
    // The text is compared only when a refusal was expected and given; a wrong acceptance is
    // already reported by the line above and has no error to read.
    if (!c.ok && !saved) {
      EXPECT_EQ(saved.error(), "도구 칸엔 도구 이름(예: Read, Bash(git:*))만 적어 주세요") << c.tools;
    }
  }
}

TEST_F(AgentSaveTest, RenameCarriesLinesBacksUpAndRemovesOldFile) {
  fs::path agents = user_dir() / "agents";
  // The old description spans three lines, the key and two indented ones, and has to go as a
  // whole. permissionMode is not set by the new definition, so it must survive together with its
  // indented line.
  const std::string old_text =
      "---\nname: old\ndescription: |\n  long\n  text\npermissionMode: plan\n  sub: 1\n---\nbody\n";
  put(agents / "old.md", old_text);
  AgentDef d = def("user", user_dir(), "fresh");
  auto saved = save_agent(env(), d, (agents / "old.md").string());
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(*saved, (agents / "fresh.md").string());
  // Name and description are written anew, the description in quotes. Tools, model and color are
  // empty in this definition and so leave no line at all.
  EXPECT_EQ(read(agents / "fresh.md"),
            "---\nname: fresh\ndescription: \"reviews code\"\npermissionMode: plan\n  sub: 1\n---\n\nReview the diff.\n");
  EXPECT_FALSE(fs::exists(agents / "old.md"));
  std::vector<std::string> copies = agent_backups();
  ASSERT_EQ(copies.size(), 1u);
  // Date and time stand before the name and change with each run, so only the ending is compared.
  EXPECT_TRUE(copies[0].ends_with("-old.md"));
  EXPECT_EQ(read(data_dir() / "backups" / "agents" / copies[0]), old_text);
}

TEST_F(AgentSaveTest, SavingOverAnotherSpellingOfTheSameFileKeepsIt) {
  // root/agents is a link to root/.claude/agents: the old path is the target under its other name.
  fs::path real = user_dir() / ".claude" / "agents";
  put(real / "a.md", "---\nname: a\n---\nold\n");
  fs::create_directory_symlink(real, user_dir() / "agents");
  // The old path says real/a.md while the save writes agents/a.md under the user folder. Compared
  // as text they differ, and removing the "old" file would then delete the one just written.
  auto saved = save_agent(env(), def("user", user_dir(), "a"), (real / "a.md").string());
  ASSERT_TRUE(saved) << saved.error();
  ASSERT_TRUE(fs::exists(real / "a.md"));
  // Existence alone would also hold if nothing had been saved; the new body proves the write.
  EXPECT_NE(read(real / "a.md").find("Review the diff."), std::string::npos);
}

TEST_F(AgentSaveTest, LinksPlantedByARepositoryAreNeverFollowed) {
  // A cloned repository ships its agent and a link at the name of the old temporary file.
  fs::path proj = project("p");
  fs::path agents = proj / ".claude" / "agents";
  fs::path victim = proj.parent_path() / "victim.txt";
  put(victim, "mine");
  put(agents / "reviewer.md", "---\nname: reviewer\n---\nold\n");
  // The link is relative to the agents folder: three levels up from p/.claude/agents is the folder
  // that holds p, where victim.txt lies. Writing through the link would therefore overwrite
  // "mine".
  fs::create_symlink("../../../victim.txt", agents / "reviewer.md.tmp");
  auto saved = save_agent(env(), def("project", proj, "reviewer"), std::nullopt);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(read(victim), "mine");
  EXPECT_NE(read(agents / "reviewer.md").find("Review the diff."), std::string::npos);
  // The link itself must stay as well, neither replaced nor cleaned up.
  EXPECT_TRUE(fs::is_symlink(agents / "reviewer.md.tmp"));
}

TEST_F(AgentSaveTest, MoveToAnotherRootLeavesTheOldFile) {
  fs::path proj = project("p");
  fs::path old = user_dir() / "agents" / "a.md";
  put(old, "---\nname: a\nkeep: old\n---\nx\n");
  // Both files have a keep line with a different value, so the result tells which of them the
  // carried lines came from.
  put(proj / ".claude" / "agents" / "a.md", "---\nname: a\nkeep: target\n---\ny\n");
  auto saved = save_agent(env(), def("project", proj, "a"), old.string());
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_TRUE(fs::exists(old));
  // The lines of the file it replaces are carried over, not those of the file it came from.
  EXPECT_NE(read(proj / ".claude" / "agents" / "a.md").find("keep: target\n"), std::string::npos);
  // Only one existing file is changed, the project's a.md, so one copy is expected.
  EXPECT_EQ(agent_backups().size(), 1u);
}

TEST_F(AgentSaveTest, DeleteOnlyAgentFilesOfListedRoots) {
  fs::path proj = project("p");
  put(proj / ".claude" / "agents" / "a.md", "x");
  put(user_dir() / "agents" / "b.md", "y");
  put(proj / "notes" / "c.md", "z");
  put(user_dir() / "agents" / "d.txt", "w");
  // Place and ending fit, but this is a folder and must be refused like the rest.
  fs::create_directories(user_dir() / "agents" / "e.md");
  EXPECT_TRUE(delete_agent(env(), (proj / ".claude" / "agents" / "a.md").string()));
  EXPECT_TRUE(delete_agent(env(), (user_dir() / "agents" / "b.md").string()));
  EXPECT_FALSE(fs::exists(proj / ".claude" / "agents" / "a.md"));
  EXPECT_FALSE(fs::exists(user_dir() / "agents" / "b.md"));
  EXPECT_EQ(agent_backups().size(), 2u);
  // In order: a wrong folder, a wrong ending, a folder, a missing file, and a path that climbs out
  // of agents through "..". All five get the same text.
  for (const fs::path& p : {proj / "notes" / "c.md", user_dir() / "agents" / "d.txt", user_dir() / "agents" / "e.md",
                            user_dir() / "agents" / "missing.md", user_dir() / "agents" / ".." / "agents-x.md"}) {
    Status deleted = delete_agent(env(), p.string());
    ASSERT_FALSE(deleted) << p;
    EXPECT_EQ(deleted.error(), "지울 수 없는 파일이에요") << p;
  }
  EXPECT_TRUE(fs::exists(proj / "notes" / "c.md"));
}

}  // namespace
}  // namespace tv::test
