// get_transcript on the running app: any session's transcript, Claude Code's or Codex's,
// found in the profile's folders and read as its last page of messages.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "app/dispatch.h"
#include "appctx/app.h"
#include "chat/transcript.h"
#include "chat/transcript_fixture.h"
#include "platform/platform.h"
#include "support/app_fixture.h"

namespace tv::test {
namespace {

using Json = nlohmann::ordered_json;

const std::string kClaudeId = "0f7c2a9e-1b2d-4c3e-8f40-5a6b7c8d9e01";
const std::string kCodexId = "019a2b3c-4d5e-7f60-8a9b-0c1d2e3f4a5b";
const std::string kCodexName = "rollout-2025-01-02T03-04-05-" + kCodexId;
// The single answer for unknown ids and for malformed ones, so the caller cannot tell the two
// apart.
const std::string kNotFound = "이 세션의 기록 파일을 찾지 못했어요(다른 PC의 세션이거나 아직 첫 응답 전)";

class TranscriptPageTest : public AppTest {
 protected:
  // Sends the command through the real dispatcher and waits for its answer. The callback holds the
  // promise by reference, so the wait has to happen here, before the promise goes out of scope.
  app::Answer call(Json args) {
    std::promise<app::Answer> answered;
    app::CommandCall c{"get_transcript", std::move(args), false, [&](app::Answer a) { answered.set_value(std::move(a)); }};
    EXPECT_TRUE(app::dispatch_command(app(), std::move(c)));
    return answered.get_future().get();
  }

  // Parses only a successful answer. An error text is no JSON, and parsing it would throw and hide
  // the failed expectation.
  Json page(Json args) {
    app::Answer a = call(std::move(args));
    EXPECT_TRUE(a.ok) << a.text;
    return a.ok ? Json::parse(a.text) : Json();
  }

  std::string error(Json args) {
    app::Answer a = call(std::move(args));
    EXPECT_FALSE(a.ok) << a.text;
    return a.text;
  }

  // The commands pass only a session id, never this project folder, so the app has to search the
  // folders under projects.
  fs::path claude_file(const std::string& id) { return default_claude() / "projects" / "-home-me-proj" / (id + ".jsonl"); }
  fs::path codex_sessions() { return home() / ".codex" / "sessions"; }

  static Json golden(const std::string& name) { return Json::parse(read_bytes(transcript_fixture(name + ".golden.json"))); }

