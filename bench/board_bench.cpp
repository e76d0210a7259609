// The repository board of 12 repositories with 60 branches each (git real, gh scripted): the
// first build of a snapshot, the whole board forced to read git and GitHub again, and a board
// served from its 20-second cache. The repositories are made once in a temporary folder.
//
//   bench_board [Google Benchmark flags]
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/proc.h"
#include "platform/platform.h"
#include "views/board.h"

namespace {

namespace fs = std::filesystem;
using tv::views::ActivityRow;
using tv::views::BoardCache;

constexpr int kRepos = 12;
constexpr int kBranches = 60;
constexpr int kWorktrees = 3;
constexpr int kSessionsPerRepo = 4;

void write(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

void git(const fs::path& cwd, const std::vector<std::string>& args, long at = 0) {
  std::vector<tv::EnvPair> env{{"GIT_AUTHOR_NAME", "B"}, {"GIT_AUTHOR_EMAIL", "b@x"},
                               {"GIT_COMMITTER_NAME", "B"}, {"GIT_COMMITTER_EMAIL", "b@x"}};
  if (at) {
    env.push_back({"GIT_AUTHOR_DATE", "@" + std::to_string(at) + " +0000"});
    env.push_back({"GIT_COMMITTER_DATE", "@" + std::to_string(at) + " +0000"});
  }
  auto out = tv::run_hidden("git", args, cwd, 60, env);
  if (!out) {
    std::fprintf(stderr, "git %s: %s\n", args.front().c_str(), out.error().c_str());
    std::exit(1);
  }
}

std::string pull_requests() {
  std::string out = "[";
  for (int i = 1; i <= 40; ++i) {
    if (i > 1) out += ",";
    out += R"({"number":)" + std::to_string(i) + R"(,"title":"change )" + std::to_string(i) +
           R"(","state":")" + (i % 3 ? "OPEN" : "MERGED") + R"(","isDraft":false,"url":"https://github.com/o/r/pull/)" +
           std::to_string(i) + R"(","headRefName":"b)" + std::to_string(i) +
           R"(","author":{"login":"kim"},"updatedAt":"2026-03-01T00:00:00Z","mergedAt":null,"reviewDecision":"",)" +
           R"("statusCheckRollup":[{"__typename":"CheckRun","name":"ci","status":"COMPLETED","conclusion":"SUCCESS"},)" +
           R"({"__typename":"StatusContext","context":"deploy","state":"PENDING"}]})";
  }
  return out + "]";
}

std::string runs() {
  std::string out = "[";
  for (int i = 1; i <= 60; ++i) {
    if (i > 1) out += ",";
    out += R"({"headBranch":"b)" + std::to_string(i % 30 + 1) + R"(","workflowName":"ci)" + std::to_string(i % 3) +
           R"(","status":"completed","conclusion":")" + (i % 4 ? "success" : "failure") +
           R"(","createdAt":"2026-03-01T00:00:)" + (i < 10 ? "0" : "") + std::to_string(i % 60) +
           R"(Z","url":"https://github.com/o/r/actions/runs/)" + std::to_string(i) + R"("})";
  }
  return out + "]";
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
    fs::create_symlink("/usr/bin/git", dir / "bin" / "git");
    fs::copy_file(TOLLVANE_FAKE_GH, dir / "bin" / "gh");
    ::setenv("PATH", (dir / "bin").c_str(), 1);
    ::setenv("TV_FAKE_GH_DIR", (dir / "gh").c_str(), 1);
    ::setenv("HOME", dir.c_str(), 1);
    write(dir / "gh" / "repo.json", R"({"nameWithOwner":"o/r","url":"https://github.com/o/r","defaultBranchRef":{"name":"main"}})");
    write(dir / "gh" / "pr.json", pull_requests());
    write(dir / "gh" / "run.json", runs());
    for (int r = 0; r < kRepos; ++r) make_repo(r);
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  void make_repo(int r) {
    const fs::path repo = dir / ("repo" + std::to_string(r));
    fs::create_directories(repo);
    git(repo, {"init", "-q", "-b", "main"});
    git(repo, {"commit", "-q", "--allow-empty", "-m", "root"}, 1'700'000'000);
    const fs::path origin = dir / ("origin" + std::to_string(r) + ".git");
    git(dir, {"clone", "-q", "--bare", repo.string(), origin.string()});
    git(repo, {"remote", "add", "origin", origin.string()});
    git(repo, {"fetch", "-q", "origin"});
    git(repo, {"branch", "-q", "-u", "origin/main", "main"});
    git(repo, {"remote", "set-head", "origin", "main"});
    for (int b = 1; b < kBranches; ++b) {
      git(repo, {"commit", "-q", "--allow-empty", "-m", "change " + std::to_string(b)}, 1'700'000'000 + b * 60);
      git(repo, {"branch", "b" + std::to_string(b)});
    }
    for (int w = 1; w <= kWorktrees; ++w) {
      git(repo, {"worktree", "add", "-q", (dir / ("wt" + std::to_string(r) + "-" + std::to_string(w))).string(),
                 "b" + std::to_string(w)});
    }
    roots.push_back(repo.string());
    for (int s = 0; s < kSessionsPerRepo; ++s) {
      const fs::path cwd = s == 0 ? dir / ("wt" + std::to_string(r) + "-1") : repo;
      rows.push_back({"s" + std::to_string(r) + "-" + std::to_string(s), cwd.string(), "b1", "title", s < 2,
                      1'800'000'000'000 - s});
    }
  }
};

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
    if (!board || board->branches.size() < 14) state.SkipWithError("the snapshot failed");
    benchmark::DoNotOptimize(board);
  }
}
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
