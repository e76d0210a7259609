// Messages between PCs: the content rules, the strict reader, the cleaning of outside text, the
// delivery into chats, agent terminals and consoles, the attachments and remote-seen.json.
#include "team/messages.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/core.h"
#include "core/ids.h"
#include "core/scratch_home.h"
#include "platform/desktop.h"
#include "team/feeds.h"
#include "team/talk_fixture.h"
#include "team/two_pcs.h"
#include "term/pty_fixture.h"

namespace tv::team {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

std::string b64(std::string_view bytes) {
  return base64_std({reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()});
}

// Just the leading signature bytes matter to the checks: `pixels` is no PNG data, yet this passes
// as image/png. The piece before it is given its length of 8 bytes.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "pixels";
const std::string kJpeg = "\xFF\xD8\xFF";
const std::string kGif = "GIF89a";
// The explicit length of 16 is needed because the four zero bytes after `RIFF` would end a plain C
// string there.
const std::string kWebp = std::string("RIFF\0\0\0\0WEBPVP8 ", 16);

std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// Base64 of a PNG whose text is exactly `chars` characters long (a multiple of 4).
std::string png_data_of_length(std::size_t chars) {
  std::string bytes = kPng;
  // Every 3 bytes become 4 characters, so 150000 characters need 112500 bytes. A whole number of
  // triples leaves no padding, which is why `chars` must be a multiple of 4.
  bytes.resize(chars / 4 * 3, 'x');
  return b64(bytes);
}

// The order shows in cases that break two rules: 8001 characters with three bad images report the
// length, and 150001 characters, no longer valid base64, report the size. After text length and
// image count, each image is checked for size, encoding, a known signature and a media type
// matching it.
TEST(TeamDmContent, RulesAreCheckedInOrderWithTheirTexts) {
  struct Case {
    std::string name;
    std::string text;
    std::vector<DmImage> images;
    std::string error;  // empty: passes
  };
  const std::string big = png_data_of_length(150000);
  ASSERT_EQ(big.size(), 150000u);
  // Text is counted in characters: 8000 syllables are 24000 bytes and still pass. `missing
  // padding` takes 7 bytes, 12 characters with `==` at the end, and cuts them to 10; `short RIFF`
  // has 11 bytes and ends one short of the word WEBP.
  std::vector<Case> cases{
      {"8000 Hangul syllables", repeat("가", 8000), {}, ""},
      {"8001 characters", repeat("a", 8001), {}, "말이 너무 길어요"},
      {"length before images", repeat("a", 8001), {{"x", "y"}, {"x", "y"}, {"x", "y"}}, "말이 너무 길어요"},
      {"three tiny images", "", {{"image/gif", b64(kGif)}, {"image/gif", b64(kGif)}, {"image/gif", b64(kGif)}},
       "이미지가 너무 많아요"},
      {"150000 characters", "", {{"image/png", big}}, ""},
      {"150001 characters", "", {{"image/png", big + "A"}}, "이미지가 너무 커요"},
      {"line break inside", "", {{"image/png", b64(kPng).insert(4, "\n")}}, "이미지가 깨졌어요"},
      {"missing padding", "", {{"image/gif", b64(kGif + "x").substr(0, 10)}}, "이미지가 깨졌어요"},
      {"no signature", "", {{"image/png", b64("hello world")}}, "이미지가 아니에요"},
      {"short RIFF", "", {{"image/webp", b64("RIFF1234WEB")}}, "이미지가 아니에요"},
      {"PNG sent as JPEG", "", {{"image/jpeg", b64(kPng)}}, "이미지 형식이 맞지 않아요"},
      {"type in capitals", "", {{"IMAGE/PNG", b64(kPng)}}, "이미지 형식이 맞지 않아요"},
      {"three JPEG bytes", "", {{"image/jpeg", b64(kJpeg)}}, ""},
      {"WebP and GIF", "hi", {{"image/webp", b64(kWebp)}, {"image/gif", b64(kGif)}}, ""},
      {"second image checked too", "", {{"image/gif", b64(kGif)}, {"image/gif", b64(kPng)}}, "이미지 형식이 맞지 않아요"},
  };
  for (const Case& c : cases) {
    Status checked = validate_dm(c.text, c.images);
    if (c.error.empty()) {
      EXPECT_TRUE(checked.ok()) << c.name << ": " << (checked.ok() ? "" : checked.error());
    } else {
      ASSERT_FALSE(checked.ok()) << c.name;
      EXPECT_EQ(checked.error(), c.error) << c.name;
    }
  }
}

TEST(TeamDmContent, WriterAndReaderAgree) {
  DmMsg msg{"안녕 \"따옴표\"", {{"image/png", b64(kPng)}}};
  std::string text = dm_msg_json(msg);
  EXPECT_EQ(text, R"({"text":"안녕 \"따옴표\"","images":[{"mediaType":"image/png","data":")" + b64(kPng) + R"("}]})");
  auto read = read_dm_msg(text);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read->text, msg.text);
  ASSERT_EQ(read->images.size(), 1u);
  EXPECT_EQ(read->images[0].mediaType, "image/png");
  EXPECT_EQ(read->images[0].data, b64(kPng));
  EXPECT_EQ(dm_msg_json(DmMsg{"", {}}), R"({"text":"","images":[]})");
}

// A message may be an object or an array in the order text, images, and its images follow the same
// two forms. Unknown fields are skipped, and a null or absent image list counts as empty. A
// missing or non-string text, an incomplete image, a repeated field at either level, or anything
// after the value refuses the whole message.
TEST(TeamDmContent, ReaderTakesBothFormsAndRefusesTheRest) {
  struct Case {
    std::string text;
    bool ok;
    std::string body;
    std::size_t images;
  };
  std::vector<Case> cases{
      {R"({"text":"a"})", true, "a", 0},
      {R"({"x":{"y":[1]},"text":"a","images":null})", true, "a", 0},
      {R"(  ["a"]  )", true, "a", 0},
      {R"(["a",[["image/gif","R0lGOA=="]]])", true, "a", 1},
      {R"({"images":[{"data":"R0lGOA==","mediaType":"image/gif","z":1}],"text":"b"})", true, "b", 1},
      {R"({"text":"a","text":"b"})", false, "", 0},
      {R"({"text":"a","images":[{"mediaType":"x","mediaType":"y","data":""}]})", false, "", 0},
      {R"({"text":"a"} x)", false, "", 0},
      {R"({"text":"a"}{})", false, "", 0},
      {R"({"images":[]})", false, "", 0},
      {R"({"text":5})", false, "", 0},
      {R"({"text":"a","images":[{"mediaType":"image/gif"}]})", false, "", 0},
      {R"({"text":"a","images":[["image/gif"]]})", false, "", 0},
      {R"({"text":"a","images":{}})", false, "", 0},
      {R"([])", false, "", 0},
      {R"("a")", false, "", 0},
      {"", false, "", 0},
  };
  for (const Case& c : cases) {
    auto read = read_dm_msg(c.text);
    EXPECT_EQ(read.ok(), c.ok) << c.text;
    if (read.ok() && c.ok) {
      EXPECT_EQ(read->text, c.body) << c.text;
      EXPECT_EQ(read->images.size(), c.images) << c.text;
    }
  }
}

