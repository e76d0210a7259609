/*
 * Pins down the text that passes between the page and the native side. A JSON request is split
 * into id, name and raw argument text, a result goes back under the same id, and an event becomes
 * one script call that carries its payload as a value or as a string. The last two tests fix which
 * URIs count as the app or may be loaded, and which link clicks open outside. Every function is
 * called with plain values, so the tests share no state.
 */
#include "shell/bridge.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace tv::shell::bridge {
namespace {

using nlohmann::json;

TEST(BridgeCommand, ReadsTheRequestOfTheRelay) {
  auto message = parse_command(R"({"id":7,"cmd":"decide","args":{"reqId":5,"decision":"allow"}})");
  ASSERT_TRUE(message) << message.error();
  EXPECT_EQ(message->id, 7u);
  EXPECT_EQ(message->name, "decide");
  EXPECT_EQ(json::parse(message->args_json), json::parse(R"({"reqId":5,"decision":"allow"})"));
}

// The argument text is never empty: a missing "args" becomes "{}", while an explicit null stays
// "null". Comparing text rather than parsed JSON also requires compact output with non-ASCII
// characters left unescaped.
TEST(BridgeCommand, ArgumentsAsSent) {
  struct Case {
    const char* text;
    const char* args;
  } cases[] = {
      {R"({"id":1,"cmd":"get_state"})", "{}"},
      {R"({"id":1,"cmd":"pick_folder","args":{"title":null}})", R"({"title":null})"},
      {R"({"id":1,"cmd":"x","args":null})", "null"},
      {R"({"id":1,"cmd":"x","args":[1,"둘"]})", R"([1,"둘"])"},
  };
  for (const Case& c : cases) {
    auto message = parse_command(c.text);
    ASSERT_TRUE(message) << c.text;
    EXPECT_EQ(message->args_json, c.args) << c.text;
  }
}

TEST(BridgeCommand, RefusesMalformedRequests) {
  // The id has to be a non-negative integer and the name a string, so -1, 1.5 and "1" all fail.
  // Each refusal gives the same error text, whatever the cause.
  const char* bad[] = {
      "", "not json", "[]", R"({"cmd":"x"})", R"({"id":-1,"cmd":"x"})", R"({"id":1.5,"cmd":"x"})",
      R"({"id":"1","cmd":"x"})", R"({"id":1})", R"({"id":1,"cmd":5})",
  };
  for (const char* text : bad) {
    auto message = parse_command(text);
    ASSERT_FALSE(message) << text;
    EXPECT_EQ(message.error(), "invalid command message");
  }
}

TEST(BridgeReply, CarriesValueOrErrorWithTheRequestId) {
  EXPECT_EQ(json::parse(reply_text(3, CommandResult{true, R"({"adventurers":[]})"})),
            json::parse(R"({"id":3,"ok":{"adventurers":[]}})"));
  // An empty success text has to turn into null, because pasting nothing after "ok": would not be
  // valid JSON.
  EXPECT_EQ(reply_text(4, CommandResult{true, ""}), R"({"id":4,"ok":null})");
  // Unlike a success value, which is embedded as JSON, the error is plain text and must survive
  // quoting of its quotes and newline.
  json error = json::parse(reply_text(5, CommandResult{false, "이미 끝난 \"요청\"이에요\n</script>"}));
  EXPECT_EQ(error["id"], 5);
  EXPECT_EQ(error["err"], "이미 끝난 \"요청\"이에요\n</script>");
  EXPECT_FALSE(error.contains("ok"));
}

TEST(BridgeReply, ErrorWithBrokenUtf8StaysValidJson) {
  // The byte 0xff never occurs in UTF-8, and nlohmann's default dump throws on it. Only the type
  // of "err" is checked, so the replacement for the bad byte is left open.
  json error = json::parse(reply_text(1, CommandResult{false, std::string("bad \xff byte")}));
  EXPECT_TRUE(error["err"].is_string());
}

struct EmitCall {
  std::string fn;
  std::string args;  // the text between the parentheses
};

// Takes the call apart after the "object&&object." guard, which skips the call when the object is
// missing. The -2 drops both parentheses: for "f(ab)", open is 1 and the size 5, so 5 - 1 - 2 = 2
// characters remain. The checks are EXPECT because ASSERT cannot be used in a function that
// returns a value.
EmitCall split_emit(const std::string& script) {
  std::string marker = "window.__TOLLVANE__";
  std::string head = marker + "&&" + marker + ".";
  EXPECT_EQ(script.substr(0, head.size()), head);
  EXPECT_EQ(script.back(), ')');
  std::size_t open = script.find('(', head.size());
  return {script.substr(head.size(), open - head.size()), script.substr(open + 1, script.size() - open - 2)};
}

// JSON that a script reads as the same value goes in as it is, with the line and paragraph
// separators escaped for older engines.
TEST(BridgeEmit, JsonPayloadStandsInTheScript) {
  // Here "__proto__" is a string value and not a key, so a script reads it unchanged. The
  // separators are joined on from ordinary literals, because raw strings do not process escapes.
  const std::string cases[] = {
      std::string(R"({"name":"a\"b","note":"</script>)") + "\u2028" + R"(줄)" + "\u2029" + R"("})",
      R"([1,-0.5,1e3,true,null,{"proto":"__proto__"}])",
      R"({"a":1,"a":2})",
      "null",
      R"("글")",
  };
  for (const std::string& payload : cases) {
    std::string script = emit_script("quarn://state", payload);
    EmitCall call = split_emit(script);
    EXPECT_EQ(call.fn, "__emitValue") << payload;
    EXPECT_EQ(script.find("\u2028"), std::string::npos) << payload;
    EXPECT_EQ(script.find("\u2029"), std::string::npos) << payload;
    // Brackets turn the two call arguments into a JSON array, so one parse yields both the event
    // name and the payload.
    json both = json::parse("[" + call.args + "]");
    EXPECT_EQ(both[0], "quarn://state");
    EXPECT_EQ(both[1], json::parse(payload)) << payload;
  }
}

