// The MCP server commands against the scripted claude: refusals before any work, exact argv
// and folders, backups, and an edit that never loses the entry it replaces.
#include "workshop/mcp_commands.h"

#include "chat/agent_env.h"
#include "workshop/overview.h"
#include "workshop/workshop_fixture.h"

namespace tv::test {
namespace {

using namespace workshop;

// Every test starts with a readable .claude.json and no servers. The helpers look at the three
// places a command can leave traces: the config file, the backup folder and the log of scripted
// runs.
class McpCommandsTest : public WorkshopTest {
 protected:
  void SetUp() override {
    WorkshopTest::SetUp();
    // numStartups stands for settings that are not the workshop's; a save must leave it as it is.
    put(global(), R"({"numStartups":3,"mcpServers":{}})");
  }
  fs::path global() const { return home() / ".claude.json"; }
  Json stored() { return Json::parse(read(global())); }
  std::vector<std::string> mcp_backups() { return names_in(data_dir() / "backups" / "mcp"); }
  std::vector<Json> argvs() {
    std::vector<Json> out;
    for (const Json& r : runs()) out.push_back(r["argv"]);
    return out;
  }
};

// A name has 1 to 64 letters, digits, '-' or '_', and may not start with '-', since claude would
// read "-s" or "--help" as an option. The lengths 65 and 64 test both sides of the limit.
TEST_F(McpCommandsTest, BadNamesAndScopesAreRefusedBeforeAnyWork) {
  fs::path p = project("p");
  const std::string bad_names[] = {std::string(65, 'a'), "a.b", "a b", "서버", "-s", "--help", ""};
  for (const std::string& name : bad_names) {
    auto check = mcp_check(env(), p.string(), name, true);
    ASSERT_FALSE(check) << name;
    EXPECT_EQ(check.error(), "이름이 올바르지 않아요");
    auto remove = mcp_remove(env(), "user", p.string(), name);
    ASSERT_FALSE(remove) << name;
    EXPECT_EQ(remove.error(), "이름이나 범위가 올바르지 않아요");
    auto save = mcp_save(env(), "user", p.string(), name, Json::object());
    ASSERT_FALSE(save) << name;
    EXPECT_EQ(save.error(), "서버 이름은 영문·숫자·-_ 만");
  }
  for (const char* scope : {"User", "global", ""}) {
    EXPECT_EQ(mcp_remove(env(), scope, p.string(), "ok").error(), "이름이나 범위가 올바르지 않아요");
    EXPECT_EQ(mcp_save(env(), scope, p.string(), "ok", Json::object()).error(), "범위가 올바르지 않아요");
  }
  // Name and scope are valid here, so only the folder check can refuse.
  auto missing = mcp_save(env(), "project", (dir_ / "missing").string(), "ok", Json::object());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "폴더를 찾을 수 없어요");
  // Holds for all the refusals above: claude was not started and not even a backup folder was
  // made.
  EXPECT_TRUE(runs().empty());
  EXPECT_FALSE(fs::exists(data_dir() / "backups"));
  EXPECT_TRUE(valid_server_name(std::string(64, 'a')));
  EXPECT_TRUE(valid_server_name("a-B_9"));
}

// An empty or missing project folder falls back to the user's Claude folder. Removing from the
// user scope runs there even when a project is given, while the local scope must run in the
// project, because claude files local entries by working folder. The results are dropped since
// only the log matters.
TEST_F(McpCommandsTest, WorkingFoldersAndArgv) {
  fs::path p = project("p");
  (void)mcp_check(env(), "", "srv", false);
  (void)mcp_check(env(), (dir_ / "missing").string(), "srv", false);
  (void)mcp_check(env(), p.string(), "srv", false);
  (void)mcp_remove(env(), "user", p.string(), "srv");
  (void)mcp_remove(env(), "local", p.string(), "srv");
  std::vector<Json> log = runs();
  ASSERT_EQ(log.size(), 5u);
  const std::string u = user_dir().string();
  const std::pair<Json, std::string> expected[] = {
      {Json::array({"mcp", "get", "srv"}), u},
      {Json::array({"mcp", "get", "srv"}), u},
      {Json::array({"mcp", "get", "srv"}), p.string()},
      {Json::array({"mcp", "remove", "srv", "--scope", "user"}), u},
      {Json::array({"mcp", "remove", "srv", "--scope", "local"}), p.string()},
  };
  for (std::size_t i = 0; i < log.size(); ++i) {
    EXPECT_EQ(log[i]["argv"], expected[i].first) << i;
    EXPECT_EQ(log[i]["cwd"], expected[i].second) << i;
  }
}

// The last argument says the user has confirmed. It is needed for "tool" because that entry comes
// with the project and names a program to start; "web" only has an address.
TEST_F(McpCommandsTest, ProjectCommandsAreCheckedOnlyOnceConfirmed) {
  fs::path p = project("p");
  put(p / ".mcp.json", R"({"mcpServers":{"tool":{"command":"./run.sh"},"web":{"type":"http","url":"https://x"}}})");
  auto refused = mcp_check(env(), p.string(), "tool", false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kProjectCommandText);
  EXPECT_TRUE(runs().empty());
  EXPECT_TRUE(mcp_check(env(), p.string(), "tool", true)) << "confirmed";
  EXPECT_TRUE(mcp_check(env(), p.string(), "web", false)) << "nothing runs for an http server";
  // The refused check adds no run, so two of the three calls are logged.
  EXPECT_EQ(runs().size(), 2u);
}

// A save is a remove followed by an add. The remove runs even for a name that does not exist yet
// and must not make the save fail.
TEST_F(McpCommandsTest, SaveAddsANewServerAndItShowsInTheOverview) {
  fs::path p = project("p");
  Json config = Json::parse(R"({"type":"stdio","command":"npx","args":["-y","pkg"],"env":{"TOKEN":"s3"}})");
  auto saved = mcp_save(env(), "local", p.string(), "fresh", config);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(*saved, "Added stdio MCP server fresh to local config");
  EXPECT_EQ(argvs(), (std::vector<Json>{Json::array({"mcp", "remove", "fresh", "--scope", "local"}),
                                        Json::array({"mcp", "add-json", "fresh", "-", "--scope", "local"})}));
  // The config travels over stdin, with "-" in its place in argv, so the token in env does not
  // appear on a command line that other processes can list.
  EXPECT_EQ(runs()[1]["stdin"], config.dump());
  EXPECT_EQ(stored()["numStartups"], 3);
  auto w = collect_workshop(env());
  ASSERT_TRUE(w);
  ASSERT_EQ(w->mcp.size(), 1u);
  EXPECT_EQ(w->mcp[0].scope, "local");
  EXPECT_EQ(w->mcp[0].env, (std::vector<std::pair<std::string, std::string>>{{"TOKEN", "s3"}}));
  EXPECT_EQ(mcp_backups().size(), 1u);  // .claude.json, also for the local scope
}

// Fields the form knows come from the new config alone: env is absent there, so the old {"A":"1"}
// goes. Fields it does not know (cwd, timeout, oauth) are carried over from the old entry and
// follow the new ones.
TEST_F(McpCommandsTest, EditKeepsSettingsTheFormDoesNotShow) {
  put(global(), R"({"mcpServers":{"srv":{"command":"old","env":{"A":"1"},"cwd":"/w","timeout":5,"oauth":{"c":1}}}})");
  auto saved = mcp_save(env(), "user", "", "srv", Json::parse(R"({"type":"stdio","command":"new","args":["x"]})"));
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(stored()["mcpServers"]["srv"],
            Json::parse(R"({"type":"stdio","command":"new","args":["x"],"cwd":"/w","timeout":5,"oauth":{"c":1}})"));
}

// The old entry is already removed when claude rejects the new one, so the save has to add it
// again. That makes three runs: remove, the failed add, and an add with the old entry on stdin.
TEST_F(McpCommandsTest, RejectedEditPutsTheOldEntryBack) {
  fs::path p = project("p");
  const std::string before = R"({"mcpServers":{"srv":{"command":"works","args":["a"]}}})";
  put(p / ".mcp.json", before);
  auto saved = mcp_save(env(), "project", p.string(), "srv", Json::parse(R"({"type":"stdio"})"));
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "\nError: Invalid configuration: command is required");
  // Compared as JSON because claude rewrites the file and may lay it out differently; the backup
  // below must match byte for byte.
  EXPECT_EQ(Json::parse(read(p / ".mcp.json"))["mcpServers"]["srv"], Json::parse(R"({"command":"works","args":["a"]})"));
  ASSERT_EQ(argvs().size(), 3u);
  EXPECT_EQ(runs()[2]["stdin"], R"({"command":"works","args":["a"]})");
  std::vector<std::string> copies = mcp_backups();
  ASSERT_EQ(copies.size(), 2u);  // .claude.json and .mcp.json
  // Names come back sorted, which puts the copy of .mcp.json second.
  EXPECT_EQ(read(data_dir() / "backups" / "mcp" / copies[1]), before);
}

// Each project keeps its own ten copies of its .mcp.json, named after it.
TEST_F(McpCommandsTest, EveryProjectHasItsOwnPoolOfCopies) {
  fs::path a = project("alpha");
  fs::path b = project("beta");
  put(a / ".mcp.json", R"({"mcpServers":{}})");
  put(b / ".mcp.json", R"({"mcpServers":{"b":{"command":"b"}}})");
  // Beta is saved first, so its copy is the oldest. Eleven saves of alpha then go one past the
  // limit of ten, and a shared pool would have dropped beta's copy.
  ASSERT_TRUE(mcp_save(env(), "project", b.string(), "srv", Json::parse(R"({"command":"x"})")));
  for (int i = 0; i < 11; ++i) {
    ASSERT_TRUE(mcp_save(env(), "project", a.string(), "srv", Json::parse(R"({"command":"x"})"))) << i;
  }
  std::size_t alpha = 0;
  std::size_t beta = 0;
  for (const std::string& name : mcp_backups()) {
    // Each save also copies .claude.json, so the count goes by project name and file ending.
    if (name.find("-alpha-") != std::string::npos && name.ends_with(".mcp.json")) ++alpha;
    if (name.find("-beta-") != std::string::npos && name.ends_with(".mcp.json")) ++beta;
  }
  EXPECT_EQ(alpha, 10u);
  EXPECT_EQ(beta, 1u) << "another project's copies never take this one's place";
}

// The backup is taken before claude reports the broken file, so one copy exists although the save
// fails.
TEST_F(McpCommandsTest, BrokenClaudeJsonIsLeftAlone) {
  put(global(), "{broken");
  auto saved = mcp_save(env(), "user", "", "srv", Json::parse(R"({"command":"x"})"));
  ASSERT_FALSE(saved);
  EXPECT_NE(saved.error().find("corrupted"), std::string::npos);
  EXPECT_EQ(read(global()), "{broken");
  ASSERT_EQ(mcp_backups().size(), 1u);
  EXPECT_EQ(read(data_dir() / "backups" / "mcp" / mcp_backups()[0]), "{broken");
}

TEST_F(McpCommandsTest, ConfigThatCannotBeWrittenRemovesNothing) {
  put(global(), R"({"mcpServers":{"srv":{"command":"keep"}}})");
  Json config = Json::object();
  // Set directly, since parsing JSON text with this byte would already fail. Writing it out fails
  // too, and that must happen before the remove: otherwise "srv" would be gone with nothing to put
  // in its place.
  config["command"] = std::string("bad \xff byte");
  auto saved = mcp_save(env(), "user", "", "srv", config);
  ASSERT_FALSE(saved);
  EXPECT_NE(saved.error().find("UTF-8"), std::string::npos);
  EXPECT_TRUE(runs().empty());
  EXPECT_EQ(stored()["mcpServers"]["srv"]["command"], "keep");
}

}  // namespace
}  // namespace tv::test