// Read in one linear pass: a parser that walks the parent at every closing brace would take
// hours over this list.
TEST(TeamDmContent, StrictReaderTakesAListOfManySmallObjects) {
  constexpr int kItems = 300'000;
  std::string text = "[";
  for (int i = 0; i < kItems; ++i) text += (i ? ",{\"n\":" : "{\"n\":") + std::to_string(i) + "}";
  text += "]";
  auto value = parse_strict_json(text);
  ASSERT_TRUE(value.ok()) << value.error();
  ASSERT_EQ(value->size(), static_cast<std::size_t>(kItems));
  EXPECT_EQ((*value)[kItems - 1]["n"], kItems - 1);

  // The text ends in `}]`, so two characters from the end is just inside the last object, which
  // becomes `{"n":299999,"n":0}`. A repeat in the very last of 300000 objects must still be found.
  text.insert(text.size() - 2, R"(,"n":0)");  // the last object repeats its key
  auto repeated = parse_strict_json(text);
  ASSERT_FALSE(repeated.ok());
  EXPECT_EQ(repeated.error(), "duplicate field");
}

// An `@` becomes its full-width form U+FF20, which looks alike but is another character. Of an
// escape sequence only the ESC is removed: `\x1b[201~` leaves `[201~`, which a terminal shows as
// text instead of taking it as the end of a paste.
TEST(TeamRemoteText, CleaningKeepsOnlyPlainText) {
  struct Case {
    std::string in;
    bool newlines;
    std::string out;
  };
  // Tabs become a space, carriage returns vanish, and a line feed stays only where newlines are
  // allowed; otherwise it is dropped without a space, so `a\r\nb` gives `ab`. Control characters
  // such as U+0085 and U+009F, the separators U+2028 and U+2029 and the direction marks in the
  // table go. The zero-width space stays, and an invalid byte turns into U+FFFD.
  std::vector<Case> cases{
      {"me@host", true, "me\uFF20host"},
      {"a\tb", true, "a b"},
      {"a\r\nb", true, "a\nb"},
      {"a\r\nb", false, "ab"},
      {std::string("a\0b\x1b[201~c\x7f", 11), true, "ab[201~c"},
      {"a\u0085b\u009Fc", true, "abc"},
      {"a\u2028b\u2029c", true, "abc"},
      {"\u202Eevil\u202C \u2066x\u2069", true, "evil x"},
      {"한글 ✓ \u200B", true, "한글 ✓ \u200B"},
      {"bad \xff byte", true, "bad \uFFFD byte"},
  };
  for (const Case& c : cases) EXPECT_EQ(clean_remote_text(c.in, c.newlines), c.out) << c.in;
}

TEST(TeamRemoteText, LabelAndMessageText) {
  // The label is placed between quotes inside square brackets in the heading, so apostrophes,
  // brackets and line breaks are taken out; left in, a name could close the heading early.
  EXPECT_EQ(sender_label("Kim's [PC]\nA@B"), "Kims PCA\uFF20B");
  EXPECT_EQ(sender_label(repeat("가", 45)), repeat("가", 40));
  EXPECT_EQ(remote_message_text("팀장", "  \t \r\n "), "[다른 PC '팀장' 에서 보낸 말]");
  // Blanks are trimmed at the two ends of the body, not on each line: the tab that starts the
  // second line stays as a space.
  EXPECT_EQ(remote_message_text("팀장", "  줄 하나\n\t줄 둘 @a \n"), "[다른 PC '팀장' 에서 보낸 말]\n줄 하나\n 줄 둘 \uFF20a");
}

// ---- delivery ----

class DeliveryTest : public test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    core_ = std::make_unique<Core>(dir_, config_defaults(), Journal{});
    // The lambda reads chatSid_ at each call, so a test can name the chat session after SetUp. The
    // three senders below record what reaches them and report success, which leaves a refusal to
    // come from deliver_dm itself.
    delivery_.has_chat = [this](const std::string& sid) { return chatSid_ == sid; };
    delivery_.to_chat = [this](const std::string& sid, const std::string& text, const std::vector<DmImage>& images) {
      sent_.push_back({"chat", sid, text, images.size()});
      return ok_status();
    };
    delivery_.to_terminal = [this](const std::string& sid, const std::string& text) {
      sent_.push_back({"term", sid, text, 0});
      return ok_status();
    };
    delivery_.to_console = [this](const std::string& sid, const std::string& text) {
      sent_.push_back({"console", sid, text, 0});
      return ok_status();
    };
  }

  // Use the returned reference in the same statement: the list's lock is released on return, and a
  // later add may move the items.
  Adventurer& add(const std::string& id, SessionStatus status) {
    Adventurer s;
    s.id = id;
    s.status = status;
    auto list = core_->sessions.lock();
    list->items.push_back(s);
    return list->items.back();
  }

  struct Sent {
    std::string way;
    std::string sid;
    std::string text;
    std::size_t images = 0;
  };

  std::unique_ptr<Core> core_;
  Delivery delivery_;
  std::string chatSid_;
  std::vector<Sent> sent_;
};

