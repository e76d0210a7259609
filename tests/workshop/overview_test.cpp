// MCP entries as the workshop shows them, skills, and the whole overview.
#include "workshop/overview.h"

#include "workshop/workshop_fixture.h"

namespace tv::test {
namespace {

using namespace workshop;
using Json = nlohmann::ordered_json;

// A non-empty string in "type" decides the kind. Without one, a "url" member makes it http, even
// when its value is null, and everything else is stdio: the number 7 is no usable type, and
// settings that are not an object have no members to look at.
TEST(McpEntryRead, SettingsBecomeFlatRecords) {
  struct Case {
    const char* settings;
    const char* kind;
  };
  const Case kinds[] = {
      {R"({"command":"npx","args":["-y","srv"]})", "stdio"},
      {R"({"type":"websocket","url":"wss://x"})", "websocket"},
      {R"({"url":"https://x"})", "http"},
      {R"({"type":"","url":null})", "http"},
      {R"({"type":7})", "stdio"},
      {R"("not an object")", "stdio"},
  };
  for (const Case& c : kinds) {
    EXPECT_EQ(mcp_entry_from_json("n", Json::parse(c.settings), "user", "/u").kind, c.kind) << c.settings;
  }

  // Values in args and env that are not strings become their JSON text, so 2 turns into "2" and
  // {"x":1} stays readable. For oauth the presence of the member counts and not its value, which
  // is why false gives true.
  McpEntry e = mcp_entry_from_json(
      "srv", Json::parse(R"({"command":"node","args":["a",2,true],"env":{"K":"v","N":3,"O":{"x":1}},
                           "headers":{"Authorization":"Bearer t"},"oauth":false})"),
      "project", "/p");
  EXPECT_EQ(e.args, (std::vector<std::string>{"a", "2", "true"}));
  EXPECT_EQ(e.env, (std::vector<std::pair<std::string, std::string>>{{"K", "v"}, {"N", "3"}, {"O", R"({"x":1})"}}));
  EXPECT_TRUE(e.oauth);
  // env and headers go out as arrays of pairs, and url is written even when empty, so the page can
  // rely on the same members for both kinds.
  EXPECT_EQ(mcp_json(e).dump(),
            R"({"scope":"project","root":"/p","name":"srv","kind":"stdio","command":"node","args":["a","2","true"],)"
            R"("env":[["K","v"],["N","3"],["O","{\"x\":1}"]],"url":"","headers":[["Authorization","Bearer t"]],"oauth":true})");

