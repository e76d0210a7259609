// Both agents' transcript lines as messages: the fixtures against their golden messages, and
// the lines each reader leaves out or reads in its own way.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chat/claude_lines.h"
#include "chat/codex_lines.h"
#include "chat/transcript_fixture.h"

namespace tv::test {
namespace {

using chat::Json;
using chat::Msg;

// Goes through the app's own writer, so the golden files pin the JSON form of a message as well as
// its values.
Json msgs_json(const std::vector<Msg>& msgs) {
  Json page = Json::object();
  chat::write_msgs(page, "messages", msgs);
  return page["messages"];
}

void expect_golden(const std::vector<Msg>& msgs, const std::string& golden) {
  Json want = Json::parse(read_bytes(transcript_fixture(golden)));
  Json got = msgs_json(msgs);
  // Has to stop the check on a mismatch, because the loop below indexes got by the size of want.
  ASSERT_EQ(got.size(), want.size()) << got.dump(1);
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i], want[i]) << "message " << i;
}

TEST(ClaudeLinesTest, FixtureGivesTheGoldenMessages) {
  const std::string name = "claude_0f7c2a9e-1b2d-4c3e-8f40-5a6b7c8d9e01";
  expect_golden(chat::claude_lines(read_bytes(transcript_fixture(name + ".jsonl"))), name + ".golden.json");
}

TEST(CodexLinesTest, FixtureGivesTheGoldenMessages) {
  const std::string name = "rollout-2025-01-02T03-04-05-019a2b3c-4d5e-7f60-8a9b-0c1d2e3f4a5b";
  expect_golden(chat::codex_lines(read_bytes(transcript_fixture(name + ".jsonl"))), name + ".golden.json");
}

// dump() adds no line feed, so these tests also show that a last line without one is read.
std::vector<Msg> claude_line(const Json& line) { return chat::claude_lines(line.dump()); }

// The smallest line a reader accepts. It has no timestamp, so tests that care about time add one.
Json claude(const char* type, Json content) { return {{"type", type}, {"message", {{"content", std::move(content)}}}}; }

// Covers each reason for silence: a type in the wrong case or of another kind, the meta and
// sidechain flags, user text that opens with a command tag, a reminder or a caveat, blank text,
// blocks with nothing to show, and a content or message of the wrong shape.
TEST(ClaudeLinesTest, LinesThatAreNotTheConversationGiveNothing) {
  Json meta = claude("user", "hi");
  meta["isMeta"] = true;
  Json side = claude("assistant", "hi");
  side["isSidechain"] = true;
  const std::vector<Json> silent = {
      claude("User", "hi"),
      claude("system", "hi"),
      meta,
      side,
      claude("user", "<local-command-stdout>ok</local-command-stdout>"),
      claude("user", "   Caveat: local commands"),
      claude("assistant", "  \n\t"),
      claude("user", Json::array({{{"type", "text"}, {"text", "<system-reminder>x</system-reminder>"}}})),
      claude("assistant", Json::array({{{"type", "text"}, {"text", " "}}, {{"type", "redacted_thinking"}}, 5})),
      claude("assistant", Json::object()),
      {{"type", "user"}},
  };
  for (const Json& line : silent) EXPECT_TRUE(claude_line(line).empty()) << line.dump();
  // A line cut in the middle, plain text, an empty line and an array must be passed over without
  // an exception.
  EXPECT_TRUE(chat::claude_lines("{\"type\":\"user\",\"message\":{\"content\":\"cut").empty());
  EXPECT_TRUE(chat::claude_lines("not json\n\n[1,2]\n").empty());
}

// One line can give several messages, in block order. The reminder tag that silences a user's text
// is kept here because the agent wrote it.
TEST(ClaudeLinesTest, BlocksBecomeMessagesInOrder) {
  Json line = claude("assistant", Json::array({
                                      {{"type", "text"}, {"text", "<system-reminder> kept for the agent"}},
                                      {{"type", "tool_use"}, {"input", {{"a", 1}}}},
                                      {{"type", "tool_use"}, {"name", "Grep"}, {"input", {{"pattern", "a  b"}}}},
                                      {{"type", "tool_result"}},
                                      {{"type", "image"}},
                                  }));
  // A timestamp that cannot be read gives time 0 and does not cost the line its messages.
  line["timestamp"] = "bad";
  // A tool without a name shows as a question mark and its input as JSON. For Grep the pattern
  // alone is shown, with its two spaces folded into one. An empty tool result still gives a
  // message, and an image becomes a placeholder text.
  std::vector<Msg> want = {
      {"assistant", "text", "<system-reminder> kept for the agent", std::nullopt, 0, false},
      {"assistant", "tool", R"({"a":1})", "?", 0, false},
      {"assistant", "tool", "a b", "Grep", 0, false},
      {"assistant", "result", "", std::nullopt, 0, false},
      {"assistant", "text", "[이미지]", std::nullopt, 0, false},
  };
  EXPECT_EQ(claude_line(line), want);
}

