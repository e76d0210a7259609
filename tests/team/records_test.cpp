/*
 * Checks how session, ask and stamina records are built for sharing, and how records of these and
 * related kinds are read back from JSON. The small builders at the top make inputs with fixed
 * defaults, so a test sets just the fields it is about. On the building side, the account list is
 * worked out first and passed to the snapshot builder, and the finished snapshots are passed on to
 * the ask builder. On the reading side, text is parsed into a JsonValue before a typed reader
 * accepts or refuses it, so syntax errors and field errors come from separate steps.
 */
#include "team/records.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/journal.h"

namespace tv::team {
namespace {

// The default account "기본" is the one name that account_label returns unchanged even when names
// are masked. Tests that don't care about accounts can therefore pass {"기본"} as the known list.
Adventurer session(std::string id, SessionStatus status, std::string account = "기본") {
  Adventurer s;
  s.id = std::move(id);
  s.agent = "claude";
  s.account = std::move(account);
  s.status = status;
  s.cwd = "/home/u/work/shop";
  return s;
}

PendingAsk request(std::string rid, std::string summary = "ls") {
  PendingAsk ask;
  ask.shareId = std::move(rid);
  ask.tool = "Bash";
  ask.summary = std::move(summary);
  ask.since = 1'700'000'000'000;
  return ask;
}

// n counts whole pieces, not bytes. repeat("가", 45) is 45 characters but 135 bytes in UTF-8, which
// lets the length tests tell a cut by characters from a cut by bytes.
std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

JsonValue parsed(std::string_view text) {
  auto value = parse_json_value(text);
  // EXPECT is needed here because ASSERT can't be used in a function that returns a value. Bad
  // text marks the test as failed, and the caller goes on with a default JsonValue. It also means
  // that a refusal tested through this helper has to come from the reader, not the parser.
  EXPECT_TRUE(value.ok()) << text;
  return value.ok() ? *value : JsonValue{};
}

TEST(TeamRecords, SessionKeyIsTheFirstFourBytesOfTheIdsDigest) {
  // SHA-256("abc") begins ba7816bf.
  EXPECT_EQ(short_session_key("abc"), "ba7816bf");
  EXPECT_EQ(short_session_key("abc"), short_session_key("abc"));
  EXPECT_NE(short_session_key("abd"), "ba7816bf");
}

TEST(TeamRecords, LeavingSessionsAreSkippedAndTakeNoNumber) {
  // The leaving session sits in the middle, so a builder that numbered by list position would call
  // the last one "세션 3". The expected label is "세션 2", while its key still comes from its own id.
  std::vector<Adventurer> list{session("a", SessionStatus::idle), session("b", SessionStatus::leaving),
                               session("c", SessionStatus::questing)};
  auto snaps = build_session_snaps(list, false, known_accounts(list, {}));
  ASSERT_EQ(snaps.size(), 2u);
  EXPECT_EQ(snaps[0].label, "세션 1");
  EXPECT_EQ(snaps[0].status, "idle");
  EXPECT_EQ(snaps[0].key, short_session_key("a"));
  EXPECT_EQ(snaps[1].label, "세션 2");
  EXPECT_EQ(snaps[1].status, "questing");
  EXPECT_EQ(snaps[1].key, short_session_key("c"));
  EXPECT_TRUE(build_session_snaps({}, false, {}).empty());
}

TEST(TeamRecords, AccountsAreNumberedOverSessionsAndLimitsUnlessShared) {
  // "home" is only in the rate-limit map and a leaving session holds "zeta": both still count.
  std::vector<Adventurer> list{session("a", SessionStatus::idle, "work"), session("b", SessionStatus::idle, "기본"),
                               session("c", SessionStatus::leaving, "zeta")};
  std::map<std::string, RateLimits> limits{{"home", RateLimits{}}};
  auto accounts = known_accounts(list, limits);
  EXPECT_EQ(accounts, (std::vector<std::string>{"home", "work", "zeta", "기본"}));
  EXPECT_EQ(account_label("home", false, accounts), "계정 1");
  EXPECT_EQ(account_label("work", false, accounts), "계정 2");
  EXPECT_EQ(account_label("zeta", false, accounts), "계정 3");
  EXPECT_EQ(account_label("기본", false, accounts), "기본");
  EXPECT_EQ(account_label("work", true, accounts), "work");
  // Numbers start at 1 for listed accounts, so a name missing from the list gets 0 and can't be
  // mistaken for a listed one.
  EXPECT_EQ(account_label("gone", false, accounts), "계정 0");
  // ASCII bytes sort before Hangul, so "work" is number 1 beside "기본".
  EXPECT_EQ(account_label("work", false, {"work", "기본"}), "계정 1");
}

// One sharing flag governs both label and tool. Unshared, the folder becomes a numbered session,
// and a tool name starting with "mcp__" or holding "·" becomes plain "MCP"; a single underscore,
// as in "mcp_tool", doesn't trigger this. Shared, the label is the last folder of the path, with
// trailing slashes ignored, and the tool name is kept. Tools are cut to 30 characters either way
// and folders to 40, so 45 Hangul characters come out as 40. An empty path falls back to "모험가".
TEST(TeamRecords, NamesAreMaskedOrCutByFolderSharing) {
  struct Case {
    std::string cwd;
    std::optional<std::string> tool;
    bool share;
    std::string label;
    // The tool expected in the snapshot. A session without a tool must stay without one and not
    // turn into an empty string.
    std::optional<std::string> published;
  };
  std::string long_folder = "/p/" + repeat("가", 45);
  std::string long_tool = repeat("t", 35);
  std::vector<Case> cases{
      {"/p/shop", std::string("mcp__github__create_issue"), false, "세션 1", std::string("MCP")},
      {"/p/shop", std::string("github·search"), false, "세션 1", std::string("MCP")},
      {"/p/shop", std::string("mcp_tool"), false, "세션 1", std::string("mcp_tool")},
      {"/p/shop", long_tool, false, "세션 1", repeat("t", 30)},
      {"/p/shop", std::nullopt, false, "세션 1", std::nullopt},
      {long_folder + "//", std::string("mcp__github__create_issue"), true, repeat("가", 40),
       std::string("mcp__github__create_issue")},
      {"/p/shop/", long_tool, true, "shop", repeat("t", 30)},
      {"", std::string("Bash"), true, "모험가", std::string("Bash")},
  };
  for (const Case& c : cases) {
    Adventurer s = session("x", SessionStatus::questing);
    s.cwd = c.cwd;
    s.tool = c.tool;
    auto snaps = build_session_snaps({s}, c.share, {"기본"});
    ASSERT_EQ(snaps.size(), 1u);
    EXPECT_EQ(snaps[0].label, c.label) << c.cwd;
    EXPECT_EQ(snaps[0].tool, c.published) << c.cwd;
  }
}

// The waiting count is the number of pending asks. With none pending, a wait at the terminal
// counts as 1, but a question card takes its place and brings the count back to 0, with the
// question flag set instead.
TEST(TeamRecords, WaitingQuestionCostAndCounts) {
  Adventurer at_terminal = session("a", SessionStatus::awaiting);
  at_terminal.terminalWait = true;
  // Copied after terminalWait is set, so the two sessions differ only in the question card.
  Adventurer asked = at_terminal;
  asked.question = QuestionCard{};
  Adventurer busy = session("c", SessionStatus::awaiting);
  busy.pending = {request("r1"), request("r2")};
  busy.question = QuestionCard{};
  busy.costKrw = 1234.5;
  busy.contextPct = 12.5;
  busy.model = "opus";
  // The two companions differ in their boolean flag, and only one of them is counted.
  busy.companions = {Companion{"1", "task", std::nullopt, false, 0}, Companion{"2", "task", std::nullopt, true, 0}};
  Adventurer negative = session("d", SessionStatus::injured);
  negative.costKrw = -2.5;
  auto snaps = build_session_snaps({at_terminal, asked, busy, negative}, false, {"기본"});
  ASSERT_EQ(snaps.size(), 4u);
  EXPECT_EQ(snaps[0].waiting, 1u);
  EXPECT_FALSE(snaps[0].question);
  EXPECT_EQ(snaps[1].waiting, 0u);
  EXPECT_TRUE(snaps[1].question);
  EXPECT_EQ(snaps[2].waiting, 2u);
  EXPECT_TRUE(snaps[2].question);
  // Halves round away from zero: 1234.5 gives 1235, 12.5 gives 13 and -2.5 gives -3. Rounding
  // halves to even would give 1234, 12 and -2, so these inputs tell the two apart.
  EXPECT_EQ(snaps[2].costKrw, 1235.0);
  EXPECT_EQ(snaps[2].contextPct, 13.0);
  EXPECT_EQ(snaps[2].model, "opus");
  EXPECT_EQ(snaps[2].companions, 1u);
  EXPECT_EQ(snaps[3].costKrw, -3.0);
  EXPECT_EQ(snaps[3].contextPct, std::nullopt);
}

// Any one of the three fields is enough to turn talk on. Each copy sets just one, so dropping a
// condition from the builder fails exactly one line.
TEST(TeamRecords, TalkFollowsTerminalChatOrTyping) {
  Adventurer none = session("a", SessionStatus::idle);
  Adventurer term = none;
  term.term = 3;
  Adventurer chat = none;
  chat.chat = 1;
  Adventurer typed = none;
  typed.canType = true;
  auto snaps = build_session_snaps({none, term, chat, typed}, false, {"기본"});
  EXPECT_FALSE(snaps[0].talk);
  EXPECT_TRUE(snaps[1].talk);
  EXPECT_TRUE(snaps[2].talk);
  EXPECT_TRUE(snaps[3].talk);
}

TEST(TeamRecords, StaminaLeavesOutAccountsNeverUpdated) {
  std::map<std::string, RateLimits> limits;
  limits["work"] = RateLimits{LimitWindow{41.5, 0}, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 5};
  limits["기본"] = RateLimits{LimitWindow{10.0, 0}, LimitWindow{70.4, 0}, std::nullopt, std::nullopt, std::nullopt, 6};
  // The last field is 0 here, which marks limits never updated, so this entry is left out despite
  // its 99.0 reading.
  limits["idle"] = RateLimits{LimitWindow{99.0, 0}, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0};
  auto accounts = known_accounts({}, limits);
  auto masked = build_stamina_map(limits, false, accounts);
  ASSERT_EQ(masked.size(), 2u);
  // "idle" gets no entry but still holds its place in the sorted account list, so "work" is number
  // 2, not 1. Percentages are rounded: 41.5 to 42 and 70.4 to 70. A missing window stays empty and
  // doesn't become 0.
  EXPECT_EQ(masked["계정 2"], (StaminaSnap{42.0, std::nullopt}));
  EXPECT_EQ(masked["기본"], (StaminaSnap{10.0, 70.0}));
  auto shared = build_stamina_map(limits, true, accounts);
  EXPECT_EQ(shared.count("work"), 1u);
  EXPECT_TRUE(build_stamina_map({}, false, {}).empty());
}

// Text is cut by characters: 301 to 300 for the summary, 45 to 40 for the tool, which is longer
// than the 30 allowed in a session snapshot. Seven risks are reduced to the first five, each cut
// to 40, which drops the digit at the end.
TEST(TeamRecords, AsksAreCutMaskedAndCapped) {
  Adventurer s = session("a", SessionStatus::awaiting);
  PendingAsk big = request("r0", repeat("한", 301));
  big.tool = repeat("T", 45);
  for (int i = 0; i < 7; ++i) big.risks.push_back(repeat("r", 41) + std::to_string(i));
  s.pending.push_back(big);
  s.pending.push_back(request(""));  // no remote id yet: left out, the next one still goes
  s.pending.push_back(request("r2", "mysql --password hunter2 db"));
  // Adds r3 to r15, making 15 asks with an id. The cap keeps the first ones in order: r0, then r2
  // to r12, which is 12.
  for (int i = 3; i < 16; ++i) s.pending.push_back(request("r" + std::to_string(i)));
  Adventurer questioned = session("q", SessionStatus::awaiting);
  questioned.question = QuestionCard{};
  std::vector<Adventurer> list{s, questioned};
  auto snaps = build_session_snaps(list, false, {"기본"});

  auto asks = build_remote_asks(list, snaps, {"pk"});
  ASSERT_EQ(asks.size(), kMaxAsks);
  EXPECT_EQ(asks[0].rid, "r0");
  EXPECT_EQ(asks[0].session, "세션 1");
  EXPECT_EQ(asks[0].key, snaps[0].key);
  EXPECT_EQ(asks[0].tool, repeat("T", 40));
  EXPECT_EQ(asks[0].summary, repeat("한", 300));
  ASSERT_EQ(asks[0].risks.size(), 5u);
  EXPECT_EQ(asks[0].risks[4], repeat("r", 40));
  EXPECT_EQ(asks[1].rid, "r2");
  EXPECT_EQ(asks[1].summary, redact_secrets("mysql --password hunter2 db"));
  // Comparing with redact_secrets alone would also pass if that function changed nothing, so the
  // password's absence is checked separately.
  EXPECT_EQ(asks[1].summary.find("hunter2"), std::string::npos);
  EXPECT_EQ(asks.back().rid, "r12");

  // An empty third argument yields no asks at all, however many are pending.
  EXPECT_TRUE(build_remote_asks(list, snaps, {}).empty());
  EXPECT_FALSE(remote_ask_from_request(request(""), snaps[0]).has_value());
}

TEST(TeamRecords, SessionReaderDefaultsAndRefusals) {
  // Holds the required fields except "waiting", so a row can append its own value without creating
  // a duplicate field.
  const std::string base =
      R"("key":"0a1b2c3d","agent":"claude","account":"기본","label":"세션 1","status":"idle","question":false,"costKrw":12,"companions":0)";
  auto read = [](const std::string& body) { return read_session_snaps(parsed("[{" + body + "}]")); };

  auto plain = read(base + R"(,"waiting":4294967295)");
  ASSERT_TRUE(plain.ok()) << plain.error();
  ASSERT_EQ(plain->size(), 1u);
  EXPECT_FALSE((*plain)[0].talk);
  EXPECT_FALSE((*plain)[0].tool.has_value());
  EXPECT_EQ((*plain)[0].costKrw, 12.0);
  // 4294967295 is the largest value 32 unsigned bits can hold. One more is refused below rather
  // than wrapping round to 0.
  EXPECT_EQ((*plain)[0].waiting, 4294967295u);

  // Null counts as absent for the optional tool, model and contextPct, and an unknown field is
  // skipped together with its nested content. The talk field is stricter: it may be missing, but
  // null is refused.
  auto nulls = read(base + R"(,"waiting":1,"tool":null,"model":null,"contextPct":null,"extra":{"a":[1,{"b":null}]})");
  ASSERT_TRUE(nulls.ok()) << nulls.error();
  EXPECT_FALSE((*nulls)[0].model.has_value());

  struct Refused {
    std::string body;
    std::string error;  // empty: any error
  };
  // An integer field must be written as one, so even 1.0 is refused. The 1e400 row cuts base
  // before its cost and rebuilds the rest, because appending a second costKrw would fail as a
  // duplicate instead of as a number too large for a double. When several fields are missing, as
  // in the last row, the error names `key`.
  std::vector<Refused> refused{
      {base, "missing field `waiting`"},
      {base + R"(,"waiting":1,"talk":null)", ""},
      {base + R"(,"waiting":-1)", ""},
      {base + R"(,"waiting":1.5)", ""},
      {base + R"(,"waiting":1.0)", ""},
      {base + R"(,"waiting":4294967296)", ""},
      {base + R"(,"waiting":1,"tool":3)", ""},
      {R"("costKrw":1e400,"waiting":1,)" + base.substr(0, base.find(R"(,"costKrw")")) + R"(,"companions":0)", ""},
      {base + R"(,"waiting":1,"key":"again")", "duplicate field `key`"},
      {R"("waiting":1)", "missing field `key`"},
  };
  for (const Refused& r : refused) {
    auto result = read(r.body);
    ASSERT_FALSE(result.ok()) << r.body;
    if (!r.error.empty()) {
      EXPECT_EQ(result.error(), r.error) << r.body;
    }
  }
  EXPECT_FALSE(read_session_snaps(parsed("null")).ok());
  EXPECT_FALSE(read_session_snaps(parsed("{}")).ok());
}

TEST(TeamRecords, ItemReadersRequireTheirKeysAndSkipUnknownOnes) {
  struct Case {
    std::string name;
    std::function<Status(const JsonValue&)> read;
    std::string text;
    // An empty string means the opposite of what it means in the session reader's table: here the
    // text must read successfully. "?" stands for any error.
    std::string error;  // empty: reads
  };
  // Each reader returns a different result type. Reducing them to a Status keeps the error text
  // and lets one table hold them all.
  auto status_of = [](auto result) -> Status { return result.ok() ? ok_status() : Status(fail(result.error())); };
  auto ack = [&](const JsonValue& v) { return status_of(read_remote_acks(v)); };
  auto decision = [&](const JsonValue& v) { return status_of(read_remote_decisions(v)); };
  auto ask = [&](const JsonValue& v) { return status_of(read_remote_asks(v)); };
  auto msg = [&](const JsonValue& v) { return status_of(read_remote_msgs(v)); };
  auto watch = [&](const JsonValue& v) { return status_of(read_remote_watches(v)); };
  auto feed = [&](const JsonValue& v) { return status_of(read_remote_feeds(v)); };
  // Fields may come in any order and unknown ones are skipped, even nested ones. An ack's err may
  // be missing or null and an ask's key may be missing, but a watch's session can't be null. One
  // broken record refuses the whole list, even when the record before it is good.
  std::vector<Case> cases{
      {"ack without err", ack, R"([{"to":"m","rid":"r","ok":true,"at":1}])", ""},
      {"ack with null err", ack, R"([{"to":"m","rid":"r","ok":false,"err":null,"at":1}])", ""},
      {"ack without ok", ack, R"([{"to":"m","rid":"r","at":1}])", "missing field `ok`"},
      {"decision", decision, R"([{"at":5,"d":"allow","rid":"r","to":"m","x":[[]]}])", ""},
      {"decision at -1", decision, R"([{"to":"m","rid":"r","d":"allow","at":-1}])", "?"},
      {"decision at 1.5", decision, R"([{"to":"m","rid":"r","d":"allow","at":1.5}])", "?"},
      {"decision rid twice", decision, R"([{"to":"m","rid":"r","rid":"s","d":"allow","at":1}])",
       "duplicate field `rid`"},
      {"ask without key", ask, R"([{"rid":"r","session":"s","tool":"t","summary":"","risks":[],"since":0}])", ""},
      {"ask with a number risk", ask, R"([{"rid":"r","session":"s","tool":"t","summary":"","risks":[1],"since":0}])",
       "?"},
      {"ask without risks", ask, R"([{"rid":"r","session":"s","tool":"t","summary":"","since":0}])",
       "missing field `risks`"},
      {"msg", msg, R"([{"to":"m","rid":"r","session":"k","at":1,"iv":"a","blob":"b","more":{"x":1}}])", ""},
      {"msg without blob", msg, R"([{"to":"m","rid":"r","session":"k","at":1,"iv":"a"}])", "missing field `blob`"},
      {"watch", watch, R"([{"to":"m","session":"k"}])", ""},
      {"watch null session", watch, R"([{"to":"m","session":null}])", "?"},
      {"feed", feed, R"([{"to":"m","session":"k","at":2,"iv":"a","blob":"b"}])", ""},
      {"second record broken", ack, R"([{"to":"m","rid":"r","ok":true,"at":1},{"to":"m"}])", "missing field `rid`"},
      {"not a list", ack, R"({"to":"m"})", "?"},
  };
  for (const Case& c : cases) {
    Status result = c.read(parsed(c.text));
    if (c.error.empty()) {
      EXPECT_TRUE(result.ok()) << c.name << ": " << (result.ok() ? "" : result.error());
    } else {
      ASSERT_FALSE(result.ok()) << c.name;
      if (c.error != "?") {
        EXPECT_EQ(result.error(), c.error) << c.name;
      }
    }
  }
}

// A repeated label replaces the earlier entry as a whole, so nothing of the first fiveHour of 1
// survives under "b". A field repeated inside one entry is refused instead. Both windows are
// optional, which is why "a" may be an empty object.
TEST(TeamRecords, StaminaMapKeepsTheLaterValueOfARepeatedLabel) {
  auto map = read_stamina_map(parsed(R"({"b":{"fiveHour":1},"a":{},"b":{"sevenDay":2.5,"fiveHour":null}})"));
  ASSERT_TRUE(map.ok()) << map.error();
  ASSERT_EQ(map->size(), 2u);
  EXPECT_EQ(map->begin()->first, "a");
  EXPECT_EQ(map->at("b"), (StaminaSnap{std::nullopt, 2.5}));
  EXPECT_FALSE(read_stamina_map(parsed(R"({"a":{"fiveHour":"x"}})")).ok());
  EXPECT_FALSE(read_stamina_map(parsed(R"({"a":{"fiveHour":1,"fiveHour":2}})")).ok());
  EXPECT_FALSE(read_stamina_map(parsed("[]")).ok());
}

TEST(TeamRecords, ParserRefusesTrailingTextAndDeepNesting) {
  EXPECT_TRUE(parse_json_value(" {\"a\":1} \n").ok());
  EXPECT_FALSE(parse_json_value("{\"a\":1} x").ok());
  EXPECT_FALSE(parse_json_value("{\"a\":1}{}").ok());
  EXPECT_FALSE(parse_json_value("").ok());
  // Nesting this deep must come back as an error. A recursive parser without a depth limit could
  // exhaust the call stack here and end the whole test run.
  EXPECT_FALSE(parse_json_value(repeat("[", 100000)).ok());
  // The byte 0xff can't occur in valid UTF-8, so the string is refused although its quotes are
  // balanced.
  EXPECT_FALSE(parse_json_value("\"\xff\"").ok());
}

}  // namespace
}  // namespace tv::team
