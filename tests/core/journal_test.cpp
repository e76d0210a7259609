/*
 * Checks the journal end to end: entries become JSON lines, files are loaded, rewritten and
 * appended to, and decisions are picked out for lists. Most file cases put raw text in a temporary
 * folder, load it, then compare the entries in memory with the exact bytes on disk. Load tests
 * pass a fixed time, while tests that append use the real clock, because journal_append takes no
 * time and compares lastTrim with the current time itself.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/journal.h"
#include "core_fixture.h"
#include "support/child_process.h"

namespace tv {
namespace {

using test::TempDirTest;

// Milliseconds. It must stay above kJournalKeepMs (90 days, 7'776'000'000) so that kNow -
// kJournalKeepMs does not wrap around; here the cutoff is 12'224'000'000.
constexpr std::uint64_t kNow = 20'000'000'000;
constexpr std::uint64_t kDay = 86'400'000;

// The rest text is placed before the closing brace, so it has to begin with a comma. Keys stand in
// the order entry_to_json writes them, which lets line(ts) double as the expected text after a
// rewrite.
std::string line(std::uint64_t ts, const std::string& rest = "") {
  return R"({"ts":)" + std::to_string(ts) + R"(,"sid":"s","name":"n","cwd":"/c","kind":"turn")" + rest + "}";
}

Entry decision(std::uint64_t ts, std::string key) {
  Entry e;
  e.ts = ts;
  e.sid = "s1";
  e.name = "proj";
  e.cwd = "/w";
  e.kind = "decision";
  e.tool = "Bash";
  e.key = std::move(key);
  e.result = "allow";
  e.via = "app";
  e.waitMs = 1500;
  return e;
}

// Keeps only the permission bits. The struct starts zeroed, so a file that cannot be examined
// reads as mode 0 and fails a 0600 check.
unsigned file_mode(const std::filesystem::path& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 0777;
}

class JournalTest : public TempDirTest {
 protected:
  std::filesystem::path file() const { return dir_ / "journal.jsonl"; }
};

TEST(EntryToJson, KeyOrderAndAbsentFields) {
  EXPECT_EQ(entry_to_json(decision(7, "ls \"x\"")),
            R"({"ts":7,"sid":"s1","name":"proj","cwd":"/w","kind":"decision","tool":"Bash","key":"ls \"x\"",)"
            R"("result":"allow","via":"app","waitMs":1500})");
  Entry turn;
  turn.ts = 8;
  turn.sid = "s";
  turn.kind = "turn";
  // The four basic fields are written even when empty, but an optional that is not set leaves no
  // key at all.
  EXPECT_EQ(entry_to_json(turn), R"({"ts":8,"sid":"s","name":"","cwd":"","kind":"turn"})");
  Entry partial = decision(9, "k");
  partial.key.reset();
  partial.via.reset();
  EXPECT_EQ(entry_to_json(partial),
            R"({"ts":9,"sid":"s1","name":"proj","cwd":"/w","kind":"decision","tool":"Bash","result":"allow","waitMs":1500})");
}

TEST_F(JournalTest, MissingFileGivesEmptyJournalAndRewriteCreatesIt) {
  Journal journal = load_journal(dir_, kNow);
  EXPECT_EQ(journal.path, file());
  EXPECT_TRUE(journal.entries.empty());
  // The load time counts as the last trim, so the first daily trim comes due a day after loading.
  EXPECT_EQ(journal.lastTrim, kNow);
  journal_rewrite(journal);
  EXPECT_EQ(read(file()), "");
  // The mode also shows that the rewrite created the file although there was nothing to put in it.
  EXPECT_EQ(file_mode(file()), 0600u);
}

TEST_F(JournalTest, LoadSkipsUnreadableLinesAndOldEntries) {
  const std::uint64_t cutoff = kNow - kJournalKeepMs;
  std::string text;
  text += "\n";
  text += "plain text\n";
  text += R"({"ts":1,"sid":"s","name":"n","cwd":"/c"})" "\n";            // no kind
  // Unknown keys do not reject a line, but they are not kept: the rewrite below gives back plain
  // line(cutoff).
  text += line(cutoff, R"(,"extra":{"a":[1,2]})") + "\n";                 // kept, exactly 90 days
  text += line(cutoff - 1) + "\n";                                          // 1 ms too old
  text += line(kNow, R"(,"kind":"turn")") + "\n";                          // key given twice
  text += R"({"ts":"5","sid":"s","name":"n","cwd":"/c","kind":"turn"})" "\n";  // wrong type
  text += R"({"ts":-5,"sid":"s","name":"n","cwd":"/c","kind":"turn"})" "\n";   // negative
  text += R"({"ts":5.0,"sid":"s","name":"n","cwd":"/c","kind":"turn"})" "\n";  // not an integer
  text += line(kNow) + " x\n";                                              // text after the object
  text += " \t" + line(kNow, R"(,"tool":null,"waitMs":null)") + " \r\n";   // kept, nulls and spacing
  text += std::string(R"({"ts":5,"sid":"s","name":"\xff","cwd":"/c","kind":"turn"})") + "\n";  // bad UTF-8
  text += std::string(R"({"ts":)") + std::to_string(kNow) + R"(,"sid":"s","name":"모)" ;  // cut mid-character
  // Removes the last of the three bytes of the final character. The text then ends with no closing
  // brace and no newline, as a write that stopped midway would leave it.
  text.pop_back();
  write(file(), text);

  Journal journal = load_journal(dir_, kNow);
  ASSERT_EQ(journal.entries.size(), 2u);
  EXPECT_EQ(journal.entries[0].ts, cutoff);
  EXPECT_EQ(journal.entries[1].ts, kNow);
  EXPECT_FALSE(journal.entries[1].tool.has_value());
  EXPECT_FALSE(journal.entries[1].waitMs.has_value());

  journal_rewrite(journal);
  // The rewrite writes only what was loaded, in normal form: skipped lines, null members and stray
  // spacing are gone.
  EXPECT_EQ(read(file()), line(cutoff) + "\n" + line(kNow) + "\n");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "journal.jsonl.tmp"));
  EXPECT_EQ(file_mode(file()), 0600u);
}

TEST_F(JournalTest, EarlyClockKeepsEverything) {
  // Here now (5) is smaller than the 90-day span. An unsigned subtraction would wrap to a huge
  // cutoff and drop the entry with ts 0.
  write(file(), line(0) + "\n");
  EXPECT_EQ(load_journal(dir_, 5).entries.size(), 1u);
}

TEST_F(JournalTest, LoadRedactsStoredKeys) {
  // entry_to_json does not mask, so the file really holds the password and the masking seen below
  // happens while loading.
  write(file(), entry_to_json(decision(kNow, "mysql -p hunter2")) + "\n");
  Journal journal = load_journal(dir_, kNow);
  ASSERT_EQ(journal.entries.size(), 1u);
  EXPECT_EQ(journal.entries[0].key, "mysql -p ***");
}

TEST_F(JournalTest, RewriteGoesThroughTheTemporaryFile) {
  write(file(), "old\n");
  Journal journal = load_journal(dir_, kNow);
  journal.entries.push_back(decision(kNow, "ls"));
  {
    // Sixteen bytes are fewer than one entry line needs. The target keeps its old text because it
    // is replaced only after the temporary file is complete.
    test::FileSizeLimit limit(16);  // the temporary file cannot be written whole
    journal_rewrite(journal);
  }
  EXPECT_EQ(read(file()), "old\n");

  // The limit ended with the block above. The failed rewrite left the entry in memory, so trying
  // again succeeds.
  journal_rewrite(journal);
  EXPECT_EQ(read(file()), entry_to_json(decision(kNow, "ls")) + "\n");
}

TEST_F(JournalTest, AppendMasksKeyAndAddsOneLine) {
  Journal journal = load_journal(dir_, platform::now_ms());
  journal_rewrite(journal);
  journal_append(journal, decision(platform::now_ms(), "curl -H 'Authorization: Bearer abc123'"));
  Entry turn;
  // Far older than 90 days, yet it stays: appending drops old entries only when a daily trim is
  // due, and lastTrim was set moments ago.
  turn.ts = 3;
  turn.sid = "s";
  turn.kind = "turn";
  journal_append(journal, turn);

  ASSERT_EQ(journal.entries.size(), 2u);
  EXPECT_EQ(journal.entries[0].key, "curl -H 'Authorization: Bearer ***'");
  std::string text = read(file());
  EXPECT_EQ(text, entry_to_json(journal.entries[0]) + "\n" + R"({"ts":3,"sid":"s","name":"","cwd":"","kind":"turn"})" "\n");
  EXPECT_EQ(text.find("abc123"), std::string::npos);
}

TEST_F(JournalTest, AppendKeepsEntryWhenTheFileCannotBeWritten) {
  // Neither loading nor appending creates the folder, so the write fails while the entry still
  // reaches memory.
  Journal journal = load_journal(dir_ / "missing-folder", platform::now_ms());
  journal_append(journal, decision(platform::now_ms(), "ls"));
  EXPECT_EQ(journal.entries.size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(journal.path));
}

TEST_F(JournalTest, DailyTrimOnlyAfterMoreThanADay) {
  const std::uint64_t now = platform::now_ms();
  Journal journal = load_journal(dir_, now);
  journal.entries.push_back(decision(now - kJournalKeepMs - kDay, "old"));
  // One minute short of a full day, so the append must leave the expired entry and lastTrim alone.
  journal.lastTrim = now - kDay + 60'000;
  journal_append(journal, decision(now, "first"));
  EXPECT_EQ(journal.entries.size(), 2u);
  EXPECT_EQ(journal.lastTrim, now - kDay + 60'000);

  // Two days ago, so this append trims. The expired entry goes and the file is rewritten.
  journal.lastTrim = now - 2 * kDay;
  journal_append(journal, decision(now, "second"));
  ASSERT_EQ(journal.entries.size(), 2u);
  EXPECT_EQ(journal.entries[0].key, "first");
  EXPECT_GE(journal.lastTrim, now);
  // Each entry stands in the file once, so the rewrite and the append must not both write
  // "second".
  EXPECT_EQ(read(file()), entry_to_json(journal.entries[0]) + "\n" + entry_to_json(journal.entries[1]) + "\n");
}

TEST_F(JournalTest, TrimWithNothingOldDoesNotRewrite) {
  const std::uint64_t now = platform::now_ms();
  Journal journal = load_journal(dir_, now);
  // This entry never went to the file, which makes it a probe: a full rewrite would put it there.
  // The file ends up with only the appended line, while lastTrim still moves forward.
  journal.entries.push_back(decision(now, "kept in memory only"));
  journal.lastTrim = now - 2 * kDay;
  journal_append(journal, decision(now, "appended"));
  EXPECT_GE(journal.lastTrim, now);
  EXPECT_EQ(read(file()), entry_to_json(journal.entries[1]) + "\n");
}

TEST(RecentDecisions, NewestFirstAndOnlyDecisions) {
  std::vector<Entry> entries;
  Entry turn;
  turn.kind = "turn";
  entries.push_back(turn);
  EXPECT_TRUE(recent_decisions(entries, 30).empty());
  for (std::uint64_t i = 0; i < 40; ++i) entries.push_back(decision(i, std::to_string(i)));
  // A kind that merely starts with "decision" must not match.
  Entry near;
  near.kind = "decisions";
  entries.push_back(near);
  auto recent = recent_decisions(entries, 30);
  ASSERT_EQ(recent.size(), 30u);
  // Forty decisions carry ts 0 to 39, so the newest thirty run from 39 down to 10.
  EXPECT_EQ(recent.front().ts, 39u);
  EXPECT_EQ(recent.back().ts, 10u);
}

TEST(DecisionEntries, RowsOfDecisionsWithEmptyDefaults) {
  Locked<Journal> journal;
  {
    auto j = journal.lock();
    Entry turn;
    turn.kind = "turn";
    j->entries.push_back(turn);
    j->entries.push_back(decision(4, "ls"));
    Entry bare;
    bare.ts = 5;
    bare.sid = "s2";
    bare.kind = "decision";
    j->entries.push_back(bare);
  }
  auto rows = decision_entries(journal);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], (DecisionRow{"s1", "Bash", "ls", "allow", 4, 1500}));
  // Unset optionals turn into empty text and 0. Rows keep journal order, oldest first, unlike
  // recent_decisions.
  EXPECT_EQ(rows[1], (DecisionRow{"s2", "", "", "", 5, 0}));
}

}  // namespace
}  // namespace tv
