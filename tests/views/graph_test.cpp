// The conversation graph of a transcript: which lines become which nodes, how they chain and
// fork, and get_graph on the running app with the file found in the profile's accounts.
#include "views/graph.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "app/dispatch.h"
#include "chat/transcript_fixture.h"
#include "support/app_fixture.h"

namespace tv::views {
namespace {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

// dump() without an indent escapes line breaks inside strings, so each record stays on one
// physical line, as a transcript needs.
std::string line(Json j) { return j.dump() + "\n"; }

// The parent is a Json value so that a test can pass nullptr for a root. The shared timestamp is
// 1735787045000 in epoch milliseconds, the number that the tests below expect.
Json base(const std::string& type, const std::string& uuid, const Json& parent) {
  return {{"type", type}, {"uuid", uuid}, {"parentUuid", parent}, {"timestamp", "2025-01-02T03:04:05.000Z"}};
}

// `extra` is merged last and at the top level, so it can add flags such as isMeta or replace a key
// set here. The content may be a plain string or an array of blocks; the reader has to accept
// both.
std::string user(const std::string& uuid, const Json& parent, Json content, Json extra = Json::object()) {
  Json j = base("user", uuid, parent);
  j["message"] = {{"role", "user"}, {"content", std::move(content)}};
  j.update(extra);
  return line(j);
}

std::string assistant(const std::string& uuid, const Json& parent, Json content, Json extra = Json::object()) {
  Json j = base("assistant", uuid, parent);
  j["message"] = {{"role", "assistant"}, {"content", std::move(content)}};
  j.update(extra);
  return line(j);
}

Json text_block(const std::string& text) { return {{"type", "text"}, {"text", text}}; }
Json tool_use(const std::string& id, const std::string& name, Json input = {{"command", "ls"}}) {
  return {{"type", "tool_use"}, {"id", id}, {"name", name}, {"input", std::move(input)}};
}
// Without a value for `error` the key is left out altogether, which lets a test tell a missing
// flag from an explicit false.
Json tool_result(const std::string& id, Json content, std::optional<bool> error = std::nullopt) {
  Json j = {{"type", "tool_result"}, {"tool_use_id", id}, {"content", std::move(content)}};
  if (error) j["is_error"] = *error;
  return j;
}

// The parent is the row of another node, not a uuid: the tests check links after uuids have been
// resolved to rows.
struct Shape {
  std::string kind;
  std::string text;
  std::optional<std::uint64_t> parent;
};

// Compares the size first, since the loop indexes both lists, and also requires each row to equal
// its position.
void expect_shapes(const std::vector<GraphNode>& nodes, const std::vector<Shape>& want) {
  ASSERT_EQ(nodes.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(nodes[i].kind, want[i].kind) << i;
    EXPECT_EQ(nodes[i].text, want[i].text) << i;
    EXPECT_EQ(nodes[i].parent, want[i].parent) << i;
    EXPECT_EQ(nodes[i].row, i);
  }
}

const std::optional<std::uint64_t> kRoot;

TEST(GraphNodesTest, LinesChainThroughMetaToolResultAndCompactLines) {
  std::string text = user("u1", nullptr, "  hello there  ");
  // One assistant line: a text and two calls, each the parent of the next.
  text += assistant("a1", "u1", {text_block("looking"), tool_use("t1", "Read", {{"file_path", "/x/a.txt"}}),
                                 tool_use("t2", "Bash")});
  // Only tool results: no node, the next line continues from the last call.
  text += user("r1", "a1", {tool_result("t1", "file body"), tool_result("t2", Json::array({text_block("boom")}), true)});
  // A meta line makes no node, but its uuid must still lead to the last call. Otherwise "done",
  // whose parent is m1, would become a root instead of following row 3.
  text += user("m1", "r1", "injected context", {{"isMeta", true}});
  // The blank block gives no node, so this line adds only "done".
  text += assistant("a2", "m1", {text_block("   "), text_block("done")});
  // parentUuid is null at a compaction, so the link has to come from logicalParentUuid. Without it
  // the conversation would break into two trees here.
  text += line({{"type", "system"}, {"subtype", "compact_boundary"}, {"uuid", "c1"}, {"parentUuid", nullptr},
                {"logicalParentUuid", "a2"}});
  text += line({{"type", "system"}, {"subtype", "other"}, {"uuid", "s2"}, {"parentUuid", "c1"}});
  // Text blocks in an array go through the same sorting as a plain string, so this becomes a
  // command and not a prompt.
  text += user("u2", "s2", Json::array({text_block("<command-name>/compact</command-name>")}));
  text += user("u3", "u2", "[Request interrupted by user]");
  text += assistant("e1", "u3", {text_block("Overloaded")}, {{"isApiErrorMessage", true}});
  // With no array to take a text from, the error node gets a fixed text instead of being dropped.
  text += assistant("e2", "e1", "not an array", {{"isApiErrorMessage", true}});
  // Neither a name nor an input is given: the tool becomes "?" in the category "other", and the
  // node is still made.
  text += assistant("a3", "e2", {{{"type", "tool_use"}, {"id", "t3"}}});

  std::vector<GraphNode> nodes = graph_nodes(text).value();
  // Tool texts are compared with themselves, so this table pins only their kind, place and parent.
  expect_shapes(nodes, {
                           {"prompt", "hello there", kRoot},
                           {"text", "looking", 0},
                           {"tool", nodes[2].text, 1},
                           {"tool", nodes[3].text, 2},
                           {"text", "done", 3},  // through the tool results and the meta line
                           {"compact", "대화 압축(앞부분을 요약해 이어 감)", 4},
                           {"command", "/compact", 5},  // the other system line passes the parent on
                           {"stop", "중단", 6},
                           {"error", "Overloaded", 7},
                           {"error", "API 오류", 8},
                           {"tool", nodes[10].text, 9},
                       });
  EXPECT_EQ(nodes[2].tool, "Read");
  EXPECT_EQ(nodes[2].cat, "read");
  EXPECT_EQ(nodes[2].ok, true);  // no "is_error"
  EXPECT_EQ(nodes[2].result, "file body");
  EXPECT_EQ(nodes[3].cat, "run");
  EXPECT_EQ(nodes[3].ok, false);
  EXPECT_EQ(nodes[3].result, "boom");
  EXPECT_EQ(nodes[10].tool, "?");
  EXPECT_EQ(nodes[10].cat, "other");
  EXPECT_EQ(nodes[10].ok, std::nullopt);  // no result seen
  EXPECT_EQ(nodes[10].result, std::nullopt);
  EXPECT_EQ(nodes[0].ts, 1735787045000);
  EXPECT_EQ(nodes[1].cat, "");
}

// A result's text as the graph shows it: a string as it is, or the array's text elements joined.
TEST(GraphNodesTest, ToolResultTextsAreReadAsTheGraphReadsThem) {
  // Only elements that hold a string text are joined, with a line break between them; the image,
  // the number and the loose string are skipped. Content with no text gives an empty string and
  // not nullopt, because a result was seen.
  const std::vector<std::pair<Json, std::optional<std::string>>> cases = {
      {Json::parse(R"([{"type":"text","text":"a"},{"type":"image","source":{}},{"text":5},"loose",{"type":"text","text":"b"}])"),
       "a\nb"},
      {"plain", "plain"},
      {3, ""},
      {Json::array(), ""},
  };
  for (const auto& [content, want] : cases) {
    std::string text = assistant("a1", nullptr, {tool_use("t1", "Bash")});
    text += user("r1", "a1", {tool_result("t1", content)});
    std::vector<GraphNode> nodes = graph_nodes(text).value();
    ASSERT_EQ(nodes.size(), 1u) << content.dump();
    EXPECT_EQ(nodes[0].result, want) << content.dump();
  }
}

TEST(GraphNodesTest, UnreadableAndUnlinkedLinesMakeRootsOrNothing) {
  // None of these three lines gives a node: the first is not JSON, the second is an array and the
  // third has no uuid.
  std::string text = "not json \"uuid\"\n[\"uuid\"]\n{\"type\":\"user\"}\n";
  text += line({{"type", "user"}, {"uuid", 7}, {"message", {{"content", "number uuid"}}}});
  // Side chain lines are left out and their uuids are not remembered either, so u1 below starts a
  // new root.
  text += user("side", nullptr, "from a side chain", {{"isSidechain", true}});
  text += user("u1", "side", "after the side chain");    // its parent was never entered
  text += user("u2", "gone", "parent before the tail");  // unknown parent
  text += assistant("a1", "u2", {tool_use("t1", "Bash")});
  text += user("r1", "a1", {tool_result("unknown", "x", true)});  // changes nothing
  // Ends in \r\n to show that the carriage return does not spoil the line. Its parent is u1, so it
  // links to row 0 although two other nodes lie between.
  text += "{\"type\":\"assistant\",\"uuid\":\"a2\",\"parentUuid\":\"u1\",\"message\":{\"content\":[{\"type\":\"text\",\"text\":\"crlf\"}]}}\r\n";
  text += "{\"type\":\"assistant\",\"uuid\":\"cut";  // a partial last line

  std::vector<GraphNode> nodes = graph_nodes(text).value();
  expect_shapes(nodes, {
                           {"prompt", "after the side chain", kRoot},
                           {"prompt", "parent before the tail", kRoot},
                           {"tool", nodes[2].text, 1},
                           {"text", "crlf", 0},
                       });
  EXPECT_EQ(nodes[2].ok, std::nullopt);
}

TEST(GraphNodesTest, TwoLinesOnOneParentForkOntoASecondRail) {
  std::string text = user("u1", nullptr, "first");
  text += assistant("a1", "u1", {text_block("answer one")});
  text += user("u2", "a1", "follow up");
  text += user("u2b", "a1", "edited follow up");  // the user went back and edited
  text += assistant("a2", "u2b", {text_block("answer two")});
  // The rows are u1 0, a1 1, u2 2, u2b 3 and a2 4. u2 is the first child of a1 and stays on rail
  // 0; u2b forks from row 1 onto rail 1, and a2 follows it there. The flag and the size are handed
  // through to the result unchanged, so any number will do for the size.
  GraphResult graph = graph_of_text(text, false, 123).value();
  ASSERT_EQ(graph.nodes.size(), 5u);
  EXPECT_EQ(graph.forks, 1u);
  EXPECT_EQ(graph.rails, 2);
  EXPECT_EQ(graph.nodes[3].forkFrom, 1u);
  EXPECT_EQ(graph.nodes[3].rail, 1);
  EXPECT_EQ(graph.nodes[4].rail, 1);
  EXPECT_EQ(graph.nodes[2].rail, 0);
  EXPECT_EQ(graph.turns.size(), 3u);
  EXPECT_FALSE(graph.truncated);
  EXPECT_EQ(graph.size, 123u);
  const Json j = graph_result_json(graph);
  // The turn is 3 because each of the three prompts opens one, counted from 1.
  EXPECT_EQ(j["nodes"][3].dump(),
            R"({"row":3,"rail":1,"kind":"prompt","tool":null,"cat":"","text":"edited follow up","ts":1735787045000,)"
            R"("ok":null,"result":null,"turn":3,"parent":1,"forkFrom":1})");
  std::vector<std::string> keys;
  for (const auto& [key, value] : j.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"nodes", "rails", "turns", "forks", "truncated", "size"}));
}