  // Local time, because the folder for today is named after the local date.
  static std::string today_folder() { return platform::local_time_text(platform::now_ms(), "%Y/%m/%d"); }
};

TEST_F(TranscriptPageTest, ClaudeTranscriptIsReadAndThenAnsweredFromItsSize) {
  fs::path file = claude_file(kClaudeId);
  write_bytes(file, read_bytes(transcript_fixture("claude_" + kClaudeId + ".jsonl")));
  // Taken before the file is overwritten below, and used as the size the caller already knows.
  std::uint64_t size = fs::file_size(file);

  Json first = page({{"sessionId", kClaudeId}});
  EXPECT_EQ(first["messages"], golden("claude_" + kClaudeId));
  EXPECT_EQ(first["truncated"], false);
  EXPECT_EQ(first["size"], size);
  EXPECT_EQ(first["unchanged"], false);

  // Same size, other content: answered from the size alone, the file is not read.
  write_bytes(file, std::string(size, '\xFF'));
  // The bytes on disk are now invalid, yet the answer is a regular empty page marked unchanged.
  // The exact text is compared, so the order of the fields is fixed too.
  EXPECT_EQ(call({{"sessionId", kClaudeId}, {"knownSize", size}}).text,
            std::string(R"({"messages":[],"truncated":false,"size":)") + std::to_string(size) + R"(,"unchanged":true})");
  // null counts as no known size, so the file is read.
  EXPECT_EQ(page({{"sessionId", kClaudeId}, {"knownSize", nullptr}})["unchanged"], false);
  // Any size that differs counts as a change, also one larger than the file. The file is read, and
  // its invalid bytes give no messages.
  Json larger = page({{"sessionId", kClaudeId}, {"knownSize", size + 1}});
  EXPECT_EQ(larger["unchanged"], false);
  EXPECT_EQ(larger["messages"], Json::array());
}

TEST_F(TranscriptPageTest, CodexLogIsFoundPlainOrCompressed) {
  std::string text = read_bytes(transcript_fixture(kCodexName + ".jsonl"));
  write_bytes(codex_sessions() / "2025" / "01" / "02" / (kCodexName + ".jsonl"), text);
  EXPECT_EQ(page({{"sessionId", kCodexId}})["messages"], golden(kCodexName));

  // The same log compressed under another id.
  std::string other = "019a2b3c-0000-7f60-8a9b-0c1d2e3f4a5b";
  std::string renamed = text;
  // Searching on from the same spot comes to an end because the new id does not contain the old
  // one.
  for (std::size_t at = renamed.find(kCodexId); at != std::string::npos; at = renamed.find(kCodexId, at)) {
    renamed.replace(at, kCodexId.size(), other);
  }
  fs::path packed = codex_sessions() / "2025" / "01" / "03" / ("rollout-2025-01-03T00-00-00-" + other + ".jsonl.zst");
  write_bytes(packed, zstd_bytes(renamed));
  Json zst = page({{"sessionId", other}});
  EXPECT_EQ(zst["messages"], golden(kCodexName));
  // The size is that of the compressed file, not of the text inside, so this is also the value a
  // caller has to send back as knownSize.
  EXPECT_EQ(zst["size"], fs::file_size(packed));
  EXPECT_EQ(page({{"sessionId", other}, {"knownSize", fs::file_size(packed)}})["unchanged"], true);
}

// The file name holds no id, so only the id in the session_meta line can match. That search covers
// the folder of today.
TEST_F(TranscriptPageTest, CodexLogOfTodayIsFoundByItsFirstLine) {
  std::string id = "5b6c7d8e-aaaa-4bbb-8ccc-0123456789ab";
  std::string meta = Json{{"timestamp", "2025-01-02T03:04:05.000Z"},
                          {"type", "session_meta"},
                          {"payload", {{"id", id}, {"cwd", "/w"}}}}.dump() + "\n";
  write_bytes(codex_sessions() / today_folder() / "unnamed.jsonl", meta + codex_user_line("오늘"));
  Json found = page({{"sessionId", id}});
  ASSERT_EQ(found["messages"].size(), 1u);
  EXPECT_EQ(found["messages"][0]["text"], "오늘");

  std::string old_id = "5b6c7d8e-bbbb-4bbb-8ccc-0123456789ab";
  std::string old_meta = meta;
  old_meta.replace(old_meta.find(id), id.size(), old_id);
  // Built the same way but in a folder from 2001, where the first lines are not searched, so the
  // session is not found.
  write_bytes(codex_sessions() / "2001" / "01" / "01" / "unnamed.jsonl", old_meta + codex_user_line("옛날"));
  EXPECT_EQ(error({{"sessionId", old_id}}), kNotFound);
}

// The files named secret lie outside the session folders, within reach of an id that is used as a
// path, so a hit on them would show up as a transcript instead of the expected error.
TEST_F(TranscriptPageTest, UnknownAndUnsafeIdsGiveTheNotFoundText) {
  write_bytes(default_claude() / "secret.jsonl", claude_user_line("secret"));
  write_bytes(claude_file("other-session"), claude_user_line("other"));
  write_bytes(home() / ".codex" / "rollout-x-secret-0123456789.jsonl", codex_user_line("secret"));
  write_bytes(codex_sessions() / "2025" / "01" / "02" / (kCodexName + ".jsonl"), codex_user_line("mine"));
  // Besides path-like ids, the list has pieces of the real log's name, such as its date or the
  // first part of its id, and the full id followed by a line feed. None of them may match the log.
  for (const std::string& id : std::vector<std::string>{"abc", "../secret", "../projects/../../secret", "..", "a/b", "0f7c2a9e 1b2d",
                         "../../rollout-x-secret-0123456789", "019a2b3c-4d5e", "2025-01-02T03", "2025-01-02",
                         std::string("019a2b3c-4d5e-7f60-8a9b-0c1d2e3f4a5b\n")}) {
    EXPECT_EQ(error({{"sessionId", id}}), kNotFound) << id;
  }
  // The exact id does find the log, so the refusals above are not due to a log that could not be
  // found at all.
  EXPECT_EQ(page({{"sessionId", kCodexId}})["messages"][0]["text"], "mine");
}

TEST_F(TranscriptPageTest, ArgumentsAreChecked) {
  const std::string bad_size = "`get_transcript` 명령의 `knownSize` 값이 잘못됐어요: ";
  // Negative, fractional, text and array values are errors, whereas null is accepted. Only the
  // start of the message is compared because details of the bad value follow.
  for (Json size : {Json(-1), Json(1.5), Json("5"), Json::array()}) {
    EXPECT_TRUE(error({{"sessionId", kClaudeId}, {"knownSize", size}}).starts_with(bad_size)) << size.dump();
  }
  EXPECT_EQ(error(Json::object()),
            "`get_transcript` 명령에 꼭 있어야 할 `sessionId` 값이 없어요");
}

// Both files exist under one id, so the text of the message tells which of them was read.
TEST_F(TranscriptPageTest, ClaudeTranscriptWinsOverACodexLogOfTheSameId) {
  write_bytes(claude_file(kCodexId), claude_user_line("claude"));
  write_bytes(codex_sessions() / "2025" / "01" / "02" / (kCodexName + ".jsonl"), codex_user_line("codex"));
  EXPECT_EQ(page({{"sessionId", kCodexId}})["messages"][0]["text"], "claude");
}

// Exactly 400 messages fit without being marked as truncated. The 401st pushes out the oldest, so
// the page runs from m1 to m400.
TEST_F(TranscriptPageTest, PageKeepsTheLast400Messages) {
  std::string text;
  for (int i = 0; i < 400; ++i) text += claude_user_line(numbered("m", i));
  write_bytes(claude_file(kClaudeId), text);
  Json all = page({{"sessionId", kClaudeId}});
  EXPECT_EQ(all["messages"].size(), 400u);
  EXPECT_EQ(all["truncated"], false);

  write_bytes(claude_file(kClaudeId), text + claude_user_line("m400"));
  Json last = page({{"sessionId", kClaudeId}});
  ASSERT_EQ(last["messages"].size(), 400u);
  EXPECT_EQ(last["truncated"], true);
  EXPECT_EQ(last["messages"][0]["text"], "m1");
  EXPECT_EQ(last["messages"][399]["text"], "m400");
}

// The limit is on bytes read from the end of the file, apart from the limit of 400 messages, which
// ten lines do not reach.
TEST_F(TranscriptPageTest, FourMiBAreReadWholeAndOneByteMoreCutsTheFirstLine) {
  const std::uint64_t limit = chat::kTranscriptTail;
  std::string rest;
  for (int i = 1; i < 10; ++i) rest += claude_user_line(numbered("line", i) + std::string(400'000, 'r'));
  // Nine lines of a little over 400'000 bytes leave the rest of the limit to line0. Taking off the
  // size of an empty line and the five letters of its name gives the filling that makes the file
  // exactly as long as the limit.
  std::size_t first_size = static_cast<std::size_t>(limit) - rest.size();
  std::size_t frame = claude_user_line("").size();
  std::string exact = claude_user_line("line0" + std::string(first_size - frame - 5, 'f')) + rest;
  ASSERT_EQ(exact.size(), limit);
  write_bytes(claude_file(kClaudeId), exact);
  Json whole = page({{"sessionId", kClaudeId}});
  EXPECT_EQ(whole["messages"].size(), 10u);
  EXPECT_EQ(whole["truncated"], false);
  EXPECT_TRUE(whole["messages"][0]["text"].get<std::string>().starts_with("line0"));

  // One byte in front puts the file over the limit. The page loses line0, starts at line1 and is
  // marked truncated, while size still gives the whole length of the file.
  write_bytes(claude_file(kClaudeId), "x" + exact);
  Json cut = page({{"sessionId", kClaudeId}});
  EXPECT_EQ(cut["messages"].size(), 9u);
  EXPECT_EQ(cut["truncated"], true);
  EXPECT_EQ(cut["size"], limit + 1);
  EXPECT_TRUE(cut["messages"][0]["text"].get<std::string>().starts_with("line1"));
}

TEST_F(TranscriptPageTest, BadLinesAreSkippedAndBadBytesReplaced) {
  // Five kinds of line in a row: good, cut short, not JSON, one with a stray byte inside its text,
  // good again, and then an end still being written without a line feed.
  std::string text = claude_user_line("before") + "{\"type\":\"user\",\"message\":{\"content\":\"cut\n" +
                     "\xFF\xFE garbage\n" + "{\"type\":\"user\",\"message\":{\"content\":\"caf\xE9 ok\"}}\n" +
                     claude_user_line("after") + "{\"type\":\"assistant\",\"message\":{\"content\":\"being writ";
  write_bytes(claude_file(kClaudeId), text);
  Json got = page({{"sessionId", kClaudeId}});
  ASSERT_EQ(got["messages"].size(), 3u);
  EXPECT_EQ(got["messages"][0]["text"], "before");
  // A bad byte does not cost the message: it becomes U+FFFD, which is EF BF BD in UTF-8, and the
  // text around it stays.
  EXPECT_EQ(got["messages"][1]["text"], "caf\xEF\xBF\xBD ok");
  EXPECT_EQ(got["messages"][2]["text"], "after");
}

TEST_F(TranscriptPageTest, ALargeCompressedLogIsRefusedAtTheCap) {
  fs::path bomb = codex_sessions() / "2025" / "01" / "02" / (kCodexName + ".jsonl.zst");
  fs::create_directories(bomb.parent_path());
  // 32 MiB of zeros shrink to a small file, so the size on disk says little about the size
  // unpacked.
  write_zstd_zeros(bomb, std::uint64_t{32} << 20);
  // Calls the reader directly to pass a cap of 8 MiB, a quarter of what the log unpacks to. The
  // limit in the error text follows from this argument.
  auto got = chat::read_transcript_file({bomb, chat::TranscriptFormat::codex}, std::nullopt, std::uint64_t{8} << 20);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "기록 파일이 너무 커서 읽지 않았어요(압축을 풀면 8MB 넘음)");
  // Under the cap the zeros are one long line without a line feed: no messages, cut.
  Json page_json = page({{"sessionId", kCodexId}});
  // get_transcript uses its own cap, which 32 MiB does not exceed, so the result is a page and not
  // an error.
  EXPECT_EQ(page_json["messages"], Json::array());
  EXPECT_EQ(page_json["truncated"], true);
}

}  // namespace
}  // namespace tv::test
