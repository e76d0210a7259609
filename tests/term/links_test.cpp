/*
 * Tests which links may be opened and how an accepted one reaches the desktop's opener. The rule
 * itself is checked as a table of strings. Opening is checked with shell scripts named xdg-open
 * and xdg-mime in a temporary bin folder that PATH points to. The recording opener leaves its
 * arguments in a file, and the test waits for that file to compare them exactly. Scripts and PATH
 * must be in place before a link is opened.
 */
#include "term/links.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "core/core_fixture.h"
#include "core/programs.h"
#include "platform/platform.h"

namespace tv::test {
namespace {

// Letters of both cases, since the hex digits of a session id may be either.
const std::string kUuid = "0123abcd-4567-89ef-ABCD-0123456789ab";

// GitHub and tollvane.app links need the slash after the host, which keeps out hosts that merely
// begin the same way, such as github.com.evil.example. The download and codex pages match only as
// a whole, so one slash more or less is refused.
TEST(LinkAllowed, OnlyTheListedFormsByteForByte) {
  struct Case {
    std::string url;
    bool allowed;
  };
  // The session part after local_ takes 1 to 64 letters, digits or dashes, hence the rows with 64
  // and 65. Two literals are split before "b" because a hex escape would take that letter in as
  // another digit.
  const std::vector<Case> cases = {
      {"https://github.com/", true},
      {"https://github.com/owner/repo/pull/3", true},
      {"https://github.com", false},
      {"https://GitHub.com/", false},
      {"https://github.com/a b", false},
      {"https://github.com/a\tb", false},
      {"https://github.com/a\"b", false},
      {"https://github.com/a\xc2\xa0" "b", false},       // no-break space
      {"https://github.com/a\xe3\x80\x80" "b", false},   // ideographic space
      {"https://github.com/\n", false},
      {"https://github.com.evil.example/", false},
      {"http://github.com/", false},
      {"https://tollvane.app/", true},
      {"https://tollvane.app/themes/guide", true},
      {"https://tollvane.app", false},
      {"https://tollvane.application/", false},
      {"https://claude.ai/download", true},
      {"https://claude.com/download", true},
      {"https://openai.com/codex/", true},
      {"https://claude.ai/download/", false},
      {"https://openai.com/codex", false},
      {"https://openai.com/codex/x", false},
      {"https://Claude.ai/download", false},
      {"claude://code/continue?session=local_abc-123", true},
      {"claude://code/continue?session=local_" + std::string(64, 'a'), true},
      {"claude://code/continue?session=local_" + std::string(65, 'a'), false},
      {"claude://code/continue?session=local_", false},
      {"claude://code/continue?session=local_a_b", false},
      {"claude://code/continue?session=local_a.b", false},
      {"claude://code/continue?session=local_a b", false},
      {"claude://code/continue?session=abc", false},
      {"claude://code/continue?session=LOCAL_abc", false},
      {"claude://resume?session=" + kUuid, true},
      {"claude://resume?session=" + kUuid + "0", false},
      {"claude://resume?session=" + kUuid.substr(1), false},
      {"claude://resume?session=0123abcd04567-89ef-ABCD-0123456789ab", false},
      {"claude://resume?session=0123abcg-4567-89ef-ABCD-0123456789ab", false},
      {"claude://resume?session=local_abc", false},
      {"", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"--help", false},
  };
  for (const Case& c : cases) EXPECT_EQ(term::link_allowed(c.url), c.allowed) << c.url;
}

// A stand-in opener on PATH that writes its arguments, one a line, where the test looks.
class OpenLinkTest : public TempDirTest {
 protected:
  // PATH is only remembered here. Each test sets its own, so one that needs no opener can leave it
  // out.
  void SetUp() override {
    TempDirTest::SetUp();
    const char* path = std::getenv("PATH");
    saved_path_ = path != nullptr ? path : "";
    fs::create_directories(dir_ / "bin");
  }
  void TearDown() override {
    // The environment belongs to the whole process, so PATH must be back before other tests look
    // for programs.
    tv::platform::set_env("PATH", saved_path_.c_str());
    TempDirTest::TearDown();
  }

  void install_opener() {
    fs::path opener = dir_ / "bin" / "xdg-open";
    // The script writes the argument count and then each argument to a temporary name, and renames
    // it when done. A test that sees the file therefore sees all of it.
    write(opener, "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"" + (dir_ / "opened.tmp").string() + "\"\nmv \"" +
                      (dir_ / "opened.tmp").string() + "\" \"" + (dir_ / "opened").string() + "\"\n");
    ::chmod(opener.c_str(), 0755);
  }
  void use_path(const std::string& path) { tv::platform::set_env("PATH", path.c_str()); }

  // Writing under a name that exists replaces the program, which lets a test change its behaviour
  // between calls.
  void install_program(const std::string& name, const std::string& body) {
    fs::path program = dir_ / "bin" / name;
    write(program, "#!/bin/sh\n" + body);
    ::chmod(program.c_str(), 0755);
  }