TEST(GraphNodesTest, EmptyTranscriptGivesAnEmptyGraphWithOneRail) {
  const Json j = graph_result_json(graph_of_text("", false, 0).value());
  // An empty graph still reports one rail, and its lists are written as [] rather than null.
  EXPECT_EQ(j.dump(), R"({"nodes":[],"rails":1,"turns":[],"forks":0,"truncated":false,"size":0})");
}

TEST(GraphNodesTest, LongTextsAreCutByKind) {
  const std::string big(500, 'x');
  std::string text = user("u1", nullptr, big);
  text += assistant("a1", "u1", {text_block(big), tool_use("t1", "Bash", {{"command", big}})});
  text += user("r1", "a1", {tool_result("t1", big)});
  text += assistant("e1", "r1", {text_block(big)}, {{"isApiErrorMessage", true}});
  std::vector<GraphNode> nodes = graph_nodes(text).value();
  ASSERT_EQ(nodes.size(), 4u);
  // The limit depends on the kind: 240 characters for a prompt, 200 for answers, tool calls and
  // errors, and 300 for a tool's result. The ellipsis comes on top of the limit.
  EXPECT_EQ(nodes[0].text, std::string(240, 'x') + "…");
  EXPECT_EQ(nodes[1].text, std::string(200, 'x') + "…");
  // Only the length is checked, in bytes: 200 single-byte characters and the three bytes of the
  // ellipsis, 203 in all.
  EXPECT_EQ(nodes[2].text.size(), 200 + std::string("…").size());
  EXPECT_EQ(nodes[2].result, std::string(300, 'x') + "…");
  EXPECT_EQ(nodes[3].text, std::string(200, 'x') + "…");
}

