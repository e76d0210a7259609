#include "core/programs.h"

#include <gtest/gtest.h>

#include "core/scratch_home.h"

namespace tv {
namespace {

namespace fs = std::filesystem;

// A scratch HOME, a PATH of our own choosing and no login shell to ask.
class ProgramsTest : public test::ScratchHomeTest {
 protected:
  void SetUp() override {
    ScratchHomeTest::SetUp();
    for (const char* name : {"PATH", "SHELL", "CODEX_HOME"}) {
      const char* value = std::getenv(name);
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    unset_env("SHELL");
    unset_env("CODEX_HOME");
    set_env("PATH", (dir_ / "empty-bin").string());
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) value ? set_env(name.c_str(), *value) : unset_env(name.c_str());
    ScratchHomeTest::TearDown();
  }

  fs::path program(const fs::path& folder, const std::string& name, fs::perms perms = fs::perms::owner_all) {
    fs::create_directories(folder);
    fs::path file = folder / name;
    write(file, "#!/bin/sh\n");
    fs::permissions(file, perms);
    return file;
  }

  void touch(const fs::path& file) {
    fs::create_directories(file.parent_path());
    write(file, "{}");
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(ProgramsTest, FindsClaudeInTheUserProgramFolderWithABarePath) {
  fs::path claude = program(home() / ".local" / "bin", "claude");
  EXPECT_EQ(find_claude_exe(), claude);
  EXPECT_EQ(refreshed_path("claude"), claude);
  auto status = cli_status();
  EXPECT_EQ(status["claude"], claude.string());
  EXPECT_EQ(status["home"], home().string());
}

TEST_F(ProgramsTest, PathComesFirstAndOnlyAbsoluteEntriesCount) {
  fs::path on_path = program(dir_ / "bin", "codex");
  program(home() / ".local" / "bin", "codex");
  fs::path cwd_program = program(fs::current_path() / "tv-relative-bin", "codex");
  set_env("PATH", ":.:tv-relative-bin:" + (dir_ / "bin").string());
  EXPECT_EQ(refreshed_path("codex"), on_path);
  fs::remove_all(cwd_program.parent_path());
}

TEST_F(ProgramsTest, OnlyExecutableRegularFilesAreCandidates) {
  fs::path folder = dir_ / "bin";
  set_env("PATH", folder.string() + ":" + (dir_ / "later").string());
  program(folder, "codex", fs::perms::owner_read | fs::perms::owner_write);
  fs::create_directories(folder / "claude");
  fs::create_symlink(dir_ / "missing", folder / "gone");
  fs::path later = program(dir_ / "later", "codex");
  EXPECT_EQ(refreshed_path("codex"), later);
  EXPECT_EQ(refreshed_path("claude"), std::nullopt);
  EXPECT_EQ(refreshed_path("gone"), std::nullopt);
}

TEST_F(ProgramsTest, NpmPrefixFromNpmrcIsSearched) {
  write(home() / ".npmrc", "registry=https://registry.npmjs.org/\nprefix = ~/npm-prefix\n");
  fs::path codex = program(home() / "npm-prefix" / "bin", "codex");
  EXPECT_EQ(refreshed_path("codex"), codex);
}

TEST_F(ProgramsTest, LoginStatesFollowTheCredentialFiles) {
  auto status = cli_status();
  EXPECT_EQ(status["claudeLogin"], false);
  EXPECT_EQ(status["codexLogin"], false);
  EXPECT_TRUE(status["claude"].is_null());
  EXPECT_TRUE(status["codex"].is_null());

  touch(default_claude() / ".credentials.json");
  touch(home() / ".codex" / "auth.json");
  status = cli_status();
  EXPECT_EQ(status["claudeLogin"], true);
  EXPECT_EQ(status["codexLogin"], true);

  // The configured folders win over the default ones.
  fs::create_directories(dir_ / "other-claude");
  fs::create_directories(dir_ / "codex-home");
  set_env("CLAUDE_CONFIG_DIR", (dir_ / "other-claude").string());
  set_env("CODEX_HOME", (dir_ / "codex-home").string());
  status = cli_status();
  EXPECT_EQ(status["claudeLogin"], false);
  EXPECT_EQ(status["codexLogin"], false);

  fs::create_directories(dir_ / "codex-home" / "auth.json");  // only existence counts
  EXPECT_EQ(cli_status()["codexLogin"], true);

  set_env("CODEX_HOME", (dir_ / "no-such-folder").string());
  EXPECT_EQ(cli_status()["codexLogin"], true) << "a missing CODEX_HOME falls back to ~/.codex";

  // An empty CLAUDE_CONFIG_DIR is unset, as the accounts read it: the default folder counts.
  set_env("CLAUDE_CONFIG_DIR", "");
  EXPECT_EQ(cli_status()["claudeLogin"], true);
}

TEST_F(ProgramsTest, WithoutAProfileFolderTheLoginsAreUnknown) {
  unset_env("HOME");
  auto status = cli_status();
  EXPECT_EQ(status.dump(), R"({"claude":null,"codex":null,"home":"","claudeLogin":null,"codexLogin":null,"claudeApp":false})");
  EXPECT_EQ(cli_status_unknown(), status);
}

}  // namespace
}  // namespace tv
