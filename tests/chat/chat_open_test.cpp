/*
 * Opens chats with the fake claude as the child and checks what an open yields: the session id,
 * the child's arguments and environment, the entry in the session list, or a refusal text. The
 * fixture tests open a chat, then compare the returned record with what the fake noted about its
 * own start in the work folder. The session list and the chat table belong to the process, so
 * later steps of a test see what earlier steps left there. A test that reads the note of a second
 * child has to remove claude-args.json first. The last tests call the environment and id functions
 * directly and start no child.
 */
#include <gtest/gtest.h>

#include <optional>
#include <regex>

#include "chat/agent_env.h"
#include "chat/chat_fixture.h"
#include "core/accounts.h"
#include "core/sessions.h"
#include "platform/child.h"
#include "platform/platform.h"

namespace tv::test {
namespace {

// The third group has to begin with 4 and the fourth with 8, 9, a or b, the version and variant
// marks of a random UUID. Capital letters do not match.
const std::regex kUuidV4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

std::vector<std::string> argv_of(const nlohmann::ordered_json& record) {
  return record["argv"].get<std::vector<std::string>>();
}

// Builds the whole argument list, so a comparison also catches an extra argument or a changed
// order: the fixed options, then the session options in the middle, then the attachments folder at
// the end.
std::vector<std::string> expected_args(std::vector<std::string> middle, const std::string& attachments) {
  std::vector<std::string> args = {"-p", "--input-format", "stream-json", "--output-format", "stream-json", "--verbose"};
  args.insert(args.end(), middle.begin(), middle.end());
  args.insert(args.end(), {"--add-dir", attachments});
  return args;
}

class ChatOpenTest : public ClaudeChatTest {
 protected:
  // The folder is named after the chat's own session id: "Earlier-1" gives
  // attachments/chat-Earlier-1. A fork therefore has the folder of its new id, not that of its
  // source.
  std::string attachments(const std::string& sid) { return (data_dir() / "attachments" / ("chat-" + sid)).string(); }

  // A session of the list, as the hook intake or the session monitor left it.
  void add_session(const std::string& id, bool seen_live, SessionStatus status = SessionStatus::idle) {
    // The lock is held until the function returns, so the session cannot be seen with only one of
    // its two fields set.
    auto list = core().sessions.lock();
    std::size_t at = find_or_create_session(*list, "claude", id, work().string());
    list->items[at].seenLive = seen_live;
    list->items[at].status = status;
  }

  // Returns a copy, which the caller can go on reading after the lock is released, or nullopt when
  // no session has the id.
  std::optional<Adventurer> session(const std::string& id) {
    auto list = core().sessions.lock();
    for (const Adventurer& s : list->items) {
      if (s.id == id) return s;
    }
    return std::nullopt;
  }
};

// The id is known on the app's side from the start: the same value stands in the record, after
// --session-id, in the name of the attachments folder and in the session list.
TEST_F(ChatOpenTest, NewChatRunsClaudeInStreamJsonModeAndLinksItsSession) {
  chat::ChatInfo chat = open_ready();
  ASSERT_NE(chat.id, 0u);
  EXPECT_TRUE(std::regex_match(chat.sid, kUuidV4)) << chat.sid;
  EXPECT_EQ(argv_of(start_record()), expected_args({"--session-id", chat.sid}, attachments(chat.sid)));
  EXPECT_TRUE(fs::is_directory(attachments(chat.sid)));
  EXPECT_EQ(chat.agent, "claude");
  EXPECT_EQ(chat.account, "기본");
  EXPECT_EQ(chat.cwd, work().string());
  EXPECT_EQ(chat.pid, static_cast<std::uint32_t>(fake_pid()));
  EXPECT_EQ(chat.forkedFrom, std::nullopt);
  // Nothing has come from the child yet, so the time of the last event is still the start time.
  EXPECT_EQ(chat.lastEvent, chat.started);
  EXPECT_FALSE(chat.busy);

  // The link runs by the chat's number: the session with the chat's sid carries chat.id.
  auto linked = session(chat.sid);
  ASSERT_TRUE(linked);
  EXPECT_EQ(linked->chat, chat.id);
  EXPECT_EQ(linked->agent, "claude");
  EXPECT_TRUE(shell().wait_for_event("chat://list", "\"id\":" + std::to_string(chat.id)));
}

// Walks through the outcomes of a resume in turn: a session seen live with no chat here is forked,
// an unlisted one is continued, one with an open chat gives that chat back, and an explicit fork
// copies even a session whose chat is open.
TEST_F(ChatOpenTest, ResumeContinuesForksOrReusesAsTheSessionStands) {
  const std::string outside = "0aa1e2b3-0000-4000-8000-000000000001";
  add_session(outside, true);
  chat::ChatOpenArgs resume_outside;
  resume_outside.resume = outside;
  chat::ChatInfo forked = *open(resume_outside);
  ASSERT_TRUE(wait_until([&] { return fs::exists(work() / "claude-args.json"); }));
  EXPECT_TRUE(std::regex_match(forked.sid, kUuidV4));
  EXPECT_NE(forked.sid, outside);
  // The chat runs under a fresh id, and forkedFrom is what still names the session it came from.
  EXPECT_EQ(forked.forkedFrom, outside);
  EXPECT_EQ(argv_of(start_record()),
            expected_args({"--resume", outside, "--fork-session", "--session-id", forked.sid}, attachments(forked.sid)));

  // Without this the wait below would end at once on the first child's note, and start_record
  // would give the arguments of the fork.
  fs::remove(work() / "claude-args.json");
  chat::ChatOpenArgs plain;
  // Resume ids need not be UUIDs; this one has a capital letter and is passed on as it is.
  // Continuing keeps the id, so no --session-id is expected.
  plain.resume = "Earlier-1";
  chat::ChatInfo resumed = *open(plain);
  ASSERT_TRUE(wait_until([&] { return fs::exists(work() / "claude-args.json"); }));
  EXPECT_EQ(resumed.sid, "Earlier-1");
  EXPECT_EQ(resumed.forkedFrom, std::nullopt);
  EXPECT_EQ(argv_of(start_record()), expected_args({"--resume", "Earlier-1"}, attachments("Earlier-1")));

  // The open chat of that session answers again: no second child.
  const std::size_t chats_before = chat::chat_infos(chat::process_chats()).size();
  // The session resumed last stands at the end of the list. Its status is set to leaving so that
  // the check below can show that the reuse puts it back to idle. The temporary lock ends with
  // this statement and is not held during open.
  core().sessions.lock()->items.back().status = SessionStatus::leaving;
  auto again = open(plain);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->id, resumed.id);
  EXPECT_EQ(chat::chat_infos(chat::process_chats()).size(), chats_before);
  EXPECT_EQ(session("Earlier-1")->status, SessionStatus::idle);