// Anything else travels as an ASCII string literal and comes back exactly.
TEST(BridgeEmit, OtherPayloadsTravelAsLiterals) {
  // Besides text that is not one JSON document, this covers "__proto__" as a key, at the top or
  // nested: in a script's object literal it would set the prototype instead of adding a property.
  const std::string cases[] = {
      "", "not json", R"({"a":1} {"b":2})", R"({"a":1,})", R"({"__proto__":{"x":1}})",
      R"([{"k":{"__proto__":null}}])", std::string(R"({"bad":")") + "\xff" + R"("})", "NaN",
  };
  for (const std::string& payload : cases) {
    EmitCall call = split_emit(emit_script("quarn://state", payload));
    EXPECT_EQ(call.fn, "__emit") << payload;
    // Without the cast, a signed char of 0x80 or above would be negative and pass the comparison.
    for (char c : call.args) EXPECT_LT(static_cast<unsigned char>(c), 0x80) << payload;
    json both = json::parse("[" + call.args + "]");
    EXPECT_EQ(both[0], "quarn://state");
    if (payload.find('\xff') == std::string::npos) {
      EXPECT_EQ(both[1], payload);
    }
  }
}

TEST(BridgeOrigin, OnlyTheAppOrigin) {
  // The two answers differ for about:blank and about:srcdoc, which may load but are not the app.
  // The host must match as a whole, so "localhostx" fails despite the shared prefix, and
  // "about:blank#x" shows that the blank page is matched exactly.
  struct Case {
    const char* uri;
    bool app;
    bool navigable;
  } cases[] = {
      {"tollvane://localhost/index.html", true, true},
      {"tollvane://localhost", true, true},
      {"tollvane://localhost/", true, true},
      {"tollvane://localhost.evil/index.html", false, false},
      {"tollvane://localhostx/", false, false},
      {"tollvane://other/index.html", false, false},
      {"https://localhost/index.html", false, false},
      {"about:blank", false, true},
      {"about:srcdoc", false, true},
      {"about:blank#x", false, false},
      {"data:text/html,hi", false, false},
      {"", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_app_uri(c.uri), c.app) << c.uri;
    EXPECT_EQ(navigation_allowed(c.uri), c.navigable) << c.uri;
  }
}

TEST(BridgeLinks, WhichClicksOpenOutside) {
  // Builds a click that opens outside if its scheme allows it; the cases below then change one
  // condition at a time.
  auto click = [](const char* uri) {
    LinkClick c;
    c.uri = uri;
    c.new_window = true;
    c.button = 1;
    c.link_clicked = true;
    return c;
  };
  struct Case {
    const char* what;
    LinkClick click;
    bool opens;
  } cases[] = {
      {"target _blank https", click("https://example.com/a"), true},
      {"target _blank http", click("http://example.com/"), true},
      {"mailto", click("mailto:a@b.c"), true},
      {"tel", click("tel:+821012345678"), true},
      {"upper-case scheme", click("HTTPS://example.com/"), true},
      {"file", click("file:///etc/passwd"), false},
      {"javascript", click("javascript:alert(1)"), false},
      {"app page", click("tollvane://localhost/index.html"), false},
  };
  for (const Case& c : cases) EXPECT_EQ(opens_outside(c.click), c.opens) << c.what;

  LinkClick plain = click("https://example.com/");
  plain.new_window = false;
  EXPECT_FALSE(opens_outside(plain)) << "plain click without target";
  // Copied from the plain click, so new_window stays false and the modifier alone makes the link
  // open.
  LinkClick with_ctrl = plain;
  with_ctrl.ctrl = true;
  EXPECT_TRUE(opens_outside(with_ctrl));
  LinkClick with_shift = plain;
  with_shift.shift = true;
  EXPECT_TRUE(opens_outside(with_shift));
  LinkClick keyboard = click("https://example.com/");
  // Button 0 stands for activation without a mouse button and is accepted like button 1.
  keyboard.button = 0;
  EXPECT_TRUE(opens_outside(keyboard));
  LinkClick middle = click("https://example.com/");
  middle.button = 2;
  EXPECT_FALSE(opens_outside(middle));
  LinkClick alt = click("https://example.com/");
  alt.alt_or_meta = true;
  EXPECT_FALSE(opens_outside(alt));
  LinkClick scripted = click("https://example.com/");
  scripted.link_clicked = false;
  EXPECT_FALSE(opens_outside(scripted)) << "window.open from script";
}

}  // namespace
}  // namespace tv::shell::bridge
