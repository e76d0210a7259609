// get_board through the dispatcher of the started app: a live session in a repository with a
// linked worktree, git real, gh scripted.
#include <gtest/gtest.h>

#include <future>
#include <string>

#include <nlohmann/json.hpp>

#include "app/dispatch.h"
#include "core/proc.h"
#include "core/sessions.h"
#include "support/app_fixture.h"

namespace tv::views {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Runs the started app with a PATH of one folder that holds the real git and the scripted gh, so a
// gh installed on the machine is not found.
class BoardCommandTest : public test::AppTest {
 protected:
  void SetUp() override {
    test::AppTest::SetUp();
    const char* path = std::getenv("PATH");
    // A missing PATH is kept as an empty string, since std::string cannot be built from a null
    // pointer.
    saved_path_ = path ? path : "";
    fs::create_directories(dir_ / "bin");
    fs::create_directories(dir_ / "gh");
    fs::create_symlink("/usr/bin/git", dir_ / "bin" / "git");
    fs::copy_file(fs::path(__FILE__).parent_path() / "fake" / "gh", dir_ / "bin" / "gh");
    set_env("PATH", (dir_ / "bin").string());
    set_env("TV_FAKE_GH_DIR", (dir_ / "gh").string());
  }
  void TearDown() override {
    set_env("PATH", saved_path_);
    unset_env("TV_FAKE_GH_DIR");
    test::AppTest::TearDown();
  }

  // Returns void because ASSERT_TRUE needs it; a failure ends this helper, not the test that
  // called it. The identity lets commits work without any user configuration.
  void git(const fs::path& cwd, const std::vector<std::string>& args) {
    auto out = run_hidden("git", args, cwd, 30,
                          {{"GIT_AUTHOR_NAME", "T"}, {"GIT_AUTHOR_EMAIL", "t@x"}, {"GIT_COMMITTER_NAME", "T"},
                           {"GIT_COMMITTER_EMAIL", "t@x"}});
    ASSERT_TRUE(out.ok()) << out.error();
  }

  // Turns the callback into a return value by blocking on the future. The promise is captured by
  // reference and stays alive because get() waits for the answer.
  app::Answer call(const std::string& args) {
    std::promise<app::Answer> answered;
    app::dispatch_text_call(app(), "get_board", args, [&](app::Answer a) { answered.set_value(std::move(a)); });
    return answered.get_future().get();
  }

  std::string saved_path_;
};

TEST_F(BoardCommandTest, LiveSessionInAWorktreeShowsItsBranchAndPullRequest) {
  const fs::path repo = dir_ / "proj";
  fs::create_directories(repo);
  git(repo, {"init", "-q", "-b", "main"});
  write(repo / "a.txt", "a");
  git(repo, {"add", "a.txt"});
  git(repo, {"commit", "-q", "-m", "first"});
  git(repo, {"branch", "feature"});
  // The space in the folder name checks that paths survive being passed to git and read back.
  const fs::path tree = dir_ / "proj feature";
  git(repo, {"worktree", "add", "-q", tree.string(), "feature"});
  write(dir_ / "gh" / "repo.json", R"({"nameWithOwner":"me/proj","url":"https://github.com/me/proj"})");
  write(dir_ / "gh" / "pr.json", R"([{"number":4,"state":"OPEN","headRefName":"feature",
    "statusCheckRollup":[{"__typename":"CheckRun","name":"ci","status":"COMPLETED","conclusion":"FAILURE"}]}])");
  {
    // The session's folder is the linked worktree, yet the answer must list the main repository as
    // root and count the session there. The block frees the list before the call reads it.
    auto list = core().sessions.lock();
    find_or_create_session(*list, "claude", "sess-1", tree.string());
  }

  const app::Answer answer = call(R"({"root":null,"force":false})");
  ASSERT_TRUE(answer.ok) << answer.text;
  const Json result = Json::parse(answer.text);
  ASSERT_EQ(result["repos"].size(), 1u);
  EXPECT_EQ(result["repos"][0]["root"], repo.string());
  EXPECT_EQ(result["repos"][0]["live"], 1);
  EXPECT_EQ(result["error"], nullptr);
  EXPECT_EQ(result["board"]["github"], "me/proj");
  ASSERT_EQ(result["sessions"].size(), 1u);
  EXPECT_EQ(result["sessions"][0]["id"], "sess-1");
  EXPECT_EQ(result["sessions"][0]["branch"], "feature");
  EXPECT_EQ(result["sessions"][0]["live"], true);
  // Without this flag the loop would pass silently if no row were named feature.
  bool seen = false;
  for (const Json& b : result["board"]["branches"]) {
    if (b["name"] != "feature") continue;
    seen = true;
    EXPECT_EQ(b["pr"], 4);
    EXPECT_EQ(b["ci"]["state"], "fail");
  }
  EXPECT_TRUE(seen);
}

TEST_F(BoardCommandTest, ArgumentsAreChecked) {
  struct Case {
    const char* args;
    bool ok;
  };
  // The root may be left out, null or a string, while force is required and must be a boolean:
  // {"root":null} fails only because force is absent.
  const Case cases[] = {{R"({"force":true})", true}, {R"({"root":"/nowhere","force":false})", true},
                        {R"({"root":5,"force":false})", false}, {R"({"root":null})", false},
                        {R"({"force":"yes"})", false}};
  for (const Case& c : cases) {
    const app::Answer answer = call(c.args);
    EXPECT_EQ(answer.ok, c.ok) << c.args << " -> " << answer.text;
    if (c.ok) {
      // With no live session there is no repository to show, and a root that is not among them
      // gives no board and no error.
      EXPECT_EQ(answer.text, R"({"repos":[],"board":null,"error":null,"sessions":[]})") << c.args;
    }
  }
}

}  // namespace
}  // namespace tv::views
