/*
 * Checks how the text and JSON that gh prints are turned into the records a view shows: a note for
 * an error text, a summary of CI checks, the latest runs by branch, the pull requests and a count.
 * Most tests feed literal input to one parser and compare fields, so no gh process or network is
 * needed. The same rules recur: a value of the wrong type falls back to a default, and a link is
 * kept only if it starts with https. Run lists and pull requests both end in the summary that the
 * roll-up tests pin down, with its state, failed names, total and link.
 */
#include "views/github.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tv::views {
namespace {

using nlohmann::json;

// The notes are compared with gh_note_for's result as whole strings, so a change of wording there
// has to be repeated here.
const std::string kMissing = "GitHub CLI(gh)가 이 PC에 없어요 — 설치하면 PR·CI 도 보여요(winget install GitHub.cli)";
const std::string kLogin = "gh 로그인이 필요해요 — 터미널에서 gh auth login";
const std::string kNoRemote = "이 저장소에는 GitHub 원격이 없어요 — 브랜치만 보여요";

TEST(GhNoteTest, ErrorTextsBecomeNotesInPriorityOrder) {
  struct Case {
    std::string error;
    std::string note;
  };
  // The quoted error is cut at 160 characters, with no ellipsis: the 150 x and the first 10 of the
  // 14 Hangul syllables stay. A syllable takes three bytes in UTF-8, so a cut by bytes would keep
  // fewer of them.
  const std::string long_error = std::string(150, 'x') + "가나다라마바사아자차카타파하";  // 164 characters
  // Matching ignores case, and the order counts. "Run GH AUTH LOGIN first; no git remotes found"
  // fits both the login note and the remote note, and login wins. A text that fits no known
  // pattern is quoted after a general prefix.
  const Case cases[] = {
      {"gh 을(를) 실행하지 못했어요(그런 파일이나 폴더가 없어요)", kMissing},
      {"To get started with GitHub CLI, please run:  gh auth login", kLogin},
      {"You are NOT LOGGED into any GitHub hosts", kLogin},
      {"Run GH AUTH LOGIN first; no git remotes found", kLogin},
      {"no git remotes found", kNoRemote},
      {"none of the git remotes configured for this repository point to a known GitHub host", kNoRemote},
      {"Not a GitHub repository", kNoRemote},
      {"could not determine base repo", kNoRemote},
      {"HTTP 502: Bad Gateway", "GitHub 을 읽지 못했어요: HTTP 502: Bad Gateway"},
      {long_error, "GitHub 을 읽지 못했어요: " + std::string(150, 'x') + "가나다라마바사아자차"},
      {"gh 스레드 오류", "GitHub 을 읽지 못했어요: gh 스레드 오류"},
  };
  for (const Case& c : cases) EXPECT_EQ(gh_note_for(c.error), c.note) << c.error;
}

TEST(GhNoteTest, HttpsUrlsOnly) {
  EXPECT_TRUE(is_https_url("https://github.com/o/r"));
  for (const char* bad : {"https:/", "http://github.com/o/r", "javascript:alert(1)", "HTTPS://x.org", "file:///etc"}) {
    EXPECT_FALSE(is_https_url(bad)) << bad;
  }
}

// Takes a JSON array as text and copies its elements into the vector that roll_up_checks expects.
// A typo in a literal makes json::parse throw, which fails the test at once.
CiSummary roll(const char* checks) {
  const json list = json::parse(checks);
  return roll_up_checks(std::vector<json>(list.begin(), list.end()));
}

TEST(RollUpTest, ChecksRollUpToOneState) {
  struct Case {
    const char* checks;
    const char* state;
    std::uint32_t total;
  };
  // A failure outranks a pending check, as in EXPECTED with ERROR giving "fail". Entries that are
  // not objects still count in the total and pass. Conclusions are matched in upper case here, so
  // "failure" passes, while "in_progress" is pending in either case. A StatusContext is judged by
  // its state alone, so its QUEUED status is ignored, and an entry without __typename is still
  // judged by its conclusion.
  const Case cases[] = {
      {R"([])", "none", 0},
      {R"([1, "x", null])", "pass", 3},
      {R"([{"__typename":"CheckRun","name":"b","status":"IN_PROGRESS"}])", "pending", 1},
      {R"([{"__typename":"CheckRun","name":"b","status":"COMPLETED","conclusion":"SKIPPED"}])", "pass", 1},
      {R"([{"__typename":"CheckRun","name":"b","status":"COMPLETED","conclusion":"NEUTRAL"}])", "pass", 1},
      {R"([{"__typename":"CheckRun","name":"b","status":"in_progress"}])", "pending", 1},
      {R"([{"__typename":"CheckRun","name":"b","conclusion":"failure"}])", "pass", 1},
      {R"([{"__typename":"StatusContext","context":"c","state":"PENDING"}])", "pending", 1},
      {R"([{"__typename":"StatusContext","context":"c","state":"EXPECTED"},
          {"__typename":"StatusContext","context":"d","state":"ERROR"}])", "fail", 2},
      {R"([{"__typename":"StatusContext","context":"c","state":"SUCCESS","status":"QUEUED"}])", "pass", 1},
      {R"([{"name":"x","conclusion":"STARTUP_FAILURE"}])", "fail", 1},
  };
  for (const Case& c : cases) {
    const CiSummary ci = roll(c.checks);
    EXPECT_EQ(ci.state, c.state) << c.checks;
    EXPECT_EQ(ci.total, c.total) << c.checks;
  }
}

