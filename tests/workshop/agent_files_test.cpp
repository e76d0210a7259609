// Reading and writing sub-agent definition files.
#include "workshop/agent_files.h"

#include "workshop/workshop_fixture.h"

namespace tv::test {
namespace {

using namespace workshop;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// Pairs keep file order. Without both an opening and a closing --- line the whole text is the
// body. List items are joined to the preceding key with ", ", and block text is joined with single
// spaces, skipping blank lines; "second: line" inside a block must not become a key. Double quotes
// use backslash escapes, while single quotes double the quote character.
TEST(AgentFileRead, FrontMatterForms) {
  struct Case {
    const char* what;
    std::string text;
    Pairs pairs;
    std::string body;
  };
  const Case cases[] = {
      {"plain", "---\nname: a\ndescription: d\n---\n\n\nbody\n", {{"name", "a"}, {"description", "d"}}, "body"},
      {"no front matter", "just text", {}, "just text"},
      {"no closing line", "---\nname: a\nbody", {}, "---\nname: a\nbody"},
      {"byte-order marks and CRLF", "\xEF\xBB\xBF\xEF\xBB\xBF---\r\nname: a\r\n---\r\nline1\r\nline2",
       {{"name", "a"}},
       "line1\nline2"},
      {"list items join the last key", "---\ntools:\n  - Read\n  - Grep\nmore: x\n\t- y\n---\n",
       {{"tools", "Read, Grep"}, {"more", "x, y"}},
       ""},
      {"item before any key is dropped", "---\n  - lost\nname: a\n---\n", {{"name", "a"}}, ""},
      {"quotes", "---\na: \"say \\\"hi\\\" \\\\ ok\"\nb: 'it''s'\nc:   spaced  \n---\n",
       {{"a", "say \"hi\" \\ ok"}, {"b", "it's"}, {"c", "spaced"}},
       ""},
      {"block description is read whole", "---\ndescription: |\n  first line\n\n  second: line\nname: a\n---\n",
       {{"description", "first line second: line"}, {"name", "a"}},
       ""},
      {"folded block", "---\ndescription: >-\n  folded\n  text\n---\n", {{"description", "folded text"}}, ""},
      {"flow list of tools", "---\ntools: [Read, 'Bash(git:*)']\n---\n", {{"tools", "Read, Bash(git:*)"}}, ""},
      {"lines without colon and indented lines are ignored", "---\n# comment\n  cont: x\nname: a\n---\n",
       {{"name", "a"}},
       ""},
      {"only a BOM", "\xEF\xBB\xBF", {}, ""},
  };
  for (const Case& c : cases) {
    FrontMatter fm = read_frontmatter(c.text);
    EXPECT_EQ(fm.pairs, c.pairs) << c.what;
    EXPECT_EQ(fm.body, c.body) << c.what;
  }
}

AgentDef make_def(std::string name, std::string description, std::string tools, std::string model,
                  std::string color, std::string body) {
  AgentDef def;
  def.name = std::move(name);
  def.description = std::move(description);
  def.tools = std::move(tools);
  def.model = std::move(model);
  def.color = std::move(color);
  def.body = std::move(body);
  return def;
}

// The description is quoted and escaped, and each line-break character becomes one space, so
// "\r\n" leaves two. Empty items vanish from the tools list, and the extra lines go just before
// the closing ---.
TEST(AgentFileWrite, RenderedLines) {
  AgentDef def = make_def("rev", "say \"hi\" \\\nnext\r\nline", ",Read,, Grep ,", "  sonnet ", " blue ", "\n  do it  \n");
  const std::string text = render_agent_markdown(def, "permissionMode: plan\n");
  EXPECT_EQ(text,
            "---\nname: rev\ndescription: \"say \\\"hi\\\" \\\\ next  line\"\ntools: Read, Grep\nmodel: sonnet\n"
            "color: blue\npermissionMode: plan\n---\n\ndo it\n");
  // Tools holding nothing but commas, the model "inherit" and an empty color each leave out their
  // line.
  EXPECT_EQ(render_agent_markdown(make_def("a", "d", " , ,", "inherit", "", ""), ""),
            "---\nname: a\ndescription: \"d\"\n---\n\n\n");

  // What is written reads back as it was given, line breaks turned into spaces.
  FrontMatter back = read_frontmatter(text);
  EXPECT_EQ(first_value(back, "description"), "say \"hi\" \\ next  line");
  EXPECT_EQ(first_value(back, "tools"), "Read, Grep");
  EXPECT_EQ(back.body, "do it");
}

// Keys that the renderer does not write itself are carried over with their indented and blank
// lines, so a rewrite keeps settings such as hooks. name, description and tools are dropped along
// with their continuation lines; otherwise "- Read" would end up under the wrong key. A comment is
// dropped with the indented line below it.
TEST(AgentFileWrite, CarriedOverLines) {
  const std::string file =
      "\xEF\xBB\xBF---\r\n"
      "name: a\n"
      "description: |\n"
      "  long text\n"
      "permissionMode: plan\n"
      "hooks:\n"
      "  PreToolUse:\n"
      "\n"
      "    - x\n"
      "tools:\n"
      "  - Read\n"
      "# a comment\n"
      "  under comment\n"
      "mcpServers: [a]\n"
      "---\n"
      "body\n";
  EXPECT_EQ(extra_frontmatter_lines(file),
            "permissionMode: plan\nhooks:\n  PreToolUse:\n\n    - x\nmcpServers: [a]\n");
  // Without both delimiters there is no front matter, so nothing is carried over.
  EXPECT_EQ(extra_frontmatter_lines("---\nx: 1\n"), "");
  EXPECT_EQ(extra_frontmatter_lines("x: 1\n---\n"), "");
}

class AgentListTest : public WorkshopTest {};

// Sorting uses the agent's name, not the file name, so zeta.md comes first as "alpha". A missing
// or blank name falls back to the file name without its extension; in empty-name.md the first,
// blank name decides and "later" is ignored.
TEST_F(AgentListTest, ListsReadableAgentsByName) {
  fs::path agents = user_dir() / "agents";
  put(agents / "zeta.md", "---\nname: alpha\ndescription: first\ntools: Read\nmodel: opus\ncolor: red\n---\nbody\n");
  put(agents / "beta.md", "no front matter at all");
  put(agents / "empty-name.md", "---\nname:\nname: later\n---\n");
  put(agents / "broken.md", "---\nname: broken\nno closing line\n");
  // A lone 0xE9 byte is not valid UTF-8, so this file is left out of the list.
  put(agents / "latin1.md", "---\nname: caf\xe9\n---\n");
  put(agents / "notes.txt", "---\nname: txt\n---\n");
  // The extension match is case-sensitive: .MD is skipped, as is the directory named folder.md.
  put(agents / "upper.MD", "---\nname: upper\n---\n");
  fs::create_directories(agents / "folder.md");
  put(agents / "huge.md", "---\ndescription: " + std::string(2'000'000, 'x') + "\n---\n");

  std::vector<AgentDef> list = list_agents("user", user_dir());
  std::vector<std::string> names;
  for (const AgentDef& a : list) names.push_back(a.name);
  EXPECT_EQ(names, (std::vector<std::string>{"alpha", "beta", "broken", "empty-name", "huge"}));
  const AgentDef& alpha = list[0];
  EXPECT_EQ(alpha.scope, "user");
  EXPECT_EQ(alpha.root, user_dir().string());
  EXPECT_EQ(alpha.path, (agents / "zeta.md").string());
  EXPECT_EQ(alpha.description, "first");
  EXPECT_EQ(alpha.tools, "Read");
  EXPECT_EQ(alpha.model, "opus");
  EXPECT_EQ(alpha.color, "red");
  EXPECT_EQ(list[1].body, "no front matter at all");
  // Text with unclosed front matter keeps its final line feed, unlike a body that follows closed
  // front matter, which is trimmed.
  EXPECT_EQ(list[2].body, "---\nname: broken\nno closing line\n");
  EXPECT_EQ(list[4].description.size(), 2'000'000u);
  EXPECT_TRUE(list_agents("project", dir_ / "missing").empty());
}

// A newly created file would take its mode from the umask, so the 0600 of the old file has to be
// carried over to the replacement. No .tmp file may remain, and a missing parent folder gives an
// error with a text.
TEST_F(AgentListTest, ReplaceWritesThroughTemporaryFileAndKeepsMode) {
  fs::path target = user_dir() / "agents" / "a.md";
  put(target, "old");
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(replace_agent_file(target, "new"));
  EXPECT_EQ(read(target), "new");
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_FALSE(fs::exists(user_dir() / "agents" / "a.md.tmp"));
  Status missing = replace_agent_file(dir_ / "nowhere" / "a.md", "x");
  EXPECT_FALSE(missing);
  EXPECT_FALSE(missing.error().empty());
}

// Absent members stay empty and unknown ones are ignored whatever their type, but a known member
// that is not a string rejects the whole argument, as does a value that is not an object.
TEST(AgentArgument, MembersAreOptionalStrings) {
  auto def = agent_from_json(nlohmann::ordered_json{{"name", "a"}, {"other", 1}});
  ASSERT_TRUE(def);
  EXPECT_EQ(def->name, "a");
  EXPECT_EQ(def->body, "");
  EXPECT_FALSE(agent_from_json(nlohmann::ordered_json{{"tools", 3}}));
  EXPECT_FALSE(agent_from_json(nlohmann::ordered_json::array()));
  // The first 40 characters end just after the opening quote of the name, which fixes the order of
  // the first four keys.
  EXPECT_EQ(agent_json(*def).dump().substr(0, 40), R"({"scope":"","root":"","path":"","name":")");
}

}  // namespace
}  // namespace tv::test
