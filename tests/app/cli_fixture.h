#pragma once
// Runs the real executable in a scratch profile: HOME and XDG_DATA_HOME point into the test's
// folder, and nothing else of the caller's environment is passed on.
#include <string>
#include <vector>

#include "app/loopback_stub.h"
#include "app/run_exe.h"
#include "core/core_fixture.h"

namespace tv::test {

inline const std::string kToken = "0123456789abcdef0123456789abcdef";
inline const std::string kKey = "fedcba9876543210fedcba9876543210";

class CliRunTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    fs::create_directories(home());
    fs::create_directories(dir_ / "data");
    fs::create_directories(dir_ / "io");
    // A port nobody listens on, so an app running elsewhere never makes a settings mode refuse.
    write_config(closed_port());
  }

  static std::uint16_t closed_port() {
    LoopbackStub probe({});
    return probe.port();
  }

  fs::path home() const { return dir_ / "home"; }
  fs::path data() const { return dir_ / "data" / "com.ostrel.brisquarn"; }
  fs::path claude_settings() const { return home() / ".claude" / "settings.json"; }

  void write_config(std::uint16_t port, const std::string& extra = "") {
    fs::create_directories(data());
    write(data() / "config.json", "{\"port\": " + std::to_string(port) + ", \"token\": \"" + kToken +
                                      "\", \"signKey\": \"" + kKey + "\"" + extra + "}");
  }

  RunResult run(std::vector<std::string> args, const std::string& input = "",
                const std::vector<std::string>& extra_env = {}) {
    args.insert(args.begin(), TOLLVANE_EXE);
    std::vector<std::string> env{"HOME=" + home().string(), "XDG_DATA_HOME=" + (dir_ / "data").string(),
                                 "PATH=/usr/bin:/bin"};
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    return run_program(args, env, input, dir_ / "io");
  }
};

}  // namespace tv::test
