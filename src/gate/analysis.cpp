/*
 * Turns a tool request into text a person can judge: risk labels, detail rows, and one label for
 * the permission suggestions that came with it. It works by matching text alone; no command is run
 * and no path is looked up on disk. Risk labels double as identifiers, since has_grave_risk
 * recognises what classify_risks returned by comparing the strings. Detail rows come from a table
 * keyed by tool name, and each value is clipped on its way into a row. Text is made valid UTF-8
 * before characters are counted, so cuts fall between characters.
 */
#include "gate/analysis.h"

#include <algorithm>
#include <array>
#include <locale>
#include <stdexcept>

#include "core/ids.h"
#include "core/utf8.h"
#include "core/json_fields.h"
#include "platform/text_format.h"

namespace tv::gate {
namespace {

constexpr std::string_view kRiskPackages = "패키지 설치·실행";
constexpr std::string_view kRiskNetwork = "인터넷 접속";
constexpr std::string_view kRiskDelete = "파일 삭제";
constexpr std::string_view kRiskPush = "원격 저장소에 올림";
constexpr std::string_view kRiskIrreversible = "되돌리기 어려움";
constexpr std::string_view kRiskElevation = "관리자 권한";
constexpr std::string_view kRiskFileWrite = "파일 쓰기";
constexpr std::string_view kRiskMcp = "외부 도구(MCP)";
constexpr std::string_view kRiskOutsideProject = "프로젝트 밖 파일";
constexpr std::string_view kRiskFileChange = "파일 수정";

// Left out are plain file writes, file changes and MCP tools: those labels alone do not make a
// request grave.
constexpr std::array<std::string_view, 7> kGraveRisks = {
    kRiskPackages, kRiskNetwork, kRiskDelete, kRiskPush, kRiskIrreversible, kRiskElevation, kRiskOutsideProject};

struct ShellRisk {
  std::string_view label;
  // Write these in lower case. A space inside a word acts as a boundary: " rm " is found in "rm a"
  // through the padding, but not in "farm a".
  std::vector<std::string_view> words;  // matched in the lower-cased command padded with spaces
};

// The order of the groups is the order in which command_risks returns the labels. The table is
// built once, on the first call.
const std::vector<ShellRisk>& shell_risks() {
  static const std::vector<ShellRisk> table = {
      {kRiskPackages,
       {" npm i ", "npm install", "pnpm add", "yarn add", "pip install", "cargo install", "winget install",
        "choco install", "brew install", "apt install", "apt-get install", "npx "}},
      {kRiskNetwork, {"curl ", "wget ", "invoke-webrequest", "iwr ", "irm ", "http://", "https://"}},
      {kRiskDelete, {"rm -", " rm ", "rmdir", "del ", "remove-item", " rd ", "unlink "}},
      {kRiskPush, {"git push"}},
      {kRiskIrreversible, {"reset --hard", "git clean", "--force", " -f ", "drop table", "format "}},
      {kRiskElevation, {"sudo ", "runas ", "-verb runas", "set-executionpolicy"}},
      {kRiskFileWrite, {" > ", " >> ", "out-file", "set-content"}},
  };
  return table;
}

// ---- characters of valid UTF-8 (inputs go through valid_utf8 first) ----

bool is_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// Each valid character has exactly one byte that is not a continuation byte, so counting those
// counts characters: "가a" is four bytes and gives 2. Invalid input would be miscounted.
std::size_t count_chars(std::string_view valid) {
  auto starts = std::count_if(valid.begin(), valid.end(), [](char b) { return !is_continuation(b); });
  return static_cast<std::size_t>(starts);
}

// The standard library's Unicode case tables; plain ASCII where the locale is missing.
const std::ctype<wchar_t>& unicode_ctype() {
  // Static because the facet returned below is a reference that lives only as long as some locale
  // holds it.
  static const std::locale locale = [] {
    try {
      return std::locale("C.UTF-8");
    } catch (const std::runtime_error&) {
      return std::locale::classic();
    }
  }();
  return std::use_facet<std::ctype<wchar_t>>(locale);
}

std::string lower_case(std::string_view text) {
  std::string valid = valid_utf8(text);
  std::string out;
  // Only a first guess: lower case can take more bytes, as U+0130 grows from two to three.
  out.reserve(valid.size());
  const auto& ctype = unicode_ctype();
  for (std::size_t pos = 0; pos < valid.size();) {
    Utf8Char c = decode_utf8(valid, pos);
    // In valid UTF-8 a single byte is ASCII, which is folded by arithmetic without the locale: "Q"
    // is 0x51 and becomes 0x71.
    if (c.size == 1) {
      out += static_cast<char>(c.code >= 'A' && c.code <= 'Z' ? c.code + ('a' - 'A') : c.code);
    } else if (c.code == 0x130) {
      out += "i\xCC\x87";  // the one unconditional special lower case: i with a combining dot
    } else {
      append_utf8(out, static_cast<char32_t>(ctype.tolower(static_cast<wchar_t>(c.code))));
    }
    pos += c.size;
  }
  return out;
}

// ---- tool kinds ----

bool is_shell_tool(std::string_view tool) { return tool == "Bash" || tool == "PowerShell"; }

bool is_edit_tool(std::string_view tool) {
  return tool == "Edit" || tool == "Write" || tool == "MultiEdit" || tool == "NotebookEdit";
}

bool is_web_tool(std::string_view tool) { return tool == "WebFetch" || tool == "WebSearch"; }

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

// ---- the "always" label ----

std::string place_of(const Json& suggestion) {
  const std::string* destination = string_member(suggestion, "destination");
  if (!destination) return {};
  if (*destination == "session") return "이번 세션";
  if (*destination == "localSettings") return "이 프로젝트(내 PC)";
  if (*destination == "projectSettings") return "이 프로젝트(공유)";
  if (*destination == "userSettings") return "모든 프로젝트";
  return {};
}

// Shows a rule as the tool with its content in brackets, "Bash" and "npm test" giving "Bash(npm
// test)", or as the tool alone when there is no content.
std::string rule_text(const Json& rule) {
  std::string shown = split_mcp_tool(string_or_empty(rule, "toolName"));
  const std::string* content = string_member(rule, "ruleContent");
  if (content && !content->empty()) return fill("{}({})", shown, *content);
  return shown;
}

std::string rules_text(const Json& suggestion) {
  std::vector<std::string> rules;
  if (const Json* list = array_member(suggestion, "rules")) {
    for (const auto& rule : *list) rules.push_back(rule_text(rule));
  }
  return join(rules, ", ");
}

std::string directories_text(const Json& suggestion) {
  std::vector<std::string> folders;
  if (const Json* list = array_member(suggestion, "directories")) {
    for (const auto& folder : *list) {
      // Other JSON kinds are skipped, since get<std::string> throws on them.
      if (folder.is_string()) folders.push_back(folder.get<std::string>());
    }
  }
  return join(folders, ", ");
}

// No value means the suggestion has no wording here, and suggestion_label leaves it out. A rule
// for Bash with content "ls" and destination "session" reads "Bash(ls) · 이번 세션".
std::optional<std::string> suggestion_text(const Json& suggestion) {
  const std::string* type = string_member(suggestion, "type");
  if (!type) return std::nullopt;
  if (*type == "addRules") return fill("{} · {}", rules_text(suggestion), place_of(suggestion));
  if (*type == "addDirectories") return fill("폴더 허용 {} · {}", directories_text(suggestion), place_of(suggestion));
  return std::nullopt;
}

// ---- risks ----

std::vector<std::string> command_risks(const Json& input) {
  // The added spaces let a word that begins or ends with a space match at either end of the
  // command.
  std::string padded(1, ' ');
  padded += lower_case(string_or_empty(input, "command"));
  padded += ' ';
  std::vector<std::string> risks;
  // A group adds its label once however many of its words are found, and several groups may apply:
  // "sudo rm -rf x" gives the deletion label, then the elevation one.
  for (const auto& group : shell_risks()) {
    bool hit = std::any_of(group.words.begin(), group.words.end(),
                           [&](std::string_view word) { return padded.find(word) != std::string::npos; });
    if (hit) risks.emplace_back(group.label);
  }
  return risks;
}

// Lower case, "/" separators, "." and ".." resolved by the text alone. A leading "x:" stays
// as the root of a drive path.
std::string folded_path(std::string_view path) {
  // Case is folded for both paths that file_risks compares, so "/Proj/a" counts as lying inside
  // "/proj".
  std::string text = lower_case(path);
  std::replace(text.begin(), text.end(), '\\', '/');
  bool absolute = !text.empty() && text.front() == '/';
  // These views point into text, which must stay unchanged until the parts are joined again.
  std::vector<std::string_view> parts;
  std::string_view rest = text;
  while (!rest.empty()) {
    std::size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    // Empty parts come from leading, doubled or trailing slashes, so "/a//b/" folds to "/a/b".
    if (part.empty() || part == ".") continue;
    // A drive path has no leading slash, so absolute is false for it; its first part plays the
    // root's role and must not be popped.
    bool at_drive_root = !absolute && parts.size() == 1 && parts[0].ends_with(':');
    if (part != "..") {
      parts.push_back(part);
    } else if (!parts.empty() && parts.back() != ".." && !at_drive_root) {
      // Steps back over a real folder only. "/a/../../b" pops "a", drops the second ".." at the
      // root and gives "/b"; "C:\a\..\..\b" gives "c:/b" in the same way.
      parts.pop_back();
    } else if (!absolute && !at_drive_root) {
      // A relative path may climb above its start, so "../x" keeps its "..".
      parts.push_back(part);
    }
  }
  std::string out = absolute ? "/" : "";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  return out;
}

// Whole path components: "/proj-x" does not lie inside "/proj".
bool lies_inside(const std::string& path, const std::string& folder) {
  // The root needs its own case: adding a slash would make "//", which no folded path begins with.
  if (folder.empty() || folder == "/") return path.starts_with(folder);
  return path == folder || path.starts_with(folder + "/");
}

std::vector<std::string> file_risks(const Json& input, std::string_view cwd) {
  std::vector<std::string> risks;
  std::string path = string_or_empty(input, "file_path");
  // With no path or no working folder there is nothing to compare, so the outside label is not
  // given.
  if (!path.empty() && !cwd.empty() && !lies_inside(folded_path(path), folded_path(cwd))) {
    risks.emplace_back(kRiskOutsideProject);
  }
  // Added for each edit, after the outside label if there is one, so the list is never empty.
  risks.emplace_back(kRiskFileChange);
  return risks;
}

// ---- description rows ----

struct RowRule {
  std::string_view label;
  const char* key;
  bool code;
  // Counted in characters, not bytes; clip_text adds its note about the rest on top of it.
  std::size_t limit;
  const char* flagText = nullptr;  // set: the row shows this text when `key` is JSON true
};

// One set of rows shared by all the tools it names. Rows appear in the order given here, and
// rows_for takes the first entry that names the tool.
struct ToolRows {
  std::vector<std::string_view> tools;
  std::vector<RowRule> rows;
};

constexpr std::size_t kMultiEditShown = 4;

const std::vector<ToolRows>& row_table() {
  static const std::vector<ToolRows> table = {
      {{"Bash", "PowerShell"},
       {{"명령", "command", true, 6000},
        {"에이전트가 쓴 설명", "description", false, 600},
        {"실행 방식", "run_in_background", false, 100, "백그라운드로 실행"}}},
      {{"Edit"},
       {{"파일", "file_path", true, 400},
        {"지울 부분", "old_string", true, 3000},
        {"새로 넣을 부분", "new_string", true, 3000},
        {"범위", "replace_all", false, 100, "파일 안의 같은 부분 전부"}}},
      {{"MultiEdit"}, {{"파일", "file_path", true, 400}}},
      {{"Write"}, {{"파일", "file_path", true, 400}, {"내용", "content", true, 4000}}},
      {{"Read"}, {{"파일", "file_path", true, 400}}},
      {{"Glob", "Grep"}, {{"찾을 것", "pattern", true, 500}, {"위치", "path", true, 400}}},
      {{"WebFetch"}, {{"주소", "url", true, 1000}, {"읽고 알아낼 것", "prompt", false, 1500}}},
      {{"WebSearch"}, {{"검색어", "query", false, 500}}},
      {{"NotebookEdit"}, {{"노트북", "notebook_path", true, 400}, {"새 셀 내용", "new_source", true, 3000}}},
  };
  return table;
}

// The pointer leads into the static table, so it stays valid. Null means the tool has no entry,
// and describe_request then shows the whole input.
const std::vector<RowRule>* rows_for(std::string_view tool) {
  for (const auto& entry : row_table()) {
    if (std::find(entry.tools.begin(), entry.tools.end(), tool) != entry.tools.end()) return &entry.rows;
  }
  return nullptr;
}

void add_row(std::vector<DetailItem>& rows, std::string_view label, std::string_view text, bool code,
             std::size_t limit) {
  rows.push_back({std::string(label), clip_text(text, limit), code});
}

void add_rule_row(std::vector<DetailItem>& rows, const RowRule& rule, const Json& input) {
  // A flag row shows fixed wording instead of the value, and a flag that is absent or false adds
  // no row.
  if (rule.flagText) {
    if (is_true(input, rule.key)) add_row(rows, rule.label, rule.flagText, rule.code, rule.limit);
    return;
  }
  const std::string* text = string_member(input, rule.key);
  // An empty string adds no row either, so an Edit with an empty "new_string" shows just the part
  // to be removed.
  if (text && !text->empty()) add_row(rows, rule.label, *text, rule.code, rule.limit);
}

void add_edit_rows(std::vector<DetailItem>& rows, const Json& input) {
  const Json* edits = array_member(input, "edits");
  if (!edits) return;
  // With six edits, four get rows numbered from 1 and the closing row says "2곳 더"; with four or
  // fewer there is no closing row.
  std::size_t shown = std::min(edits->size(), kMultiEditShown);
  for (std::size_t i = 0; i < shown; ++i) {
    const Json& edit = (*edits)[i];
    std::string text = fill("- {}\n+ {}", string_or_empty(edit, "old_string"), string_or_empty(edit, "new_string"));
    add_row(rows, fill("바꿈 {}", i + 1), text, true, 1500);
  }
  if (edits->size() > kMultiEditShown) {
    add_row(rows, "나머지", fill("{}곳 더", edits->size() - kMultiEditShown), false, 100);
  }
}

}  // namespace

// Makes "server·tool" from an MCP name and returns other names unchanged. After the five
// characters of "mcp__", the first "__" splits, so "mcp__files__read_all" gives "files·read_all".
// With no second "__" the part after the dot is empty.
std::string split_mcp_tool(std::string_view name) {
  if (!name.starts_with("mcp__")) return std::string(name);
  std::string_view rest = name.substr(5);
  std::size_t sep = rest.find("__");
  std::string_view server = rest.substr(0, sep);
  std::string_view tool = sep == std::string_view::npos ? std::string_view() : rest.substr(sep + 2);
  return fill("{}·{}", server, tool);
}

std::optional<std::string> suggestion_label(const Json& suggestions) {
  if (!suggestions.is_array()) return std::nullopt;
  std::vector<std::string> texts;
  for (const auto& suggestion : suggestions) {
    if (auto text = suggestion_text(suggestion)) texts.push_back(std::move(*text));
  }
  // Tells the caller that there is nothing to offer, rather than handing over an empty label.
  if (texts.empty()) return std::nullopt;
  // Squashing also folds line breaks inside a rule into spaces, which keeps the label on one line.
  return squash_text(join(texts, " / "), kAlwaysLabelLimit);
}

// The first matching kind decides. Tools outside these kinds, such as Read or Glob, get an empty
// list, which has_grave_risk answers with false.
std::vector<std::string> classify_risks(std::string_view tool, const Json& input, std::string_view cwd) {
  if (is_shell_tool(tool)) return command_risks(input);
  if (is_edit_tool(tool)) return file_risks(input, cwd);
  if (is_web_tool(tool)) return {std::string(kRiskNetwork)};
  if (tool.starts_with("mcp__")) return {std::string(kRiskMcp)};
  return {};
}

bool has_grave_risk(const std::vector<std::string>& risks) {
  return std::any_of(risks.begin(), risks.end(), [](const std::string& risk) {
    return std::find(kGraveRisks.begin(), kGraveRisks.end(), risk) != kGraveRisks.end();
  });
}

std::vector<DetailItem> describe_request(std::string_view tool, const Json& input) {
  std::vector<DetailItem> rows;
  const std::vector<RowRule>* rules = rows_for(tool);
  if (!rules) {
    if (!input.is_null()) {
      // The replace handler turns invalid UTF-8 into U+FFFD; with the default handler dump would
      // throw. A null input gives no row at all.
      add_row(rows, "요청 내용", input.dump(2, ' ', false, Json::error_handler_t::replace), true, 4000);
    }
    return rows;
  }
  for (const auto& rule : *rules) add_rule_row(rows, rule, input);
  // The table entry for MultiEdit holds only the file, since its edits are an array that a row
  // rule cannot read.
  if (tool == "MultiEdit") add_edit_rows(rows, input);
  return rows;
}

std::string first_chars(std::string_view text, std::size_t n) {
  std::string valid = valid_utf8(text);
  // The tv:: is needed: a bare first_chars would find this function itself and recurse without
  // end.
  return std::string(tv::first_chars(valid, n));
}

std::string clip_text(std::string_view text, std::size_t limit) {
  std::string valid = valid_utf8(text);
  // The cut is a byte offset at the end of the kept characters, so it can serve substr below.
  std::size_t cut = tv::first_chars(valid, limit).size();
  std::size_t left = count_chars(std::string_view(valid).substr(cut));
  if (left == 0) return valid;
  // The note comes on top of the limit: "abcdef" with limit 4 gives "abcd" and a second line
  // saying 2 more.
  return fill("{}\n… ({}자 더 있음)", std::string_view(valid).substr(0, cut), left);
}

}  // namespace tv::gate