TEST(RollUpTest, FailedNamesAndTheFirstHttpsLinkOfAFailedCheck) {
  CiSummary ci = roll(R"([
    {"__typename":"StatusContext","context":"deploy","state":"SUCCESS","targetUrl":"https://ci/ok"},
    {"__typename":"CheckRun","name":"build","status":"COMPLETED","conclusion":"CANCELLED","detailsUrl":"https://ci/build"}])");
  EXPECT_EQ(ci.state, "fail");
  EXPECT_EQ(ci.failed, std::vector<std::string>{"build"});
  EXPECT_EQ(ci.url, "https://ci/build");

  ci = roll(R"([
    {"__typename":"CheckRun","conclusion":"FAILURE"},
    {"__typename":"StatusContext","context":"evil","state":"FAILURE","targetUrl":"javascript:evil"},
    {"__typename":"CheckRun","name":"","conclusion":"TIMED_OUT","detailsUrl":"https://ci/late"},
    {"__typename":"CheckRun","name":7,"conclusion":"FAILURE","detailsUrl":"https://ci/later"}])");
  // Names keep the order of the list. A missing or non-string name becomes "?", but an empty
  // string is a real value and stays empty.
  EXPECT_EQ(ci.failed, (std::vector<std::string>{"?", "evil", "", "?"}));
  // The first failed check has no link and the second one's is not https, so the third supplies
  // the URL; the fourth comes too late to replace it.
  EXPECT_EQ(ci.url, "https://ci/late");

  ci = roll(R"([{"__typename":"CheckRun","name":"a","conclusion":"FAILURE"}])");
  EXPECT_FALSE(ci.url.has_value());
}

TEST(RunListTest, LatestRunPerWorkflowAndBranchDecides) {
  // Runs are first reduced to the newest createdAt for each pair of branch and workflow, then
  // rolled up by branch. For main, the later "ci" success replaces the failure listed before it,
  // and the running "lint" makes the branch pending with a total of 2. Unlike the check roll-up
  // above, the lower-case "failure" counts as a failure here.
  const auto runs = parse_run_list(R"([
    {"headBranch":"feat","workflowName":"ci","status":"completed","conclusion":"failure","createdAt":"2026-01-02T00:00:00Z","url":"https://r/2"},
    {"headBranch":"feat","workflowName":"ci","status":"completed","conclusion":"success","createdAt":"2026-01-01T00:00:00Z","url":"https://r/1"},
    {"headBranch":"main","workflowName":"ci","status":"completed","conclusion":"failure","createdAt":"2026-01-01T00:00:00Z"},
    {"headBranch":"main","workflowName":"ci","status":"completed","conclusion":"success","createdAt":"2026-01-02T00:00:00Z"},
    {"headBranch":"main","workflowName":"lint","status":"in_progress","createdAt":"2026-01-02T00:00:00Z"},
    {"headBranch":"same","workflowName":"ci","status":"completed","conclusion":"success","createdAt":"2026-01-05T00:00:00Z"},
    {"headBranch":"same","workflowName":"ci","status":"completed","conclusion":"failure","createdAt":"2026-01-05T00:00:00Z"},
    {"headBranch":"evil","workflowName":"ci","conclusion":"failure","url":"file:///etc/passwd"},
    "not a run"])");
  ASSERT_EQ(runs.count("feat"), 1u);
  EXPECT_EQ(runs.at("feat").state, "fail");
  EXPECT_EQ(runs.at("feat").failed, std::vector<std::string>{"ci"});
  EXPECT_EQ(runs.at("feat").url, "https://r/2");
  EXPECT_EQ(runs.at("main").state, "pending");
  EXPECT_EQ(runs.at("main").total, 2u);
  EXPECT_EQ(runs.at("same").state, "pass");  // equal times: the first listed stays
  EXPECT_EQ(runs.at("evil").state, "fail");
  EXPECT_FALSE(runs.at("evil").url.has_value());
  // The bare string "not a run" has no branch to read, so it is filed under the empty branch name
  // instead of being dropped.
  EXPECT_EQ(runs.at("").total, 1u);
}

