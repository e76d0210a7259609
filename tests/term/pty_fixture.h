#pragma once
// The app on the fake shell with real terminals: a private HOME, SHELL and PATH. The login
// shell is a script that runs PTY_TEST_RUN with /bin/sh when it is set (else an ordinary
// /bin/sh), and fake `claude` and `codex` programs print their arguments, set the pty raw and
// log every byte they receive into PTY_TEST_LOG, or run PTY_TEST_RUN instead.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/platform.h"
#include "support/app_fixture.h"
#include "support/eventually.h"
#include "term/pty.h"

namespace tv::test {

using Json = nlohmann::ordered_json;

inline std::string decode_base64(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  unsigned bits = 0;
  int count = 0;
  for (char c : text) {
    int v = value(c);
    if (v < 0) break;
    bits = (bits << 6) | static_cast<unsigned>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<char>((bits >> count) & 0xff));
    }
  }
  return out;
}

// A process that is gone, or has ended and waits for its parent.
inline bool process_ended(std::uint32_t pid) {
  auto stat = platform::read_file("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  auto close = stat->rfind(')');
  return close != std::string::npos && close + 2 < stat->size() && (*stat)[close + 2] == 'Z';
}

class PtyTest : public AppTest {
 protected:
  void SetUp() override {
    for (const char* name : {"PATH", "SHELL", "PTY_TEST_RUN", "PTY_TEST_LOG", "CLAUDECODE", "CLAUDE_CODE_ENTRYPOINT",
                             "ANTHROPIC_BASE_URL", "MCP_SERVER_X", "CLAUDE_CODE_X"}) {
      const char* value = std::getenv(name);
      saved_env_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    ScratchHomeTest::SetUp();
    bin_ = dir_ / "bin";
    fs::create_directories(bin_);
    write_program("login-sh",
                  "#!/bin/sh\n"
                  "if [ -n \"$PTY_TEST_RUN\" ]; then exec /bin/sh -c \"$PTY_TEST_RUN\"; fi\n"
                  "[ \"$1\" = -l ] && shift\n"
                  "exec /bin/sh \"$@\"\n");
    const std::string agent =
        "#!/bin/sh\n"
        "if [ -n \"$PTY_TEST_RUN\" ]; then eval \"$PTY_TEST_RUN\"; exit $?; fi\n"
        "printf 'ARGV:%s|\\n' \"$*\"\n"
        "printf 'CFG:%s|\\n' \"${CLAUDE_CONFIG_DIR-unset}\"\n"
        "stty raw -echo\n"
        "printf 'READY\\n'\n"
        "exec dd bs=1 of=\"$PTY_TEST_LOG\" 2>/dev/null\n";
    write_program("claude", agent);
    write_program("codex", agent);
    set_env("PATH", bin_.string() + ":/usr/bin:/bin");
    set_env("SHELL", (bin_ / "login-sh").string());
    set_env("PTY_TEST_LOG", (dir_ / "input.log").string());
    unset_env("PTY_TEST_RUN");
    unset_env("CLAUDECODE");
    unset_env("CLAUDE_CODE_ENTRYPOINT");
    // The environment is set before the app's threads run: setenv beside their getenv can crash.
    ASSERT_TRUE(start());
  }

  void TearDown() override {
    AppTest::TearDown();
    for (const auto& [name, value] : saved_env_) {
      if (value) {
        set_env(name.c_str(), *value);
      } else {
        unset_env(name.c_str());
      }
    }
  }

  void write_program(const std::string& name, const std::string& text) {
    fs::path path = bin_ / name;
    std::ofstream(path) << text;
    fs::permissions(path, fs::perms::owner_all);
  }

  term::Terms& terms() { return term::terms_state(app()); }

  shell::CommandResult call(const std::string& name, const Json& args) { return shell().invoke(name, args.dump()); }

  Json open_args(const std::string& kind, std::optional<std::string> resume = std::nullopt) {
    return Json{{"cwd", dir_.string()}, {"kind", kind}, {"resume", resume ? Json(*resume) : Json(nullptr)},
                {"cols", 80},           {"rows", 24},   {"account", nullptr}};
  }

  // Opens a terminal that runs the script; answers its id, 0 with a test failure.
  std::uint32_t open_running(const std::string& script, const std::string& kind = "shell",
                             std::optional<std::string> resume = std::nullopt) {
    set_env("PTY_TEST_RUN", script);
    auto opened = call("term_open", open_args(kind, std::move(resume)));
    unset_env("PTY_TEST_RUN");
    EXPECT_TRUE(opened.ok) << opened.text;
    if (!opened.ok) return 0;
    return Json::parse(opened.text)["id"].get<std::uint32_t>();
  }

  // Every byte the terminal sent, decoded and joined.
  std::string output(std::uint32_t id) {
    std::string joined;
    const std::string prefix = "{\"id\":" + std::to_string(id) + ",";
    for (const auto& e : shell().record().events) {
      if (e.event != kTermDataEvent || !e.payload.starts_with(prefix)) continue;
      joined += decode_base64(Json::parse(e.payload)["data"].get<std::string>());
    }
    return joined;
  }

  bool output_has(std::uint32_t id, const std::string& text) {
    return eventually([&] { return output(id).find(text) != std::string::npos; });
  }

  std::optional<term::Term> entry(std::uint32_t id) { return term::term_copy(terms(), id); }

  bool exited(std::uint32_t id) {
    return eventually([&] {
      auto e = entry(id);
      return !e || e->exited.has_value();
    });
  }

  std::string input_log() {
    auto text = platform::read_file(dir_ / "input.log");
    return text ? *text : std::string();
  }

  fs::path bin_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_env_;
};

}  // namespace tv::test
