// The command table against the list of commands the page may call: every name registered with
// its kind, nothing more; and, through the test harness, each command that reads a required
// argument answers the exact "invalid args" text when it is called without it.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/dispatch.h"
#include "app/run_exe.h"
#include "core/core_fixture.h"

namespace tv::app {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
constexpr CommandKind sync = CommandKind::sync;
constexpr CommandKind async = CommandKind::async;

struct Listed {
  std::string_view name;
  CommandKind kind;
  std::string_view first_required;  // empty: the command reads no required argument
};

const std::vector<Listed> kListed = {
    {"get_state", sync, ""},
    {"mark_seen", sync, "sessionId"},
    {"get_prefs", sync, ""},
    {"set_prefs", sync, ""},
    {"list_themes", sync, ""},
    {"save_theme", sync, "raw"},
    {"delete_theme", sync, "id"},
    {"open_themes_folder", sync, ""},
    {"open_folder", sync, "path"},
    {"start_session", sync, "dir"},
    {"add_account", sync, "dir"},
    {"remove_account", sync, "dir"},
    {"cli_status", async, ""},
    {"quit_app", sync, ""},
    {"update_status", sync, ""},
    {"update_check", async, ""},
    {"update_install", sync, ""},
    {"update_auto", sync, "on"},
    {"pick_folder", async, ""},
    {"decide", sync, "reqId"},
    {"answer_question", sync, "reqId"},
    {"retry_server", sync, ""},
    {"refresh_vault", sync, ""},
    {"hook_status", sync, ""},
    {"install_statusline", sync, ""},
    {"remove_statusline", sync, ""},
    {"codex_disconnect", sync, ""},
    {"get_ledger", sync, "range"},
    {"install_hooks", sync, ""},
    {"remove_hooks", sync, ""},
    {"codex_status", sync, ""},
    {"codex_connect", sync, ""},
    {"test_request", async, ""},
    {"term_open", async, "cwd"},
    {"term_list", sync, ""},
    {"term_snapshot", sync, "id"},
    {"term_write", async, "id"},
    {"term_resize", sync, "id"},
    {"term_kill", sync, "id"},
    {"term_close", sync, "id"},
    {"session_type", async, "sessionId"},
    {"session_send", async, "sessionId"},
    {"session_interrupt", sync, "sessionId"},
    {"session_sleep", async, "sessionId"},
    {"focus_session", async, "sessionId"},
    {"open_url", async, "url"},
    {"chat_open", async, "cwd"},
    {"chat_send", async, "sessionId"},
    {"chat_list", sync, ""},
    {"chat_interrupt", sync, "sessionId"},
    {"chat_close", sync, "sessionId"},
    {"attach_save", async, "name"},
    {"pick_files", async, ""},
    {"get_transcript", async, "sessionId"},
    {"recent_sessions", async, ""},
    {"get_vault", sync, ""},
    {"get_limits", sync, ""},
    {"get_diary", async, ""},
    {"get_timeline", async, "range"},
    {"get_changes", async, "sessionId"},
    {"get_board", async, "force"},
    {"get_graph", async, "sessionId"},
    {"phone_status", sync, ""},
    {"phone_pair", sync, ""},
    {"phone_unpair", sync, ""},
    {"phone_set", sync, ""},
    {"phone_test_push", async, ""},
    {"get_team", sync, ""},
    {"team_create", sync, "relay"},
    {"team_join", sync, "code"},
    {"team_leave", sync, ""},
    {"team_set", sync, ""},
    {"team_approver", sync, "pk"},
    {"team_decide", sync, "member"},
    {"team_talker", sync, "pk"},
    {"team_send", sync, "member"},
    {"team_watch", sync, "member"},
    {"team_feed", sync, "member"},
    {"team_rotate", sync, ""},
    {"save_agent", sync, "def"},
    {"delete_agent", sync, "path"},
    {"get_workshop", async, ""},
    {"mcp_check", async, "root"},
    {"mcp_remove", async, "scope"},
    {"mcp_save", async, "scope"},
    {"market_list", async, "sort"},
    {"market_install", async, "id"},
};

TEST(CommandTableList, EveryListedCommandIsRegisteredWithItsKindAndNoOther) {
  std::set<std::string_view> listed;
  for (const Listed& item : kListed) {
    listed.insert(item.name);
    const Command* found = find_command(item.name);
    ASSERT_NE(found, nullptr) << item.name;
    EXPECT_EQ(found->kind, item.kind) << item.name;
  }
  for (const Command& command : command_table()) EXPECT_TRUE(listed.contains(command.name)) << command.name;
  EXPECT_EQ(listed.size(), command_table().size());
}

class CommandArgsTest : public test::TempDirTest {};

TEST_F(CommandArgsTest, ACallWithoutItsRequiredArgumentAnswersTheInvalidArgsText) {
  fs::create_directories(dir_ / "io");
  fs::create_directories(dir_ / "data");
  std::vector<const Listed*> called;
  std::string input;
  for (const Listed& item : kListed) {
    if (item.first_required.empty()) continue;
    called.push_back(&item);
    input += R"({"cmd":")" + std::string(item.name) + R"(","args":{}})" "\n";
  }
  auto done = test::run_program({TOLLVANE_HARNESS, "--data", (dir_ / "data").string()},
                                {"HOME=" + (dir_ / "home").string(), "PATH=/usr/bin:/bin"}, input, dir_ / "io");
  std::vector<json> answers;
  std::size_t start = 0;
  for (std::size_t end; (end = done.out.find('\n', start)) != std::string::npos; start = end + 1) {
    json line = json::parse(done.out.substr(start, end - start));
    if (!line.contains("event")) answers.push_back(line);
  }
  ASSERT_EQ(answers.size(), called.size()) << done.err;
  for (std::size_t i = 0; i < called.size(); ++i) {
    std::string name(called[i]->name);
    std::string key(called[i]->first_required);
    std::string expected = "invalid args `" + key + "` for command `" + name + "`: command " + name +
                           " missing required key " + key;
    EXPECT_EQ(answers[i].value("err", ""), expected) << name;
  }
}

}  // namespace
}  // namespace tv::app
