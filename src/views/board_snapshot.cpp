/*
 * Builds one repository's snapshot by running git on the calling thread while three GitHub queries
 * run beside it. Git lists the branches, and each kept row is then measured against the default
 * branch, checked for unpushed commits and, if it has a worktree, for uncommitted changes. The
 * GitHub answers are joined last, because they attach pull requests and CI to rows that must
 * already exist. A failed per-branch query leaves its field empty, and a GitHub failure costs only
 * the GitHub part; just the early checks, the thread start and the branch listing can fail the
 * whole build.
 */
#include "views/board_snapshot.h"

#include <array>
#include <chrono>
#include <exception>
#include <filesystem>
#include <future>
#include <string_view>
#include <utility>

#include "core/ids.h"
#include "core/optional_json.h"
#include "core/proc.h"
#include <charconv>
#include <map>

namespace tv::views {
namespace {

using ojson = nlohmann::ordered_json;

// Caps what git lists; each row kept from it can cost up to three more git runs.
constexpr std::size_t kBranchLimit = 60;
constexpr std::size_t kRowsBeforeFilter = 14;
constexpr std::size_t kSubjectChars = 160;
// Must match the %1f in the branch listing's format, which git writes as this byte.
constexpr char kFieldSep = '\x1f';
constexpr std::array<const char*, 4> kDefaultNames{"main", "master", "trunk", "develop"};

// `branch` stays empty for a detached worktree, which then matches no branch row.
struct Worktree {
  std::string folder;
  std::optional<std::string> branch;
};

using Query = ProcOutput (*)(const std::filesystem::path&);

// A query on a thread of its own; its end, normal or not, is read by `finish`.
std::future<ProcOutput> start_query(Query query, const std::string& folder) {
  // The async policy forces a real thread; the default policy could put the query off until `get`.
  // The folder is captured by copy, so the thread does not depend on the caller's string.
  return std::async(std::launch::async, [query, folder] { return query(folder); });
}

// `get` rethrows whatever the query threw, which becomes an ordinary failed output here. It also
// empties the future, so each one can be finished only once.
ProcOutput finish(std::future<ProcOutput>& query) {
  try {
    return query.get();
  } catch (...) {
    return fail(std::string(kGhThreadFailed));
  }
}

// Keeps empty parts and returns at least one: "a,,b" gives three and "" gives one. The parts are
// views into the caller's text, which must outlive them.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    std::size_t at = text.find(sep);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

// Text ending in a newline yields a last empty line, so callers have to tolerate blanks.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines = split(text, '\n');
  for (std::string_view& line : lines) {
    if (line.ends_with('\r')) line.remove_suffix(1);
  }
  return lines;
}

// Removes repeated prefixes too: "origin/origin/main" becomes "main". The prefix must not be
// empty, as each text starts with an empty one and the loop would not end.
std::string strip_all(std::string text, std::string_view prefix) {
  while (text.starts_with(prefix)) text.erase(0, prefix.size());
  return text;
}

bool is_not_a_repository(const std::string& error) {
  return ascii_lower(error).find("not a git repository") != std::string::npos;
}

// Reads the locally recorded origin/HEAD without contacting the remote. It is empty where that ref
// was not set, and the caller then tries the usual names.
std::string remote_default(const std::string& root) {
  auto out = run_git(root, {"symbolic-ref", "--short", "refs/remotes/origin/HEAD"});
  if (!out) return {};
  return strip_all(std::string(trim_white_space(*out)), "origin/");
}

std::vector<Worktree> read_worktrees(const std::string& root) {
  auto out = run_git(root, {"worktree", "list", "--porcelain"});
  std::vector<Worktree> kept;
  if (!out) return kept;
  Worktree record;
  bool has_folder = false;
  // Blank lines end a record. The folder flag makes repeated blanks harmless, and the call after
  // the loop keeps a last record that no blank line follows.
  auto end_record = [&] {
    if (has_folder) kept.push_back(record);
    record = {};
    has_folder = false;
  };
  for (std::string_view line : lines_of(*out)) {
    if (line.empty()) {
      end_record();
    } else if (line.starts_with("worktree ")) {
      record.folder = std::string(line.substr(9));
      has_folder = true;
    } else if (line.starts_with("branch ")) {
      record.branch = strip_all(std::string(line.substr(7)), "refs/heads/");
    }
  }
  end_record();
  return kept;
}

std::optional<std::string> worktree_of(const std::vector<Worktree>& worktrees, const std::string& branch) {
  for (const Worktree& tree : worktrees) {
    if (tree.branch && *tree.branch == branch) return tree.folder;
  }
  return std::nullopt;
}

// The tracking text reads like "ahead 2, behind 1", which gives 2. "behind 1" alone or an empty
// text means nothing to push and gives 0.
std::uint32_t upstream_lead(std::string_view track) {
  for (std::string_view part : split(track, ',')) {
    std::string_view trimmed = trim_white_space(part);
    if (!trimmed.starts_with("ahead ")) continue;
    if (auto n = parse_count(trimmed.substr(6))) return *n;
  }
  return 0;
}

// Accepts only a whole number, so "12x" and an empty field both give 0 instead of a partial value.
std::int64_t seconds_to_ms(std::string_view text) {
  std::string_view digits = trim_white_space(text);
  if (digits.empty()) return 0;
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return 0;
  return value * 1000;
}

// One line of the branch listing; none when it has fewer than five fields.
std::optional<BranchRow> row_from(std::string_view line, const std::vector<Worktree>& worktrees,
                                  const std::string& default_name) {
  std::vector<std::string_view> fields = split(line, kFieldSep);
  if (fields.size() < 5) return std::nullopt;
  BranchRow row;
  row.name = std::string(fields[0]);
  row.worktree = worktree_of(worktrees, row.name);
  const std::string_view upstream = fields[1];
  const std::string_view track = fields[2];
  row.gone = track.find("gone") != std::string_view::npos;
  if (!upstream.empty()) row.upstream = std::string(upstream);
  row.isDefault = row.name == default_name;
  // With a gone upstream the count stays empty rather than 0, since there is nothing left to
  // compare with.
  if (!upstream.empty() && !row.gone) row.unpushed = upstream_lead(track);
  row.lastTs = seconds_to_ms(fields[3]);
  // A subject holding the separator itself keeps its remaining fields.
  std::string_view subject = line.substr(static_cast<std::size_t>(fields[4].data() - line.data()));
  row.subject = std::string(first_chars(subject, kSubjectChars));
  return row;
}

// With three dots and --left-right, git prints the commits only on the default branch, then those
// only on this one: "3 5" means 3 behind and 5 ahead. The closing -- keeps git from reading a name
// as a file path.
void measure_distance(const std::string& root, const std::string& default_name, BranchRow& row) {
  if (default_name.empty() || row.isDefault) return;
  auto out = run_git(root, {"rev-list", "--left-right", "--count",
                            default_name + "...refs/heads/" + row.name, "--"});
  if (!out) return;
  std::vector<std::string_view> numbers;
  for (std::string_view part : split(trim_white_space(*out), '\t')) {
    for (std::string_view word : split(part, ' ')) {
      if (!word.empty()) numbers.push_back(word);
    }
  }
  if (numbers.size() > 0) row.behind = parse_count(numbers[0]);
  if (numbers.size() > 1) row.ahead = parse_count(numbers[1]);
}

void count_unpushed(const std::string& root, BranchRow& row) {
  if (row.upstream) return;  // from the tracking text, or none when gone
  // A branch without an upstream is measured against all remote-tracking refs, so commits already
  // pushed under another name do not count.
  auto out = run_git(root, {"rev-list", "--count", "refs/heads/" + row.name, "--not", "--remotes", "--"});
  if (out) row.unpushed = parse_count(*out);
}

// Counts status lines, so an untracked folder that git reports as one line adds 1. An empty value
// means no worktree or a failed query, unlike 0.
void count_dirty(BranchRow& row) {
  if (!row.worktree) return;
  auto out = run_git(*row.worktree, {"status", "--porcelain"});
  if (!out) return;
  std::uint32_t changed = 0;
  for (std::string_view line : lines_of(*out)) {
    if (!trim_white_space(line).empty()) ++changed;
  }
  row.dirty = changed;
}

// Open before closed, then the latest update; of equals the one listed later.
const PullRequest* chosen_pull_request(const std::vector<PullRequest>& prs, const std::string& branch) {
  const PullRequest* best = nullptr;
  for (const PullRequest& pr : prs) {
    if (pr.branch != branch) continue;
    // Pairs compare the open flag first, so an older open request beats a newer merged one; >=
    // lets the later of two equals win.
    if (!best || std::pair(pr.state == "OPEN", pr.updated) >= std::pair(best->state == "OPEN", best->updated)) {
      best = &pr;
    }
  }
  return best;
}

// CI of an open pull request goes before the branch's own run. A closed request still gives its
// number, but its CI is ignored.
void attach_github(BoardSnapshot& board, const std::map<std::string, CiSummary>& runs) {
  for (BranchRow& row : board.branches) {
    const PullRequest* pr = chosen_pull_request(board.prs, row.name);
    if (pr) row.pr = pr->number;
    if (pr && pr->state == "OPEN" && pr->ci.state != "none") {
      row.ci = pr->ci;
    } else if (auto it = runs.find(row.name); it != runs.end()) {
      row.ci = it->second;
    }
  }
}

void take_repository(BoardSnapshot& board, const std::string& text) {
  // Parsing without exceptions turns malformed text into a discarded value, which fails the object
  // test below.
  const auto doc = nlohmann::json::parse(text, nullptr, false);
  if (!doc.is_object()) return;
  if (auto it = doc.find("nameWithOwner"); it != doc.end() && it->is_string()) board.github = it->get<std::string>();
  if (auto it = doc.find("url"); it != doc.end() && it->is_string() && is_https_url(it->get_ref<const std::string&>())) {
    board.githubUrl = it->get<std::string>();
  }
  // Git's answer takes precedence; GitHub's name only fills a gap.
  if (!board.defaultBranch.empty()) return;
  auto ref = doc.find("defaultBranchRef");
  if (ref == doc.end() || !ref->is_object()) return;
  if (auto name = ref->find("name"); name != ref->end() && name->is_string()) {
    board.defaultBranch = name->get<std::string>();
  }
}

struct GhQueries {
  std::future<ProcOutput> repo;
  std::future<ProcOutput> prs;
  std::future<ProcOutput> runs;
};

// All three queries are collected before any result is judged. If the repository query fails, the
// others are dropped too; if only the pull requests fail, a note is set and the runs still attach.
void read_github(BoardSnapshot& board, GhQueries& queries) {
  ProcOutput repo = finish(queries.repo);
  ProcOutput prs = finish(queries.prs);
  ProcOutput runs = finish(queries.runs);
  if (!repo) {
    board.ghNote = gh_note_for(repo.error());
    return;
  }
  take_repository(board, *repo);
  if (prs) board.prs = parse_pr_list(*prs);
  else board.ghNote = gh_note_for(prs.error());
  attach_github(board, runs ? parse_run_list(*runs) : std::map<std::string, CiSummary>{});
}

std::int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

bool branch_exists(const std::string& root, const std::string& name) {
  // The full ref path keeps a tag or remote branch of the same name from matching.
  return run_git(root, {"rev-parse", "--verify", "--quiet", "refs/heads/" + name}).ok();
}

std::optional<std::string> default_branch(const std::string& root) {
  for (const char* name : kDefaultNames) {
    if (branch_exists(root, name)) return std::string(name);
  }
  return std::nullopt;
}

Result<BoardSnapshot> build_board_snapshot(const std::string& root) {
  std::error_code ec;
  if (!std::filesystem::is_directory(root, ec)) return fail(std::string(kNotARepository));
  auto top = run_git(root, {"rev-parse", "--show-toplevel"});
  if (!top) return fail(is_not_a_repository(top.error()) ? std::string(kNotARepository) : top.error());

  BoardSnapshot board;
  board.root = root;
  board.name = valid_utf8(last_path_component(root));
  // Taken before anything is read, so the stamp is never later than the data on an unchanged
  // clock.
  board.fetched = now_ms();
  GhQueries queries;
  try {
    queries.repo = start_query(gh_repo_view, root);
    queries.prs = start_query(gh_pr_list, root);
    queries.runs = start_query(gh_run_list, root);
  } catch (const std::exception&) {
    // Queries already started are waited for here, since a future from std::async blocks in its
    // destructor.
    return fail("GitHub 을 읽을 스레드를 시작하지 못했어요");
  }

  board.defaultBranch = remote_default(root);
  if (board.defaultBranch.empty()) board.defaultBranch = default_branch(root).value_or("");
  // Rows are judged by the name git gave. GitHub may fill in an empty default later, but the rows
  // are not measured again.
  const std::string git_default = board.defaultBranch;
  const std::vector<Worktree> worktrees = read_worktrees(root);

  auto listing = run_git(root, {"for-each-ref", "--sort=-committerdate", "--count=" + std::to_string(kBranchLimit),
                                "refs/heads",
                                "--format=%(refname:short)%1f%(upstream:short)%1f%(upstream:track,nobracket)"
                                "%1f%(committerdate:unix)%1f%(subject)"});
  if (!listing) return fail(listing.error());  // the queries' futures wait for their threads
  for (std::string_view line : lines_of(*listing)) {
    auto row = row_from(line, worktrees, git_default);
    if (!row) continue;
    // Branches come newest first. Once 14 rows are kept, an older one gets in only with a worktree
    // or as the default, so a long list still shows where work is checked out.
    if (board.branches.size() >= kRowsBeforeFilter && !row->worktree && !row->isDefault) continue;
    board.branches.push_back(std::move(*row));
  }
  for (BranchRow& row : board.branches) {
    measure_distance(root, git_default, row);
    count_unpushed(root, row);
    count_dirty(row);
  }
  read_github(board, queries);
  return board;
}

ojson board_snapshot_json(const BoardSnapshot& board) {
  ojson branches = ojson::array();
  for (const BranchRow& row : board.branches) {
    ojson b = ojson::object();
    b["name"] = row.name;
    b["worktree"] = optional_json(row.worktree);
    b["isDefault"] = row.isDefault;
    b["dirty"] = optional_json(row.dirty);
    b["ahead"] = optional_json(row.ahead);
    b["behind"] = optional_json(row.behind);
    b["unpushed"] = optional_json(row.unpushed);
    b["upstream"] = optional_json(row.upstream);
    b["gone"] = row.gone;
    b["lastTs"] = row.lastTs;
    b["subject"] = row.subject;
    b["pr"] = optional_json(row.pr);
    b["ci"] = row.ci ? ci_json(*row.ci) : ojson(nullptr);
    branches.push_back(std::move(b));
  }
  ojson prs = ojson::array();
  for (const PullRequest& pr : board.prs) prs.push_back(pull_request_json(pr));
  ojson out = ojson::object();
  out["root"] = board.root;
  out["name"] = board.name;
  out["defaultBranch"] = board.defaultBranch;
  out["github"] = optional_json(board.github);
  out["githubUrl"] = optional_json(board.githubUrl);
  out["ghNote"] = optional_json(board.ghNote);
  out["branches"] = std::move(branches);
  out["prs"] = std::move(prs);
  out["fetched"] = board.fetched;
  return out;
}

}  // namespace tv::views
