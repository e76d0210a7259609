/*
 * Fixes how a dropped URI list becomes local paths, and how those paths are packed into the JSON
 * payload.
 */
#include "shell/file_drop.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace tv::shell {
namespace {

using namespace std::string_literals;
using Paths = std::vector<std::string>;

TEST(FileDrop, LocalPathsOfTheDroppedUris) {
  // Each line is judged alone: an entry that is foreign, malformed or not UTF-8 once decoded is
  // left out without losing its neighbours. For example, %FF is dropped while %C3%A9 becomes "é".
  // The order is that of the list, not sorted.
  struct Case {
    const char* what;
    // A std::string and not a char pointer, because one list contains a NUL that the s suffix
    // keeps.
    std::string list;
    Paths paths;
  } cases[] = {
      {"percent-encoded space", "file:///home/u/My%20Notes.txt\r\n", {"/home/u/My Notes.txt"}},
      {"Korean name", "file:///tmp/%EB%B3%B4%EA%B3%A0%EC%84%9C%201.pdf\r\n", {"/tmp/보고서 1.pdf"}},
      {"CRLF list in order", "file:///b\r\nfile:///a\r\nfile:///c", {"/b", "/a", "/c"}},
      {"bare LF lines", "file:///a\nfile:///b\n", {"/a", "/b"}},
      {"comments and blank lines", "# from the file manager\r\n\r\nfile:///a\r\n#file:///commented\r\n", {"/a"}},
      {"other schemes", "https://example.com/a.png\r\nfile:///a.png\r\ntrash:///b\r\n", {"/a.png"}},
      {"named hosts", "file://localhost/tmp/a\r\nfile://otherpc/etc/passwd\r\n", {"/tmp/a"}},
      {"malformed URIs", "file:///bad%zz\r\nfile:///a#frag\r\nrelative/b.txt\r\nfile:///ok\r\n", {"/ok"}},
      {"not UTF-8", "file:///tmp/%FF.txt\r\nfile:///tmp/%C3%A9.txt\r\n", {"/tmp/é.txt"}},
      {"terminated by the sender", "file:///a\r\n\0"s, {"/a"}},
      {"empty", "", {}},
      {"only comments", "# nothing\r\n", {}},
      {"only other schemes", "https://example.com/\r\n", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(dropped_paths(c.list), c.paths) << c.what;
}

TEST(FileDrop, PayloadCarriesThePathsAsTheyAre) {
  Paths paths = {"/tmp/보고서 1.pdf", "/home/u/\"quoted\"\\name"};
  // The outer parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(nlohmann::json::parse(file_drop_payload(paths)), (nlohmann::json{{"paths", paths}}));
  EXPECT_EQ(file_drop_payload({"/a"}), R"({"paths":["/a"]})");
}

}  // namespace
}  // namespace tv::shell