TEST(RunListTest, GarbageGivesNoRuns) {
  // "{}" and "\"[]\"" are valid JSON but not arrays, so a successful parse is not enough to give
  // entries.
  for (const char* text : {"", "{}", "not json", "<html>502</html>", "\"[]\""}) {
    EXPECT_TRUE(parse_run_list(text).empty()) << text;
    EXPECT_TRUE(parse_pr_list(text).empty()) << text;
  }
}

TEST(PrListTest, FieldsAreReadByTypeWithDefaults) {
  // The second entry has a wrong type or an unusable value in nearly every field, and the last is
  // no object at all. Both still give a record, so the result has as many entries as the input.
  const auto prs = parse_pr_list(R"([
    {"number":12,"title":"Add board","state":"OPEN","isDraft":true,"url":"https://github.com/o/r/pull/12",
     "headRefName":"feat/board","author":{"login":"kim","is_bot":false},"updatedAt":"2026-03-01T09:00:00+09:00",
     "mergedAt":null,"reviewDecision":"APPROVED",
     "statusCheckRollup":[{"__typename":"CheckRun","name":"ci","status":"COMPLETED","conclusion":"SUCCESS"}]},
    {"number":-3,"title":5,"isDraft":"yes","url":"javascript:evil","author":"kim","updatedAt":"yesterday",
     "mergedAt":"2026-03-02T00:00:00Z","statusCheckRollup":{}},
    {"number":4294967301},
    7])");
  ASSERT_EQ(prs.size(), 4u);
  EXPECT_EQ(prs[0].number, 12u);
  EXPECT_EQ(prs[0].title, "Add board");
  EXPECT_EQ(prs[0].state, "OPEN");
  EXPECT_TRUE(prs[0].draft);
  EXPECT_EQ(prs[0].url, "https://github.com/o/r/pull/12");
  EXPECT_EQ(prs[0].branch, "feat/board");
  EXPECT_EQ(prs[0].author, "kim");
  EXPECT_EQ(prs[0].updated, 1'772'323'200'000);  // 2026-03-01T00:00:00Z
  EXPECT_FALSE(prs[0].merged.has_value());
  EXPECT_EQ(prs[0].review, "APPROVED");
  EXPECT_EQ(prs[0].ci.state, "pass");

  EXPECT_EQ(prs[1].number, 0u);
  EXPECT_EQ(prs[1].title, "");
  EXPECT_FALSE(prs[1].draft);
  EXPECT_EQ(prs[1].url, "");
  EXPECT_EQ(prs[1].author, "");
  EXPECT_EQ(prs[1].updated, 0);
  // A merge time is optional: null gives no value, as in the first entry, while a valid time gives
  // milliseconds since the epoch.
  EXPECT_EQ(prs[1].merged, 1'772'409'600'000);
  EXPECT_EQ(prs[1].ci.state, "none");

  // 4294967301 is 2^32 + 5, so 5 remains after the cut to 32 bits. The negative number above
  // becomes 0 instead of wrapping.
  EXPECT_EQ(prs[2].number, 5u);  // the low 32 bits
  EXPECT_EQ(prs[3].state, "");
  EXPECT_EQ(prs[3].ci.total, 0u);
}

TEST(ParseCountTest, UnsignedDecimalsOnly) {
  struct Case {
    const char* text;
    std::optional<std::uint32_t> value;
  };
  // Outer whitespace and a single plus sign are accepted. 4294967295 is the largest 32-bit value;
  // one more gives no value, where a pull request number would wrap.
  const Case cases[] = {
      {"  42 \n", 42u}, {"+7", 7u}, {"0", 0u}, {"4294967295", 4294967295u}, {"4294967296", std::nullopt},
      {"-1", std::nullopt}, {"+", std::nullopt}, {"", std::nullopt}, {"  ", std::nullopt}, {"1 2", std::nullopt},
      {"12a", std::nullopt}, {"0x1", std::nullopt}, {"++1", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_count(c.text), c.value) << '"' << c.text << '"';
}

TEST(GithubJsonTest, RecordsKeepTheirKeyOrderAndNulls) {
  PullRequest pr;
  pr.number = 3;
  pr.ci.state = "fail";
  pr.ci.failed = {"ci"};
  // The whole dump is compared, so a reordered key fails the test, as does an unset `merged` or
  // `url` that is left out instead of written as null.
  EXPECT_EQ(pull_request_json(pr).dump(),
            R"({"number":3,"title":"","state":"","draft":false,"url":"","branch":"","author":"","updated":0,)"
            R"("merged":null,"review":"","ci":{"state":"fail","failed":["ci"],"total":0,"url":null}})");
}

}  // namespace
}  // namespace tv::views
