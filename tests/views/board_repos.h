#pragma once
// Temporary git repositories for the board's tests: a local bare origin, clones, linked
// worktrees and commits at chosen times, with git and the scripted gh on a private PATH.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/proc.h"
#include "core/scratch_home.h"

namespace tv::test {

class BoardRepoTest : public ScratchHomeTest {
 protected:
  void SetUp() override {
    ScratchHomeTest::SetUp();
    const char* path = std::getenv("PATH");
    saved_path_ = path ? path : "";
    bin_ = dir_ / "bin";
    gh_dir_ = dir_ / "gh";
    fs::create_directories(bin_);
    fs::create_directories(gh_dir_);
    fs::create_symlink("/usr/bin/git", bin_ / "git");
    set_env("PATH", bin_.string());
    set_env("TV_FAKE_GH_DIR", gh_dir_.string());
  }

  void TearDown() override {
    set_env("PATH", saved_path_);
    unset_env("TV_FAKE_GH_DIR");
    ScratchHomeTest::TearDown();
  }

  // The scripted gh on PATH; without it, gh is missing.
  void install_gh() {
    fs::copy_file(fs::path(__FILE__).parent_path() / "fake" / "gh", bin_ / "gh");
  }
  void gh_answers(const std::string& query, const std::string& json) { write(gh_dir_ / (query + ".json"), json); }
  void gh_fails(const std::string& query, const std::string& error) { write(gh_dir_ / (query + ".err"), error); }

  // git with a fixed identity and, when given, author and committer times (Unix seconds).
  static std::string git(const fs::path& cwd, const std::vector<std::string>& args, std::int64_t at = 0) {
    std::vector<EnvPair> env{{"GIT_AUTHOR_NAME", "Test"},          {"GIT_AUTHOR_EMAIL", "test@example.org"},
                             {"GIT_COMMITTER_NAME", "Test"},       {"GIT_COMMITTER_EMAIL", "test@example.org"},
                             {"GIT_CONFIG_GLOBAL", "/dev/null"},   {"GIT_CONFIG_NOSYSTEM", "1"}};
    if (at != 0) {
      const std::string when = "@" + std::to_string(at) + " +0000";
      env.push_back({"GIT_AUTHOR_DATE", when});
      env.push_back({"GIT_COMMITTER_DATE", when});
    }
    auto out = run_hidden("git", args, cwd, 30, env);
    EXPECT_TRUE(out.ok()) << "git " << args.front() << ": " << (out.ok() ? "" : out.error());
    return out.ok() ? *out : std::string();
  }

  static void commit(const fs::path& repo, const std::string& subject, std::int64_t at) {
    write(repo / "file.txt", subject + "\n");
    git(repo, {"add", "file.txt"});
    git(repo, {"commit", "-q", "-m", subject}, at);
  }

  // A bare origin with one commit on main, and a clone of it (origin/HEAD set) at `name`.
  fs::path clone_with_origin(const std::string& name, std::int64_t at = 1'700'000'000) {
    const fs::path seed = dir_ / (name + "-seed");
    const fs::path origin = dir_ / (name + "-origin.git");
    fs::create_directories(seed);
    git(seed, {"init", "-q", "-b", "main"});
    commit(seed, "first", at);
    git(dir_, {"clone", "-q", "--bare", seed.string(), origin.string()});
    git(dir_, {"clone", "-q", origin.string(), (dir_ / name).string()});
    return dir_ / name;
  }

  // A repository without any remote, its first commit on `branch`.
  fs::path plain_repo(const std::string& name, const std::string& branch, std::int64_t at = 1'700'000'000) {
    const fs::path repo = dir_ / name;
    fs::create_directories(repo);
    git(repo, {"init", "-q", "-b", branch});
    commit(repo, "first", at);
    return repo;
  }

  fs::path bin_;
  fs::path gh_dir_;
  std::string saved_path_;
};

}  // namespace tv::test
