/*
 * Checks how an attachment becomes a file on disk: its name is cleaned, its base64 text is decoded
 * and held to a size limit, and it lands in a folder picked by day or by open chat. The name rules
 * are tested directly, while most other cases go through save(), which runs chat::attach_save on
 * the fixture's data folder.
 */
#include <gtest/gtest.h>

#include <regex>

#include "chat/attach.h"
#include "chat/chat_fixture.h"
#include "core/ids.h"
#include "platform/platform.h"

namespace tv::test {
namespace {

std::string b64(const std::string& bytes) {
  return base64_std(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
}

TEST(AttachNames, NamesAreCleanedAsTheyAreSaved) {
  // Only the part after the last slash or backslash counts, so "dir/" leaves nothing and gets the
  // fallback name. The NUL case passes its length, or the string would end at "a". The c1 literal
  // is split because \x85 would otherwise swallow the "e"; its two bytes are one character and
  // give one underscore.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"C:\\Users\\me\\report?.txt", "report_.txt"},
      {"...", "첨부"},
      {"..hidden", "hidden"},
      {"a.txt.", "a.txt"},
      {"dir/", "첨부"},
      {"../../etc/passwd", "passwd"},
      {std::string("a\0b", 3), "a_b"},
      {"tab\there\x7f", "tab_here_"},
      {"c1\xc2\x85" "end", "c1_end"},
      {"<>:\"|?*", "_______"},
      {"한글 이름.png", "한글 이름.png"},
      {std::string(200, 'n'), std::string(120, 'n')},
      {std::string(130, 'n') + "가", std::string(120, 'n')},
  };
  for (const auto& [name, cleaned] : cases) EXPECT_EQ(chat::clean_attachment_name(name), cleaned) << name;
}

class AttachTest : public ClaudeChatTest {
 protected:
  Result<fs::path> save(const std::string& name, const std::string& data, std::optional<std::string> session = {}) {
    return chat::attach_save(data_dir(), name, data, session);
  }
};

TEST_F(AttachTest, SavedFilesLandInTodaysFolderOrTheOpenChatsFolder) {
  auto saved = save("C:\\Users\\me\\report?.txt", b64("hello"));
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_EQ(saved->parent_path(), data_dir() / "attachments" / platform::local_now_text("%Y%m%d"));
  EXPECT_TRUE(std::regex_match(saved->filename().string(), std::regex("[0-9]{9}-report_\\.txt")))
      << saved->filename();
  EXPECT_EQ(read(*saved), "hello");

  chat::ChatInfo chat = open_ready();
  auto in_chat = save("notes.md", b64("x"), chat.sid);
  ASSERT_TRUE(in_chat.ok());
  EXPECT_EQ(in_chat->parent_path(), data_dir() / "attachments" / ("chat-" + chat.sid));
  // A session id that matches no open chat is not an error: the file goes to the day folder.
  auto no_chat = save("notes.md", b64("x"), std::string("no-such-session"));
  ASSERT_TRUE(no_chat.ok());
  EXPECT_EQ(no_chat->parent_path(), saved->parent_path());
}

TEST_F(AttachTest, TheSameNameTwiceNeverOverwrites) {
  std::vector<fs::path> paths;
  for (int i = 0; i < 6; ++i) {
    auto saved = save("image.png", b64("content " + std::to_string(i)));
    ASSERT_TRUE(saved.ok());
    paths.push_back(*saved);
  }
  // std::unique only finds equal neighbours, so the paths must be sorted first.
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(std::unique(paths.begin(), paths.end()), paths.end());
  std::set<std::string> contents;
  for (const fs::path& p : paths) contents.insert(read(p));
  EXPECT_EQ(contents.size(), 6u);
  // The number goes before the last extension only, or at the end when the name has no dot.
  EXPECT_EQ(chat::save_new_file(dir_, "a.tar.gz", "1")->filename(), "a.tar.gz");
  EXPECT_EQ(chat::save_new_file(dir_, "a.tar.gz", "2")->filename(), "a.tar-2.gz");
  EXPECT_EQ(chat::save_new_file(dir_, "첨부", "1")->filename(), "첨부");
  EXPECT_EQ(chat::save_new_file(dir_, "첨부", "2")->filename(), "첨부-2");
  EXPECT_EQ(read(dir_ / "a.tar.gz"), "1");
}

TEST_F(AttachTest, ContentLimitsAndBadBase64) {
  // The limit counts decoded bytes, not the longer base64 text: exactly the limit passes and one
  // byte more is refused.
  const std::string limit(chat::kLargestAttachment, 'z');
  auto largest = save("big.bin", b64(limit));
  ASSERT_TRUE(largest.ok());
  EXPECT_EQ(fs::file_size(*largest), chat::kLargestAttachment);
  EXPECT_EQ(save("big.bin", b64(limit + "z")).error(), "첨부 파일은 50MB까지예요");
  // In turn: missing padding, a space inside, too much padding, data after the padding, and a
  // character of the URL-safe alphabet.
  for (const std::string& bad : {std::string("aGVsbG8"), std::string("aGVs bG8="), std::string("a==="),
                                std::string("aGVsbG8=aGVs"), std::string("aGVs-G8=")}) {
    EXPECT_EQ(save("x", bad).error(), "첨부 내용을 읽지 못했어요") << bad;
  }
  auto empty = save("empty", "");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(read(*empty), "");
}

TEST_F(AttachTest, AFolderThatCannotBeMadeTellsWhy) {
  fs::create_directories(data_dir());
  // A plain file holding the folder's name makes creating the folder fail.
  write(data_dir() / "attachments", "a file in the way");
  auto saved = save("x", b64("x"));
  ASSERT_FALSE(saved.ok());
  EXPECT_FALSE(saved.error().empty());
}

}  // namespace
}  // namespace tv::test
