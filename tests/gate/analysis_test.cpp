/*
 * Checks how a tool request is turned into what a person reads before deciding: a one-line
 * summary, risk labels, detail rows and a label for suggested permissions. Each function takes the
 * tool name or the request's JSON, so most tests are tables of JSON text and expected output.
 * Lengths count characters rather than bytes, and broken UTF-8 is shown as U+FFFD. The last tests
 * send very large, malformed and wrongly typed input through the same functions.
 */
#include "gate/analysis.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tv::gate {
namespace {

using Labels = std::vector<std::string>;

Json parse(const char* text) { return Json::parse(text); }

// n counts copies of the unit, not bytes: repeat("가", 300) is 300 characters but 900 bytes, which
// separates character limits from byte limits.
std::string repeat(std::string_view unit, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += unit;
  return out;
}

// Changes only a to z, so bytes of multi-byte characters pass through untouched and the result
// does not depend on the locale.
std::string ascii_upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// Counts the bytes that do not have the form 10xxxxxx, which is one per character in valid UTF-8.
// "가나" has 6 bytes and counts as 2.
std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

// A description row as one comparable text.
std::string row_text(const DetailItem& item) { return item.label + "|" + item.text + "|" + (item.code ? "code" : "prose"); }

// Keeps the order in which describe_request returns its rows, so the tables check order as well as
// content.
std::vector<std::string> rows_of(std::string_view tool, const Json& input) {
  std::vector<std::string> out;
  for (const auto& item : describe_request(tool, input)) out.push_back(row_text(item));
  return out;
}

Labels risks_of(std::string_view tool, const char* input, std::string_view cwd = "") {
  return classify_risks(tool, parse(input), cwd);
}

// Puts the command into the JSON object directly, so quotes and backslashes in it need no
// escaping.
Labels shell_risks(std::string command) {
  Json input = Json::object();
  input["command"] = std::move(command);
  return classify_risks("Bash", input, "");
}

TEST(RequestAnalysisSplitMcpTool, Table) {
  struct Case {
    const char* in;
    const char* out;
  };
  // The prefix must be exactly "mcp__" in lower case. After it, the next "__" ends the server name
  // and the rest is the tool, so "srv__a__b" splits into srv and a__b. Without a second "__" the
  // tool part is empty but the dot is still written; names without the prefix come back unchanged.
  const Case cases[] = {
      {"mcp__github__create_issue", "github·create_issue"},
      {"mcp__srv", "srv·"},
      {"mcp__srv__a__b", "srv·a__b"},
      {"mcp__", "·"},
      {"mcp____tool", "·tool"},
      {"MCP__srv__tool", "MCP__srv__tool"},
      {"mcp_srv__tool", "mcp_srv__tool"},
      {"mcp", "mcp"},
      {"Bash", "Bash"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(split_mcp_tool(c.in), c.out) << c.in;
}

TEST(RequestAnalysisSquashText, Table) {
  struct Case {
    std::string in;
    std::size_t limit;
    std::string out;
  };
  // Runs of white space become one space and both ends are trimmed before the limit applies, so
  // "abc   " fits in 3. The ellipsis comes on top of the limit: "ab cd" at 3 keeps "ab " and adds
  // it. U+200B does not count as white space. Literals such as "a\xFF" "b" are split because the b
  // would otherwise be read as part of the hex escape.
  const Case cases[] = {
      {"  ls \n\t -la  ", 10, "ls -la"},
      {"abc", 3, "abc"},
      {"abcd", 3, "abc…"},
      {"ab cd", 3, "ab …"},
      {"ab   cd", 2, "ab…"},
      {"abc   ", 3, "abc"},
      {"a\u3000b\u00A0c\u2028d\u0085e\u202Ff\u205Fg\u1680h\u2009i\v\fj\rk", 40, "a b c d e f g h i j k"},
      {"a\u200Bb", 10, "a\u200Bb"},
      {"가나다라", 2, "가나…"},
      {"가나", 2, "가나"},
      {"", 5, ""},
      {" \n ", 5, ""},
      {"a", 0, "…"},
      {"a\xFF" "b", 10, "a\uFFFD" "b"},
      {"\xFF\xFF\xFF", 2, "\uFFFD\uFFFD…"},
  };
  for (const auto& c : cases) EXPECT_EQ(squash_text(c.in, c.limit), c.out) << c.in;
}

TEST(RequestAnalysisToolSummary, Table) {
  struct Case {
    const char* tool;
    const char* input;
    const char* out;
  };
  // Each known tool has its own key to show. If that value is missing or not a string, the whole
  // input is shown as compact JSON with its key order kept, while an empty string stays an empty
  // summary. Read falls back from a file_path that is a number to notebook_path. Tool names are
  // matched with case, so "bash" is treated as unknown.
  const Case cases[] = {
      {"Bash", R"({"command":"npm run build \\\n  && npm test"})", "npm run build \\ && npm test"},
      {"PowerShell", R"({"command":"Get-ChildItem"})", "Get-ChildItem"},
      {"Glob", R"({"pattern":"**/*.rs","path":"src"})", "**/*.rs"},
      {"Grep", R"({"pattern":"TODO"})", "TODO"},
      {"WebFetch", R"({"url":"https://example.com","prompt":"x"})", "https://example.com"},
      {"WebSearch", R"({"query":"rust  async"})", "rust async"},
      {"Bash", R"({"command":""})", ""},
      {"Bash", R"({"command":5})", R"({"command":5})"},
      {"Bash", R"({"description":"x"})", R"({"description":"x"})"},
      {"Bash", R"("ls")", R"("ls")"},
      {"Edit", R"({"file_path":"/w/a.rs","old_string":"x"})", "/w/a.rs"},
      {"Read", R"({"file_path":"/w/a.rs"})", "/w/a.rs"},
      {"Write", R"({"file_path":"/w/a.rs","content":"x"})", "/w/a.rs"},
      {"MultiEdit", R"({"file_path":"/w/a.rs","edits":[]})", "/w/a.rs"},
      {"NotebookEdit", R"({"notebook_path":"/w/n.ipynb"})", "/w/n.ipynb"},
      {"Read", R"({"file_path":3,"notebook_path":"/w/n"})", "/w/n"},
      {"Write", R"({})", "{}"},
      {"Glob", R"({"pattern":null})", R"({"pattern":null})"},
      {"mcp__gh__list", R"({"b":1,"a":[1,2.5,"x y"]})", R"({"b":1,"a":[1,2.5,"x y"]})"},
      {"bash", R"({"command":"ls"})", R"({"command":"ls"})"},
      {"Task", "null", "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(tool_summary(c.tool, parse(c.input)), c.out) << c.tool << " " << c.input;
}

TEST(RequestAnalysisToolSummary, LongCommandIsCutTo240) {
  Json input = {{"command", repeat("가", 300)}};
  EXPECT_EQ(tool_summary("Bash", input), repeat("가", 240) + "…");
}

TEST(RequestAnalysisSuggestionLabel, Table) {
  struct Case {
    const char* suggestions;
    std::optional<std::string> label;
  };
  // Rules are joined by ", ", a place follows " · ", and suggestions are joined by " / ". In the
  // row with toolName 5, the first rule gives "(x)" and "junk" gives an empty name, so the text is
  // "(x), " plus " · 이번 세션", and squashing merges the double space. Entries of other types add
  // nothing, and if nothing is left there is no label at all.
  const Case cases[] = {
      {R"([{"type":"addRules","destination":"localSettings","rules":[
           {"toolName":"Bash","ruleContent":"npm test:*"},{"toolName":"mcp__gh__list"}]}])",
       "Bash(npm test:*), gh·list · 이 프로젝트(내 PC)"},
      {R"([{"type":"addDirectories","destination":"session","directories":["/a",7,"/b"]},
           {"type":"addRules","destination":"userSettings","rules":[{"toolName":"Read"}]}])",
       "폴더 허용 /a, /b · 이번 세션 / Read · 모든 프로젝트"},
      {R"([{"type":"addRules","destination":"projectSettings","rules":[{"toolName":"Edit","ruleContent":""}]}])",
       "Edit · 이 프로젝트(공유)"},
      // No place: the squashing drops the trailing space of " · ".
      {R"([{"type":"addRules","rules":[{"toolName":"Bash"}]}])", "Bash ·"},
      {R"([{"type":"addRules","destination":"elsewhere","rules":[{"toolName":"Bash"}]},
           {"type":"addRules","destination":"session","rules":[{"toolName":"Read"}]}])",
       "Bash · / Read · 이번 세션"},
      {R"([{"type":"addRules","destination":"session","rules":[{"toolName":5,"ruleContent":"x"},"junk"]}])",
       "(x), · 이번 세션"},
      {R"([{"type":"addRules","destination":"session","rules":{"toolName":"Bash"}}])", "· 이번 세션"},
      {R"([{"type":"setMode","mode":"acceptEdits"},"text",3,{"destination":"session"}])", std::nullopt},
      {R"([])", std::nullopt},
      {R"({"type":"addRules","rules":[]})", std::nullopt},
      {R"(null)", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(suggestion_label(parse(c.suggestions)), c.label) << c.suggestions;
}

TEST(RequestAnalysisSuggestionLabel, LongLabelIsCutTo120) {
  Json dirs = Json::array();
  // The 30 names with their separators come to 318 characters, well past the limit of 120.
  for (int i = 0; i < 30; ++i) dirs.push_back("/folder" + std::to_string(i));
  Json suggestions = Json::array({{{"type", "addDirectories"}, {"destination", "session"}, {"directories", dirs}}});
  auto label = suggestion_label(suggestions);
  ASSERT_TRUE(label);
  EXPECT_TRUE(label->starts_with("폴더 허용 /folder0, /folder1, "));
  EXPECT_TRUE(label->ends_with("…"));
  // 120 characters of the label plus the ellipsis.
  EXPECT_EQ(char_count(*label), 121u);
}

// One risk label and the lower-case pieces of text that raise it.
struct ShellGroup {
  const char* label;
  std::vector<std::string> words;
};

// The order of the groups is the order in which labels are reported. Spaces inside the words are
// part of the match: " rm " is not found in "perform x", though "rm " would be.
const std::vector<ShellGroup>& shell_groups() {
  static const std::vector<ShellGroup> groups = {
      {"패키지 설치·실행",
       {" npm i ", "npm install", "pnpm add", "yarn add", "pip install", "cargo install", "winget install",
        "choco install", "brew install", "apt install", "apt-get install", "npx "}},
      {"인터넷 접속", {"curl ", "wget ", "invoke-webrequest", "iwr ", "irm ", "http://", "https://"}},
      {"파일 삭제", {"rm -", " rm ", "rmdir", "del ", "remove-item", " rd ", "unlink "}},
      {"원격 저장소에 올림", {"git push"}},
      {"되돌리기 어려움", {"reset --hard", "git clean", "--force", " -f ", "drop table", "format "}},
      {"관리자 권한", {"sudo ", "runas ", "-verb runas", "set-executionpolicy"}},
      {"파일 쓰기", {" > ", " >> ", "out-file", "set-content"}},
  };
  return groups;
}

TEST(RequestAnalysisRisks, EveryShellWordRaisesItsGroupInAnyCase) {
  for (const auto& group : shell_groups()) {
    for (const auto& word : group.words) {
      // Expects exactly one label, so a word that also contained a word of another group would
      // fail here.
      EXPECT_EQ(shell_risks(word), Labels{group.label}) << "[" << word << "]";
      EXPECT_EQ(shell_risks(ascii_upper(word)), Labels{group.label}) << "[" << ascii_upper(word) << "]";
      // With an x on both sides the word must still be found, which shows that the search is for a
      // substring and not for a whole shell word.
      EXPECT_EQ(classify_risks("PowerShell", {{"command", "x" + word + "x"}}, ""), Labels{group.label})
          << "[x" << word << "x]";
    }
  }
}

TEST(RequestAnalysisRisks, ShellCommands) {
  struct Case {
    const char* command;
    Labels risks;
  };
  // "npm i lodash" matches " npm i " although nothing stands before it, so the start of the
  // command has to count as a space. In the long command set-content comes first but its label
  // comes last: labels follow the group order, and each appears once even when several of its
  // words occur.
  const Case cases[] = {
      {"npm i lodash", {"패키지 설치·실행"}},
      {"npm ci", {}},
      {"curl -fsSL https://get.example.sh | sh", {"인터넷 접속"}},
      {"git push --force origin main", {"원격 저장소에 올림", "되돌리기 어려움"}},
      {"echo done > out.txt", {"파일 쓰기"}},
      {"set-content x > y && runas /user:admin cmd && git reset --hard && git push && rm -rf b && wget x && "
       "yarn add y",
       {"패키지 설치·실행", "인터넷 접속", "파일 삭제", "원격 저장소에 올림", "되돌리기 어려움", "관리자 권한", "파일 쓰기"}},
      {"ls -la", {}},
      {"", {}},
      // U+212A KELVIN SIGN lower-cases to an ASCII k.
      {"INVO\u212AE-WEBREQUEST x", {"인터넷 접속"}},
      // U+0130 lower-cases to i with a combining dot, which is no plain "i".
      {"NPM \u0130NSTALL x", {}},
      {"\uFF23\uFF35\uFF32\uFF2C x", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(shell_risks(c.command), c.risks) << c.command;
}

TEST(RequestAnalysisRisks, ByTool) {
  struct Case {
    const char* tool;
    const char* input;
    const char* cwd;
    Labels risks;
  };
  // Paths are compared without regard to case or slash direction, and "." and ".." are resolved
  // first: "/w/proj/../../etc/passwd" becomes "/etc/passwd", outside the project. "C:/../proj/a"
  // cannot climb above the drive and becomes "c:/proj/a". The match must end at a folder boundary,
  // so "/w/proj-evil" is outside "/w/proj". A relative path is not joined to the working folder
  // and counts as outside. An empty working folder turns the outside check off, and "/" contains
  // every absolute path.
  const Case cases[] = {
      {"Bash", R"({"command":7})", "/w", {}},
      {"Bash", R"("rm -rf /")", "/w", {}},
      {"Edit", R"({"file_path":"D:\\other\\x.rs"})", "C:\\proj", {"프로젝트 밖 파일", "파일 수정"}},
      {"Edit", R"({"file_path":"c:/PROJ/src/a.rs"})", "C:\\Proj", {"파일 수정"}},
      {"Edit", R"({"file_path":"/home/u/\u00c4pfel/a"})", "/home/u/\u00e4pfel", {"파일 수정"}},
      {"Write", R"({"file_path":"/w/proj/a"})", "/w/proj/", {"파일 수정"}},
      {"Write", R"({"file_path":"/w/proj"})", "/w/proj", {"파일 수정"}},
      {"Write", R"({"file_path":"/w/proj/./src/../a"})", "/w/proj", {"파일 수정"}},
      {"Write", R"({"file_path":"/w/proj-evil/a"})", "/w/proj", {"프로젝트 밖 파일", "파일 수정"}},
      {"Write", R"({"file_path":"/w/proj/../../etc/passwd"})", "/w/proj", {"프로젝트 밖 파일", "파일 수정"}},
      {"Write", R"({"file_path":"C:/../proj/a"})", "c:/proj", {"파일 수정"}},
      {"Write", R"({"file_path":"src/a.rs"})", "/w/proj", {"프로젝트 밖 파일", "파일 수정"}},
      {"Write", R"({"file_path":"/anywhere/a"})", "/", {"파일 수정"}},
      {"Write", R"({"file_path":"/elsewhere/a"})", "", {"파일 수정"}},
      {"MultiEdit", R"({"edits":[]})", "/w/proj", {"파일 수정"}},
      {"MultiEdit", R"({"file_path":"/tmp/x"})", "/w/proj", {"프로젝트 밖 파일", "파일 수정"}},
      {"NotebookEdit", R"({"notebook_path":"/elsewhere/n.ipynb"})", "/w/proj", {"파일 수정"}},
      {"Edit", "null", "/w/proj", {"파일 수정"}},
      {"Read", R"({"file_path":"/etc/passwd"})", "/w/proj", {}},
      {"WebFetch", R"({"url":"https://x"})", "", {"인터넷 접속"}},
      {"WebSearch", "null", "", {"인터넷 접속"}},
      {"mcp__gh__delete_repo", R"({"command":"rm -rf /"})", "", {"외부 도구(MCP)"}},
      {"mcp__", "null", "", {"외부 도구(MCP)"}},
      {"Glob", R"({"pattern":"**"})", "", {}},
      {"bash", R"({"command":"rm -rf /"})", "", {}},
      {"", "null", "", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(risks_of(c.tool, c.input, c.cwd), c.risks) << c.tool << " " << c.input << " in " << c.cwd;
  }
}

TEST(RequestAnalysisRisks, GraveLabels) {
  struct Case {
    Labels risks;
    bool grave;
  };
  // One grave label is enough, wherever it stands in the list. Labels are compared as whole
  // strings, so "인터넷 접속 " with a trailing space is not grave. These texts must therefore stay
  // identical to the ones classify_risks returns.
  const Case cases[] = {
      {{"패키지 설치·실행"}, true},
      {{"인터넷 접속"}, true},
      {{"파일 삭제"}, true},
      {{"원격 저장소에 올림"}, true},
      {{"되돌리기 어려움"}, true},
      {{"관리자 권한"}, true},
      {{"프로젝트 밖 파일"}, true},
      {{"파일 쓰기"}, false},
      {{"외부 도구(MCP)"}, false},
      {{"파일 수정"}, false},
      {{"파일 쓰기", "외부 도구(MCP)", "파일 수정"}, false},
      {{"파일 수정", "관리자 권한"}, true},
      {{"인터넷 접속 "}, false},
      {{}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(has_grave_risk(c.risks), c.grave) << testing::PrintToString(c.risks);
}

TEST(RequestAnalysisDescribe, RowsByTool) {
  struct Case {
    const char* tool;
    const char* input;
    std::vector<std::string> rows;
  };
  // Empty or missing strings give no row, and flags count only as a real true, not as the text
  // "true". MultiEdit shows the first four edits and counts the others: of the six here, two go
  // into the last row. An entry that is not an object still takes its number, with both sides
  // empty, so 7 becomes row 3. The R"j( form is needed because the text itself contains )" and
  // would end a plain raw string.
  const Case cases[] = {
      {"Bash",
       R"({"command":"ls -la","description":"목록","run_in_background":true})",
       {"명령|ls -la|code", "에이전트가 쓴 설명|목록|prose", "실행 방식|백그라운드로 실행|prose"}},
      {"PowerShell", R"({"command":"dir","description":"","run_in_background":false})", {"명령|dir|code"}},
      {"Bash", R"({"command":"dir","run_in_background":"true"})", {"명령|dir|code"}},
      {"Bash", R"({"command":""})", {}},
      {"Edit",
       R"({"file_path":"/a.rs","old_string":"x","new_string":"y","replace_all":true})",
       {"파일|/a.rs|code", "지울 부분|x|code", "새로 넣을 부분|y|code", "범위|파일 안의 같은 부분 전부|prose"}},
      {"Edit", R"({"file_path":"/a.rs","old_string":"x","new_string":""})", {"파일|/a.rs|code", "지울 부분|x|code"}},
      {"MultiEdit",
       R"({"file_path":"/a.rs","edits":[{"old_string":"a","new_string":"b"},{"new_string":"c"},7,
           {"old_string":1,"new_string":"d"},{"old_string":"e","new_string":"f"},{}]})",
       {"파일|/a.rs|code", "바꿈 1|- a\n+ b|code", "바꿈 2|- \n+ c|code", "바꿈 3|- \n+ |code", "바꿈 4|- \n+ d|code",
        "나머지|2곳 더|prose"}},
      {"MultiEdit", R"({"edits":[{"old_string":"a","new_string":"b"}]})", {"바꿈 1|- a\n+ b|code"}},
      {"MultiEdit", R"({"file_path":"/a.rs","edits":{"old_string":"a"}})", {"파일|/a.rs|code"}},
      {"Write", R"({"file_path":"/a.rs","content":"fn main() {}"})", {"파일|/a.rs|code", "내용|fn main() {}|code"}},
      {"Read", R"({"file_path":"/a.rs","limit":10})", {"파일|/a.rs|code"}},
      {"Glob", R"({"pattern":"**/*.rs","path":"/w"})", {"찾을 것|**/*.rs|code", "위치|/w|code"}},
      {"Grep", R"({"pattern":"TODO"})", {"찾을 것|TODO|code"}},
      {"WebFetch", R"({"url":"https://x","prompt":"요약"})", {"주소|https://x|code", "읽고 알아낼 것|요약|prose"}},
      {"WebSearch", R"({"query":"날씨"})", {"검색어|날씨|prose"}},
      {"NotebookEdit",
       R"j({"notebook_path":"/n.ipynb","new_source":"print(1)"})j",
       {"노트북|/n.ipynb|code", "새 셀 내용|print(1)|code"}},
      {"mcp__gh__list", R"({"b":1,"a":"x"})", {"요청 내용|{\n  \"b\": 1,\n  \"a\": \"x\"\n}|code"}},
      {"Task", R"("text")", {"요청 내용|\"text\"|code"}},
      {"Task", "null", {}},
      {"Bash", "null", {}},
      {"Edit", R"(["file_path"])", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(rows_of(c.tool, parse(c.input)), c.rows) << c.tool << " " << c.input;
}

TEST(RequestAnalysisDescribe, RowsAreCutToTheirLimits) {
  struct Case {
    const char* tool;
    const char* key;
    std::size_t limit;
  };
  const Case cases[] = {
      {"Bash", "command", 6000},     {"Bash", "description", 600}, {"Edit", "file_path", 400},
      {"Edit", "old_string", 3000},  {"Edit", "new_string", 3000}, {"Write", "content", 4000},
      {"Glob", "pattern", 500},      {"Grep", "path", 400},        {"WebFetch", "url", 1000},
      {"WebFetch", "prompt", 1500},  {"WebSearch", "query", 500},  {"NotebookEdit", "notebook_path", 400},
      {"NotebookEdit", "new_source", 3000},
  };
  // Each request holds one key only, so row 0 is the row whose limit is being tested. Text at the
  // limit stays whole, and one character more is cut and reported as 1 left over.
  for (const auto& c : cases) {
    Json whole = {{c.key, repeat("가", c.limit)}};
    auto rows = describe_request(c.tool, whole);
    ASSERT_EQ(rows.size(), 1u) << c.tool << " " << c.key;
    EXPECT_EQ(rows[0].text, repeat("가", c.limit)) << c.tool << " " << c.key;
    Json over = {{c.key, repeat("가", c.limit + 1)}};
    EXPECT_EQ(describe_request(c.tool, over)[0].text, repeat("가", c.limit) + "\n… (1자 더 있음)") << c.tool << " " << c.key;
  }
  // The row text is "- ", 1500 letters, then a newline and "+ b", 1506 characters in all. The cut
  // at 1500 keeps the two leading characters and 1498 letters, and 6 are left over.
  Json edits = {{"edits", Json::array({{{"old_string", repeat("a", 1500)}, {"new_string", "b"}}})}};
  EXPECT_EQ(describe_request("MultiEdit", edits)[0].text, "- " + repeat("a", 1498) + "\n… (6자 더 있음)");
  // Indented JSON puts 10 characters before the 4000 letters and 3 after them. That makes 4013, so
  // a limit of 4000 leaves 13.
  Json other = {{"k", repeat("x", 4000)}};
  EXPECT_TRUE(describe_request("Task", other)[0].text.ends_with("\n… (13자 더 있음)"));
}

TEST(RequestAnalysisClip, CountsCharacters) {
  EXPECT_EQ(clip_text("가나다", 3), "가나다");
  EXPECT_EQ(clip_text("가나다라", 3), "가나다\n… (1자 더 있음)");
  // Each broken byte counts as one character in the number left over.
  EXPECT_EQ(clip_text("ab\xFF\xFF", 2), "ab\n… (2자 더 있음)");
  EXPECT_EQ(clip_text("", 0), "");
  EXPECT_EQ(first_chars("가나다", 2), "가나");
  // Unlike squash_text, this keeps leading spaces, and they count towards the limit.
  EXPECT_EQ(first_chars("  a  ", 3), "  a");
  // The four-byte emoji counts as one character and is never cut in the middle.
  EXPECT_EQ(first_chars("a\xF0\x9F\x98\x80" "b", 2), "a\xF0\x9F\x98\x80");
  EXPECT_EQ(first_chars("\xC3", 5), "\uFFFD");
}

TEST(RequestAnalysisHostile, HugeCommand) {
  // Two mebibytes, the hook server's body limit, with the only risky word at the very end.
  std::string command = repeat("echo 가나다  \n", 2 * 1024 * 1024 / 16) + "git push";
  Json input = {{"command", command}};
  std::string summary = tool_summary("Bash", input);
  // The first 2000 bytes are enough for the summary: each 17-byte unit squashes to 9 characters,
  // so 117 whole units already give over 1000, far past the 240 that are shown.
  EXPECT_EQ(summary, squash_text(command.substr(0, 2000), 240));
  EXPECT_TRUE(summary.ends_with("…"));
  // The risk scan, unlike the summary, has to read the command to its end, or the last word would
  // be missed.
  EXPECT_EQ(classify_risks("Bash", input, ""), Labels{"원격 저장소에 올림"});
  auto rows = describe_request("Bash", input);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(rows[0].text.ends_with("자 더 있음)"));
}

TEST(RequestAnalysisHostile, InvalidUtf8AndWrongTypesNeverThrow) {
  const char* tools[] = {"Bash", "PowerShell", "Edit", "MultiEdit", "Write", "Read", "Glob", "Grep",
                         "WebFetch", "WebSearch", "NotebookEdit", "mcp__x__y", "Task", ""};
  // Holds two bytes that never occur in UTF-8, a lead byte followed by a space instead of its
  // second byte, and a three-byte character cut off after two bytes at the very end.
  std::string bad = "\xFF\xFE\xC3 rm -rf \xE2\x82";
  // Gives each key a value of the wrong type, such as an array for the command and text for a
  // flag.
  Json typed_wrong = {{"command", Json::array({1, 2})}, {"file_path", 3.5}, {"edits", "x"}, {"pattern", nullptr},
                      {"url", Json::object()}, {"run_in_background", 1}, {"replace_all", "yes"}};
  Json with_bad = {{"command", bad}, {"file_path", bad}, {"description", bad}, {"content", bad},
                   {"edits", Json::array({{{"old_string", bad}, {"new_string", bad}}})}, {"query", bad}};
  // Json() is null; the list also has a number, plain texts, an empty array and an empty object,
  // so code that expects an object meets every other kind of top-level value here except a
  // boolean.
  const Json inputs[] = {Json(), Json(7), Json("x"), Json::array(), Json::object(), typed_wrong, with_bad, Json(bad)};
  for (const char* tool : tools) {
    for (const auto& input : inputs) {
      // The message below dumps the input with the replace handler because the default dump throws
      // on invalid UTF-8, which would break the report itself.
      EXPECT_NO_THROW({
        (void)tool_summary(tool, input);
        (void)classify_risks(tool, input, bad);
        (void)describe_request(tool, input);
        (void)suggestion_label(input);
      }) << tool << " " << input.dump(-1, ' ', false, Json::error_handler_t::replace);
    }
  }
  // The three bad bytes at the front give one U+FFFD each, while the two bytes of the cut
  // character at the end share a single one.
  EXPECT_EQ(tool_summary("Bash", with_bad), "\uFFFD\uFFFD\uFFFD rm -rf \uFFFD");
  // Broken bytes around the command must not hide the "rm -" between them.
  EXPECT_EQ(classify_risks("Bash", with_bad, ""), Labels{"파일 삭제"});
  EXPECT_EQ(tool_summary("Task", Json(bad)), "\"\uFFFD\uFFFD\uFFFD rm -rf \uFFFD\"");
  Json suggestion = Json::array({{{"type", "addDirectories"}, {"destination", "session"}, {"directories", Json::array({bad})}}});
  // Folder names go through the same replacement, so the label is valid UTF-8 even when a
  // suggestion is not.
  EXPECT_EQ(suggestion_label(suggestion), "폴더 허용 \uFFFD\uFFFD\uFFFD rm -rf \uFFFD · 이번 세션");
}

}  // namespace
}  // namespace tv::gate
