// The command table against the list of commands the page may call: every name registered with
// its kind, nothing more; and, through the test harness, each command that reads a required
// argument answers the exact text of a missing key when it is called without it.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/dispatch.h"
#include "app/run_exe.h"
#include "core/core_fixture.h"
#include "core/utf8.h"

namespace tv::app {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
// These two aliases let the rows of kListed name a kind in one word.
constexpr CommandKind sync = CommandKind::sync;
constexpr CommandKind async = CommandKind::async;

// One expected row of the command table. When a command needs several arguments, first_required is
// the one its error names when args is empty. The views point at string literals, so they stay
// valid for the whole run.
struct Listed {
  std::string_view name;
  CommandKind kind;
  std::string_view first_required;  // empty: the command reads no required argument
};

// Kept by hand apart from command_table(), so a command added, dropped or changed in kind has to
// be changed here too. Row order is free for the table test, but it sets the order of the requests
// in the two harness tests. Both of those skip rows with an empty third field.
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

// Compares in both directions: each row is looked up in the table, then each table entry is looked
// up in the set of listed names.
TEST(CommandTableList, EveryListedCommandIsRegisteredWithItsKindAndNoOther) {
  std::set<std::string_view> listed;
  for (const Listed& item : kListed) {
    listed.insert(item.name);
    const Command* found = find_command(item.name);
    // ASSERT rather than EXPECT, because the next line dereferences the pointer.
    ASSERT_NE(found, nullptr) << item.name;
    EXPECT_EQ(found->kind, item.kind) << item.name;
  }
  for (const Command& command : command_table()) EXPECT_TRUE(listed.contains(command.name)) << command.name;
  // Once both loops have passed, the sizes can differ only if the table holds one name twice,
  // which neither loop would notice.
  EXPECT_EQ(listed.size(), command_table().size());
}

// Both tests that start the harness share this fixture and put its home, data and io folders under
// dir_.
class CommandArgsTest : public test::TempDirTest {};

// All calls go to a single harness process, one JSON object per input line. An answer is matched
// to its call by position alone, so answers have to come back in request order, for async commands
// as well.
TEST_F(CommandArgsTest, ACallWithoutItsRequiredArgumentAnswersTheInvalidArgsText) {
  fs::create_directories(dir_ / "io");
  fs::create_directories(dir_ / "data");
  // Holds pointers into kListed, which never changes, in the order the lines are written. Entry i
  // therefore belongs to answer i.
  std::vector<const Listed*> called;
  std::string input;
  for (const Listed& item : kListed) {
    if (item.first_required.empty()) continue;
    called.push_back(&item);
    // The newline is a separate ordinary literal because \n inside a raw string would be two
    // characters. The first line sent is {"cmd":"mark_seen","args":{}}. Names are pasted in
    // without escaping, which holds as long as they contain only letters and underscores.
    input += R"({"cmd":")" + std::string(item.name) + R"(","args":{}})" "\n";
  }
  auto done = test::run_program({TOLLVANE_HARNESS, "--data", (dir_ / "data").string()},
                                {"HOME=" + (dir_ / "home").string(), "PATH=/usr/bin:/bin"}, input, dir_ / "io");
  std::vector<json> answers;
  std::size_t start = 0;
  // Takes only text that ends in a newline; a last piece without one is dropped. A line that is
  // not JSON makes parse throw, which fails the test.
  for (std::size_t end; (end = done.out.find('\n', start)) != std::string::npos; start = end + 1) {
    json line = json::parse(done.out.substr(start, end - start));
    // Events share the output with the answers and would shift the pairing by index if they were
    // kept.
    if (!line.contains("event")) answers.push_back(line);
  }
  // Has to stop here on a mismatch, since the loop below indexes answers by the position of the
  // call. The harness's error output is printed to show why it fell short.
  ASSERT_EQ(answers.size(), called.size()) << done.err;
  for (std::size_t i = 0; i < called.size(); ++i) {
    std::string name(called[i]->name);
    std::string key(called[i]->first_required);
    // For the first row this gives "`mark_seen` 명령에 꼭 있어야 할 `sessionId` 값이 없어요".
    std::string expected = "`" + name + "` 명령에 꼭 있어야 할 `" + key + "` 값이 없어요";
    // An answer without err reads as an empty string, so a call that unexpectedly succeeds fails
    // the comparison instead of throwing.
    EXPECT_EQ(answers[i].value("err", ""), expected) << name;
  }
}

// What a toast shows of a failed call: Korean, naming keys and values but never an English
// sentence. Backticked names, quoted values and paths are taken out before the words are read.
bool has_hangul(const std::string& text) {
  // Steps by the decoded size, so a multi-byte character is looked at once. The loop relies on
  // that size being at least 1 for invalid bytes too.
  for (std::size_t pos = 0; pos < text.size();) {
    Utf8Char c = decode_utf8(text, pos);
    // The range is the precomposed syllables, 가 to 힣. A lone letter such as ㅋ (U+314B) lies
    // outside it and does not count.
    if (c.valid && c.code >= 0xAC00 && c.code <= 0xD7A3) return true;
    pos += c.size;
  }
  return false;
}

// Two conditions: at least one Hangul syllable, and no three Latin words in a row with single
// spaces between them. Two words, as in "Claude Code", are allowed, so product names pass.
bool reads_as_korean(const std::string& text) {
  // The last alternative takes any run without spaces that contains a slash. "/a/b c d/e"
  // therefore becomes "_ c _", and since an underscore is not a letter it also breaks up a run of
  // words.
  static const std::regex quoted("`[^`]*`|\"[^\"]*\"|[^ ]*/[^ ]*");
  static const std::regex english_sentence("[A-Za-z]+ [A-Za-z]+ [A-Za-z]+");
  if (!has_hangul(text)) return false;
  std::string words = std::regex_replace(text, quoted, "_");
  return !std::regex_search(words, english_sentence);
}

// The fourth text has Hangul and is still refused, because "Not a directory" is three Latin words
// in a row. The third and fifth already fail for want of Hangul.
TEST(KoreanErrorText, ReadsEnglishSentencesAsNotKorean) {
  EXPECT_TRUE(reads_as_korean("`get_transcript` 명령의 `knownSize` 값이 잘못됐어요: 받은 값은 정수 -1"));
  EXPECT_TRUE(reads_as_korean("Claude Code 를 실행하지 못했어요: /a/b c d/e"));
  EXPECT_FALSE(reads_as_korean("No such file or directory"));
  EXPECT_FALSE(reads_as_korean("파일을 읽지 못했어요: Not a directory"));
  EXPECT_FALSE(reads_as_korean("invalid args `k` for command `c`"));
}

// Every command called with its required argument missing or of the wrong type, and the file
// roads that meet the system's errors, answer in Korean.
TEST_F(CommandArgsTest, EveryBadCallIsAnsweredInKorean) {
  fs::create_directories(dir_ / "io");
  fs::create_directories(dir_ / "data");
  fs::create_directories(dir_ / "home" / ".claude");
  // A regular file used below as if it were a folder, so that paths passing through it run into
  // the system's own error.
  const fs::path file = dir_ / "a-file";
  { std::ofstream(file) << "x"; }
  std::vector<json> calls;
  for (const Listed& item : kListed) {
    if (item.first_required.empty()) continue;
    const std::string key(item.first_required);
    // One value of each of four JSON types. A value that is wrong for one command may suit
    // another, so some of these calls can succeed.
    for (const json& bad : {json::array(), json(-1), json("x"), json(true)}) {
      // Only this one key is sent, so the error may also be about another required argument that
      // is missing. The nested braces become an object because each inner pair starts with a
      // string.
      calls.push_back({{"cmd", item.name}, {"args", {{key, bad}}}});
    }
  }
  // A negative number in a key other than the first required one, which the loop above does not
  // reach.
  calls.push_back({{"cmd", "get_transcript"}, {"args", {{"sessionId", "s"}, {"knownSize", -1}}}});
  calls.push_back({{"cmd", "delete_agent"}, {"args", {{"path", (file / "agents" / "x.md").string()}}}});
  calls.push_back({{"cmd", "mcp_check"}, {"args", {{"root", (file / "sub").string()}}}});
  // Here the value that leads through the regular file sits inside a nested object, under def.
  calls.push_back({{"cmd", "save_agent"},
                   {"args", {{"def", {{"scope", "project"}, {"root", (file / "sub").string()}, {"name", "a"},
                                      {"description", "d"}, {"body", "b"}}}}}});
  std::string input;
  // dump() without an indent writes no line breaks, so each call stays on one input line.
  for (const json& c : calls) input += c.dump() + "\n";
  auto done = test::run_program({TOLLVANE_HARNESS, "--data", (dir_ / "data").string()},
                                {"HOME=" + (dir_ / "home").string(), "PATH=/usr/bin:/bin"}, input, dir_ / "io");
  std::vector<json> answers;
  std::size_t start = 0;
  for (std::size_t end; (end = done.out.find('\n', start)) != std::string::npos; start = end + 1) {
    json line = json::parse(done.out.substr(start, end - start));
    if (!line.contains("event")) answers.push_back(line);
  }
  ASSERT_EQ(answers.size(), calls.size()) << done.err;
  std::size_t failed = 0;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    // Success is no fault here; only the wording of errors is checked.
    if (!answers[i].contains("err")) continue;
    ++failed;
    const std::string err = answers[i].value("err", "");
    EXPECT_TRUE(reads_as_korean(err)) << calls[i].dump() << " → " << err;
  }
  // Keeps the test from passing with hardly any error checked. With 48 rows that have a required
  // argument there are 48 × 4 + 4 = 196 calls, so at least 99 must fail.
  EXPECT_GT(failed, calls.size() / 2);
}

}  // namespace
}  // namespace tv::app