// ---- get_graph on the running app ----

const std::string kSid = "0f7c2a9e-1b2d-4c3e-8f40-5a6b7c8d9e01";

class GetGraphTest : public test::AppTest {
 protected:
  // Sends the command through the app's dispatcher and blocks until the callback delivers the
  // answer. The callback holds a reference to the local promise, so this function must not return
  // before the answer has arrived. The EXPECT_TRUE checks only that the command was accepted;
  // success is in the answer's `ok`.
  app::Answer call(Json args) {
    std::promise<app::Answer> answered;
    app::CommandCall c{"get_graph", std::move(args), false, [&](app::Answer a) { answered.set_value(std::move(a)); }};
    EXPECT_TRUE(app::dispatch_command(app(), std::move(c)));
    return answered.get_future().get();
  }
  // The file is named after the session id, which is how a sessionId leads to it; the project
  // folder name is not part of the request.
  fs::path transcript() { return default_claude() / "projects" / "-home-me-proj" / (kSid + ".jsonl"); }
};

TEST_F(GetGraphTest, AnswersTheGraphOfTheSessionsTranscript) {
  test::write_bytes(transcript(), user("u1", nullptr, "hi") + assistant("a1", "u1", {text_block("hello")}));
  app::Answer a = call({{"sessionId", kSid}});
  ASSERT_TRUE(a.ok) << a.text;
  Json j = Json::parse(a.text);
  EXPECT_EQ(j["nodes"].size(), 2u);
  EXPECT_EQ(j["nodes"][1]["parent"], 0);
  EXPECT_EQ(j["size"], fs::file_size(transcript()));
  EXPECT_EQ(j["truncated"], false);
}