TEST_F(DeliveryTest, ChatTakesAnyStatusTerminalAndConsoleOnlyAFreeSession) {
  add("chat-s", SessionStatus::entering);
  add("term-s", SessionStatus::entering).term = 3;
  add("term-idle", SessionStatus::idle).term = 4;
  add("console-s", SessionStatus::returned).canType = true;
  add("nowhere", SessionStatus::idle);
  add("asking", SessionStatus::idle).term = 5;
  PendingAsk ask;
  ask.reqId = 7;
  // The question is put on the item added last, so `asking` has to stay the final add.
  core_->sessions.lock()->items.back().pending.push_back(ask);
  chatSid_ = "chat-s";
  const std::vector<DmImage> one{{"image/gif", b64(kGif)}};

  // A chat is taken whatever the status, so `chat-s` gets its message while still entering, and
  // `term-s` in the same status does not. An idle session with no terminal and no canType has no
  // way in, and an open question blocks a terminal that would otherwise be free.
  struct Case {
    std::string sid;
    std::string error;  // empty: delivered
    std::string way;
  };
  std::vector<Case> cases{
      {"chat-s", "", "chat"},
      {"term-s", "그 세션이 지금 말을 받을 상태가 아니에요(시작 중이거나 멈춤) — 잠시 뒤 다시 보내 주세요", ""},
      {"term-idle", "", "term"},
      {"console-s", "", "console"},
      {"nowhere", "이 세션은 말을 받을 수 없어요(대화창·앱 안 터미널·윈도우 터미널 세션만)", ""},
      {"asking", "지금 이 세션에 권한 창·질문이 떠 있어요 — 먼저 결재하거나 답한 뒤에 보내 주세요", ""},
      {"gone", "세션을 찾지 못했어요", ""},
  };
  for (const Case& c : cases) {
    sent_.clear();
    Status delivered = deliver_dm(*core_, delivery_, c.sid, "말", c.sid == "chat-s" ? one : std::vector<DmImage>{});
    if (c.error.empty()) {
      EXPECT_TRUE(delivered.ok()) << c.sid << ": " << (delivered.ok() ? "" : delivered.error());
      ASSERT_EQ(sent_.size(), 1u) << c.sid;
      EXPECT_EQ(sent_[0].way, c.way);
      EXPECT_EQ(sent_[0].sid, c.sid);
    } else {
      ASSERT_FALSE(delivered.ok()) << c.sid;
      EXPECT_EQ(delivered.error(), c.error) << c.sid;
      EXPECT_TRUE(sent_.empty()) << c.sid;
    }
  }
  // The chat gets the images inline: no file is written for it.
  EXPECT_FALSE(fs::exists(dir_ / "attachments"));
}

TEST_F(DeliveryTest, TerminalImagesAreSavedAndNamedInTheText) {
  add("term-s", SessionStatus::idle).term = 1;
  const std::vector<DmImage> images{{"image/png", b64(kPng)}, {"image/jpeg", b64(kJpeg)}};
  // The blank body leaves the heading alone, so the file list follows it after one empty line, one
  // path per line.
  std::string text = remote_message_text("B", "   ");
  ASSERT_TRUE(deliver_dm(*core_, delivery_, "term-s", text, images).ok());
  ASSERT_EQ(sent_.size(), 1u);
  const std::string head = "[다른 PC 'B' 에서 보낸 말]\n\n첨부 파일(읽어 주세요):\n";
  ASSERT_TRUE(sent_[0].text.starts_with(head)) << sent_[0].text;
  std::string rest = sent_[0].text.substr(head.size());
  std::vector<std::string> paths;
  // The bound is `<=` so that a line feed at the very end would yield an empty third piece and
  // fail the count. With two paths, the second ends at rest.size(), `at` moves one beyond it and
  // the loop stops.
  for (std::size_t at = 0; at <= rest.size();) {
    std::size_t end = rest.find('\n', at);
    if (end == std::string::npos) end = rest.size();
    paths.push_back(rest.substr(at, end - at));
    at = end + 1;
  }
  ASSERT_EQ(paths.size(), 2u);
  const std::string day = platform::local_now_text("%Y%m%d");
  // Nine digits, the image's position counted from 1, and an extension that follows the media
  // type: image/jpeg becomes .jpg.
  const std::regex first("[0-9]{9}-다른PC-1\\.png");
  const std::regex second("[0-9]{9}-다른PC-2\\.jpg");
  EXPECT_EQ(fs::path(paths[0]).parent_path(), dir_ / "attachments" / day);
  EXPECT_TRUE(std::regex_match(fs::path(paths[0]).filename().string(), first)) << paths[0];
  EXPECT_TRUE(std::regex_match(fs::path(paths[1]).filename().string(), second)) << paths[1];
  EXPECT_EQ(read(paths[0]), kPng);
  EXPECT_EQ(read(paths[1]), kJpeg);
}

TEST_F(DeliveryTest, SameMillisecondImagesNeverOverwriteEachOther) {
  std::vector<fs::path> saved;
  for (int i = 0; i < 3; ++i) {
    // Position and media type are the same three times in a row: if two calls share the
    // millisecond, the names would be equal unless saving picks another. The digit appended to
    // each content shows whether an earlier file was replaced.
    auto path = save_remote_image(dir_, {"image/gif", b64(kGif + std::to_string(i))}, 1);
    ASSERT_TRUE(path.ok()) << path.error();
    saved.push_back(*path);
  }
  for (int i = 0; i < 3; ++i) EXPECT_EQ(read(saved[static_cast<std::size_t>(i)]), kGif + std::to_string(i));
  EXPECT_NE(saved[0], saved[1]);
  EXPECT_NE(saved[1], saved[2]);
  EXPECT_FALSE(save_remote_image(dir_, {"image/gif", "R0l="}, 1).ok());
}

// ---- remote-seen.json ----

TEST_F(DeliveryTest, SeenFileRoundTripsAndBadFilesReadEmpty) {
  SeenMap seen{{"pk1|rid1", 1700000000000}, {"pk2|rid2", 5}};
  ASSERT_TRUE(write_remote_seen(dir_, seen).ok());
  EXPECT_EQ(read_remote_seen(dir_), seen);
  // Nothing but the final file may remain, so a temporary file used for writing has to be gone.
  for (const auto& entry : fs::directory_iterator(dir_)) {
    EXPECT_EQ(entry.path().filename(), "remote-seen.json") << "left behind: " << entry.path();
  }
  // One bad entry discards the whole file: a negative, fractional or quoted time, a repeated key,
  // an array, cut-off or trailing text all read as an empty map, and so does a missing file.
  for (const std::string bad : {R"({"a":-1})", R"({"a":1.5})", R"({"a":"1"})", R"([1])", R"({"a":1} x)",
                                R"({"a":1,"a":2})", R"({"a":1)", ""}) {
    write(dir_ / "remote-seen.json", bad);
    EXPECT_TRUE(read_remote_seen(dir_).empty()) << bad;
  }
  fs::remove(dir_ / "remote-seen.json");
  EXPECT_TRUE(read_remote_seen(dir_).empty());
}

// ---- typing into an agent's in-app terminal ----