  // Forking it starts a new child and leaves the open one alone.
  chat::ChatOpenArgs fork = plain;
  fork.fork = true;
  auto copy = open(fork);
  ASSERT_TRUE(copy.ok());
  EXPECT_NE(copy->id, resumed.id);
  EXPECT_EQ(copy->forkedFrom, "Earlier-1");
  EXPECT_FALSE(info(resumed.id).exited);

  // fork without resume is a new session.
  chat::ChatOpenArgs fresh;
  fresh.fork = true;
  auto fresh_chat = open(fresh);
  ASSERT_TRUE(fresh_chat.ok());
  EXPECT_EQ(fresh_chat->forkedFrom, std::nullopt);
}

// Some rows have more than one fault, and these fix the order of the checks: a file as folder with
// a bad id and no program reports the folder, and 81 characters with no program reports the id.
// The search for the program comes last.
TEST_F(ChatOpenTest, RefusalsComeInTheirOrderWithTheirTexts) {
  write(work() / "file.txt", "x");
  const std::string id80(80, 'a');
  struct Case {
    std::string name;
    std::string cwd;
    std::string resume;
    std::string path;  // PATH while opening
    std::string error;  // empty: it opens
  };
  const std::string fake = std::string(TOLLVANE_FAKE_CLAUDE_DIR);
  // An empty folder as the whole PATH, so that no installed claude can be found.
  const std::string none = (dir_ / "empty-bin").string();
  fs::create_directories(none);
  const std::vector<Case> cases = {
      {"a file as folder", (work() / "file.txt").string(), "-bad", none, "폴더를 찾을 수 없어요"},
      {"missing folder", (work() / "missing").string(), "", fake, "폴더를 찾을 수 없어요"},
      {"81 characters", work().string(), id80 + "a", none, "세션 id 가 올바르지 않아요"},
      {"underscore", work().string(), "a_b", fake, "세션 id 가 올바르지 않아요"},
      {"space", work().string(), "a b", fake, "세션 id 가 올바르지 않아요"},
      {"an option", work().string(), "--dangerously-skip-permissions", fake, "세션 id 가 올바르지 않아요"},
      {"leading dash", work().string(), "-abc", fake, "세션 id 가 올바르지 않아요"},
      {"no program", work().string(), "abc", none,
       "claude 를 찾지 못했어요 — Claude Code 가 설치돼 있나요? 시작 도우미(?)에서 설치할 수 있어요"},
      {"80 characters", work().string(), id80, fake, ""},
  };
  // Every row sets its own PATH, so no row depends on the one before it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_env("PATH", c.path);
    chat::ChatOpenArgs args;
    args.cwd = c.cwd;
    args.resume = c.resume;
    auto opened = open(args);
    if (c.error.empty()) {
      EXPECT_TRUE(opened.ok()) << (opened.ok() ? "" : opened.error());
    } else {
      ASSERT_FALSE(opened.ok());
      EXPECT_EQ(opened.error(), c.error);
    }
  }
  // Of the nine rows only the one with 80 characters opens, so the eight refusals must have left
  // no chat in the table.
  EXPECT_EQ(chat::chat_infos(chat::process_chats()).size(), 1u);
}

