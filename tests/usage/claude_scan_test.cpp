// The Claude usage scan: a transcript priced to the table, reading on from where it stopped,
// the lines it drops and the ones it counts once.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/core_fixture.h"
#include "usage/claude_usage.h"
#include "usage/line_readers.h"
#include "usage/usage_fixture.h"

namespace tv::usage {
namespace {

namespace fs = std::filesystem;
using test::claude_reply;
using test::line;
using test::UJson;

// Runs scans over a temporary projects folder. One state lasts for the whole test, so a second
// scan goes on from the positions and entries the first one left, and tests of repeated rounds
// rely on that.
class ClaudeScanTest : public test::TempDirTest {
 protected:
  void SetUp() override {
    // The base class has to go first, as the paths below are built on its directory.
    TempDirTest::SetUp();
    auto made = make_line_readers();
    ASSERT_TRUE(made.ok()) << made.error();
    readers_ = std::move(*made);
  }

  fs::path projects() const { return dir_ / "projects"; }
  // The folder name stands for a working directory with dashes for slashes; the cost table is
  // expected to show it as "shop".
  fs::path transcript() const { return projects() / "-home-me-work-shop" / "s1.jsonl"; }
  void scan(std::int64_t now) { scan_claude_usage(state_, projects(), "work", {}, now); }
  void scan() { scan(now_); }
  // Feeds one reply straight to the line parser, with no file, read position or account name
  // involved. Entries made this way keep the account the state started with.
  void scan_line(const UJson& value) { scan_claude_line(state_, *readers_, value.dump()); }
  // A fixed rate of 1450 won to the dollar keeps the won amounts predictable.
  CostSummary summary() { return aggregate_cost(state_, {1450.0, "", "fixed"}, now_); }
  // Indexing the map adds a position of 0 for a path that is not there yet, so asking before a
  // scan changes the state.
  std::uint64_t position() { return state_.read_positions[transcript().string()]; }

