// The Codex commands and the Codex step of keeping the hooks installed, run through the test
// harness: its file name holds the executable's name, so the entries it writes count as own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/run_exe.h"
#include "core/core_fixture.h"

namespace tv::app {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

// SetUp makes the .codex folder because its presence is what lets codex_connect succeed; the last
// test removes it to get the refusal.
class CmdCodexTest : public test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    fs::create_directories(codex());
    fs::create_directories(dir_ / "io");
    fs::create_directories(data());
  }

  fs::path home() const { return dir_ / "home"; }
  fs::path codex() const { return home() / ".codex"; }
  fs::path data() const { return dir_ / "data"; }
  fs::path hooks_file() const { return codex() / "hooks.json"; }

  // One answer ({"ok": …} or {"err": …}) per command, in order; events are left out.
  std::vector<json> calls(const std::vector<std::string>& names) {
    // The commands go to one harness process as JSON lines, so they share its state. Names are
    // pasted in unescaped and must hold no quotes or backslashes.
    std::string input;
    for (const std::string& name : names) input += R"({"cmd":")" + name + R"(","args":{}})" "\n";
    auto done = test::run_program({TOLLVANE_HARNESS, "--data", data().string()},
                                  {"HOME=" + home().string(), "PATH=/usr/bin:/bin"}, input, dir_ / "io");
    std::vector<json> answers;
    std::size_t start = 0;
    // Reads complete lines only; text after the last line break is ignored.
    for (std::size_t end; (end = done.out.find('\n', start)) != std::string::npos; start = end + 1) {
      json line = json::parse(done.out.substr(start, end - start));
      if (!line.contains("event")) answers.push_back(line);
    }
    return answers;
  }

  std::size_t backups() const {
    std::size_t n = 0;
    for (const auto& item : fs::directory_iterator(codex())) {
      n += item.path().filename().string().starts_with("hooks.json.tollvane-backup-") ? 1 : 0;
    }
    return n;
  }
};

TEST_F(CmdCodexTest, ConnectWritesNineEventsOnceAndDisconnectTakesThemAway) {
  auto answers = calls({"codex_connect", "codex_connect", "codex_disconnect"});
  ASSERT_EQ(answers.size(), 3u);
  json connected = answers[0]["ok"];
  EXPECT_TRUE(connected["installed"].get<bool>());
  EXPECT_TRUE(connected["current"].get<bool>());
  EXPECT_EQ(connected["total"], 9);
  EXPECT_EQ(answers[1]["ok"], connected);
  EXPECT_EQ(backups(), 1u);  // the disconnect's copy only: the second connect wrote nothing
  EXPECT_FALSE(answers[2]["ok"]["installed"].get<bool>());
  EXPECT_EQ(read(hooks_file()), "{}\n");
  EXPECT_FALSE(json::parse(read(data() / "config.json"))["codexWanted"].get<bool>());
}

// The wish is set and the old entry names another path, so it counts as own but out of date.
// Repair happens before the first command is answered: codex_status already reports nine current
// events. Since the rewritten hooks are new to Codex, trust is reported as not recorded, and the
// replaced file is kept as one backup.
TEST_F(CmdCodexTest, StartUpRepairsAWantedStaleHookAndAsksForTrustAgain) {
  write(data() / "config.json", R"({"codexWanted": true})");
  write(hooks_file(), R"({"hooks":{"PermissionRequest":[{"matcher":"*","hooks":[)"
                      R"({"type":"command","command":"\"/old/tollvane\" --hook codex"}]}]}})");
  auto answers = calls({"codex_status"});
  ASSERT_EQ(answers.size(), 1u);
  json status = answers[0]["ok"];
  EXPECT_TRUE(status["current"].get<bool>());
  EXPECT_EQ(status["total"], 9);
  EXPECT_FALSE(status["trustRecorded"].get<bool>());
  EXPECT_TRUE(status["error"].get<std::string>().starts_with("톨바네가 Codex 연결을 새로 썼어요")) << status;
  EXPECT_EQ(backups(), 1u);
}

// Connecting must not create .codex itself, because that folder would make the next status report
// Codex as found.
TEST_F(CmdCodexTest, WithoutCodexConnectFailsAndWritesNothing) {
  fs::remove_all(codex());
  auto answers = calls({"codex_connect", "codex_status"});
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0]["err"],
            "이 PC 에서 Codex 를 찾지 못했어요 — Codex CLI 를 설치하고 한 번 켠 뒤 다시 눌러 주세요");
  EXPECT_FALSE(answers[1]["ok"]["found"].get<bool>());
  EXPECT_FALSE(fs::exists(codex()));
}

}  // namespace
}  // namespace tv::app