TEST(ClaudeLinesTest, LongTextsAreCutByKind) {
  // Each text is one character over the limit of its kind: 20000 for text, 4000 for thinking, 2000
  // for results. The kept part has exactly the limit's length, and the added note counts the one
  // character left out.
  std::string text(20001, 'a');
  std::string thought(4001, 'b');
  std::string result(2001, 'c');
  auto msgs = claude_line(claude("assistant", Json::array({{{"type", "text"}, {"text", text}},
                                                           {{"type", "thinking"}, {"thinking", thought}},
                                                           {{"type", "tool_result"}, {"content", result}}})));
  ASSERT_EQ(msgs.size(), 3u);
  EXPECT_EQ(msgs[0].text, std::string(20000, 'a') + "\n… (1자 더)");
  EXPECT_EQ(msgs[1].text, std::string(4000, 'b') + "\n… (1자 더)");
  EXPECT_EQ(msgs[2].text, std::string(2000, 'c') + "\n… (1자 더)");
}

// Wraps a payload in the envelope that codex_lines looks into. The fixed timestamp is the one
// checked as milliseconds further down.
Json codex_item(Json payload) {
  return {{"timestamp", "2025-01-02T03:04:05.000Z"}, {"type", "response_item"}, {"payload", std::move(payload)}};
}

std::vector<Msg> codex_line(const Json& line) { return chat::codex_lines(line.dump()); }

// arguments is a string that holds JSON, not an object, so it has to be parsed a second time and
// can be broken by itself.
Json call(const std::string& name, const std::string& arguments) {
  return codex_item({{"type", "function_call"}, {"name", name}, {"arguments", arguments}});
}

TEST(CodexLinesTest, LinesThatAreNotTheConversationGiveNothing) {
  // An event_msg is left out even though it carries readable text. User messages that open with
  // the AGENTS.md heading, even after line feeds, or with a tag are left out too, as are empty
  // reasoning, blank outputs, unknown items and payloads that are missing or no object.
  const std::vector<Json> silent = {
      {{"type", "session_meta"}, {"payload", {{"id", "x"}}}},
      {{"type", "turn_context"}, {"payload", Json::object()}},
      {{"type", "event_msg"}, {"payload", {{"type", "agent_message"}, {"message", "hi"}}}},
      codex_item({{"type", "message"}, {"role", "system"}, {"content", {{{"text", "hi"}}}}}),
      codex_item({{"type", "message"}, {"role", "user"}, {"content", {{{"text", "\n\n# AGENTS.md\nrules"}}}}}),
      codex_item({{"type", "message"}, {"role", "user"}, {"content", {{{"text", "<turn_aborted>"}}}}}),
      codex_item({{"type", "reasoning"}, {"summary", Json::array()}}),
      codex_item({{"type", "function_call_output"}, {"output", "  \n "}}),
      codex_item({{"type", "unknown_item"}}),
      codex_item("not an object"),
      {{"type", "response_item"}},
  };
  for (const Json& line : silent) EXPECT_TRUE(codex_line(line).empty()) << line.dump();
  // The tag rule holds for user messages only, so the same kind of text from the assistant stays.
  auto kept = codex_line(codex_item({{"type", "message"}, {"role", "assistant"}, {"content", {{{"text", "<environment_context>"}}}}}));
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].text, "<environment_context>");
}