  // A field of the wrong shape is left empty and the entry survives. The command 5 is not turned
  // into "5", unlike a number inside args.
  McpEntry odd = mcp_entry_from_json("n", Json::parse(R"({"args":"a b","env":["x"],"command":5})"), "user", "/u");
  EXPECT_TRUE(odd.args.empty());
  EXPECT_TRUE(odd.env.empty());
  EXPECT_EQ(odd.command, "");
  // A server list that is not an object, or is absent (the null pointer), yields no entries and no
  // error.
  Json array = Json::array({1});
  EXPECT_TRUE(list_mcp_servers(&array, "user", "/u").empty());
  EXPECT_TRUE(list_mcp_servers(nullptr, "user", "/u").empty());
}

class OverviewTest : public WorkshopTest {};

// The steps build on each other. For the default folder the file in the home folder wins once it
// exists; before that the path inside the folder is given. Another folder uses its own file, and
// so does the default one as soon as CLAUDE_CONFIG_DIR names it, although the home file is still
// there.
TEST_F(OverviewTest, ClaudeJsonLiesInTheProfileForTheDefaultFolder) {
  EXPECT_EQ(claude_json_path(user_dir()), user_dir() / ".claude.json");
  put(home() / ".claude.json", "{}");
  EXPECT_EQ(claude_json_path(user_dir()), home() / ".claude.json");
  EXPECT_EQ(claude_json_path(dir_ / "other"), dir_ / "other" / ".claude.json");
  set_env("CLAUDE_CONFIG_DIR", user_dir().string());
  EXPECT_EQ(claude_json_path(user_dir()), user_dir() / ".claude.json");
}

// Only folders with a SKILL.md count as skills, so file.md and the folder "empty" must not appear.
// "bare" and "linked" have no name in their front matter and take that of their folder; the latter
// is reached through a symlink.
TEST_F(OverviewTest, ListsEverythingInOrder) {
  fs::path p = project("p");
  fs::path q = project("q");
  put(user_dir() / "agents" / "u.md", "---\nname: u\n---\nx");
  put(p / ".claude" / "agents" / "pa.md", "---\nname: pa\n---\nx");
  put(user_dir() / "skills" / "s1" / "SKILL.md", "---\nname: one\ndescription: " + std::string(500, 'd') + "\n---\n");
  put(user_dir() / "skills" / "bare" / "SKILL.md", "no front matter");
  put(user_dir() / "skills" / "file.md", "---\nname: file\n---\n");
  fs::create_directories(user_dir() / "skills" / "empty");
  put(dir_ / "linked-skill" / "SKILL.md", "---\ndescription: through a link\n---\n");
  put(q / ".claude" / "skills" / "ko" / "SKILL.md", "---\ndescription: " + [] {
    std::string s;
    for (int i = 0; i < 400; ++i) s += "가";
    return s;
  }() + "\n---\n");
  fs::create_directory_symlink(dir_ / "linked-skill", user_dir() / "skills" / "linked");
  // Project keys are matched with a trailing slash ignored, so both of the first two keys mean q.
  // The first one wins and "second" is left out. The key for p with an added X matches no listed
  // project, so "case" is left out too.
  put(home() / ".claude.json", Json{{"mcpServers", {{"g", {{"command", "a"}}}}},
                                    {"projects",
                                     {{q.string() + "/", {{"mcpServers", {{"first", {{"url", "u"}}}}}}},
                                      {q.string(), {{"mcpServers", {{"second", {{"url", "u"}}}}}}},
                                      {p.string() + "X", {{"mcpServers", {{"case", {{"url", "u"}}}}}}}}}}
                                   .dump());
  put(p / ".mcp.json", R"({"mcpServers":{"shared":{"command":"b"}}})");

  auto w = collect_workshop(env());
  ASSERT_TRUE(w) << w.error();
  Json j = workshop_json(*w);
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"userDir", "projects", "agents", "mcp", "skills", "cli"}));
  EXPECT_EQ(j["userDir"], user_dir().string());
  EXPECT_EQ(j["projects"], Json::array({p.string(), q.string()}));
  EXPECT_EQ(j["cli"], true);
  std::vector<std::string> agents, mcp, skills;
  for (const Json& a : j["agents"]) agents.push_back(a["name"].get<std::string>() + "@" + a["scope"].get<std::string>());
  for (const Json& m : j["mcp"]) mcp.push_back(m["name"].get<std::string>() + "@" + m["scope"].get<std::string>());
  for (const Json& s : j["skills"]) skills.push_back(s["name"].get<std::string>());
  // User entries come before project ones, and local servers after those from .mcp.json.
  EXPECT_EQ(agents, (std::vector<std::string>{"u@user", "pa@project"}));
  EXPECT_EQ(mcp, (std::vector<std::string>{"g@user", "shared@project", "first@local"}));
  EXPECT_EQ(skills, (std::vector<std::string>{"bare", "linked", "one", "ko"}));
  // Index 2 is "one", whose 500 letters are cut to 400. The limit counts characters, so cutting
  // never splits the multi-byte text of "ko" below.
  EXPECT_EQ(j["skills"][2]["description"].get<std::string>().size(), 400u);
  EXPECT_EQ(j["skills"][3]["description"].get<std::string>().size(), 1200u);  // 400 characters, 3 bytes each
}

// A file that cannot be parsed only loses its own entries. The collection still succeeds, p's
// server is still listed, and the broken file is not rewritten.
TEST_F(OverviewTest, BrokenJsonFilesContributeNothingElse) {
  fs::path p = project("p");
  put(home() / ".claude.json", "{not json");
  put(p / ".mcp.json", R"({"mcpServers":{"kept":{"command":"b"}}})");
  fs::path q = project("q");
  put(q / ".mcp.json", "<html>");
  auto w = collect_workshop(env());
  ASSERT_TRUE(w) << w.error();
  ASSERT_EQ(w->mcp.size(), 1u);
  EXPECT_EQ(w->mcp[0].name, "kept");
  EXPECT_EQ(read(home() / ".claude.json"), "{not json");
}

TEST_F(OverviewTest, NoClaudeFolderFails) {
  // The folder still exists on disk; without HOME there is just no way to locate it.
  unset_env("HOME");
  auto w = collect_workshop(env());
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error(), kNoClaudeDirText);
}

}  // namespace
}  // namespace tv::test
