/*
 * Runs the GitHub CLI for a folder and turns its JSON into pull requests and CI states, which can
 * be written out again as JSON. The query functions return raw output, and the caller passes that
 * text to the matching parser or, on failure, to the note function. Checks of a pull request and
 * workflow runs of a branch meet in one roll-up: runs are first reshaped into the form of a pull
 * request's check, so a single classifier serves both. Malformed JSON gives empty results instead
 * of an exception. No state is kept between calls.
 */
#include "views/github.h"

#include <array>
#include <charconv>
#include <limits>
#include <utility>

#include "chat/transcript.h"
#include "core/ids.h"
#include "core/optional_json.h"

namespace tv::views {
namespace {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

constexpr unsigned kGhSeconds = 25;
constexpr std::size_t kNoteErrorChars = 160;

constexpr std::string_view kNoteMissing =
    "GitHub CLI(gh)가 이 PC에 없어요 — 설치하면 PR·CI 도 보여요(winget install GitHub.cli)";
constexpr std::string_view kNoteLogin = "gh 로그인이 필요해요 — 터미널에서 gh auth login";
constexpr std::string_view kNoteNoRemote = "이 저장소에는 GitHub 원격이 없어요 — 브랜치만 보여요";

// Both hint lists are searched in a lower-cased error text, so their entries must be lower case.
constexpr std::array<std::string_view, 2> kLoginHints{"auth login", "not logged"};
constexpr std::array<std::string_view, 4> kNoRemoteHints{"no git remote", "none of the git remotes",
                                                         "not a github", "could not determine"};
// Compared exactly, in upper case. Conclusions not listed, such as SUCCESS, SKIPPED or NEUTRAL, do
// not count as failures.
constexpr std::array<std::string_view, 5> kFailedConclusions{
    "FAILURE", "TIMED_OUT", "CANCELLED", "ACTION_REQUIRED", "STARTUP_FAILURE"};

template <std::size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& needles) {
  for (std::string_view needle : needles) {
    if (text.find(needle) != std::string_view::npos) return true;
  }
  return false;
}

ProcOutput run_gh(const std::filesystem::path& folder, const std::vector<std::string>& args) {
  return run_hidden("gh", args, folder, kGhSeconds);
}

// With exceptions switched off, bad text gives a discarded value. It is no array, so the is_array
// tests of the two parsers turn it away.
json parse_or_null(std::string_view text) {
  return json::parse(text.begin(), text.end(), nullptr, false);
}

// A missing key and a value of another type both give an empty text. On a value that is no object,
// nlohmann's find returns end(), so that case ends here too.
std::string text_at(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

// Check runs and commit statuses name the same thing differently. The fallback is used when the
// first key is absent, not when it is present but null. The pointer refers into `entry` and must
// not outlive it.
const json* key_or_fallback(const json& entry, const char* key, const char* fallback) {
  auto it = entry.find(key);
  if (it != entry.end()) return &*it;
  it = entry.find(fallback);
  if (it != entry.end()) return &*it;
  return nullptr;
}

std::string check_name(const json& entry) {
  const json* name = key_or_fallback(entry, "name", "context");
  if (!name || !name->is_string()) return "?";
  return name->get<std::string>();
}

// Only https links leave this module: a status's target address can be set by any integration.
std::optional<std::string> check_link(const json& entry) {
  const json* link = key_or_fallback(entry, "detailsUrl", "targetUrl");
  if (!link || !link->is_string()) return std::nullopt;
  const std::string& text = link->get_ref<const std::string&>();
  if (!is_https_url(text)) return std::nullopt;
  return text;
}

// `neither` covers success as well as words the classifier does not know; such checks count in the
// total and do not hold back "pass".
enum class CheckOutcome { failed, pending, neither };

bool is_one_of(const json& value, std::initializer_list<std::string_view> words) {
  if (!value.is_string()) return false;
  const std::string& text = value.get_ref<const std::string&>();
  for (std::string_view word : words) {
    if (text == word) return true;
  }
  return false;
}

// A commit status carries one `state`; anything else is read as a check run with `status` and
// `conclusion`. For a run, IN_PROGRESS with a null conclusion is pending, COMPLETED with FAILURE
// is failed, and COMPLETED with SUCCESS is neither.
CheckOutcome classify(const json& entry) {
  // Static so that the lambda can return a reference to it for a missing key.
  static const json kNull;
  auto field = [&](const char* key) -> const json& {
    auto it = entry.find(key);
    return it == entry.end() ? kNull : *it;
  };
  if (text_at(entry, "__typename") == "StatusContext") {
    const json& state = field("state");
    if (is_one_of(state, {"ERROR", "FAILURE"})) return CheckOutcome::failed;
    if (is_one_of(state, {"PENDING", "EXPECTED"})) return CheckOutcome::pending;
    return CheckOutcome::neither;
  }
  // Tested before the status, so a failing conclusion wins even if the status is not COMPLETED.
  const json& conclusion = field("conclusion");
  if (conclusion.is_string()) {
    for (std::string_view word : kFailedConclusions) {
      if (conclusion.get_ref<const std::string&>() == word) return CheckOutcome::failed;
    }
  }
  const json& status = field("status");
  // A missing or null status is not pending; it falls through to neither.
  if (status.is_string() && status.get_ref<const std::string&>() != "COMPLETED") return CheckOutcome::pending;
  return CheckOutcome::neither;
}

std::int64_t time_or_zero(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return 0;
  return chat::rfc3339_ms(it->get_ref<const std::string&>()).value_or(0);
}

// Unlike time_or_zero, keeps absence apart from a time, which is how an unmerged pull request
// stays without a merge time.
std::optional<std::int64_t> time_or_none(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return chat::rfc3339_ms(it->get_ref<const std::string&>());
}

// An item that is no object gives a default pull request, so the list keeps one entry per array
// item.
PullRequest pull_request_from(const json& item) {
  PullRequest pr;
  if (!item.is_object()) return pr;
  // is_number_integer is true for signed and unsigned values alike. The unsigned test comes first
  // so that a value above the signed range is not read as negative.
  if (auto it = item.find("number"); it != item.end() && it->is_number_integer() &&
                                     (it->is_number_unsigned() || it->get<std::int64_t>() >= 0)) {
    pr.number = static_cast<std::uint32_t>(it->get<std::uint64_t>());
  }
  pr.title = text_at(item, "title");
  pr.state = text_at(item, "state");
  if (auto it = item.find("isDraft"); it != item.end() && it->is_boolean()) pr.draft = it->get<bool>();
  pr.url = text_at(item, "url");
  if (!is_https_url(pr.url)) pr.url.clear();
  pr.branch = text_at(item, "headRefName");
  if (auto it = item.find("author"); it != item.end() && it->is_object()) pr.author = text_at(*it, "login");
  pr.updated = time_or_zero(item, "updatedAt");
  pr.merged = time_or_none(item, "mergedAt");
  pr.review = text_at(item, "reviewDecision");
  std::vector<json> checks;
  if (auto it = item.find("statusCheckRollup"); it != item.end() && it->is_array()) {
    // A null or missing roll-up leaves the list empty, and the CI state becomes "none".
    checks.assign(it->begin(), it->end());
  }
  pr.ci = roll_up_checks(checks);
  return pr;
}

// `gh run list` prints words such as "completed" and "failure" in lower case, while classify
// compares upper case. Without this step a finished run would count as pending.
json upper_or_null(const json& run, const char* key) {
  auto it = run.find(key);
  if (it == run.end() || !it->is_string()) return nullptr;
  std::string text = it->get<std::string>();
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// The workflow name takes the place of the check name, so a branch's `failed` list holds workflow
// names. A run that is no object gets null fields, which classify as neither but still count in
// the total.
json run_check(const json& run, const std::string& workflow) {
  json check = json::object();
  check["__typename"] = "CheckRun";
  check["name"] = workflow;
  check["status"] = run.is_object() ? upper_or_null(run, "status") : json();
  check["conclusion"] = run.is_object() ? upper_or_null(run, "conclusion") : json();
  check["detailsUrl"] = run.is_object() ? run.value("url", json()) : json();
  return check;
}

}  // namespace

ProcOutput gh_repo_view(const std::filesystem::path& folder) {
  return run_gh(folder, {"repo", "view", "--json", "nameWithOwner,url,defaultBranchRef"});
}

// The field names here are the keys pull_request_from reads; a field added to one side needs the
// other. "--state all" brings in merged and closed requests besides the open ones.
ProcOutput gh_pr_list(const std::filesystem::path& folder) {
  return run_gh(folder, {"pr", "list", "--state", "all", "--limit", "40", "--json",
                         "number,title,state,isDraft,url,headRefName,author,updatedAt,mergedAt,"
                         "reviewDecision,statusCheckRollup"});
}

// parse_run_list uses the branch, workflow and creation time to pick runs, and run_check takes the
// status, conclusion and link.
ProcOutput gh_run_list(const std::filesystem::path& folder) {
  return run_gh(folder, {"run", "list", "--limit", "60", "--json",
                         "headBranch,status,conclusion,workflowName,createdAt,url"});
}

// The first match decides: program missing, then login, then remote. "please run: gh auth login"
// contains "auth login" and gives the login note. The last resort quotes the original error, with
// its capitals intact.
std::string gh_note_for(std::string_view error) {
  const std::string lower = ascii_lower(error);
  if (lower.find("실행하지 못했어요") != std::string::npos) return std::string(kNoteMissing);
  if (contains_any(lower, kLoginHints)) return std::string(kNoteLogin);
  if (contains_any(lower, kNoRemoteHints)) return std::string(kNoteNoRemote);
  return "GitHub 을 읽지 못했어요: " + std::string(first_chars(error, kNoteErrorChars));
}

bool is_https_url(std::string_view text) { return text.size() > 7 && text.starts_with("https://"); }

std::vector<PullRequest> parse_pr_list(std::string_view text) {
  std::vector<PullRequest> prs;
  const json doc = parse_or_null(text);
  if (!doc.is_array()) return prs;
  for (const json& item : doc) prs.push_back(pull_request_from(item));
  return prs;
}

std::map<std::string, CiSummary> parse_run_list(std::string_view text) {
  std::map<std::string, CiSummary> by_branch;
  const json doc = parse_or_null(text);
  if (!doc.is_array()) return by_branch;
  // (branch, workflow) -> the latest run by its creation text; the first of equals stays.
  std::map<std::pair<std::string, std::string>, const json*> latest;
  // `latest` holds pointers into `doc`, which therefore has to live until the runs are reshaped
  // below.
  for (const json& run : doc) {
    std::pair<std::string, std::string> key;
    if (run.is_object()) key = {text_at(run, "headBranch"), text_at(run, "workflowName")};
    auto [it, fresh] = latest.try_emplace(key, &run);
    // Creation times in one UTC format sort as text in time order, so they are not parsed.
    if (!fresh && run.is_object() && text_at(run, "createdAt") > text_at(*it->second, "createdAt")) {
      it->second = &run;
    }
  }
  std::map<std::string, std::vector<json>> checks;
  // Older runs are gone by now: if "build" failed on main and a newer "build" succeeded, main gets
  // one check and "pass". The map's order lists a branch's workflows by name, which also decides
  // whose link comes first.
  for (const auto& [key, run] : latest) checks[key.first].push_back(run_check(*run, key.second));
  for (const auto& [branch, list] : checks) by_branch[branch] = roll_up_checks(list);
  return by_branch;
}

CiSummary roll_up_checks(const std::vector<json>& checks) {
  CiSummary ci;
  bool any_failed = false;
  bool any_pending = false;
  for (const json& entry : checks) {
    // Counted before the type test, so an entry that is no object still adds to the total.
    ++ci.total;
    if (!entry.is_object()) continue;
    switch (classify(entry)) {
      case CheckOutcome::failed:
        any_failed = true;
        ci.failed.push_back(check_name(entry));
        // Stays empty when a failed check has no https link, so a later failed one can supply it.
        if (!ci.url) ci.url = check_link(entry);
        break;
      case CheckOutcome::pending:
        any_pending = true;
        break;
      case CheckOutcome::neither:
        break;
    }
  }
  // One failure outweighs pending checks: a success, a failure and a running check give total 3
  // and "fail".
  if (ci.total == 0) ci.state = "none";
  else if (any_failed) ci.state = "fail";
  else if (any_pending) ci.state = "pending";
  else ci.state = "pass";
  return ci;
}

std::optional<std::uint32_t> parse_count(std::string_view text) {
  std::string_view digits = trim_white_space(text);
  // from_chars accepts no plus sign, so one is removed by hand; a second one fails the digit test.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Catches what the digit test cannot: 4294967296 is one above the 32-bit maximum and gives none.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// ordered_json writes the keys in the order they are set here.
ojson ci_json(const CiSummary& ci) {
  ojson out = ojson::object();
  out["state"] = ci.state;
  out["failed"] = ci.failed;
  out["total"] = ci.total;
  out["url"] = optional_json(ci.url);
  return out;
}

ojson pull_request_json(const PullRequest& pr) {
  ojson out = ojson::object();
  out["number"] = pr.number;
  out["title"] = pr.title;
  out["state"] = pr.state;
  out["draft"] = pr.draft;
  out["url"] = pr.url;
  out["branch"] = pr.branch;
  out["author"] = pr.author;
  out["updated"] = pr.updated;
  out["merged"] = optional_json(pr.merged);
  out["review"] = pr.review;
  out["ci"] = ci_json(pr.ci);
  return out;
}

}  // namespace tv::views