// The program is found on the PATH but its interpreter does not exist, so the failure comes when
// it is executed, not in the search. That is why the text differs from the one for a missing
// program.
TEST_F(ChatOpenTest, AProgramThatCannotBeExecutedLeavesNoChat) {
  const fs::path bin = dir_ / "broken-bin";
  fs::create_directories(bin);
  write(bin / "claude", "#!/nonexistent/interpreter\n");
  fs::permissions(bin / "claude", fs::perms::owner_all);
  set_env("PATH", bin.string());
  auto opened = open();
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error(), "Claude Code 를 실행하지 못했어요: 그런 파일이나 폴더가 없어요");
  EXPECT_TRUE(chat::chat_infos(chat::process_chats()).empty());
  // The session list is checked as well as the chat table, since an open that succeeds adds to
  // both.
  auto list = core().sessions.lock();
  EXPECT_TRUE(list->items.empty());
}

// CLAUDECODE is among the variables, so the app counts as running under the agent and the wider
// removal applies. ANTHROPIC_BASE_URL goes while anthropic_base_url stays, because that name is
// matched in its exact letter case.
TEST_F(ChatOpenTest, TheChildLosesTheAgentVariablesAndGetsItsAccountFolder) {
  const std::vector<std::pair<std::string, std::string>> vars = {
      {"CLAUDECODE", ""},          {"claude_agent_sdk_version", "1"}, {"ANTHROPIC_BASE_URL", "x"},
      {"anthropic_base_url", "y"}, {"MCP_TIMEOUT", "1"},             {"mcp_x", "1"},
      {"CLAUDE_CODE", "1"},        {"CLAUDE_PREVIEW", "1"},          {"CLAUDE_PID", "5"},
      {"CLAUDE_CODE_", "1"},       {"CLAUDE_PIDS", "1"},
  };
  // Set in the test's own process, because the child's environment is made from it.
  for (const auto& [name, value] : vars) set_env(name.c_str(), value);
  fs::create_directories(home() / ".claude-work");
  write(home() / ".claude-work" / "settings.json", "{}");
  // The refresh picks up the folder made above as an account besides the default one; the loop
  // below takes its id and folder from the account list.
  refresh_claude_accounts(core());
  std::string account;
  std::string account_dir;
  for (const ClaudeAccount& a : claude_accounts(core())) {
    if (a.id != "기본") {
      account = a.id;
      account_dir = a.dir;
    }
  }
  ASSERT_FALSE(account.empty());

  chat::ChatOpenArgs args;
  args.account = account;
  chat::ChatInfo chat = *open(args);
  ASSERT_TRUE(wait_until([&] { return fs::exists(work() / "claude-args.json"); }));
  // Cleared as soon as the child has noted its environment, before the checks, so that the
  // variables do not reach later tests.
  for (const auto& [name, value] : vars) unset_env(name.c_str());

  const nlohmann::ordered_json env = start_record()["env"];
  for (const char* kept : {"anthropic_base_url", "CLAUDE_CODE", "CLAUDE_PREVIEW", "CLAUDE_PIDS", "PATH", "HOME"}) {
    EXPECT_TRUE(env.contains(kept)) << kept;
  }
  for (const char* gone : {"CLAUDECODE", "claude_agent_sdk_version", "ANTHROPIC_BASE_URL", "MCP_TIMEOUT", "mcp_x",
                           "CLAUDE_PID", "CLAUDE_CODE_"}) {
    EXPECT_FALSE(env.contains(gone)) << gone;
  }
  EXPECT_EQ(env.value("CLAUDE_CONFIG_DIR", ""), account_dir);
  EXPECT_EQ(chat.account, account);
  auto list = core().sessions.lock();
  EXPECT_EQ(list->items.back().agent, "claude");
  EXPECT_EQ(list->items.back().account, account);
}

