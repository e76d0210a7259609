// config.toml texts on which toml++ 3.3.0 asserts or reaches an unreachable point read as
// broken files through the Codex status, and a valid file that reaches the same spots keeps
// its trust records.
#include <gtest/gtest.h>

#include <string>

#include "core/scratch_home.h"
#include "gate/codex.h"

namespace tv::gate {
namespace {

namespace fs = std::filesystem;

const fs::path kExe = "/opt/Tollvane/tollvane";

class CodexTomlTest : public test::ScratchHomeTest {
 protected:
  void SetUp() override {
    ScratchHomeTest::SetUp();
    fs::create_directories(codex());
    ASSERT_TRUE(install_codex_hooks(codex(), kExe).ok());
  }

  fs::path codex() const { return home() / ".codex"; }

  // A trust record for every entry the install wrote.
  std::string all_trusted() const {
    std::string text;
    for (const CodexHookRow& row : kCodexHookTable) {
      text += "[hooks.state.\"" + hooks_json_path(codex()).string() + ":" + snake_case_event(row.event) +
              ":0:0\"]\ntrusted_hash = \"h\"\n";
    }
    return text;
  }

  std::uint64_t trusted_with(const std::string& config_toml) {
    write(codex() / "config.toml", config_toml);
    CodexStatus status = codex_hook_state(codex(), kExe);
    EXPECT_EQ(status.total, kCodexHookTable.size());
    EXPECT_FALSE(status.error);
    return status.trusted;
  }
};

TEST_F(CodexTomlTest, TextsThatStoppedTheParserReadAsBroken) {
  ASSERT_EQ(trusted_with(all_trusted()), kCodexHookTable.size());
  struct Case {
    const char* name;
    std::string tail;
  };
  const Case cases[] = {
      {"assertion on an unclosed table header", "[}"},
      {"unreachable on U+FBEF", "\xEF\xAF\xAF"},
      {"unreachable after a value", "late = 1 \xEF\xAF\xAF\n"},
      {"unreachable in an array", "list = [ 1, \xEF\xAF\xAF ]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(trusted_with(all_trusted() + c.tail), 0u);
    EXPECT_TRUE(trusted_hook_keys(all_trusted() + c.tail).empty());
  }
}

TEST_F(CodexTomlTest, ValidTextThroughTheSameCharacterTableKeepsItsTrust) {
  // A line-ending backslash in a multi-line string skips white space up to U+FBEF.
  EXPECT_EQ(trusted_with("note = \"\"\"x\\\n\xEF\xAF\xAF\"\"\"\n" + all_trusted()), kCodexHookTable.size());
}

}  // namespace
}  // namespace tv::gate