  test::SeoulTime tz_;
  std::int64_t now_ = test::test_now();
  // Computed from now_, which therefore has to stay declared above it: members are initialised in
  // order of declaration.
  std::int64_t at_ = now_ - test::kHourMs;
  UsageScanState state_;
  std::unique_ptr<LineReaders> readers_;
};

TEST_F(ClaudeScanTest, PricesTheTranscriptToTheTable) {
  std::string text;
  // Same message and request as the reply two lines further down, with fewer output tokens. The
  // later one must replace it, not add to it.
  text += line(claude_reply("claude-sonnet-4-20250514", {{"input_tokens", 1000}, {"output_tokens", 10}}, at_));
  // Both words occur in this text, but inside one longer string and not as quoted words of their
  // own.
  text += line({{"type", "user"}, {"message", {{"role", "user"}, {"content", "usage of the assistant"}}}});
  text += line(claude_reply("claude-sonnet-4-20250514", {{"input_tokens", 1000}, {"output_tokens", 100}}, at_));
  // The 1500 is the sum of the two ephemeral counts and must not be charged on top of them. In
  // dollars: 0.03 input, 0.01875 for the five-minute cache, 0.015 for the one-hour cache, 0.015
  // cache reads and 0.0225 output, together 0.10125.
  text += line(claude_reply("claude-opus-4-1-20250805",
                            {{"input_tokens", 2000},
                             {"cache_creation", {{"ephemeral_5m_input_tokens", 1000}, {"ephemeral_1h_input_tokens", 500}}},
                             {"cache_creation_input_tokens", 1500},
                             {"cache_read_input_tokens", 10000},
                             {"output_tokens", 300}},
                            at_, "msg_2", "req_2"));
  // This model name leaves neither an entry nor an unknown model behind, unlike the next line,
  // whose model has no price and is reported.
  text += line(claude_reply("<synthetic>", {{"input_tokens", 0}}, at_, "msg_3", "req_3"));
  text += line(claude_reply("claude-3-5-sonnet-20241022", {{"input_tokens", 50}}, at_, "msg_4", "req_4"));
  const std::string last = line(claude_reply("claude-haiku-4-5", {{"input_tokens", 1'000'000}}, at_, "msg_5", "req_5"));
  const std::size_t complete = text.size();
  // A line still being written: half of it, with no line feed. The scan has to stop before it, at
  // the length saved in complete.
  text += last.substr(0, last.size() / 2);
  test::write_file(transcript(), text);
  scan();

  CostSummary s = summary();
  EXPECT_NEAR(s.monthUsd, 0.10575, 1e-12);
  // Amounts are rounded one by one from dollars. The total is 0.10575 * 1450 = 153.3, so 153,
  // while the models give 146.8 and 6.5, so 147 and 7, which add up to 154. The total is not the
  // sum of the rounded rows.
  EXPECT_EQ(s.monthKrw, 153);
  ASSERT_EQ(s.byModel.size(), 2u);
  EXPECT_EQ(s.byModel[0].model, "Opus 4.1");
  EXPECT_NEAR(s.byModel[0].usd, 0.10125, 1e-12);
  EXPECT_EQ(s.byModel[0].krw, 147);
  EXPECT_EQ(s.byModel[1].model, "Sonnet 4");
  // 1000 input tokens at 3 dollars a million and 100 output tokens at 15 give 0.003 + 0.0015; the
  // 10 output tokens of the replaced reply are gone.
  EXPECT_NEAR(s.byModel[1].usd, 0.0045, 1e-12);
  EXPECT_EQ(s.byModel[1].krw, 7);
  EXPECT_EQ(s.unknownModels, std::vector<std::string>{"claude-3-5-sonnet-20241022"});
  EXPECT_EQ(s.scannedFiles, 1u);
  ASSERT_EQ(s.byAccount.size(), 1u);
  EXPECT_EQ(s.byAccount[0].name, "work");
  ASSERT_EQ(s.byProject.size(), 1u);
  EXPECT_EQ(s.byProject[0].name, "shop");
  EXPECT_EQ(position(), complete);

  // The half-written line, finished, is read whole in the next round, and nothing else.
  test::append_file(transcript(), last.substr(last.size() / 2));
  scan();
  EXPECT_EQ(position(), complete + last.size());
  EXPECT_EQ(state_.entries.size(), 3u);
  // The finished line adds a million input tokens at 1 dollar a million.
  EXPECT_NEAR(summary().monthUsd, 1.10575, 1e-12);
  EXPECT_EQ(state_.unknown_models.at("claude-3-5-sonnet-20241022"), 1u);
}

TEST_F(ClaudeScanTest, DroppedLines) {
  // The lines below are this reply with one thing wrong, so a drop can be put down to that one
  // change.
  const UJson good = claude_reply("claude-sonnet-4", {{"input_tokens", 1000}}, at_);
  UJson no_usage = good;
  no_usage["message"].erase("usage");
  UJson null_usage = good;
  null_usage["message"]["usage"] = nullptr;
  UJson user = good;
  user["type"] = "user";
  UJson empty_model = good;
  empty_model["message"]["model"] = "";
  // The request id and uuid are removed and the message id is empty, which leaves nothing to count
  // the reply under.
  UJson no_key = good;
  no_key.erase("requestId");
  no_key.erase("uuid");
  no_key["message"]["id"] = "";
  UJson bad_stamp = good;
  // No "T", no seconds and no time zone. A stamp that cannot be read drops the line instead of
  // falling back to the current time.
  bad_stamp["timestamp"] = "2026-04-01 14:00";
  UJson no_stamp = good;
  no_stamp.erase("timestamp");
  // A wrong type in this field costs the whole line, whereas a token count of the wrong type is
  // read as 0.
  UJson number_cwd = good;
  number_cwd["cwd"] = 7;
  // Inserted just after the opening brace, so the key appears twice. The line is dropped even
  // though both values agree.
  const std::string twice_type = good.dump().insert(1, R"("type":"assistant",)");
  const std::vector<std::string> lines = {
      no_usage.dump(), null_usage.dump(), user.dump(), empty_model.dump(), no_key.dump(),
      bad_stamp.dump(), no_stamp.dump(), number_cwd.dump(), twice_type,
      good.dump().substr(0, 60), "not json \"usage\" \"assistant\"", good.dump() + " x",
  };
  // The state is not reset between lines, so whatever one of them left behind would fail this
  // round and the later ones.
  for (const std::string& text : lines) {
    SCOPED_TRACE(text);
    scan_claude_line(state_, *readers_, text);
    EXPECT_TRUE(state_.entries.empty());
    EXPECT_TRUE(state_.unknown_models.empty());
  }
  // Blanks after the object are allowed, though " x" above was not. This also shows that the
  // unchanged reply does count, so the drops above are not due to a fault they share.
  scan_claude_line(state_, *readers_, good.dump() + " \t");
  EXPECT_EQ(state_.entries.size(), 1u);
}

TEST_F(ClaudeScanTest, ShortLinesAreNeverParsed) {
  // The function gets the line without its line feed: 7 bytes for the first word, 1 space and 11
  // for the second make 19, and the line feed makes 20.
  EXPECT_FALSE(may_be_reply(R"("usage" "assistant")"));   // 20 bytes with the line feed
  EXPECT_TRUE(may_be_reply(R"("usage"  "assistant")"));   // 21
  // Long enough, but "assistants" lacks the closing quote straight after the word, so it is no
  // match.
  EXPECT_FALSE(may_be_reply(R"({"usage":1,"type":"assistants"})"));
  // A 20-byte line, line feed included, is consumed but not read.
  test::write_file(transcript(), std::string(R"("usage" "assistant")") + "\n");
  scan();
  // Skipping a line still moves the position past it; otherwise the next round would start at the
  // same line again.
  EXPECT_EQ(position(), 20u);
}

// The words are found wherever they lie: at either end, across any 16-byte step, among near
// misses; and a word cut by the line's end is no word.
TEST(MayBeReply, FindsTheWordsAtEveryPlace) {
  const std::string usage = R"("usage")";
  const std::string assistant = R"("assistant")";
  // Filler made of near misses: a letter short, a quote missing, a space inside. A search that
  // compares only part of a word would stop at one of them.
  const std::string near = R"("usag" usage" "usa ge" "assistan" "assistant x)";
  // The lengths lie on and around multiples of 16, where a search in 16-byte steps changes over to
  // its remainder.
  for (std::size_t length : {21u, 31u, 32u, 33u, 47u, 64u, 100u}) {
    for (std::size_t at = 0; at + usage.size() <= length; ++at) {
      std::string line(length, 'x');
      for (std::size_t i = 0; i < length; ++i) line[i] = near[i % near.size()];
      std::string with = line;
      with.replace(at, usage.size(), usage);
      // The second word goes to the front if it fits before the first, and otherwise to the very
      // end, so both orders are covered.
      const std::size_t other = at >= assistant.size() ? 0 : length - assistant.size();
      // Skips places where the words would overlap. That happens at length 21 alone: the second
      // word would start at 10, so at = 4 to 10 leave no room for both.
      if (other + assistant.size() > length || (other < at + usage.size() && at < other + assistant.size())) continue;
      with.replace(other, assistant.size(), assistant);
      // Puts both numbers in one: 21003 means length 21 with the first word at 3.
      SCOPED_TRACE(length * 1000 + at);
      EXPECT_TRUE(may_be_reply(with));
      // Keeps five bytes of the later word, too few for either, while the earlier one stays whole.
      // One word is not enough.
      EXPECT_FALSE(may_be_reply(with.substr(0, std::max(at, other) + 5)));  // the later word cut
      EXPECT_FALSE(may_be_reply(line));
    }
  }
}

TEST_F(ClaudeScanTest, TokenCounts) {
  struct Case {
    const char* what;
    UJson usage;
    double usd;
  };
  // Amounts follow from 3 dollars a million for input, 3.75 for cache writes and 15 for output.
  // Fast doubles the price and the US adds a tenth: 3 * 2 * 1.1 = 6.6. The huge count does not fit
  // in 32 bits. Usage that is not an object still makes an entry, priced at 0.
  const Case cases[] = {
      {"negative, fractional and text counts read as 0",
       {{"input_tokens", -5}, {"output_tokens", 1.5}, {"cache_read_input_tokens", "9"}, {"cache_creation_input_tokens", 1000}},
       0.00375},
      {"both ephemeral counts 0: the older key",
       {{"cache_creation", {{"ephemeral_5m_input_tokens", 0}, {"ephemeral_1h_input_tokens", 0}}},
        {"cache_creation_input_tokens", 1000}},
       0.00375},
      {"fast and in the US", {{"input_tokens", 1'000'000}, {"speed", "fast"}, {"inference_geo", "us"}}, 6.6},
      {"a huge count is priced as given", {{"output_tokens", 10'000'000'000'000ull}}, 150'000'000.0},
      {"usage not an object", UJson::array({1, 2}), 0.0},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh id per case, as a repeated one would replace the entry of the case before.
    std::string id = "m" + std::to_string(n++);
    scan_line(claude_reply("claude-sonnet-4", c.usage, at_, id, id));
    ASSERT_EQ(state_.entries.count(id + "|" + id), 1u);
    // The tolerance grows with the amount, so 150 million dollars is not held to an absolute
    // limit; where 0 is expected, the result has to be exactly 0.
    EXPECT_NEAR(state_.entries.at(id + "|" + id).usd, c.usd, c.usd * 1e-12);
  }
}

TEST_F(ClaudeScanTest, KeysAndReplacement) {
  UJson first = claude_reply("claude-sonnet-4", {{"output_tokens", 10}}, at_, "msg", "req");
  UJson later = claude_reply("claude-sonnet-4", {{"output_tokens", 100}}, at_, "msg", "req");
  scan_line(first);
  scan_line(later);
  ASSERT_EQ(state_.entries.size(), 1u);
  // 100 output tokens at 15 dollars a million. Had the two replies been added, it would be
  // 0.00165.
  EXPECT_NEAR(state_.entries.at("msg|req").usd, 0.0015, 1e-15);

  // The key is "id|request" when both are present, and otherwise whichever of the two there is.
  // The uuid serves when both are missing.
  UJson request_only = claude_reply("claude-sonnet-4", {{"output_tokens", 10}}, at_, "", "r2");
  UJson id_only = claude_reply("claude-sonnet-4", {{"output_tokens", 10}}, at_, "m3", "x");
  id_only.erase("requestId");
  UJson uuid_only = id_only;
  uuid_only["message"].erase("id");
  uuid_only["uuid"] = "u4";
  for (const UJson& value : {request_only, id_only, uuid_only}) scan_line(value);
  for (const char* key : {"r2", "m3", "u4"}) EXPECT_EQ(state_.entries.count(key), 1u) << key;
  // No account was set on this state, so the default name is used.
  EXPECT_EQ(state_.entries.at("u4").account, "기본");
}

TEST_F(ClaudeScanTest, PartsPricedOnTheirOwnModels) {
  // The reply holds two parts with models of their own. The unknown one is reported, and the reply
  // is still recorded with what the other part costs.
  UJson mixed = claude_reply("claude-sonnet-4",
                             {{"speed", "fast"},
                              {"iterations",
                               {{{"model", "claude-haiku-4-5"}, {"input_tokens", 1'000'000}},
                                {{"model", "mystery-1"}, {"input_tokens", 5}}}}},
                             at_, "a", "a");
  scan_line(mixed);
  scan_line(mixed);  // read again: counted once
  ASSERT_EQ(state_.entries.count("a|a"), 1u);
  // A million tokens at 1 dollar, doubled because the reply as a whole is marked fast.
  EXPECT_DOUBLE_EQ(state_.entries.at("a|a").usd, 2.0);  // the part's flags are the reply's
  EXPECT_EQ(state_.unknown_models, (std::map<std::string, std::uint64_t>{{"mystery-1", 1}}));

  // Nothing in this reply has a price, so no entry is made. claude-zz comes to 2: once for the
  // reply itself and once for the part that names no model and so takes the reply's.
  UJson unpriced = claude_reply("claude-zz",
                                {{"iterations", {{{"model", "mystery-2"}, {"input_tokens", 1}}, {{"input_tokens", 1}}}}},
                                at_, "b", "b");
  scan_line(unpriced);
  EXPECT_EQ(state_.entries.count("b|b"), 0u);
  EXPECT_EQ(state_.unknown_models,
            (std::map<std::string, std::uint64_t>{{"claude-zz", 2}, {"mystery-1", 1}, {"mystery-2", 1}}));
}

// A round with many transcripts reads them on several threads; it must count exactly what one
// thread reading them newest first counts: the same key in several files ends with the oldest
// file's reply, an unknown model's reply counts once, a half line waits.
TEST_F(ClaudeScanTest, ManyTranscriptsCountAsOneReaderCountsThem) {
  constexpr int kFiles = 24;
  std::vector<std::pair<fs::path, std::string>> newest_first;
  for (int i = 0; i < kFiles; ++i) {
    const std::string n = std::to_string(i);
    std::string text;
    // All files share this key, with 10 tokens in the newest and 240 in the oldest. The surviving
    // price therefore shows whose reply won.
    text += line(claude_reply("claude-sonnet-4", {{"output_tokens", 10 * (i + 1)}}, at_, "shared", "k"));
    // Ids, token counts and times differ from file to file, so a lost or mixed-up entry cannot
    // pass for another.
    text += line(claude_reply("claude-opus-4-1", {{"input_tokens", 1000 + i}}, at_ + i, "m" + n, "r" + n));
    text += line({{"type", "user"}, {"message", {{"role", "user"}, {"content", "usage " + n}}}});
    text += line(claude_reply("mystery-9", {{"input_tokens", 1}}, at_, "unpriced", "u"));
    // Between none and four extra replies, so the files differ in length.
    for (int j = 0; j < i % 5; ++j) {
      text += line(claude_reply("claude-haiku-4-5", {{"input_tokens", j}}, at_, "h" + n + "-" + std::to_string(j), "x"));
    }
    // Taken before the half line is added: this is the part a scan may consume, and its size is
    // the expected read position.
    const std::string whole = text;
    // Files 3, 10 and 17 end in 40 bytes of a reply without a line feed.
    if (i % 7 == 3) text += line(claude_reply("claude-sonnet-4", {{"input_tokens", 5}}, at_, "half", n)).substr(0, 40);
    fs::path file = projects() / ("-p" + std::to_string(i % 3)) / ("s" + n + ".jsonl");
    test::write_file(file, text);
    // One minute apart, so that newest first is a definite order. The time is set after writing,
    // as writing would set it to the present.
    const std::int64_t modified = now_ - (i + 1) * 60'000;
    fs::last_write_time(file, fs::file_time_type::clock::from_sys(
                                  std::chrono::sys_time<std::chrono::milliseconds>(std::chrono::milliseconds(modified))));
    newest_first.emplace_back(file, whole);
  }
  scan();

  UsageScanState one;
  // The line parser takes no account name, so it is set by hand to match the one scan() passes.
  one.account = "work";
  for (const auto& [file, whole] : newest_first) {
    std::string_view rest = whole;
    // Splits at line feeds and hands over the lines without them, in file order. The order matters
    // because a later reply replaces an earlier one with the same key.
    for (std::size_t feed = rest.find('\n'); feed != std::string_view::npos; feed = rest.find('\n')) {
      scan_claude_line(one, *readers_, rest.substr(0, feed));
      rest.remove_prefix(feed + 1);
    }
    EXPECT_EQ(state_.read_positions[file.string()], whole.size()) << file;
  }
  ASSERT_EQ(state_.entries.size(), one.entries.size());
  for (const UsageEntry& expected : one.entries) {
    // Matched by content and not by position, since threads may have added the entries in another
    // order.
    const auto match = std::find_if(state_.entries.begin(), state_.entries.end(), [&](const UsageEntry& got) {
      return got.time == expected.time && got.usd == expected.usd && got.model == expected.model &&
             got.session == expected.session && got.project == expected.project && got.account == expected.account;
    });
    EXPECT_NE(match, state_.entries.end()) << expected.model << " " << expected.usd;
  }
  EXPECT_DOUBLE_EQ(state_.entries.at("shared|k").usd, one.entries.at("shared|k").usd);
  EXPECT_EQ(state_.unknown_models, one.unknown_models);
  EXPECT_EQ(state_.unknown_models, (std::map<std::string, std::uint64_t>{{"mystery-9", 1}}));
  CostSummary got = summary();
  CostSummary expected = aggregate_cost(one, {1450.0, "", "fixed"}, now_);
  // Compared exactly, without a tolerance, so even a rounding difference from adding in another
  // order would fail.
  EXPECT_EQ(got.monthUsd, expected.monthUsd);
  EXPECT_EQ(got.todayUsd, expected.todayUsd);
}

TEST_F(ClaudeScanTest, ShortenedTranscriptIsReadAgain) {
  std::string two = line(claude_reply("claude-sonnet-4", {{"input_tokens", 1'000'000}}, at_, "a", "a")) +
                    line(claude_reply("claude-sonnet-4", {{"input_tokens", 2'000'000}}, at_, "b", "b"));
  test::write_file(transcript(), two);
  scan();
  std::string one = line(claude_reply("claude-sonnet-4", {{"input_tokens", 10}}, at_, "a", "a"));
  test::write_file(transcript(), one);
  scan();
  // The file is now shorter than the saved position, so reading on from there would find nothing.
  // The scan has to start again at the beginning and save the new, smaller position.
  EXPECT_EQ(position(), one.size());
  // Ten tokens at 3 dollars a million: the rewritten reply replaced the old million-token one.
  EXPECT_NEAR(state_.entries.at("a|a").usd, 0.00003, 1e-15);
  EXPECT_NEAR(state_.entries.at("b|b").usd, 6.0, 1e-12);  // kept until it is 40 days old
}

TEST_F(ClaudeScanTest, OldFilesAreNotRead) {
  // Monday 2026-03-30 starts the week; last week's window starts 2026-03-23, before April.
  const std::pair<std::int64_t, bool> cases[] = {
      {test::seoul(2026, 3, 23), true},
      {test::seoul(2026, 3, 23) - 1000, false},
  };
  int n = 0;
  for (const auto& [modified, read] : cases) {
    fs::path file = projects() / "p" / (std::to_string(n++) + ".jsonl");
    // Written first and dated afterwards, because writing resets the time. The file name doubles
    // as the message id, which gives the keys "0|x" and "1|x".
    test::write_file(file, line(claude_reply("claude-sonnet-4", {{"input_tokens", 1}}, modified, file.stem().string(), "x")));
    fs::last_write_time(file, fs::file_time_type::clock::from_sys(
                                  std::chrono::sys_time<std::chrono::milliseconds>(std::chrono::milliseconds(modified))));
  }
  // Recent enough to be read, but its extension is not .jsonl.
  test::write_file(projects() / "p" / "notes.json", line(claude_reply("claude-sonnet-4", {{"input_tokens", 1}}, at_, "n", "n")));
  scan();
  EXPECT_EQ(state_.entries.count("0|x"), 1u);
  EXPECT_EQ(state_.entries.count("1|x"), 0u);
  EXPECT_EQ(state_.entries.count("n|n"), 0u);
  // Skipped files leave no read position behind either.
  EXPECT_EQ(state_.read_positions.size(), 1u);
}

TEST_F(ClaudeScanTest, DailyPruning) {
  // The limit is inclusive: an entry exactly this old stays, and one a millisecond older goes.
  const std::int64_t keep = now_ - kEntryKeepMs;
  state_.entries.put("kept", UsageEntry{"m", "", "", "", keep, 1.0, local_date(keep)});
  state_.entries.put("gone", UsageEntry{"m", "", "", "", keep - 1, 1.0, local_date(keep - 1)});
  // No such file exists, so the position has to be dropped; otherwise the map would keep growing
  // with deleted transcripts.
  state_.read_positions[(dir_ / "deleted.jsonl").string()] = 5;
  scan();
  EXPECT_EQ(state_.entries.count("kept"), 1u);
  EXPECT_EQ(state_.entries.count("gone"), 0u);
  EXPECT_TRUE(state_.read_positions.empty());
  // Once a day only: a later scan the same day keeps what it finds.
  state_.entries.put("gone", UsageEntry{"m", "", "", "", keep - 1, 1.0, local_date(keep - 1)});
  scan(now_ + test::kHourMs);
  EXPECT_EQ(state_.entries.count("gone"), 1u);
}

TEST_F(ClaudeScanTest, DefaultAccountName) {
  test::write_file(transcript(), line(claude_reply("claude-sonnet-4", {{"input_tokens", 1}}, at_)));
  // An empty account name is replaced by the default one and not stored as it is.
  scan_claude_usage(state_, projects(), "", {}, now_);
  EXPECT_EQ(state_.entries.at("msg_1|req_1").account, "기본");
}

// A state that keeps its change list between rounds must read exactly what one that looks at
// every transcript each round reads, whatever happens to the files in between.
class ChangeListTest : public ClaudeScanTest {
 protected:
  // Gives both states the same files at the same time. Clearing the watches of the second one
  // before its scan makes it look at every file again, while the first may rely on what it has
  // kept.
  void both_scan() {
    scan_claude_usage(watched_, projects(), "work", {}, now_);
    walked_.watches.clear();
    scan_claude_usage(walked_, projects(), "work", {}, now_);
  }
  // The id serves as both message and request, so the entry is found under "a|a". The tests pass
  // powers of two as token counts, so two different sets of replies cannot add up to the same
  // cost.
  std::string reply_line(const std::string& id, std::uint64_t tokens) {
    return line(claude_reply("claude-sonnet-4", {{"input_tokens", tokens}}, at_, id, id));
  }