class RemoteTypingTest : public test::PtyTest {
 protected:
  // A fake agent resumed as the session (or a shell carrying its id), logging its input raw.
  std::uint32_t open_agent(const std::string& session, const std::string& kind = "claude") {
    auto opened = call("term_open", open_args(kind, session));
    EXPECT_TRUE(opened.ok) << opened.text;
    if (!opened.ok) return 0;
    std::uint32_t id = test::Json::parse(opened.text)["id"];
    if (kind != "shell") {
      EXPECT_TRUE(output_has(id, "READY"));
    }
    return id;
  }

  bool logged(const std::string& text) {
    return test::eventually([&] { return input_log().find(text) != std::string::npos; });
  }
};

TEST_F(RemoteTypingTest, OnePasteThenEnterAfterThePause) {
  open_agent("sess-1");
  std::string logged_at_pause;
  // The body carries a paste-end sequence that, sent as it is, would end the paste in the middle
  // and leave the rest to be read as typed keys.
  std::string text = remote_message_text(sender_label("B's PC"), "첫 줄\r\n\x1b[201~둘째 줄\t@끝\n\n");
  // The callback runs between the paste and Enter. Waiting there for the end marker and copying
  // the log shows that the paste was complete and no `\r` had arrived by then.
  Status typed = type_remote_text(terms(), "sess-1", text, [&] {
    ASSERT_TRUE(logged("\x1b[201~"));
    logged_at_pause = input_log();
  });
  ASSERT_TRUE(typed.ok()) << typed.error();
  const std::string pasted = "\x1b[200~[다른 PC 'Bs PC' 에서 보낸 말]\n첫 줄\n[201~둘째 줄 \uFF20끝\x1b[201~";
  EXPECT_EQ(logged_at_pause, pasted);
  ASSERT_TRUE(logged(pasted + "\r"));
  EXPECT_EQ(input_log(), pasted + "\r");
}

TEST_F(RemoteTypingTest, NeverIntoAShellNorWhileAnotherProgramHoldsTheTerminal) {
  auto pause = [] {};
  EXPECT_EQ(type_remote_text(terms(), "nobody", "x", pause).error(), "앱 안 터미널에서 연 세션에만 보낼 수 있어요");
  // A shell carrying the session's id is no target.
  open_agent("sess-shell", "shell");
  // The shell has the right session id; its kind alone rules it out, as a line sent to it would
  // run as a command.
  EXPECT_EQ(type_remote_text(terms(), "sess-shell", "x", pause).error(), "앱 안 터미널에서 연 세션에만 보낼 수 있어요");
  // The agent has handed the terminal to a foreground job of its own.
  std::uint32_t id = open_running("set -m; stty raw -echo; printf 'READY\\n'; dd bs=1 of=\"$PTY_TEST_LOG\" 2>/dev/null",
                                  "claude", "sess-2");
  // `set -m` turns on job control, so dd runs in a process group of its own and takes the
  // terminal's foreground while the process opened as the agent waits. With bs=1 it logs each byte
  // as it comes, so even one typed character would show.
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(output_has(id, "READY"));
  // READY is printed before dd starts, so the handover is waited for separately; typing sooner
  // could find the agent still in the foreground.
  ASSERT_TRUE(test::eventually([&] {
    auto copy = term::term_copy(terms(), id);
    return copy && copy->pid && !platform::in_terminal_foreground(*copy->pid);
  }));
  Status typed = type_remote_text(terms(), "sess-2", "rm -rf ~\n", pause);
  ASSERT_FALSE(typed.ok());
  EXPECT_EQ(typed.error(), "그 터미널에서 에이전트가 지금 입력을 받고 있지 않아요 — 앱 안 터미널에서 확인해 주세요");
  EXPECT_EQ(input_log(), "");
}

// ---- the incoming-message step ----

class IncomingTest : public test::TalkTest {
 protected:
  void SetUp() override {
    TalkTest::SetUp();
    delivery_.has_chat = [](const std::string&) { return false; };
    delivery_.to_chat = [](const std::string&, const std::string&, const std::vector<DmImage>&) { return ok_status(); };
    delivery_.to_terminal = [this](const std::string& sid, const std::string& text) {
      typed_.push_back(sid + ": " + text);
      return ok_status();
    };
    delivery_.to_console = delivery_.to_terminal;
    add_session("sess-1", SessionStatus::idle).term = 1;
  }

  // `from` changes only whose key seals the message. A test can thus put a message sealed by a
  // stranger into B's snapshot, which A cannot open with the key it shares with B.
  RemoteMsg message(const std::string& text, std::uint64_t at, std::string session = "",
                    const test::TalkPeer* from = nullptr) {
    const test::TalkPeer& sender = from ? *from : b_;
    auto sealed = seal_for(sender, a_, dm_msg_json(DmMsg{text, {}}));
    if (session.empty()) session = short_session_key("sess-1");
    return RemoteMsg{a_.member, random_hex_id(), session, at, sealed.iv, sealed.blob};
  }

  // One round of the receiver. seen_ and memory_ outlive it, as they must for repeats and the rate
  // to be noticed in the next round; the clock callback and the round's own time are both now_.
  bool take(const std::vector<MemberView>& members) {
    return take_incoming_msgs(*core_, app_.handle(), delivery_, members, team_, a_.member, now_, seen_, memory_,
                              [this] { return now_; });
  }

  std::vector<RemoteAck> acks() { return *core_->teamQueues.acks.lock(); }

  Delivery delivery_;
  std::vector<std::string> typed_;
  std::uint64_t now_ = 1'800'000'000'000;
  SeenMap seen_;
  MessageMemory memory_;
};

