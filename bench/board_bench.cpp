// The repository board of 12 repositories with 60 branches each (git real, gh scripted): the
// first build of a snapshot, the whole board forced to read git and GitHub again, and a board
// served from its 20-second cache. The repositories are made once in a temporary folder.
//
//   bench_board [Google Benchmark flags]
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/proc.h"
#include "platform/platform.h"
#include "views/board.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using tv::views::ActivityRow;
using tv::views::BoardCache;

constexpr int kRepos = 12;
constexpr int kBranches = 60;
// Worktree 1 checks out b1, worktree 2 b2 and so on, so this must stay below kBranches; make_repo
// also needs at least one for the first session.
constexpr int kWorktrees = 3;
constexpr int kSessionsPerRepo = 4;

// Text and number joined by appending (GCC 12 warns falsely on a literal + std::string at -O3).
std::string named(const char* prefix, long n) {
  std::string out = prefix;
  out += std::to_string(n);
  return out;
}

void write(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The identity comes through the environment, so commits work although HOME is a temporary folder
// without a git config. A nonzero at fixes both dates of a commit. args must hold at least the
// subcommand, which the failure message prints. A failed command ends the program, since a
// half-made repository would give meaningless times.
void git(const fs::path& cwd, const std::vector<std::string>& args, long at = 0) {
  std::vector<tv::EnvPair> env{{"GIT_AUTHOR_NAME", "B"}, {"GIT_AUTHOR_EMAIL", "b@x"},
                               {"GIT_COMMITTER_NAME", "B"}, {"GIT_COMMITTER_EMAIL", "b@x"}};
  if (at) {
    // Git's raw date form, seconds since the epoch and a zone: 1700000060 becomes "@1700000060
    // +0000".
    env.push_back({"GIT_AUTHOR_DATE", named("@", at) + " +0000"});
    env.push_back({"GIT_COMMITTER_DATE", named("@", at) + " +0000"});
  }
  auto out = tv::run_hidden("git", args, cwd, 60, env);
  if (!out) {
    std::fprintf(stderr, "git %s: %s\n", args.front().c_str(), out.error().c_str());
    std::exit(1);
  }
}

// The heads are b1 to b40, so b41 to b59 and main have no pull request. Numbers divisible by 3 are
// MERGED, 13 of the 40, and the rest OPEN.
std::string pull_requests() {
  Json list = Json::array();
  for (int i = 1; i <= 40; ++i) {
    Json checks = Json::array();
    checks.push_back({{"__typename", "CheckRun"}, {"name", "ci"}, {"status", "COMPLETED"}, {"conclusion", "SUCCESS"}});
    checks.push_back({{"__typename", "StatusContext"}, {"context", "deploy"}, {"state", "PENDING"}});
    list.push_back({{"number", i}, {"title", named("change ", i)}, {"state", i % 3 ? "OPEN" : "MERGED"},
                    {"isDraft", false}, {"url", named("https://github.com/o/r/pull/", i)},
                    {"headRefName", named("b", i)}, {"author", {{"login", "kim"}}},
                    {"updatedAt", "2026-03-01T00:00:00Z"}, {"mergedAt", nullptr}, {"reviewDecision", ""},
                    {"statusCheckRollup", checks}});
  }
  return list.dump();
}

// Sixty runs over b1 to b30, two for each: runs i and i + 30 share branch and workflow but differ
// in i % 4. Branch b3, for example, gets run 2 with success and the later run 32 with failure.
std::string runs() {
  Json list = Json::array();
  for (int i = 1; i <= 60; ++i) {
    char created[32];
    // The minute stays within 00 to 59; run 60 wraps to 00:00 and so is the oldest.
    std::snprintf(created, sizeof created, "2026-03-01T00:%02d:00Z", i % 60);
    list.push_back({{"headBranch", named("b", i % 30 + 1)}, {"workflowName", named("ci", i % 3)},
                    {"status", "completed"}, {"conclusion", i % 4 ? "success" : "failure"}, {"createdAt", created},
                    {"url", named("https://github.com/o/r/actions/runs/", i)}});
  }
  return list.dump();
}

struct Fixture {
  fs::path dir;
  std::vector<std::string> roots;
  std::vector<ActivityRow> rows;

  Fixture() {
    auto made = tv::platform::make_unique_temp_dir("tv-board-bench");
    if (!made) std::exit(1);
    dir = *made;
    fs::create_directories(dir / "bin");
    fs::create_directories(dir / "gh");
    // PATH is cut down to this bin folder below, so finding git by name needs this link; the gh
    // beside it is the scripted one.
    fs::create_symlink("/usr/bin/git", dir / "bin" / "git");
    fs::copy_file(TOLLVANE_FAKE_GH, dir / "bin" / "gh");
    ::setenv("PATH", (dir / "bin").c_str(), 1);
    ::setenv("TV_FAKE_GH_DIR", (dir / "gh").c_str(), 1);
    ::setenv("HOME", dir.c_str(), 1);
    write(dir / "gh" / "repo.json", R"({"nameWithOwner":"o/r","url":"https://github.com/o/r","defaultBranchRef":{"name":"main"}})");
    write(dir / "gh" / "pr.json", pull_requests());
    write(dir / "gh" / "run.json", runs());
    // Comes last, because make_repo runs git and needs the PATH and HOME set above.
    for (int r = 0; r < kRepos; ++r) make_repo(r);
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  // The bare origin is cloned while only the root commit exists, so in the end main is 59 commits
  // ahead of origin/main, b1 one commit and b59 59.
  void make_repo(int r) {
    const fs::path repo = dir / (named("repo", r));
    fs::create_directories(repo);
    git(repo, {"init", "-q", "-b", "main"});
    git(repo, {"commit", "-q", "--allow-empty", "-m", "root"}, 1'700'000'000);
    const fs::path origin = dir / (named("origin", r) + ".git");
    git(dir, {"clone", "-q", "--bare", repo.string(), origin.string()});
    git(repo, {"remote", "add", "origin", origin.string()});
    git(repo, {"fetch", "-q", "origin"});
    git(repo, {"branch", "-q", "-u", "origin/main", "main"});
    git(repo, {"remote", "set-head", "origin", "main"});
    for (int b = 1; b < kBranches; ++b) {
      git(repo, {"commit", "-q", "--allow-empty", "-m", named("change ", b)}, 1'700'000'000 + b * 60);
      git(repo, {"branch", named("b", b)});
    }
    // Git refuses to check out a branch that another worktree holds, so each worktree takes its
    // own and the repository folder stays on main.
    for (int w = 1; w <= kWorktrees; ++w) {
      git(repo, {"worktree", "add", "-q", (dir / (named("wt", r) + named("-", w))).string(),
                 named("b", w)});
    }
    roots.push_back(repo.string());
    for (int s = 0; s < kSessionsPerRepo; ++s) {
      // The first session sits in a worktree and the other three in the repository folder, so the
      // rows name both kinds of path.
      const fs::path cwd = s == 0 ? dir / (named("wt", r) + "-1") : repo;
      rows.push_back({named("s", r) + named("-", s), cwd.string(), "b1", "title", s < 2,
                      1'800'000'000'000 - s});
    }
  }
};

// Built on the first call and shared by the benchmarks, which call it before their timed loops so
// that making the repositories is not measured.
Fixture& fixture() {
  static Fixture f;
  return f;
}

tv::views::SnapshotBuilder real_builder() {
  return [](const std::string& root) { return tv::views::build_board_snapshot(root); };
}

void BM_FirstSnapshot(benchmark::State& state) {
  Fixture& f = fixture();
  std::size_t i = 0;
  for (auto _ : state) {
    auto board = tv::views::build_board_snapshot(f.roots[i++ % f.roots.size()]);
    // A build can succeed and still come out too small: fewer than 14 branches, out of 60, counts
    // as a failure rather than as a fast run.
    if (!board || board->branches.size() < 14) state.SkipWithError("the snapshot failed");
    benchmark::DoNotOptimize(board);
  }
}
// Wall-clock time, because git and gh work in child processes that this process's own CPU time
// leaves out.
BENCHMARK(BM_FirstSnapshot)->Unit(benchmark::kMillisecond)->UseRealTime();

// Every one of the 12 repositories selected in turn, forced: git and gh run for each.
void BM_TwelveRepositoriesForced(benchmark::State& state) {
  Fixture& f = fixture();
  BoardCache cache;
  const auto build = real_builder();
  for (auto _ : state) {
    for (const std::string& root : f.roots) {
      auto result = tv::views::board_from_rows(f.rows, root, true, cache, build);
      if (!result.board) state.SkipWithError("the board failed");
      benchmark::DoNotOptimize(result);
    }
  }
}
BENCHMARK(BM_TwelveRepositoriesForced)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The command's work after the index: the repository list of 48 sessions and the cached
// snapshot with its sessions, as a view that polls gets it.
void BM_FromCache(benchmark::State& state) {
  Fixture& f = fixture();
  BoardCache cache;
  const auto build = real_builder();
  // Fills the cache before the timed loop, so that the loop does not pay for this first build.
  auto first = tv::views::board_from_rows(f.rows, f.roots[0], false, cache, build);
  if (!first.board) state.SkipWithError("the first build failed");
  for (auto _ : state) {
    auto result = tv::views::board_from_rows(f.rows, f.roots[0], false, cache, build);
    benchmark::DoNotOptimize(tv::views::board_result_json(result).dump());
  }
}
BENCHMARK(BM_FromCache)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
