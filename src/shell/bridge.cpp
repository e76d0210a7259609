/*
 * Builds and reads the texts that pass between the app page and the native side, and decides which
 * addresses stay in the web view or open outside. A request starts in the page script's invoke,
 * crosses to the relay script as a DOM event and is posted on; parse_command reads it, and
 * reply_text answers under the same id, which settles the waiting promise. Events travel the other
 * way as a script from emit_script. Waiting promises and listeners live in the page; the native
 * functions keep no state between calls.
 */
#include "shell/bridge.h"

#include <algorithm>
#include <array>
#include <cctype>

#include <nlohmann/json.hpp>

namespace tv::shell::bridge {
namespace {

using nlohmann::json;

// ASCII-only string literal: valid JSON and valid JavaScript, whatever the text holds.
std::string literal(std::string_view text) {
  return json(std::string(text)).dump(-1, ' ', true, json::error_handler_t::replace);
}

// Says whether a text is one JSON value that a script reads as the same value: strict JSON in
// valid UTF-8, and no "__proto__" key, which an object literal takes as the prototype instead of
// a member.
class LiteralCheck final : public nlohmann::json_sax<json> {
 public:
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return true; }
  // Returning false ends the check, and the payload then goes through __emit, where JSON.parse
  // makes this key an ordinary member.
  bool key(string_t& name) override { return name != "__proto__"; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
};

bool reads_as_literal(std::string_view text) {
  LiteralCheck check;
  // The last argument demands that nothing follows the value. "1 2" is refused, which matters
  // because the text is placed in a script as it stands.
  return json::sax_parse(text, &check, json::input_format_t::json, true);
}

// JSON text as a script expression. U+2028 and U+2029 can only stand inside its strings, where
// older engines end the line; their escapes mean the same.
std::string expression(std::string_view text) {
  static constexpr std::string_view kLineSeparator = "\xE2\x80\xA8";
  static constexpr std::string_view kParagraphSeparator = "\xE2\x80\xA9";
  std::string out;
  out.reserve(text.size());
  std::size_t from = 0;
  // Both separators start with byte E2, as do other characters such as the ellipsis (E2 80 A6),
  // which are passed over. For a separator at byte 2, bytes 0 and 1 are copied, the escape is
  // added, from becomes 5, and the next search starts at 5 as well.
  for (std::size_t at = text.find('\xE2'); at != std::string_view::npos; at = text.find('\xE2', at + 1)) {
    std::string_view here = text.substr(at, 3);
    if (here != kLineSeparator && here != kParagraphSeparator) continue;
    out.append(text.substr(from, at - from));
    out.append(here == kLineSeparator ? "\\u2028" : "\\u2029");
    from = at + 3;
    at += 2;
  }
  out.append(text.substr(from));
  return out;
}

std::string lower_scheme(std::string_view uri) {
  auto colon = uri.find(':');
  // A text without a colon has no scheme; the empty result matches no entry in the list of outside
  // schemes.
  if (colon == std::string_view::npos) return {};
  std::string scheme(uri.substr(0, colon));
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return scheme;
}

bool outside_scheme(std::string_view uri) {
  static constexpr std::array<std::string_view, 4> kOutside = {"http", "https", "mailto", "tel"};
  std::string scheme = lower_scheme(uri);
  return std::find(kOutside.begin(), kOutside.end(), scheme) != kOutside.end();
}

// Leaves at once in subframes and when the marker exists, so a second injection does nothing. A
// reply that fails to parse still rejects its promise, since the id is read from the leading
// {"id":n, of the text. Each listen call makes its own entry, so a handler registered twice runs
// twice and is removed one at a time. Delivery walks a copy of the set, which lets handlers
// unlisten meanwhile, and one that throws does not stop the others.
const char* const kPageScript = R"JS((() => {
  if (window.top !== window || window.__TOLLVANE__) return;
  const pending = new Map();
  const listeners = new Map();
  let next = 0;
  document.addEventListener('tollvane:reply', (e) => {
    const text = String(e.detail);
    let reply;
    try {
      reply = JSON.parse(text);
    } catch (err) {
      const id = /^\{"id":(\d+),/.exec(text);
      if (!id) return;
      reply = { id: Number(id[1]), err: String(err && err.message || err) };
    }
    const waiter = pending.get(reply.id);
    if (!waiter) return;
    pending.delete(reply.id);
    if ('ok' in reply) waiter.resolve(reply.ok); else waiter.reject(reply.err);
  });
  function invoke(cmd, args) {
    const id = ++next;
    const text = JSON.stringify({ id, cmd: String(cmd), args: args === undefined ? {} : args });
    return new Promise((resolve, reject) => {
      pending.set(id, { resolve, reject });
      document.dispatchEvent(new CustomEvent('tollvane:invoke', { detail: text }));
    });
  }
  function listen(event, handler) {
    let set = listeners.get(event);
    if (!set) listeners.set(event, set = new Set());
    const entry = (record) => handler(record);
    set.add(entry);
    return Promise.resolve(() => { set.delete(entry); });
  }
  function deliver(event, payload) {
    const set = listeners.get(event);
    if (!set) return;
    for (const entry of [...set]) {
      try { entry({ event, payload }); } catch (err) { console.error(err); }
    }
  }
  function emit(event, payloadText) {
    if (!listeners.has(event)) return;
    let payload;
    try { payload = JSON.parse(payloadText); } catch (err) { return; }
    deliver(event, payload);
  }
  Object.defineProperty(window, '__TOLLVANE__', {
    value: Object.freeze({ invoke, listen, __emit: emit, __emitValue: deliver }),
  });
})();)JS";

