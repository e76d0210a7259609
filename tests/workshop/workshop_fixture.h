/*
 * Gives workshop tests an isolated environment and the means to arrange and inspect it. SetUp
 * redirects the environment before it builds the Core; a test then creates folders and files with
 * project() and put(), passes env() to the code under test, and reads runs() to see what claude
 * was asked to do. TearDown undoes this in reverse, so that no variable leaks into the next test.
 */
#pragma once
// The workshop against a scratch profile: HOME with its default Claude folder, a data folder,
// a Core to list sessions from, and the scripted `claude mcp` first on PATH.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/config.h"
#include "core/core.h"
#include "core/scratch_home.h"
#include "workshop/folders.h"

namespace tv::test {

class WorkshopTest : public ScratchHomeTest {
 protected:
  using Json = nlohmann::ordered_json;

  void SetUp() override {
    ScratchHomeTest::SetUp();
    // Copied into a string at once, because changing PATH may invalidate the pointer.
    const char* path = std::getenv("PATH");
    saved_path_ = path ? path : "";
    // The old PATH is left out, so a claude installed elsewhere on the machine is not picked up.
    set_env("PATH", std::string(TOLLVANE_FAKE_CLAUDE_MCP_DIR) + ":/usr/bin:/bin");
    for (const char* name : {"FAKE_CLAUDE_MCP_MODE", "FAKE_CLAUDE_MCP_PIDFILE"}) unset_env(name);
    set_env("FAKE_CLAUDE_MCP_LOG", (dir_ / "claude-log.jsonl").string());
    fs::create_directories(user_dir());
    fs::create_directories(data_dir());
    core_ = std::make_unique<Core>(data_dir(), config_defaults(), Journal{});
  }

  void TearDown() override {
    // The Core goes first, as its data folder lies in the scratch folder.
    core_.reset();
    for (const char* name : {"FAKE_CLAUDE_MCP_MODE", "FAKE_CLAUDE_MCP_PIDFILE", "FAKE_CLAUDE_MCP_LOG"}) unset_env(name);
    set_env("PATH", saved_path_);
    ScratchHomeTest::TearDown();
  }

  fs::path user_dir() const { return default_claude(); }
  fs::path data_dir() const { return dir_ / "data"; }
  Core& core() { return *core_; }

  // The clock reads now_ms_ on each call, so a test can move time after taking the env. It
  // captures this fixture and must not outlive it.
  workshop::WorkshopEnv env() {
    return workshop::WorkshopEnv{*core_, recent_, [this] { return now_ms_; }, {}};
  }

  // A project folder that exists, listed through an open session.
  fs::path project(const std::string& name) {
    fs::path dir = dir_ / "projects" / name;
    fs::create_directories(dir);
    open_session(dir.string());
    return dir;
  }

  void open_session(const std::string& cwd) {
    Adventurer a;
    // Ids follow the count: s0, s1 and so on. The lock ends with this statement, before it is
    // taken again below.
    a.id = "s" + std::to_string(core_->sessions.lock()->items.size());
    a.cwd = cwd;
    core_->sessions.lock()->items.push_back(a);
  }

  static void put(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    write(file, text);
  }

  static std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    // With the error code a missing folder gives an empty list and no exception. Sorting is needed
    // because directory order is unspecified.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  static unsigned mode_of(const fs::path& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    // Masks off the file type and keeps the permission bits; a path that cannot be read gives 0.
    return st.st_mode & 07777;
  }

  // The scripted claude's runs, oldest first.
  std::vector<Json> runs() const {
    std::vector<Json> out;
    // Without a log file the loop does not run, so an empty result means claude was never started.
    std::ifstream in(dir_ / "claude-log.jsonl");
    for (std::string line; std::getline(in, line);) out.push_back(Json::parse(line));
    return out;
  }

  workshop::RecentFolders recent_;
  std::uint64_t now_ms_ = 1'800'000'000'000;

 private:
  std::string saved_path_;
  std::unique_ptr<Core> core_;
};

}  // namespace tv::test