TEST(CodexLinesTest, CallsShowTheirCommandPlanOrArguments) {
  struct Case {
    Json line;
    std::string tool;
    std::string text;
  };
  // With bash -lc only the script is shown, while other command arrays are joined with spaces, so
  // sh -x a b stays whole. Array entries that are not strings are skipped, which turns ls, 1, -a
  // into ls -a. A plan marks completed steps with a tick, others with a dot, and drops entries
  // without a step. Other arguments are printed indented, or as they came if they do not parse.
  const std::vector<Case> cases = {
      {call("shell", R"({"command":["bash","-lc","cd x && make"]})"), "Bash", "cd x && make"},
      {call("container.exec", R"({"command":["git","status"]})"), "Bash", "git status"},
      {call("shell", R"({"command":["sh","-x","a","b"]})"), "Bash", "sh -x a b"},
      {call("exec_command", R"({"cmd":"ls"})"), "Bash", "ls"},
      {call("other", R"({"command":{"a":1}})"), "other", R"({"a":1})"},
      {call("update_plan", R"({"plan":[{"step":"a","status":"completed"},{"step":"b"},{"status":"x"}]})"),
       "update_plan", "✓ a\n· b"},
      {call("lookup", R"({"q":"x","n":2})"), "lookup", "{\n  \"q\": \"x\",\n  \"n\": 2\n}"},
      {call("lookup", "{broken"), "lookup", "{broken"},
      {codex_item({{"type", "function_call"}}), "tool", ""},
      {codex_item({{"type", "custom_tool_call"}, {"name", "apply_patch"}, {"input", std::string(4001, 'p')}}), "Edit",
       std::string(4000, 'p') + "\n… (1자 더)"},
      {codex_item({{"type", "custom_tool_call"}, {"name", "js"}, {"input", "1+1"}}), "js", "1+1"},
      {codex_item({{"type", "web_search_call"}, {"action", {{"type", "search"}}}}), "WebSearch", ""},
      {codex_item({{"type", "local_shell_call"}, {"action", {{"command", {"ls", 1, "-a"}}}}}), "Bash", "ls -a"},
  };
  for (const Case& c : cases) {
    auto msgs = codex_line(c.line);
    ASSERT_EQ(msgs.size(), 1u) << c.line.dump();
    EXPECT_EQ(msgs[0].role, "assistant");
    EXPECT_EQ(msgs[0].kind, "tool");
    EXPECT_EQ(msgs[0].tool, c.tool) << c.line.dump();
    EXPECT_EQ(msgs[0].text, c.text) << c.line.dump();
    // 2025-01-02T03:04:05Z in milliseconds since 1970.
    EXPECT_EQ(msgs[0].ts, 1735787045000u);
  }
}

TEST(CodexLinesTest, OutputsTellFailures) {
  struct Case {
    Json output;
    std::string text;
    bool error;
  };
  // A failure is a nonzero number in metadata.exit_code or a text that opens with an exit code
  // other than 0. The string "1" is not a number and does not count, but an exit code line with
  // nothing after it does. In an object, content is preferred to output.
  const std::vector<Case> cases = {
      {R"({"output":"boom","metadata":{"exit_code":1}})", "boom", true},
      {R"({"output":"fine","metadata":{"exit_code":0}})", "fine", false},
      {R"({"output":"odd","metadata":{"exit_code":"1"}})", "odd", false},
      {"Exit code: 2\nout", "Exit code: 2\nout", true},
      {"Exit code: 0\nout", "Exit code: 0\nout", false},
      {"Exit code: ", "Exit code:", true},
      {{{"content", "from content"}, {"output", "ignored"}}, "from content", false},
      {{{"output", "from output"}}, "from output", false},
      {{{"content", 5}}, "", false},
  };
  for (const Case& c : cases) {
    // Asked directly as well, because a blank output gives no message whose error flag could be
    // checked.
    auto result = chat::codex_output_result(c.output);
    EXPECT_EQ(result.failed, c.error) << c.output.dump();
    auto msgs = codex_line(codex_item({{"type", "custom_tool_call_output"}, {"output", c.output}}));
    if (c.text.empty()) {
      // The content 5 is no text, so the line vanishes from the conversation although the output
      // was examined.
      EXPECT_TRUE(msgs.empty()) << c.output.dump();
      continue;
    }
    ASSERT_EQ(msgs.size(), 1u) << c.output.dump();
    EXPECT_EQ(msgs[0].role, "user");
    EXPECT_EQ(msgs[0].kind, "result");
    EXPECT_EQ(msgs[0].text, c.text);
    EXPECT_EQ(msgs[0].error, c.error) << c.output.dump();
    EXPECT_EQ(msgs[0].tool, std::nullopt);
  }
}

}  // namespace
}  // namespace tv::test
