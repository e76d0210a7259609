/*
 * Drives reindex_timeline against transcripts in a temporary folder and looks at the index it
 * leaves in memory and at the cache file beside it. Within a test shared_ lives on between calls,
 * so a second reindex continues from the stored offsets, while a new SharedIndex acts like a new
 * run and starts from the cache. The usual course is to write or append, reindex, then look up the
 * entry again. The age limit works on the files' write times, which the tests set back where they
 * need old files.
 */
#include "views/index.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "core/core_fixture.h"
#include "core/ids.h"
#include "transcript_lines.h"
#include "views/timeline_cache.h"

namespace tv::views {
namespace {

namespace fs = std::filesystem;

using test::stamp;
using test::user_line;

class IndexTest : public test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    data_ = dir_ / "data";
    cache_ = data_ / "timeline-cache.json";
    project_ = dir_ / "claude" / "projects" / "-w-app";
    fs::create_directories(project_);
    fs::create_directories(data_);
  }

  // The real clock in milliseconds, since files written by the tests carry real write times.
  std::int64_t now() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  }
  void reindex(std::vector<TranscriptRoot> roots = {}) {
    if (roots.empty()) roots = {TranscriptRoot{.account = "기본", .folder = dir_ / "claude"}};
    reindex_timeline(shared_, data_, roots, now());
  }
  // The index is an optional, so a reindex must have run before this is called. The lock ends on
  // return while the pointer stays, which is why the tests fetch the entry anew after every
  // reindex. An unindexed path gives null.
  const FileIdx* entry(const fs::path& path) {
    auto index = shared_.lock();
    auto found = (*index)->files.find(path.native());
    return found == (*index)->files.end() ? nullptr : &found->second;
  }
  std::size_t size() { return (*shared_.lock())->files.size(); }
  static void append(const fs::path& path, const std::string& text) {
    // Append mode leaves the earlier bytes in place, so the file grows beyond the stored offset.
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << text;
  }
  // Takes the text of every event whatever its kind, which fits here because the transcripts hold
  // nothing but prompts.
  static std::vector<std::string> prompts(const FileIdx* f) {
    std::vector<std::string> out;
    for (const Ev& ev : f->events) out.push_back(ev.text);
    return out;
  }
  // Call it after the last write to the file, as writing sets the time to the present again.
  static void age(const fs::path& path, int days) {
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(24 * days));
  }

  fs::path project_;
  // Set in SetUp: the temporary folder does not exist before it.
  fs::path data_;
  fs::path cache_;
  SharedIndex shared_;
};

