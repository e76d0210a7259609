#pragma once
// A test whose profile folder is a fresh scratch folder: HOME points into the test's own
// folder and the agents' folder variables are unset; all are restored afterwards.
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/core_fixture.h"
#include "platform/platform.h"

namespace tv::test {

class ScratchHomeTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    for (const char* name : {"HOME", "BRISQUARN_CLAUDE_DIR", "CLAUDE_CONFIG_DIR", "CODEX_HOME", "TOLLVANE_FX_URL"}) {
      const char* value = std::getenv(name);
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    fs::create_directories(home());
    set_env("HOME", home().string());
    unset_env("BRISQUARN_CLAUDE_DIR");
    unset_env("CLAUDE_CONFIG_DIR");
    unset_env("CODEX_HOME");
    // An app started here asks no outside exchange-rate service: nothing listens on that port.
    set_env("TOLLVANE_FX_URL", "https://127.0.0.1:9");
  }

  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) {
        set_env(name.c_str(), *value);
      } else {
        unset_env(name.c_str());
      }
    }
    TempDirTest::TearDown();
  }

  fs::path home() const { return dir_ / "home"; }
  fs::path default_claude() const { return home() / ".claude"; }

  static void set_env(const char* name, const std::string& value) { tv::platform::set_env(name, value.c_str()); }
  static void unset_env(const char* name) { tv::platform::unset_env(name); }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace tv::test