TEST_F(IncomingTest, DeliversOnceAnswersAndTells) {
  MemberView b = view_of(b_, now_, "B's [PC]\n");
  RemoteMsg m = message("  hello @you\t\r\n", now_ - 1000);
  b.snapshot->msgs = {m};
  EXPECT_TRUE(take({b}));
  ASSERT_EQ(typed_.size(), 1u);
  EXPECT_EQ(typed_[0], "sess-1: [다른 PC 'Bs PC' 에서 보낸 말]\nhello \uFF20you");
  ASSERT_EQ(acks().size(), 1u);
  EXPECT_EQ(acks()[0], (RemoteAck{b_.member, m.rid, true, std::nullopt, now_}));
  // The key joins the sender's public key and the rid, so equal rids from two senders do not
  // collide.
  EXPECT_EQ(seen_.count(b_.pk + "|" + m.rid), 1u);
  auto told = events(kRemoteMsgEvent);
  ASSERT_EQ(told.size(), 1u);
  // The typed heading loses the apostrophe, brackets and line feed of the name, while the event
  // keeps `B's [PC]` and loses just the line feed.
  EXPECT_EQ(told[0].payload, R"({"from":"B's [PC]","session":"세션 sess-1"})");

  // Published again in the next snapshots, and read again after a restart: never typed twice.
  EXPECT_FALSE(take({b}));
  // A restart keeps the seen file and loses the MessageMemory; the map read back has to be enough
  // to pass the message over.
  ASSERT_TRUE(write_remote_seen(dir_, seen_).ok());
  seen_ = read_remote_seen(dir_);
  memory_ = MessageMemory{};
  EXPECT_FALSE(take({b}));
  EXPECT_EQ(typed_.size(), 1u);
  EXPECT_EQ(acks().size(), 1u);
}

TEST_F(IncomingTest, ThreePerRoundAndTenPerMinute) {
  MemberView b = view_of(b_, now_);
  for (int i = 0; i < 5; ++i) b.snapshot->msgs.push_back(message("m" + std::to_string(i), now_));
  // Of the five waiting messages a round takes three; the other two stay in the snapshot for the
  // next one, which brings the minute's count to 5.
  take({b});
  EXPECT_EQ(typed_.size(), 3u);
  take({b});
  EXPECT_EQ(typed_.size(), 5u);

  // Six more within the same minute: five pass, the eleventh is refused and not retried.
  b.snapshot->msgs.clear();
  for (int i = 5; i < 11; ++i) b.snapshot->msgs.push_back(message("m" + std::to_string(i), now_));
  // Two rounds would do for six messages at three each; the further ones show that the refused
  // message is not tried again: 5 + 6 messages give 11 answers, of which 10 were typed.
  for (int round = 0; round < 4; ++round) {
    now_ += 1000;
    b.snapshot->at = now_;
    take({b});
  }
  EXPECT_EQ(typed_.size(), 10u);
  std::vector<RemoteAck> answered = acks();
  ASSERT_EQ(answered.size(), 11u);
  EXPECT_FALSE(answered.back().ok);
  EXPECT_EQ(answered.back().err, "말이 너무 잦아요 — 1분에 10번까지예요. 잠시 뒤 다시 보내 주세요");
  EXPECT_EQ(answered.back().rid, b.snapshot->msgs.back().rid);

  // A window exactly one minute old still counts; one millisecond later it has passed.
  MessageMemory fresh;
  // Ten deliveries at now_ fill the minute. At now_ + 60000 they still count, so `late` is
  // refused; at now_ + 60001 they are out and `later` passes.
  std::deque<std::uint64_t> times(10, now_);
  fresh.rateTimes[b_.pk] = times;
  memory_ = fresh;
  now_ += 60'000;
  b.snapshot->at = now_;
  b.snapshot->msgs = {message("late", now_)};
  take({b});
  EXPECT_EQ(acks().back().err, "말이 너무 잦아요 — 1분에 10번까지예요. 잠시 뒤 다시 보내 주세요");
  // Put back so that the second check starts from the same ten times, whatever the refused round
  // did to them.
  memory_.rateTimes[b_.pk] = times;
  now_ += 1;
  b.snapshot->msgs = {message("later", now_)};
  take({b});
  EXPECT_TRUE(acks().back().ok);
}

TEST_F(IncomingTest, RefusalsAreAnsweredWithTheirTexts) {
  add_session("leaving", SessionStatus::leaving).term = 2;
  test::TalkPeer stranger = test::talk_peer('c');
  auto sealed_plain = [&](const std::string& plain) {
    auto sealed = seal_for(b_, a_, plain);
    return RemoteMsg{a_.member, random_hex_id(), short_session_key("sess-1"), now_, sealed.iv, sealed.blob};
  };
  // The cases follow the steps: opening the seal, reading the message, the content rules, finding
  // the session. A session that is leaving is answered like one that is not there.
  struct Case {
    std::string name;
    RemoteMsg msg;
    std::string err;
  };
  DmMsg three{"x", {{"image/gif", "R0lGOA=="}, {"image/gif", "R0lGOA=="}, {"image/gif", "R0lGOA=="}}};
  std::vector<Case> cases{
      {"sealed for another PC", message("x", now_, "", &stranger), "열쇠가 맞지 않아요"},
      {"not a message", sealed_plain("not json"), "말 내용이 깨졌어요"},
      {"trailing text", sealed_plain(R"({"text":"x"} {})"), "말 내용이 깨졌어요"},
      {"three images", sealed_plain(dm_msg_json(three)), "이미지가 너무 많아요"},
      {"no such session", message("x", now_, "00000000"), "그 세션이 이 PC 에 없어요(끝났거나 닫힘)"},
      {"leaving session", message("x", now_, short_session_key("leaving")), "그 세션이 이 PC 에 없어요(끝났거나 닫힘)"},
  };
  for (Case& c : cases) {
    MemberView b = view_of(b_, now_);
    b.snapshot->msgs = {c.msg};
    // A refusal also counts as a message handled, so the round answers true although nothing is
    // typed.
    EXPECT_TRUE(take({b})) << c.name;
    ASSERT_FALSE(acks().empty()) << c.name;
    EXPECT_EQ(acks().back().rid, c.msg.rid) << c.name;
    EXPECT_FALSE(acks().back().ok) << c.name;
    EXPECT_EQ(acks().back().err, c.err) << c.name;
  }
  EXPECT_TRUE(typed_.empty());
  EXPECT_TRUE(events(kRemoteMsgEvent).empty());
  // A refusal of the session is cut to 200 characters.
  delivery_.to_terminal = [](const std::string&, const std::string&) { return Status(fail(std::string(300, 'x'))); };
  MemberView b = view_of(b_, now_);
  b.snapshot->msgs = {message("x", now_)};
  take({b});
  EXPECT_EQ(acks().back().err, std::string(200, 'x'));
}

// A message passed over is neither answered nor put into seen_, so nothing recorded here bars it
// from a later round in which the sender is online again or has been allowed to talk.
TEST_F(IncomingTest, MessagesPassedOverGetNoAnswer) {
  struct Case {
    std::string name;
    std::function<void(MemberView&)> change;
  };
  // The change comes after the message is added, so a case can alter either the member or the
  // message. The times lie one millisecond outside the window: more than 300000 ms old, or more
  // than 60000 ms ahead of this PC's clock.
  std::vector<Case> cases{
      {"not a talker", [&](MemberView& v) { v.snapshot->pk = test::talk_peer('d').pk; }},
      {"changed key", [](MemberView& v) { v.trust = "changed"; }},
      {"unsigned", [](MemberView& v) { v.trust = "unsigned"; }},
      {"offline", [](MemberView& v) { v.online = false; }},
      {"no key", [](MemberView& v) { v.snapshot->pk.reset(); }},
      {"addressed elsewhere", [](MemberView& v) { v.snapshot->msgs[0].to = std::string(24, 'e'); }},
      {"too old", [&](MemberView& v) { v.snapshot->msgs[0].at = now_ - 300'001; }},
      {"too far ahead", [&](MemberView& v) { v.snapshot->msgs[0].at = now_ + 60'001; }},
  };
  for (const Case& c : cases) {
    MemberView b = view_of(b_, now_);
    b.snapshot->msgs = {message("x", now_)};
    c.change(b);
    EXPECT_FALSE(take({b})) << c.name;
    EXPECT_TRUE(acks().empty()) << c.name;
    EXPECT_TRUE(seen_.empty()) << c.name;
  }
  EXPECT_TRUE(typed_.empty());
  // The window's edges are inside it.
  MemberView b = view_of(b_, now_);
  b.snapshot->msgs = {message("old", now_ - 300'000), message("ahead", now_ + 60'000)};
  take({b});
  EXPECT_EQ(typed_.size(), 2u);
}

// ---- acknowledgements of this PC's messages ----

class AckTest : public test::TalkTest {
 protected:
  RemoteMsg queue(const std::string& to) {
    RemoteMsg m{to, random_hex_id(), "0000abcd", now_, "iv", "blob"};
    core_->teamQueues.messages.lock()->push_back(m);
    return m;
  }
  bool take(const std::vector<MemberView>& members) { return take_msg_acks(*core_, members, a_.member, memory_); }
  std::map<std::string, SentState> states() { return *core_->sentStates.lock(); }

  std::uint64_t now_ = 1'800'000'000'000;
  MessageMemory memory_;
};

TEST_F(AckTest, AnAckFromTheAddresseeIsStoredOnceAndTheMessageLeaves) {
  RemoteMsg m = queue(b_.member);
  RemoteMsg other = queue(b_.member);
  MemberView b = view_of(b_, now_);
  b.snapshot->acks = {RemoteAck{a_.member, m.rid, false, std::string("거절\u202E이유"), now_}};
  // C acknowledges a message that was addressed to B, and a second view of B carries the ack under
  // the trust `forged`. Neither may settle `other`, which has to stay queued.
  test::TalkPeer c = test::talk_peer('c');
  MemberView intruder = view_of(c, now_);
  intruder.snapshot->acks = {RemoteAck{a_.member, other.rid, true, std::nullopt, now_}};
  MemberView untrusted = view_of(b_, now_);
  untrusted.trust = "forged";
  untrusted.snapshot->acks = {RemoteAck{a_.member, other.rid, true, std::nullopt, now_}};

  EXPECT_TRUE(take({b, intruder, untrusted}));
  // The count is checked first because states() returns a copy on which `[]` would create a
  // missing entry.
  ASSERT_EQ(states().size(), 1u);
  EXPECT_FALSE(states()[m.rid].ok);
  EXPECT_EQ(states()[m.rid].err, "거절이유");
  ASSERT_EQ(core_->teamQueues.messages.lock()->size(), 1u);
  EXPECT_EQ(core_->teamQueues.messages.lock()->front().rid, other.rid);
  // The same ack in the next snapshot changes nothing more.
  EXPECT_FALSE(take({b}));
  EXPECT_EQ(states().size(), 1u);
}

TEST_F(AckTest, ALateAckReplacesTheFailureRecordedWithoutOne) {
  RemoteMsg m = queue(b_.member);
  EXPECT_FALSE(take({}));  // the round sees it queued
  // One millisecond past the 300000 ms limit the message leaves the queue and is recorded as
  // failed. The ack that follows finds no queued message and must be accepted all the same.
  expire_outgoing_msgs(*core_, now_ + 300'001);
  ASSERT_FALSE(states()[m.rid].ok);
  MemberView b = view_of(b_, now_ + 300'500);
  b.snapshot->acks = {RemoteAck{a_.member, m.rid, true, std::nullopt, now_ + 299'000}};
  MemberView c = view_of(test::talk_peer('c'), now_);
  take({b, c});
  EXPECT_TRUE(states()[m.rid].ok);
  EXPECT_EQ(states()[m.rid].err, std::nullopt);
  // An ack of a rid this PC never sent stores nothing.
  b.snapshot->acks = {RemoteAck{a_.member, random_hex_id(), true, std::nullopt, now_}};
  take({b});
  EXPECT_EQ(states().size(), 1u);
}

TEST_F(AckTest, KeepsTheNewestThreeHundredStates) {
  std::vector<std::string> rids;
  for (int i = 0; i < 301; ++i) {
    rids.push_back(random_hex_id());
    (*core_->sentStates.lock())[rids.back()] = SentState{true, std::nullopt};
    // The map is keyed by random rids and tells nothing about age. A round after the first entry
    // makes that one known as the oldest, and the round at 300 entries takes note of the others
    // before the last is added; the 301st then pushes out the first.
    if (i == 0 || i == 299) take({});
  }
  take({});
  auto kept = states();
  EXPECT_EQ(kept.size(), 300u);
  EXPECT_EQ(kept.count(rids.front()), 0u);
  EXPECT_EQ(kept.count(rids.back()), 1u);
}

// ---- team_send ----

class TeamSendTest : public test::TalkTest {
 protected:
  void SetUp() override {
    TalkTest::SetUp();
    reset();
  }

  // B lets this PC talk to one of its two sessions.
  void reset() {
    // Restores whatever a case has changed, the team in the settings included, so the cases do not
    // depend on one another.
    core_->config.lock()->team = team_;
    MemberView b = view_of(b_, now_);
    b.canTalk = true;
    SessionSnap open;
    open.key = "0000aaaa";
    open.talk = true;
    SessionSnap closed;
    closed.key = "0000bbbb";
    b.snapshot->sessions = {open, closed};
    // This PC is entry 0 and B entry 1; edit_b relies on that order.
    core_->team.lock()->members = {view_of(a_, now_), b};
    core_->team.lock()->members[0].me = true;
  }

  Result<std::string> send(std::string text, std::vector<DmImage> images = {}, std::string session = "0000aaaa",
                           std::string member = "") {
    return team_send(*core_, TeamSendArgs{member.empty() ? b_.member : member, session, std::move(text), images}, now_);
  }

  void edit_b(const std::function<void(MemberView&)>& change) { change(core_->team.lock()->members[1]); }
  std::vector<RemoteMsg> queued() { return *core_->teamQueues.messages.lock(); }

  std::uint64_t now_ = 1'800'000'000'000;
};

TEST_F(TeamSendTest, ChecksRunInOrderAndLeaveTheQueueAlone) {
  const std::string png = b64(kPng);
  // No shared key can be derived from these 32 bytes, which makes the last step fail after the
  // content checks have passed.
  const std::string no_point = base64_std(std::vector<unsigned char>(32, 0xFF));
  struct Case {
    std::string name;
    std::function<void()> setup;
    std::string text;
    std::vector<DmImage> images;
    std::string session;
    std::string error;
  };
  // `blank before no team` breaks two rules to fix which one is reported. Text length, image count
  // and image size have texts of their own for the sender, with the limit in them; a wrong type or
  // broken base64 is reported in the same words as by validate_dm.
  std::vector<Case> cases{
      {"blank", [] {}, " \n\t ", {}, "0000aaaa", "보낼 말을 적어 주세요"},
      {"blank before no team", [&] { core_->config.lock()->team.reset(); }, " ", {}, "0000aaaa", "보낼 말을 적어 주세요"},
      {"no team", [&] { core_->config.lock()->team.reset(); }, "x", {}, "0000aaaa", "팀 방에 들어가 있지 않아요"},
      {"not granted", [&] { edit_b([](MemberView& v) { v.canTalk = false; }); }, "x", {}, "0000aaaa",
       "그 PC 가 이 PC 의 말을 받도록 허락하지 않았어요 — 그 PC 의 팀 창에서 이 PC 를 '말 보내기 허락'으로 골라 주세요"},
      {"closed session", [] {}, "x", {}, "0000bbbb",
       "그 세션은 지금 말을 받을 수 없어요(그 PC 의 대화창·앱 안 터미널·윈도우 터미널에서 연 세션만)"},
      {"unknown session", [] {}, "x", {}, "00000000",
       "그 세션은 지금 말을 받을 수 없어요(그 PC 의 대화창·앱 안 터미널·윈도우 터미널에서 연 세션만)"},
      {"no key", [&] { edit_b([](MemberView& v) { v.snapshot->pk.reset(); }); }, "x", {}, "0000aaaa",
       "그 PC 의 서명 열쇠가 없어요"},
      {"long", [] {}, repeat("가", 8001), {}, "0000aaaa", "다른 PC 로는 한 번에 8000자까지 보낼 수 있어요"},
      {"three images", [] {}, "", {{"image/png", png}, {"image/png", png}, {"image/png", png}}, "0000aaaa",
       "다른 PC 로는 이미지를 2장까지, 한 장 100KB 쯤까지 보낼 수 있어요(화면이 알아서 줄여요)"},
      {"large image", [] {}, "", {{"image/png", png_data_of_length(150004)}}, "0000aaaa",
       "다른 PC 로는 이미지를 2장까지, 한 장 100KB 쯤까지 보낼 수 있어요(화면이 알아서 줄여요)"},
      {"PNG as JPEG", [] {}, "", {{"image/jpeg", png}}, "0000aaaa", "이미지 형식이 맞지 않아요"},
      {"padding missing", [] {}, "", {{"image/png", png.substr(0, png.size() - 1)}}, "0000aaaa", "이미지가 깨졌어요"},
      {"no shared key", [&] { edit_b([&](MemberView& v) { v.snapshot->pk = no_point; }); }, "x", {}, "0000aaaa",
       "그 PC 와의 열쇠를 만들지 못했어요"},
  };
  for (const Case& c : cases) {
    reset();
    c.setup();
    auto sent = send(c.text, c.images, c.session);
    ASSERT_FALSE(sent.ok()) << c.name;
    EXPECT_EQ(sent.error(), c.error) << c.name;
    EXPECT_TRUE(queued().empty()) << c.name;
  }
}

TEST_F(TeamSendTest, QueuesWhatOnlyTheReceiverOpens) {
  WakeChannel wake = make_wake_channel();
  *core_->teamWake.lock() = wake.sender;
  auto first = send("  두 줄\n 안쪽 공백  ", {{"image/png", b64(kPng)}});
  ASSERT_TRUE(first.ok()) << first.error();
  auto second = send("", {{"image/gif", b64(kGif)}});
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(first->size(), 32u);
  EXPECT_NE(*first, *second);
  std::vector<RemoteMsg> list = queued();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].rid, *first);
  EXPECT_EQ(list[1].rid, *second);
  EXPECT_EQ(list[0].to, b_.member);
  EXPECT_EQ(list[0].session, "0000aaaa");
  EXPECT_EQ(list[0].at, now_);
  // B derives the key from its own seed and A's public key and gets the same one A made from its
  // seed and B's public key.
  auto key = remote::derive_dm_key(b_.seed, a_.pk);
  ASSERT_TRUE(key.has_value());
  auto plain = remote::relay_open(*key, list[0].iv, list[0].blob);
  ASSERT_TRUE(plain.ok()) << plain.error();
  EXPECT_EQ(*plain, dm_msg_json(DmMsg{"두 줄\n 안쪽 공백", {{"image/png", b64(kPng)}}}));
  // Waiting 0 ms finds a wake that is already pending, so sending must have signalled before it
  // returned.
  EXPECT_EQ(wake.receiver.wait_for(std::chrono::milliseconds(0)), WakeWait::woken);
  auto stranger = test::talk_peer('c');
  auto other_key = remote::derive_dm_key(stranger.seed, a_.pk);
  ASSERT_TRUE(other_key.has_value());
  EXPECT_FALSE(remote::relay_open(*other_key, list[0].iv, list[0].blob).ok());
}

TEST_F(TeamSendTest, QueueLimitsCountEveryQueuedMessage) {
  // All five go to another member, yet they use up the room for B: the limit is on the whole
  // queue.
  for (int i = 0; i < 5; ++i) {
    core_->teamQueues.messages.lock()->push_back(RemoteMsg{"elsewhere", random_hex_id(), "s", now_, "iv", "b"});
  }
  // Six may wait at once: the sixth is taken, the seventh refused.
  ASSERT_TRUE(send("x").ok());
  EXPECT_EQ(queued().size(), 6u);
  EXPECT_EQ(send("x").error(), "아직 전해지지 않은 말이 많아요 — 그 PC 가 켜져 있는지 확인해 주세요");
  EXPECT_EQ(queued().size(), 6u);
  // An expired one leaves the list and is recorded as not received: then there is room.
  core_->teamQueues.messages.lock()->front().at = now_ - 300'001;
  // The rid is noted first because the next send removes this entry. The count goes from 6 to 5
  // and back to 6.
  std::string expired = core_->teamQueues.messages.lock()->front().rid;
  EXPECT_TRUE(send("x").ok());
  EXPECT_EQ((*core_->sentStates.lock())[expired].err, std::string(kNotReceived));
  core_->teamQueues.messages.lock()->clear();
  // A single message is far from the limit of six, but its 519990 characters leave too little of a
  // second limit, on the total size, even for one letter.
  core_->teamQueues.messages.lock()->push_back(RemoteMsg{"elsewhere", random_hex_id(), "s", now_, "iv",
                                                         std::string(519'990, 'A')});
  EXPECT_EQ(send("x").error(), "앞서 보낸 이미지가 아직 전해지는 중이에요 — 몇 초 뒤 다시 보내 주세요");
  EXPECT_EQ(queued().size(), 1u);
}

// ---- two PCs through the local relay ----

class TalkBetweenPcsTest : public test::TwoPcsTest {
 protected:
  void SetUp() override {
    TwoPcsTest::SetUp();
    for (test::TeamPc* pc : {&a(), &b()}) {
      TalkHooks hooks;
      hooks.delivery = [this](app::App&) {
        Delivery d;
        d.has_chat = [](const std::string&) { return false; };
        d.to_chat = [](const std::string&, const std::string&, const std::vector<DmImage>&) { return ok_status(); };
        d.to_terminal = [this](const std::string& sid, const std::string& text) {
          typed_.push_back(sid + ": " + text);
          return ok_status();
        };
        d.to_console = d.to_terminal;
        return d;
      };
      hooks.now = [pc] { return pc->now.load(); };
      hooks.transcript = [](Core&, const std::string&, std::optional<std::uint64_t>) -> Result<chat::TranscriptPage> {
        chat::TranscriptPage page;
        // The `thinking` entry is there to be left out: three messages are read, two are expected
        // in the feed.
        page.messages = {chat::Msg{"user", "text", "고쳐 줘", std::nullopt, 1, false},
                         chat::Msg{"assistant", "thinking", "음", std::nullopt, 2, false},
                         chat::Msg{"assistant", "text", "고쳤어요", std::nullopt, 3, false}};
        page.size = 3;
        return page;
      };
      add_talk_steps(pc->steps, hooks);
    }
    // A lets B talk to it; A's session runs in one of its terminals.
    a().edit_team([&](TeamCfg& team) { team.talkers = {b().pk()}; });
    Adventurer s;
    s.id = "sess-1";
    s.name = "고치기";
    s.status = SessionStatus::idle;
    s.term = 1;
    a().core().sessions.lock()->items.push_back(s);
    key_ = short_session_key("sess-1");
  }

  // The clocks move together, so neither PC drifts into seeing the other's snapshot as old or from
  // the future.
  void step(std::uint64_t ms = 2000) {
    a().now += ms;
    b().now += ms;
  }

  Json feed_on_b() { return team_feed(b().core(), a().member(), key_); }

  std::vector<std::string> typed_;
  std::string key_;
};

TEST_F(TalkBetweenPcsTest, AMessageReachesTheSessionOnceAndTheSenderSeesItDelivered) {
  // B can send only after it has read A's snapshot with the permission in it, hence its extra
  // round.
  rounds();
  b().round();
  ASSERT_TRUE(b().view_of(a().member()).canTalk);
  auto rid = team_send(b().core(), TeamSendArgs{a().member(), key_, "  빌드 다시 해 줘 @all ", {}}, b().now);
  ASSERT_TRUE(rid.ok()) << rid.error();
  EXPECT_EQ(feed_on_b()["sent"], Json::parse(R"([{"rid":")" + *rid + R"(","state":"sending","err":null}])"));

  step();
  b().round();  // publishes the message
  a().round();  // delivers it and answers
  ASSERT_EQ(typed_.size(), 1u);
  EXPECT_EQ(typed_[0], "sess-1: [다른 PC '비' 에서 보낸 말]\n빌드 다시 해 줘 \uFF20all");
  auto told = a().events(kRemoteMsgEvent);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0], nlohmann::json::parse(R"({"from":"비","session":"고치기"})"));
  step();
  a().round();  // publishes the answer
  b().round();  // reads it
  EXPECT_EQ(feed_on_b()["sent"], Json::parse(R"([{"rid":")" + *rid + R"(","state":"ok","err":null}])"));
  EXPECT_TRUE(b().core().teamQueues.messages.lock()->empty());
  for (int i = 0; i < 3; ++i) {
    step();
    rounds();
  }
  EXPECT_EQ(typed_.size(), 1u);
  EXPECT_TRUE(test::TempDirTest::read(a().dir() / "remote-seen.json").find(*rid) != std::string::npos);
}

TEST_F(TalkBetweenPcsTest, AWatchedSessionsFeedArrivesOnTheWatcher) {
  a().core().sessions.lock()->items[0].tool = "Edit";
  rounds();
  b().round();
  // The watch has to travel to A in B's snapshot before A builds a feed, so the answer takes a
  // full exchange.
  team_watch(b().core(), a().member(), key_, true);
  step();
  b().round();  // publishes the watch
  a().round();  // sees it
  a().round();  // answers it with a feed built from what it saw
  step();
  b().round();
  Json feed = feed_on_b();
  EXPECT_EQ(feed["status"], "idle");
  EXPECT_EQ(feed["tool"], "Edit");
  ASSERT_EQ(feed["msgs"].size(), 2u);
  EXPECT_EQ(feed["msgs"][0]["text"], "고쳐 줘");
  EXPECT_EQ(feed["msgs"][1]["text"], "고쳤어요");
  auto told = b().events(kRemoteFeedEvent);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0], nlohmann::json({{"member", a().member()}, {"session", key_}}));
  // Nothing changed on A: the same feed stays published and is not taken in again.
  step();
  rounds();
  b().round();
  EXPECT_EQ(b().events(kRemoteFeedEvent).size(), 1u);
}

}  // namespace
}  // namespace tv::team