TEST_F(IndexTest, ReadsCompleteLinesOnlyAndGoesOnWhereItStopped) {
  fs::path file = project_ / "s1.jsonl";
  std::string one = user_line("one", stamp(10, 0, 0)), two = user_line("two", stamp(10, 1, 0));
  std::string three = user_line("three", stamp(10, 2, 0));
  // The third line is cut after 20 bytes and has no newline yet.
  write(file, one + two + three.substr(0, 20));
  reindex();
  ASSERT_NE(entry(file), nullptr);
  // The offset stops behind the second line, not at the end of the file, so the third line is
  // later read from its own beginning.
  EXPECT_EQ(entry(file)->offset, one.size() + two.size());
  EXPECT_EQ(prompts(entry(file)), (std::vector<std::string>{"one", "two"}));
  append(file, three.substr(20));
  reindex();
  EXPECT_EQ(prompts(entry(file)), (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_EQ(entry(file)->offset, fs::file_size(file));
  EXPECT_EQ(entry(file)->account, "기본");
}

TEST_F(IndexTest, ShorterFileStartsOverAndEqualSizeIsNotNoticed) {
  fs::path file = project_ / "s1.jsonl";
  std::string a = user_line("aaaa", stamp(10, 0, 0)), b = user_line("bbbb", stamp(10, 1, 0));
  write(file, a + b);
  reindex();
  // One line instead of two makes the file smaller than the stored offset, and that is what tells
  // the index to start over.
  write(file, user_line("cccc", stamp(11, 0, 0)));  // shorter
  reindex();
  EXPECT_EQ(prompts(entry(file)), (std::vector<std::string>{"cccc"}));
  // Same time and same text length give the same number of bytes. Size is the sign of change, so
  // the new content goes unseen and "cccc" stays.
  write(file, user_line("dddd", stamp(11, 0, 0)));  // same size
  reindex();
  EXPECT_EQ(prompts(entry(file)), (std::vector<std::string>{"cccc"}));
}

// One file for each reason to be left out: too high, too deep, wrong case of the extension, no
// extension, a link, a folder, too old. Two ordinary files remain.
TEST_F(IndexTest, IndexesExactlyTheTranscriptsTwoLevelsDown) {
  fs::path root = dir_ / "claude" / "projects";
  write(root / "top.jsonl", user_line("top", stamp(10, 0, 0)));
  fs::create_directories(project_ / "sub");
  write(project_ / "sub" / "deep.jsonl", user_line("deep", stamp(10, 0, 0)));
  write(project_ / "upper.JSONL", user_line("upper", stamp(10, 0, 0)));
  // For the filesystem library a name that is just a dot and letters is all stem, so this file has
  // no extension.
  write(project_ / ".jsonl", user_line("no extension", stamp(10, 0, 0)));
  write(project_ / "real.jsonl", user_line("real", stamp(10, 0, 0)));
  fs::create_symlink(project_ / "real.jsonl", project_ / "link.jsonl");
  fs::create_directories(project_ / "dir.jsonl");
  write(project_ / "old.jsonl", user_line("old", stamp(10, 0, 0)));
  // With 91 days here and 89 below, the two files stand on either side of a limit of 90 days.
  age(project_ / "old.jsonl", 91);
  write(project_ / "fresh.jsonl", user_line("fresh", stamp(10, 0, 0)));
  age(project_ / "fresh.jsonl", 89);
  reindex();
  EXPECT_EQ(size(), 2u);
  EXPECT_NE(entry(project_ / "real.jsonl"), nullptr);
  EXPECT_NE(entry(project_ / "fresh.jsonl"), nullptr);
}

TEST_F(IndexTest, EntriesGoWithTheirFileOrAccountAndTheCacheFollows) {
  fs::path file = project_ / "s1.jsonl";
  write(file, user_line("one", stamp(10, 0, 0)));
  fs::path other = dir_ / "other";
  fs::create_directories(other / "projects" / "p");
  write(other / "projects" / "p" / "s2.jsonl", user_line("two", stamp(10, 0, 0)));
  std::vector<TranscriptRoot> both = {{.account = "a", .folder = dir_ / "claude"}, {.account = "b", .folder = other}};
  reindex(both);
  EXPECT_EQ(size(), 2u);
  // Reads the saved file back, so this checks the disk and not the index in memory.
  EXPECT_EQ(load_cache(cache_)->size(), 2u);

  reindex({{.account = "a", .folder = dir_ / "claude"}});
  EXPECT_EQ(size(), 1u);
  EXPECT_EQ(load_cache(cache_)->size(), 1u);

  age(file, 91);
  reindex();
  EXPECT_EQ(size(), 0u);
  EXPECT_EQ(read(cache_), R"({"version":3,"files":{}})");
  // Written to again, the file is read from its beginning.
  append(file, user_line("again", stamp(12, 0, 0)));
  reindex();
  // Appending made the file new again. Its entry and offset had been dropped, so "one" comes back
  // along with the added line.
  EXPECT_EQ(prompts(entry(file)), (std::vector<std::string>{"one", "again"}));
}

TEST_F(IndexTest, AnUpdateThatFindsNothingNewLeavesTheCacheAlone) {
  write(project_ / "s1.jsonl", user_line("one", stamp(10, 0, 0)));
  reindex();
  ASSERT_TRUE(fs::exists(cache_));
  // The missing file serves as the probe: it can be there after the next update only if that
  // update wrote it.
  fs::remove(cache_);
  reindex();
  EXPECT_FALSE(fs::exists(cache_));
  // An unfinished last line is read to its end again at every update, so the cache is written.
  append(project_ / "s1.jsonl", "{\"type\":");
  reindex();
  EXPECT_TRUE(fs::exists(cache_));
  fs::remove(cache_);
  reindex();
  EXPECT_TRUE(fs::exists(cache_));
}

// A transcript that cannot be opened brings nothing new: the cache is not written for it.
TEST_F(IndexTest, AnUnreadableTranscriptLeavesTheCacheAlone) {
  if (::geteuid() == 0) GTEST_SKIP() << "root opens every file";
  write(project_ / "s1.jsonl", user_line("one", stamp(10, 0, 0)));
  reindex();
  ASSERT_TRUE(fs::exists(cache_));
  fs::remove(cache_);
  // The line has to be added before the permissions are taken away, as the test itself could not
  // write afterwards.
  append(project_ / "s1.jsonl", user_line("two", stamp(10, 1, 0)));
  fs::permissions(project_ / "s1.jsonl", fs::perms::none);
  reindex();
  EXPECT_FALSE(fs::exists(cache_));
  fs::permissions(project_ / "s1.jsonl", fs::perms::owner_read | fs::perms::owner_write);
  reindex();
  EXPECT_TRUE(fs::exists(cache_));
  // The failed attempt did not move the offset, so the line added before it is still found.
  EXPECT_EQ(prompts(entry(project_ / "s1.jsonl")).size(), 2u);
}

TEST_F(IndexTest, TheCacheCarriesTheIndexAcrossRunsAndABadOneIsRebuilt) {
  fs::path file = project_ / "s1.jsonl";
  write(file, user_line("one", stamp(10, 0, 0)));
  // A cache entry for the file at its full size: the new run does not read the file again.
  FileIdx kept;
  // With the offset at the end of the file there is nothing left to read, so the sid can come from
  // nowhere but the cache.
  kept.offset = fs::file_size(file);
  kept.sid = "from-cache";
  ASSERT_TRUE(save_cache(cache_, {{file.native(), kept}}).ok());
  reindex();
  EXPECT_EQ(entry(file)->sid, "from-cache");

  // Three caches that must not be used: another version number, a version 3 entry without events,
  // and text that is not JSON.
  const std::vector<std::string> rejected = {
      R"({"version":2,"files":{}})",
      R"({"version":3,"files":{"/x.jsonl":{"offset":1,"sid":"s","cwd":"","branch":"","title":"","account":"a","first":0,"last":0,"spans":[]}}})",
      "not json",
  };
  for (const std::string& text : rejected) {
    // A new index for every text, because the one in shared_ is already filled.
    SharedIndex fresh;
    write(cache_, text);
    reindex_timeline(fresh, data_, {{.account = "a", .folder = dir_ / "claude"}}, now());
    auto index = fresh.lock();
    ASSERT_TRUE(index->has_value()) << text;
    EXPECT_EQ((*index)->files.at(file.native()).sid, "s1") << text;
    EXPECT_EQ(load_cache(cache_)->size(), 1u) << text;
  }
}

TEST_F(IndexTest, BadTranscriptLinesAreSurvived) {
  fs::path file = project_ / "s1.jsonl";
  std::string huge = user_line(std::string(3 << 20, 'h'), stamp(10, 0, 0));  // longer than the read buffer
  // Between the two good prompts and around them stand plain text, invalid UTF-8, an unclosed
  // object and blank lines. They add no event, but the offset passes them, so they are not tried
  // again.
  write(file, "garbage\n\xff\xfe\xfd\n{\"type\":\"user\"\n" + huge + "\n\n" + user_line("after", stamp(10, 1, 0)));
  reindex();
  ASSERT_NE(entry(file), nullptr);
  ASSERT_EQ(entry(file)->events.size(), 2u);
  EXPECT_EQ(entry(file)->events[0].text, std::string(300, 'h') + "…");
  EXPECT_EQ(entry(file)->events[1].text, "after");
  EXPECT_EQ(entry(file)->offset, fs::file_size(file));
}

// Prompts of many sizes, so that the read buffer's ends cut lines at many places: each line is
// read whole, once, in its order.
TEST_F(IndexTest, LinesAcrossTheReadBufferEndsAreReadWhole) {
  fs::path file = project_ / "s1.jsonl";
  std::vector<std::string> want;
  std::string text;
  for (int i = 0; text.size() < (std::size_t{3} << 20); ++i) {
    // Multiplying by 7919 scatters the lengths over 0 to 4999 yet gives the same ones in every
    // run: i = 1 adds 2919 letters, i = 2 adds 838.
    std::string prompt = "p" + std::to_string(i) + " w" + std::string(static_cast<std::size_t>(i * 7919 % 5000), 'w');
    want.push_back(truncate_chars(prompt, 300));
    text += user_line(prompt, stamp(10, i / 60 % 60, i % 60));
  }
  write(file, text);
  reindex();
  ASSERT_NE(entry(file), nullptr);
  EXPECT_EQ(prompts(entry(file)), want);
  EXPECT_EQ(entry(file)->offset, fs::file_size(file));
}

TEST_F(IndexTest, FileNameStandsInForAMissingSessionId) {
  fs::path file = project_ / "5f0c-name.jsonl";
  // Written by hand because this line must lack a sessionId; the sid is then the file name without
  // its extension.
  write(file, R"({"type":"user","message":{"role":"user","content":"x"},"timestamp":")" + stamp(10, 0, 0) + "\"}\n");
  reindex();
  EXPECT_EQ(entry(file)->sid, "5f0c-name");
}

}  // namespace
}  // namespace tv::views