  UsageScanState watched_;
  UsageScanState walked_;
};

TEST_F(ChangeListTest, ReadsWhatALookAtEveryFileReads) {
  const fs::path s1 = transcript();
  const fs::path s2 = projects() / "-new" / "s2.jsonl";
  const fs::path s3 = projects() / "-newer" / "subagents" / "s3.jsonl";
  const std::string half = reply_line("h", 64);
  struct Step {
    const char* what;
    std::function<void()> change;
  };
  // The steps build on one another and have to run in this order; the rest of a line, for
  // instance, needs the half written before it.
  const std::vector<Step> steps = {
      {"first round", [&] { test::write_file(s1, reply_line("a", 1)); }},
      {"appended line", [&] { test::append_file(s1, reply_line("b", 2)); }},
      {"new folder", [&] { test::write_file(s2, reply_line("c", 4)); }},
      {"new folder with a folder in it", [&] { test::write_file(s3, reply_line("d", 8)); }},
      {"half a line", [&] { test::append_file(s1, half.substr(0, 30)); }},
      {"rest of the line", [&] { test::append_file(s1, half.substr(30)); }},
      {"replaced by a move",
       [&] {
         // Prepared outside the projects folder and then moved over the old file, so the change
         // arrives as a rename and not as a write to the transcript.
         test::write_file(dir_ / "elsewhere.jsonl", reply_line("c", 16) + reply_line("e", 32));
         fs::rename(dir_ / "elsewhere.jsonl", s2);
       }},
      {"truncated", [&] { test::write_file(s1, reply_line("a", 128)); }},
      {"same key in another file", [&] { test::append_file(s3, reply_line("b", 256)); }},
      {"folder moved in", [&] {
         test::write_file(dir_ / "outside" / "s4.jsonl", reply_line("f", 512));
         // The whole folder arrives in one move. The transcript in it is never written to at its
         // new place, so the scan has to look inside the new folder to find it.
         fs::rename(dir_ / "outside", projects() / "-moved");
       }},
      {"nothing changed", [] {}},
  };
  // Compared after each step, so a missed change shows at the step that caused it, before a later
  // one can hide it.
  for (const Step& step : steps) {
    step.change();
    both_scan();
    SCOPED_TRACE(step.what);
    // Costs alone could agree by replacement even if one state had read further, so the positions
    // are compared as well.
    EXPECT_EQ(watched_.read_positions, walked_.read_positions);
    ASSERT_EQ(watched_.entries.size(), walked_.entries.size());
    CostSummary a = aggregate_cost(watched_, {1450.0, "", "fixed"}, now_);
    CostSummary b = aggregate_cost(walked_, {1450.0, "", "fixed"}, now_);
    EXPECT_EQ(a.monthUsd, b.monthUsd);
    EXPECT_EQ(a.weekKrw, b.weekKrw);
  }
  EXPECT_EQ(watched_.entries.size(), 7u);  // a to f and h; b and c replaced where they repeat
  // The reply appended to the third file replaced the one from the first, which had 2 tokens and
  // was truncated away by then.
  EXPECT_NEAR(watched_.entries.at("b|b").usd, 256 * 3e-6, 1e-15);
}

}  // namespace
}  // namespace tv::usage