// Turns a rejected post or a reply that is not a string into an err reply, so the promise does not
// wait forever. The id is taken from the start of the request text, which works because invoke
// writes id as the first member.
const char* const kRelayScript = R"JS((() => {
  if (window.top !== window) return;
  const handler = window.webkit.messageHandlers.tollvane;
  const answer = (text) => document.dispatchEvent(new CustomEvent('tollvane:reply', { detail: text }));
  document.addEventListener('tollvane:invoke', (e) => {
    const text = String(e.detail);
    handler.postMessage(text).then((reply) => {
      if (typeof reply !== 'string') throw new Error('no reply');
      answer(reply);
    }).catch((err) => {
      const id = /^\{"id":(\d+),/.exec(text);
      if (id) answer(JSON.stringify({ id: Number(id[1]), err: String(err && err.message || err) }));
    });
  });
})();)JS";

}  // namespace

Result<CommandMessage> parse_command(std::string_view text) {
  // With exceptions off, malformed text yields a discarded value, which is not an object and fails
  // the next test.
  json message = json::parse(text, nullptr, false);
  if (!message.is_object()) return fail("invalid command message");
  auto id = message.find("id");
  auto cmd = message.find("cmd");
  // Negative, fractional and quoted ids are refused: the page counts up from 1.
  if (id == message.end() || !id->is_number_unsigned()) return fail("invalid command message");
  if (cmd == message.end() || !cmd->is_string()) return fail("invalid command message");
  auto args = message.find("args");
  CommandMessage out;
  out.id = id->get<std::uint64_t>();
  out.name = cmd->get<std::string>();
  // Arguments of other JSON types pass too, null included; just a missing member becomes {}.
  out.args_json = args == message.end() ? "{}" : args->dump(-1, ' ', false, json::error_handler_t::replace);
  return out;
}

// The id must stay first, without spaces, because the page script's fallback pattern looks for it
// there. A successful result goes in as it is and must be JSON; if it is not, the page's parse
// fails and the promise rejects. Id 7 with an empty result gives {"id":7,"ok":null}.
std::string reply_text(std::uint64_t id, const CommandResult& result) {
  std::string head = "{\"id\":" + std::to_string(id);
  if (!result.ok) return head + ",\"err\":" + literal(result.text) + "}";
  return head + ",\"ok\":" + (result.text.empty() ? std::string("null") : result.text) + "}";
}

std::string emit_script(std::string_view event, std::string_view payload_json) {
  std::string marker = std::string("window.") + kMarker;
  // The guard makes the script do nothing when the marker is not defined, for example before the
  // page script has run.
  std::string head = marker + "&&" + marker;
  // A payload fit to stand in the script as it is skips the second escaping and the page's parse.
  if (reads_as_literal(payload_json)) {
    return head + ".__emitValue(" + literal(event) + "," + expression(payload_json) + ")";
  }
  // The page parses this string itself and drops the event if it is not JSON.
  return head + ".__emit(" + literal(event) + "," + literal(payload_json) + ")";
}

bool is_app_uri(std::string_view uri) {
  std::string_view origin = kAppOrigin;
  if (uri.substr(0, origin.size()) != origin) return false;
  // The origin must end the text or be followed by "/"; with more letters after it, the address
  // would name another host.
  return uri.size() == origin.size() || uri[origin.size()] == '/';
}

bool navigation_allowed(std::string_view uri) {
  return is_app_uri(uri) || uri == "about:blank" || uri == "about:srcdoc";
}

bool opens_outside(const LinkClick& click) {
  // Button 0 is let through so that a link followed from the keyboard counts as well.
  if (!click.link_clicked || click.button > 1 || click.alt_or_meta) return false;
  // A plain click in the same window is not sent outside, whatever its scheme.
  if (!click.new_window && !click.ctrl && !click.shift) return false;
  return outside_scheme(click.uri);
}

// Both pointers refer to string literals: they stay valid for the whole run and must not be freed.
const char* page_script() { return kPageScript; }
const char* relay_script() { return kRelayScript; }

}  // namespace tv::shell::bridge