// An unknown account is not refused. Its name stays on the chat and on the session as given, and
// the child simply gets no CLAUDE_CONFIG_DIR.
TEST_F(ChatOpenTest, TheDefaultOrAnUnknownAccountGetsNoConfigFolder) {
  for (const std::string& account : {std::string("기본"), std::string("nobody")}) {
    SCOPED_TRACE(account);
    // Needed for the second round, where the first child's note would end the wait too early. In
    // the first round there is nothing to remove, which is no error.
    fs::remove(work() / "claude-args.json");
    chat::ChatOpenArgs args;
    args.account = account;
    chat::ChatInfo chat = *open(args);
    ASSERT_TRUE(wait_until([&] { return fs::exists(work() / "claude-args.json"); }));
    EXPECT_FALSE(start_record()["env"].contains("CLAUDE_CONFIG_DIR"));
    EXPECT_EQ(chat.account, account);
  }
  auto list = core().sessions.lock();
  ASSERT_EQ(list->items.size(), 2u);
  EXPECT_EQ(list->items[0].account, "기본");
  EXPECT_EQ(list->items[1].account, "nobody");
}

TEST(AgentEnv, NamesAreMatchedAsThePartsSay) {
  struct Case {
    std::string name;
    // Removed whether or not the app runs under the agent.
    bool always;
    // Removed when the app runs under the agent; this includes every name that is removed always.
    bool under_agent;
  };
  const std::vector<Case> cases = {
      {"CLAUDECODE", true, true},      {"claudecode", true, true},       {"CLAUDE_PID", true, true},
      {"CLAUDE_CODE_", true, true},    {"claude_code_entrypoint", true, true}, {"claude_agent_sdk_version", true, true},
      {"CLAUDE_PREVIEW_X", true, true}, {"CLAUDE_CODE", false, false},   {"CLAUDE_PIDS", false, false},
      {"CLAUDE_PREVIEW", false, false}, {"ANTHROPIC_BASE_URL", false, true}, {"anthropic_base_url", false, false},
      {"MCP_TIMEOUT", false, true},    {"mcp_timeout", false, true},     {"MCP", false, false},
      {"", false, false},              {"PATH", false, false},
  };
  // The rows show exact names beside prefixes: CLAUDE_PID goes but CLAUDE_PIDS stays, while
  // CLAUDE_CODE_ goes as a bare prefix and CLAUDE_CODE, without the underscore, stays. One name is
  // asked at a time, so the size of the answer is 1 or 0.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(chat::is_agent_env_var(c.name), c.always);
    EXPECT_EQ(chat::agent_env_removals({c.name}, false).size(), c.always ? 1u : 0u);
    EXPECT_EQ(chat::agent_env_removals({c.name}, true).size(), c.under_agent ? 1u : 0u);
  }
}

// Running under the agent is told by its marker variables in any letter case.
TEST(AgentEnv, TheMarkerCountsInAnyLetterCase) {
  // The test itself may be run under the agent, and its markers would spoil the first check. They
  // are set aside with their values, unset, and put back at the end.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
  for (const std::string& name : platform::environment_names()) {
    if (chat::is_agent_env_var(name)) saved.emplace_back(name, platform::env(name.c_str()));
  }
  for (const auto& [name, value] : saved) platform::unset_env(name.c_str());
  // Tells whether the app believes it runs under the agent: ANTHROPIC_BASE_URL is removed only in
  // that case, so its presence in the changes is the sign.
  const auto removes_base_url = [] {
    for (const platform::EnvChange& change : chat::agent_env_changes()) {
      if (change.name == "ANTHROPIC_BASE_URL") return true;
    }
    return false;
  };
  platform::set_env("ANTHROPIC_BASE_URL", "x");
  EXPECT_FALSE(removes_base_url());
  for (const char* marker : {"claudecode", "Claude_Code_Entrypoint", "CLAUDECODE"}) {
    // An empty value is enough, since the presence of the marker counts and not what it holds.
    // Each marker is unset again before the next, so each has to work alone.
    platform::set_env(marker, "");
    EXPECT_TRUE(removes_base_url()) << marker;
    platform::unset_env(marker);
  }
  platform::unset_env("ANTHROPIC_BASE_URL");
  for (const auto& [name, value] : saved) {
    if (value) platform::set_env(name.c_str(), value->c_str());
  }
}

// An id has 1 to 80 ASCII letters, digits or dashes and does not begin with a dash, which the
// command line could take for an option. The newline case shows that the end of the text is
// checked too.
TEST(ChatOpenIds, ResumeIdsAndUuids) {
  EXPECT_TRUE(chat::valid_resume_id("a"));
  EXPECT_TRUE(chat::valid_resume_id("0-a-B"));
  EXPECT_TRUE(chat::valid_resume_id(std::string(80, 'z')));
  for (const std::string& bad : {std::string(), std::string(81, 'z'), std::string("-a"), std::string("a/b"),
                                std::string("a\n"), std::string("ä")}) {
    EXPECT_FALSE(chat::valid_resume_id(bad)) << bad;
  }
  std::string first = chat::random_uuid_v4();
  EXPECT_TRUE(std::regex_match(first, kUuidV4)) << first;
  EXPECT_NE(first, chat::random_uuid_v4());
}

}  // namespace
}  // namespace tv::test