TEST_F(GetGraphTest, OnlyTheTailOfAHugeFileIsReadAndMarkedTruncated) {
  // A first line bigger than the window: the tail starts after it.
  std::string text = user("u0", nullptr, std::string(kGraphTail, 'z'));
  text += user("u1", "u0", "kept");
  test::write_bytes(transcript(), text);
  app::Answer a = call({{"sessionId", kSid}});
  ASSERT_TRUE(a.ok) << a.text;
  Json j = Json::parse(a.text);
  ASSERT_EQ(j["nodes"].size(), 1u);
  EXPECT_EQ(j["nodes"][0]["text"], "kept");
  EXPECT_EQ(j["nodes"][0]["parent"], nullptr);  // its parent lay in the part not read
  EXPECT_EQ(j["truncated"], true);
  // The size is that of the whole file, not of the part that was read.
  EXPECT_EQ(j["size"], text.size());
}

TEST_F(GetGraphTest, UnknownOrUnsafeIdsAreNotFound) {
  test::write_bytes(transcript(), user("u1", nullptr, "hi"));
  // A transcript for kSid exists, so each failure is due to the id itself: one with no file, one
  // with a path in it and an empty one. All three get the same answer.
  for (const std::string& sid : std::vector<std::string>{"ffffffff-0000-0000-0000-000000000000", "../" + kSid, ""}) {
    app::Answer a = call({{"sessionId", sid}});
    EXPECT_FALSE(a.ok) << sid;
    EXPECT_EQ(a.text, "이 세션의 기록 파일을 찾지 못했어요") << sid;
  }
  // A missing sessionId is a different error from an empty one: the message names the command and
  // the argument. Only its beginning is compared.
  app::Answer missing = call(Json::object());
  EXPECT_FALSE(missing.ok);
  EXPECT_TRUE(missing.text.starts_with("`get_graph` 명령에 꼭 있어야 할 `sessionId` 값이 없어요")) << missing.text;
}

}  // namespace
}  // namespace tv::views