  // The opener runs on its own: wait for the file it writes, up to a generous limit.
  std::string opened() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!fs::exists(dir_ / "opened") && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return read(dir_ / "opened");
  }

  std::string saved_path_;
};

TEST_F(OpenLinkTest, AnAllowedLinkGoesToTheOpenerAsItsOneArgument) {
  install_opener();
  use_path((dir_ / "bin").string() + ":/usr/bin:/bin");
  // What a shell would run, were one involved.
  const std::string marker = (dir_ / "x").string();
  // ${IFS} stands for the space a shell would need, since a link with a real space is refused.
  // Either the $(...) or the backticks would create the marker file if a shell read the link.
  const std::string url = "https://github.com/owner/repo?q=;$(touch${IFS}" + marker + ")'`touch${IFS}" + marker + "`";
  ASSERT_TRUE(term::open_allowed_link(url).ok());
  // The leading 1 is the argument count: the link arrived whole and with nothing beside it.
  EXPECT_EQ(opened(), "1\n" + url + "\n");
  EXPECT_FALSE(fs::exists(dir_ / "x"));
}

TEST_F(OpenLinkTest, ARefusedLinkStartsNothing) {
  install_opener();
  use_path((dir_ / "bin").string() + ":/usr/bin:/bin");
  for (const char* url : {"https://github.com", "https://github.com/a b", "https://example.com/"}) {
    auto opened_link = term::open_allowed_link(url);
    ASSERT_FALSE(opened_link.ok());
    EXPECT_EQ(opened_link.error(), term::kLinkRefused);
  }
  EXPECT_FALSE(fs::exists(dir_ / "opened"));
  // An allowed link through the same opener shows that the setup works, so the missing file above
  // comes from the refusals. The file then holds this link alone.
  ASSERT_TRUE(term::open_allowed_link("https://tollvane.app/").ok());
  EXPECT_EQ(opened(), "1\nhttps://tollvane.app/\n");
}

TEST_F(OpenLinkTest, WithoutAnOpenerTheAnswerSaysSo) {
  // Only the empty bin folder is on PATH, so an xdg-open installed on the machine is not found.
  use_path((dir_ / "bin").string());
  auto opened_link = term::open_allowed_link("https://github.com/");
  ASSERT_FALSE(opened_link.ok());
  EXPECT_EQ(opened_link.error(), "링크를 열 프로그램(xdg-open)을 찾지 못했어요");
}

TEST_F(OpenLinkTest, AnAppLinkOpensOnlyWhereAProgramTakesItsScheme) {
  install_opener();
  use_path((dir_ / "bin").string() + ":/usr/bin:/bin");
  const std::string link = "claude://resume?session=0123abcd-4567-89ef-ABCD-0123456789ab";
  struct Case {
    const char* handler;  // what xdg-mime answers; null: it fails
    bool opens;
  };
  // An empty answer and a bare line end both mean that no program takes the scheme. The row that
  // opens must stay last, because the file it leaves would fail the other rows' check that nothing
  // was opened.
  const Case cases[] = {{nullptr, false}, {"", false}, {"\n", false}, {"claude.desktop\n", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.handler ? c.handler : "xdg-mime fails");
    // The script answers only the exact query for the claude scheme; with other arguments the test
    // in brackets fails and so does the script.
    install_program("xdg-mime", c.handler ? std::string("[ \"$*\" = 'query default x-scheme-handler/claude' ] && printf '") +
                                                c.handler + "'\n"
                                          : std::string("exit 5\n"));
    // The script changes each round, so an answer remembered from an earlier round would show up
    // here.
    EXPECT_EQ(claude_links_handled(), c.opens);
    auto opened_link = term::open_allowed_link(link);
    EXPECT_EQ(opened_link.ok(), c.opens);
    if (c.opens) {
      EXPECT_EQ(opened(), "1\n" + link + "\n");
    } else {
      EXPECT_EQ(opened_link.error(), "이 PC에는 claude:// 링크를 여는 Claude 데스크톱 앱이 없어요");
      EXPECT_FALSE(fs::exists(dir_ / "opened"));
    }
  }
}

TEST_F(OpenLinkTest, AnOpenerThatFailsIsReported) {
  use_path((dir_ / "bin").string() + ":/usr/bin:/bin");
  // The opener is found and started, so this is told apart from a missing one, and its exit code
  // is part of the message.
  install_program("xdg-open", "exit 4\n");
  auto failed = term::open_allowed_link("https://github.com/");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "링크를 열지 못했어요(xdg-open 종료 코드 4)");
  install_program("xdg-open", "exit 0\n");
  EXPECT_TRUE(term::open_allowed_link("https://github.com/").ok());
}

}  // namespace
}  // namespace tv::test
