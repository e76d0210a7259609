// The workshop's commands through the dispatcher, as the page calls them.
#include <future>

#include "app/dispatch.h"
#include "appctx/app.h"
#include "support/app_fixture.h"

namespace tv::app {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Sends commands by name with JSON arguments through dispatch_command and checks the text of the
// answers. prepare() puts the fake claude on PATH and creates the default profile folder, and
// TearDown() restores the environment after quit(). call() makes the callback interface blocking
// by waiting on a promise that the callback fulfils, so each step of a test sees the effects of
// the one before.
class WorkshopCommandsTest : public test::AppTest {
 protected:
  void prepare(Config&) override {
    const char* path = std::getenv("PATH");
    // getenv gives null for an unset variable, from which no string can be built. The value is
    // copied because set_env below may invalidate the pointer.
    saved_path_ = path ? path : "";
    set_env("PATH", std::string(TOLLVANE_FAKE_CLAUDE_MCP_DIR) + ":/usr/bin:/bin");
    set_env("FAKE_CLAUDE_MCP_LOG", (dir_ / "claude-log.jsonl").string());
    fs::create_directories(default_claude());
  }
  void TearDown() override {
    // Comes before the variables are restored, so the app is told to quit while the test's
    // environment is still in place.
    quit();
    unset_env("FAKE_CLAUDE_MCP_LOG");
    set_env("PATH", saved_path_);
    AppTest::TearDown();
  }

  Answer call(std::string name, Json args) {
    std::promise<Answer> answered;
    // The callback holds the promise by reference, so call() must not return before the answer is
    // there; the wait on the future sees to that. A second answer would throw, as a promise takes
    // one value.
    CommandCall c{std::move(name), std::move(args), false, [&](Answer a) { answered.set_value(std::move(a)); }};
    EXPECT_TRUE(dispatch_command(app(), std::move(c)));
    return answered.get_future().get();
  }

  std::string saved_path_;
};

TEST_F(WorkshopCommandsTest, AgentAndServerSavedThroughTheCommandsShowInTheOverview) {
  Json def{{"scope", "user"}, {"root", default_claude().string()}, {"name", "helper"},
           {"description", "helps"}, {"body", "Help."}};
  Answer saved = call("save_agent", {{"def", def}, {"oldPath", nullptr}});
  ASSERT_TRUE(saved.ok) << saved.text;
  // The answer is JSON text, a quoted string here, so it is parsed before comparing.
  EXPECT_EQ(Json::parse(saved.text), (default_claude() / "agents" / "helper.md").string());

  Answer added = call("mcp_save", {{"scope", "user"}, {"root", ""}, {"name", "srv"}, {"config", {{"command", "node"}}}});
  ASSERT_TRUE(added.ok) << added.text;

  Answer overview = call("get_workshop", Json::object());
  ASSERT_TRUE(overview.ok) << overview.text;
  Json w = Json::parse(overview.text);
  ASSERT_EQ(w["agents"].size(), 1u);
  EXPECT_EQ(w["agents"][0]["name"], "helper");
  ASSERT_EQ(w["mcp"].size(), 1u);
  EXPECT_EQ(w["mcp"][0]["command"], "node");

  Answer removed = call("mcp_remove", {{"scope", "user"}, {"root", ""}, {"name", "srv"}});
  ASSERT_TRUE(removed.ok) << removed.text;
  Answer deleted = call("delete_agent", {{"path", (default_claude() / "agents" / "helper.md").string()}});
  EXPECT_TRUE(deleted.ok) << deleted.text;
  EXPECT_EQ(deleted.text, "null");
}

TEST_F(WorkshopCommandsTest, MistypedArgumentsAreRefused) {
  // In order: a number as name, no def, a number as old path, no path, a root alone, and no
  // config.
  const std::pair<const char*, Json> calls[] = {
      {"save_agent", {{"def", {{"name", 5}}}}},
      {"save_agent", {{"oldPath", "x"}}},
      {"save_agent", {{"def", Json::object()}, {"oldPath", 3}}},
      {"delete_agent", Json::object()},
      {"mcp_check", {{"root", ""}}},
      {"mcp_save", {{"scope", "user"}, {"root", ""}, {"name", "srv"}}},
  };
  for (const auto& [name, args] : calls) {
    Answer a = call(name, args);
    EXPECT_FALSE(a.ok) << name;
    // The refusal starts with the command's name in backquotes, which ties it to the arguments of
    // that command; the rest of the text is left open.
    EXPECT_TRUE(a.text.starts_with("`" + std::string(name) + "` 명령")) << name << ": " << a.text;
  }
}

}  // namespace
}  // namespace tv::app
